// GCC 12, inlining JUCE 7's ListenerList::call at -O3, takes the iterator that links itself into the
// list for the loop's length (and unlinks on the way out) for a pointer left dangling. The warning
// points into JUCE's header, so it is off where that header first comes in, in this file only.
#if defined(__GNUC__) && ! defined(__clang__) && __GNUC__ >= 12
 #pragma GCC diagnostic push
 #pragma GCC diagnostic ignored "-Wdangling-pointer"
#endif
#include "webview/WebControlRelays.h"
#if defined(__GNUC__) && ! defined(__clang__) && __GNUC__ >= 12
 #pragma GCC diagnostic pop
#endif

#include <cmath>

namespace tovra::editor::webview
{
namespace
{
// Builds the object each outgoing event uses: an "eventType" plus the given pairs. For example,
// eventOf ("valueChanged", { { "value", 0.5 } }) gives { eventType: "valueChanged", value: 0.5 }.
juce::var eventOf (const char* type, std::initializer_list<std::pair<const char*, juce::var>> fields = {})
{
    // Once wrapped in the var, the object is reference-counted, so the raw new needs no delete.
    auto* object = new juce::DynamicObject();
    object->setProperty ("eventType", type);
    // Fields are set after eventType, so a field named "eventType" would replace it.
    for (const auto& [key, value] : fields)
        object->setProperty (key, value);
    return juce::var (object);
}

// The event's type, or empty when the page sent something that is not a control event.
juce::String typeOf (const juce::var& event)
{
    const auto type = event.getProperty ("eventType", {});
    // A malformed event yields the empty type, which matches no case in any handleControlEvent, so
    // it is dropped.
    return event.isObject() && type.isString() ? type.toString() : juce::String();
}

// A finite number, as the page's value; bools and strings are not numbers here.
std::optional<float> numberOf (const juce::var& event)
{
    // Ints, 64-bit ints and doubles pass; a bool true or the string "0.5" gives nullopt, and the
    // caller ignores the event.
    const auto v = event.getProperty ("value", {});
    if (! (v.isInt() || v.isInt64() || v.isDouble()))
        return std::nullopt;
    const double d = v;
    // NaN and infinities from the page are refused before they reach any listener.
    if (! std::isfinite (d))
        return std::nullopt;
    return (float) d;
}
} // namespace

//==============================================================================
WebControlRelay::WebControlRelay (juce::StringRef n, juce::StringRef eventPrefix, juce::StringRef key)
    : name (n), eventId (juce::String (eventPrefix) + name), listKey (key)
{
}

WebControlRelay::~WebControlRelay() = default;

// For a relay named "gain" in a slider, eventId is "__juce__slidergain". The handler captures
// this, so the relay must outlive any browser built from these options. As the lifetime listener,
// the relay learns its browser in webViewConstructed.
WebBrowserComponent::Options WebControlRelay::buildOptions (const WebBrowserComponent::Options& initial)
{
    return initial.withEventListener (eventId, [this] (const juce::var& e) { handleEvent (e); })
        .withInitialisationData (listKey, name)
        .withWebViewLifetimeListener (this);
}

// Before webViewConstructed and after webViewDestructed, browser is null and the payload is
// dropped.
void WebControlRelay::emitEvent (const juce::var& payload)
{
    if (browser != nullptr)
        browser->emitEventIfBrowserIsVisible (eventId, payload);
}

void WebControlRelay::emitValue (const juce::var& value)
{
    // The page receives { eventType: "valueChanged", value: value }.
    emitEvent (eventOf ("valueChanged", { { "value", value } }));
}

void WebControlRelay::handleEvent (const juce::var& event)
{
    const auto type = typeOf (event);
    // The initial-update request is handled here for every kind; anything else, including the
    // empty type, goes to the subclass.
    if (type == "requestInitialUpdate")
        initialUpdateRequested();
    else
        handleControlEvent (type, event);
}

void WebControlRelay::webViewConstructed (WebBrowserComponent* b)
{
    // The browser must be set before the update is requested: the listeners' answer goes out
    // through emitEvent, which drops everything while browser is null.
    browser = b;
    initialUpdateRequested();
}

void WebControlRelay::webViewDestructed (WebBrowserComponent*)
{
    // Clearing browser keeps emitEvent from reaching a destroyed browser.
    browser = nullptr;
}

//==============================================================================
WebSliderRelay::WebSliderRelay (juce::StringRef n) : WebControlRelay (n, "__juce__slider", "__juce__sliders") {}

void WebSliderRelay::setValue (float newValue)
{
    // Stored before emitting, so getValue matches what the page was told; no listener is called
    // from here.
    value = newValue;
    emitValue (newValue);
}

void WebSliderRelay::handleControlEvent (const juce::String& type, const juce::var& event)
{
    if (type == "valueChanged")
    {
        // std::exchange stores the page's value and returns the old one, so listeners hear only
        // real changes. If value is 0.5, a page value of 0.5 calls nobody; 0.7 stores 0.7 and
        // fires sliderValueChanged.
        if (const auto v = numberOf (event))
            if (std::exchange (value, *v) != *v)
                listeners.call ([this] (Listener& l) { l.sliderValueChanged (this); });
    }
    else if (type == "sliderDragStarted")
        listeners.call ([this] (Listener& l) { l.sliderDragStarted (this); });
    else if (type == "sliderDragEnded")
        listeners.call ([this] (Listener& l) { l.sliderDragEnded (this); });
}

void WebSliderRelay::initialUpdateRequested()
{
    listeners.call ([this] (Listener& l) { l.initialUpdateRequested (this); });
}

//==============================================================================
WebToggleButtonRelay::WebToggleButtonRelay (juce::StringRef n) : WebControlRelay (n, "__juce__toggle", "__juce__toggles") {}

void WebToggleButtonRelay::setToggleState (bool newState)
{
    // The toggle keeps no state of its own; it only tells the page.
    emitValue (newState);
}

void WebToggleButtonRelay::handleControlEvent (const juce::String& type, const juce::var& event)
{
    if (type == "valueChanged")
    {
        const auto v = event.getProperty ("value", {});
        // Only a real bool counts: a page value of 1 or "true" is ignored.
        if (v.isBool())
            listeners.call ([state = (bool) v] (Listener& l) { l.toggleStateChanged (state); });
    }
}

void WebToggleButtonRelay::initialUpdateRequested()
{
    listeners.call ([] (Listener& l) { l.initialUpdateRequested(); });
}

//==============================================================================
WebComboBoxRelay::WebComboBoxRelay (juce::StringRef n) : WebControlRelay (n, "__juce__comboBox", "__juce__comboBoxes") {}

void WebComboBoxRelay::setValue (float newValue)
{
    // No value is kept here; the number goes straight to the page.
    emitValue (newValue);
}

void WebComboBoxRelay::handleControlEvent (const juce::String& type, const juce::var& event)
{
    // The page's number is clamped to 0 to 1: 1.4 becomes 1, and -0.2 becomes 0. Unlike the
    // slider, every valueChanged notifies, even when the value has not changed.
    if (type == "valueChanged")
        if (const auto v = numberOf (event))
            listeners.call ([n = juce::jlimit (0.0f, 1.0f, *v)] (Listener& l) { l.valueChanged (n); });
}

void WebComboBoxRelay::initialUpdateRequested()
{
    listeners.call ([] (Listener& l) { l.initialUpdateRequested(); });
}
} // namespace tovra::editor::webview
