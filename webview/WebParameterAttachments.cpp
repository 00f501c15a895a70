/*
 * Keeps each kind of plugin parameter and its page control in step through a
 * juce::ParameterAttachment, in both directions. Parameter changes come in through the
 * attachment's callback and go to the relay, and so to the page; ignoreCallbacks is set for the
 * length of that call, so no relay listener call made during it is written back to the parameter.
 * Page changes come in as relay listener calls and go to the parameter as gestures. Each
 * constructor sends the control's properties and current value before it starts listening, and
 * sends them again when the relay reports the page's request for an initial update.
 */
#include "webview/WebParameterAttachments.h"

namespace tovra::editor::webview
{
namespace
{
// Builds the properties all three kinds share: eventType "propertiesChanged", the parameter's name
// cut to at most 100 characters, and its index.
juce::DynamicObject::Ptr propertiesEvent (juce::RangedAudioParameter& parameter)
{
    juce::DynamicObject::Ptr object { new juce::DynamicObject() };
    object->setProperty ("eventType", "propertiesChanged");
    object->setProperty ("name", parameter.getName (100));
    object->setProperty ("parameterIndex", parameter.getParameterIndex());
    return object;
}
} // namespace

//==============================================================================
WebSliderParameterAttachment::WebSliderParameterAttachment (juce::RangedAudioParameter& p, WebSliderRelay& r,
                                                            juce::UndoManager* undoManager)
    : relay (r), parameter (p), attachment (
                                    p, [this] (float v) { setValue (v); }, undoManager)
{
    // The page gets the range and current value first; only after that can its events reach the
    // parameter.
    sendInitialUpdate();
    relay.addListener (this);
}

WebSliderParameterAttachment::~WebSliderParameterAttachment()
{
    relay.removeListener (this);
    if (dragging)
        attachment.endGesture();
}

void WebSliderParameterAttachment::sendInitialUpdate()
{
    const auto& range = parameter.getNormalisableRange();
    auto object = propertiesEvent (parameter);
    object->setProperty ("start", range.start);
    object->setProperty ("end", range.end);
    object->setProperty ("skew", range.skew);
    object->setProperty ("label", parameter.getLabel());
    // With an interval, this counts the values from start to end inclusive, truncated: 0 to 10 by
    // 0.5 gives 20 + 1 = 21, and 0 to 1 by 0.3 gives 3 + 1 = 4. Without an interval, the host's
    // default step count is used.
    const int numSteps = range.interval > 0 ? (int) ((range.end - range.start) / range.interval) + 1
                                            : juce::AudioProcessor::getDefaultNumParameterSteps();
    object->setProperty ("numSteps", numSteps);
    object->setProperty ("interval", range.interval);
    relay.emitEvent (object.get());
    // Properties go first, then the attachment passes the current plain value to setValue, so the
    // page knows the range before it gets the value.
    attachment.sendInitialUpdate();
}

void WebSliderParameterAttachment::setValue (float newValue)
{
    // The ScopedValueSetter puts ignoreCallbacks back as it was when setValue returns, even if the
    // relay call throws.
    const juce::ScopedValueSetter<bool> svs (ignoreCallbacks, true);
    relay.setValue (newValue);
}

void WebSliderParameterAttachment::sliderValueChanged (WebSliderRelay*)
{
    // The relay holds the plain value the page last sent; it becomes part of the gesture that
    // sliderDragStarted opened.
    if (! ignoreCallbacks)
        attachment.setValueAsPartOfGesture (relay.getValue());
}

void WebSliderParameterAttachment::sliderDragStarted (WebSliderRelay*)
{
    // A second start without an end would nest gestures that nothing closes.
    if (std::exchange (dragging, true))
        return;
    attachment.beginGesture();
}

void WebSliderParameterAttachment::sliderDragEnded (WebSliderRelay*)
{
    // An end without a start, or a second end, is ignored, so each endGesture pairs with exactly
    // one beginGesture.
    if (! std::exchange (dragging, false))
        return;
    attachment.endGesture();
}

//==============================================================================
WebToggleButtonParameterAttachment::WebToggleButtonParameterAttachment (juce::RangedAudioParameter& p,
                                                                        WebToggleButtonRelay& r,
                                                                        juce::UndoManager* undoManager)
    : relay (r), parameter (p), attachment (
                                    p, [this] (float v) { setValue (v); }, undoManager)
{
    sendInitialUpdate();
    relay.addListener (this);
}

WebToggleButtonParameterAttachment::~WebToggleButtonParameterAttachment()
{
    relay.removeListener (this);
}

void WebToggleButtonParameterAttachment::sendInitialUpdate()
{
    relay.emitEvent (propertiesEvent (parameter).get());
    attachment.sendInitialUpdate();
}

void WebToggleButtonParameterAttachment::setValue (float newValue)
{
    const juce::ScopedValueSetter<bool> svs (ignoreCallbacks, true);
    // Plain values of 0.5 and above show as on: 0.7 gives true, 0.3 gives false.
    relay.setToggleState (newValue >= 0.5f);
}

void WebToggleButtonParameterAttachment::toggleStateChanged (bool newState)
{
    // On is sent as 1 and off as 0, each set and closed as one gesture.
    if (! ignoreCallbacks)
        attachment.setValueAsCompleteGesture (newState ? 1.0f : 0.0f);
}

//==============================================================================
WebComboBoxParameterAttachment::WebComboBoxParameterAttachment (juce::RangedAudioParameter& p, WebComboBoxRelay& r,
                                                                juce::UndoManager* undoManager)
    : relay (r), parameter (p), attachment (
                                    p, [this] (float v) { setValue (v); }, undoManager)
{
    sendInitialUpdate();
    relay.addListener (this);
}

WebComboBoxParameterAttachment::~WebComboBoxParameterAttachment()
{
    relay.removeListener (this);
}

void WebComboBoxParameterAttachment::sendInitialUpdate()
{
    auto object = propertiesEvent (parameter);
    // Any other kind of parameter sends an empty list of choices.
    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (&parameter))
        object->setProperty ("choices", choice->choices);
    else
        object->setProperty ("choices", juce::StringArray());
    relay.emitEvent (object.get());
    attachment.sendInitialUpdate();
}

void WebComboBoxParameterAttachment::setValue (float newValue)
{
    const juce::ScopedValueSetter<bool> svs (ignoreCallbacks, true);
    // The attachment gives a plain value and the page takes a normalised one: for a choice
    // parameter with five choices (0 to 4), plain 2 becomes 0.5.
    relay.setValue (parameter.convertTo0to1 (newValue));
}

void WebComboBoxParameterAttachment::valueChanged (float newValue)
{
    // Back to plain: in the same example, 0.5 becomes 2. The relay has already clamped the page's
    // number into 0 to 1.
    if (! ignoreCallbacks)
        attachment.setValueAsCompleteGesture (parameter.convertFrom0to1 (newValue));
}
} // namespace tovra::editor::webview
