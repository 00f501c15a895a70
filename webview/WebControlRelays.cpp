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

namespace webview
{
namespace
{
juce::var eventOf (const char* type, std::initializer_list<std::pair<const char*, juce::var>> fields = {})
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("eventType", type);
    for (const auto& [key, value] : fields)
        object->setProperty (key, value);
    return juce::var (object);
}

// The event's type, or empty when the page sent something that is not a control event.
juce::String typeOf (const juce::var& event)
{
    const auto type = event.getProperty ("eventType", {});
    return event.isObject() && type.isString() ? type.toString() : juce::String();
}

// A finite number, as the page's value; bools and strings are not numbers here.
std::optional<float> numberOf (const juce::var& event)
{
    const auto v = event.getProperty ("value", {});
    if (! (v.isInt() || v.isInt64() || v.isDouble()))
        return std::nullopt;
    const double d = v;
    if (! std::isfinite (d))
        return std::nullopt;
    return (float) d;
}
} // namespace

//==============================================================================
WebSliderRelay::WebSliderRelay (juce::StringRef n) : name (n), eventId ("__juce__slider" + name) {}

WebSliderRelay::~WebSliderRelay() = default;

void WebSliderRelay::setValue (float newValue)
{
    value = newValue;
    emitEvent (eventOf ("valueChanged", { { "value", newValue } }));
}

WebBrowserComponent::Options WebSliderRelay::buildOptions (const WebBrowserComponent::Options& initial)
{
    return initial.withEventListener (eventId, [this] (const juce::var& e) { handleEvent (e); })
        .withInitialisationData ("__juce__sliders", name)
        .withWebViewLifetimeListener (this);
}

void WebSliderRelay::emitEvent (const juce::var& payload)
{
    if (browser != nullptr)
        browser->emitEventIfBrowserIsVisible (eventId, payload);
}

void WebSliderRelay::handleEvent (const juce::var& event)
{
    const auto type = typeOf (event);
    if (type == "valueChanged")
    {
        if (const auto v = numberOf (event))
            if (std::exchange (value, *v) != *v)
                listeners.call ([this] (Listener& l) { l.sliderValueChanged (this); });
    }
    else if (type == "sliderDragStarted")
        listeners.call ([this] (Listener& l) { l.sliderDragStarted (this); });
    else if (type == "sliderDragEnded")
        listeners.call ([this] (Listener& l) { l.sliderDragEnded (this); });
    else if (type == "requestInitialUpdate")
        listeners.call ([this] (Listener& l) { l.initialUpdateRequested (this); });
}

void WebSliderRelay::webViewConstructed (WebBrowserComponent* b)
{
    browser = b;
    listeners.call ([this] (Listener& l) { l.initialUpdateRequested (this); });
}

void WebSliderRelay::webViewDestructed (WebBrowserComponent*)
{
    browser = nullptr;
}

//==============================================================================
WebToggleButtonRelay::WebToggleButtonRelay (juce::StringRef n) : name (n), eventId ("__juce__toggle" + name) {}

WebToggleButtonRelay::~WebToggleButtonRelay() = default;

void WebToggleButtonRelay::setToggleState (bool newState)
{
    emitEvent (eventOf ("valueChanged", { { "value", newState } }));
}

WebBrowserComponent::Options WebToggleButtonRelay::buildOptions (const WebBrowserComponent::Options& initial)
{
    return initial.withEventListener (eventId, [this] (const juce::var& e) { handleEvent (e); })
        .withInitialisationData ("__juce__toggles", name)
        .withWebViewLifetimeListener (this);
}

void WebToggleButtonRelay::emitEvent (const juce::var& payload)
{
    if (browser != nullptr)
        browser->emitEventIfBrowserIsVisible (eventId, payload);
}

void WebToggleButtonRelay::handleEvent (const juce::var& event)
{
    const auto type = typeOf (event);
    if (type == "valueChanged")
    {
        const auto v = event.getProperty ("value", {});
        if (v.isBool())
            listeners.call ([state = (bool) v] (Listener& l) { l.toggleStateChanged (state); });
    }
    else if (type == "requestInitialUpdate")
        listeners.call ([] (Listener& l) { l.initialUpdateRequested(); });
}

void WebToggleButtonRelay::webViewConstructed (WebBrowserComponent* b)
{
    browser = b;
    listeners.call ([] (Listener& l) { l.initialUpdateRequested(); });
}

void WebToggleButtonRelay::webViewDestructed (WebBrowserComponent*)
{
    browser = nullptr;
}

//==============================================================================
WebComboBoxRelay::WebComboBoxRelay (juce::StringRef n) : name (n), eventId ("__juce__comboBox" + name) {}

WebComboBoxRelay::~WebComboBoxRelay() = default;

void WebComboBoxRelay::setValue (float newValue)
{
    emitEvent (eventOf ("valueChanged", { { "value", newValue } }));
}

WebBrowserComponent::Options WebComboBoxRelay::buildOptions (const WebBrowserComponent::Options& initial)
{
    return initial.withEventListener (eventId, [this] (const juce::var& e) { handleEvent (e); })
        .withInitialisationData ("__juce__comboBoxes", name)
        .withWebViewLifetimeListener (this);
}

void WebComboBoxRelay::emitEvent (const juce::var& payload)
{
    if (browser != nullptr)
        browser->emitEventIfBrowserIsVisible (eventId, payload);
}

void WebComboBoxRelay::handleEvent (const juce::var& event)
{
    const auto type = typeOf (event);
    if (type == "valueChanged")
    {
        if (const auto v = numberOf (event))
            listeners.call ([n = juce::jlimit (0.0f, 1.0f, *v)] (Listener& l) { l.valueChanged (n); });
    }
    else if (type == "requestInitialUpdate")
        listeners.call ([] (Listener& l) { l.initialUpdateRequested(); });
}

void WebComboBoxRelay::webViewConstructed (WebBrowserComponent* b)
{
    browser = b;
    listeners.call ([] (Listener& l) { l.initialUpdateRequested(); });
}

void WebComboBoxRelay::webViewDestructed (WebBrowserComponent*)
{
    browser = nullptr;
}
} // namespace webview
