#pragma once

#include "webview/WebControlRelays.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace tovra::editor::webview
{
// Keeps a parameter and a page slider in step. The page's drag start and end are the host's change
// gesture; a drag the page never ends is ended when the attachment goes, so no gesture stays open.
class WebSliderParameterAttachment : private WebSliderRelay::Listener
{
public:
    WebSliderParameterAttachment (juce::RangedAudioParameter& parameter, WebSliderRelay& relay,
                                  juce::UndoManager* undoManager = nullptr);
    ~WebSliderParameterAttachment() override;

    void sendInitialUpdate();

private:
    void setValue (float newValue);
    void sliderValueChanged (WebSliderRelay*) override;
    void sliderDragStarted (WebSliderRelay*) override;
    void sliderDragEnded (WebSliderRelay*) override;
    void initialUpdateRequested (WebSliderRelay*) override { sendInitialUpdate(); }

    WebSliderRelay& relay;
    juce::RangedAudioParameter& parameter;
    juce::ParameterAttachment attachment;
    bool ignoreCallbacks = false;
    bool dragging = false;
};

// A change of the page's toggle is one complete gesture.
class WebToggleButtonParameterAttachment : private WebToggleButtonRelay::Listener
{
public:
    WebToggleButtonParameterAttachment (juce::RangedAudioParameter& parameter, WebToggleButtonRelay& relay,
                                        juce::UndoManager* undoManager = nullptr);
    ~WebToggleButtonParameterAttachment() override;

    void sendInitialUpdate();

private:
    void setValue (float newValue);
    void toggleStateChanged (bool newState) override;
    void initialUpdateRequested() override { sendInitialUpdate(); }

    WebToggleButtonRelay& relay;
    juce::RangedAudioParameter& parameter;
    juce::ParameterAttachment attachment;
    bool ignoreCallbacks = false;
};

// A change of the page's combo box is one complete gesture; the page exchanges normalised values.
class WebComboBoxParameterAttachment : private WebComboBoxRelay::Listener
{
public:
    WebComboBoxParameterAttachment (juce::RangedAudioParameter& parameter, WebComboBoxRelay& relay,
                                    juce::UndoManager* undoManager = nullptr);
    ~WebComboBoxParameterAttachment() override;

    void sendInitialUpdate();

private:
    void setValue (float newValue);
    void valueChanged (float newValue) override;
    void initialUpdateRequested() override { sendInitialUpdate(); }

    WebComboBoxRelay& relay;
    juce::RangedAudioParameter& parameter;
    juce::ParameterAttachment attachment;
    bool ignoreCallbacks = false;
};
} // namespace tovra::editor::webview
