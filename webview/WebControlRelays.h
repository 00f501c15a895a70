#pragma once

#include "webview/WebBrowserComponent.h"

namespace tovra::editor::webview
{
// The native half of one page control: it registers the control's name and event with the
// browser's options and carries the control's events both ways. What the three kinds of control
// share; each kind reads its own events and tells its own listeners.
class WebControlRelay : public OptionsBuilder<WebBrowserComponent::Options>, private WebViewLifetimeListener
{
public:
    ~WebControlRelay() override;

    WebBrowserComponent::Options buildOptions (const WebBrowserComponent::Options& initialOptions) override;
    void emitEvent (const juce::var& payload);

    const juce::String name;
    const juce::Identifier eventId;

protected:
    // eventPrefix and listKey: the control's kind in the page protocol (__juce__slider, __juce__sliders).
    WebControlRelay (juce::StringRef name, juce::StringRef eventPrefix, juce::StringRef listKey);

    void emitValue (const juce::var& value);

private:
    // An event from the page other than its request for an initial update.
    virtual void handleControlEvent (const juce::String& type, const juce::var& event) = 0;
    virtual void initialUpdateRequested() = 0;

    void handleEvent (const juce::var& event);
    void webViewConstructed (WebBrowserComponent*) override;
    void webViewDestructed (WebBrowserComponent*) override;

    const juce::String listKey;
    WebBrowserComponent* browser = nullptr;
};

class WebSliderRelay : public WebControlRelay
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void sliderValueChanged (WebSliderRelay*) = 0;
        virtual void sliderDragStarted (WebSliderRelay*) = 0;
        virtual void sliderDragEnded (WebSliderRelay*) = 0;
        virtual void initialUpdateRequested (WebSliderRelay*) = 0;
    };

    explicit WebSliderRelay (juce::StringRef name);

    // The scaled (plain) value.
    void setValue (float newValue);
    float getValue() const noexcept { return value; }

    void addListener (Listener* l) { listeners.add (l); }
    void removeListener (Listener* l) { listeners.remove (l); }

private:
    void handleControlEvent (const juce::String& type, const juce::var& event) override;
    void initialUpdateRequested() override;

    juce::ListenerList<Listener> listeners;
    float value = 0.0f;
};

class WebToggleButtonRelay : public WebControlRelay
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void toggleStateChanged (bool newState) = 0;
        virtual void initialUpdateRequested() = 0;
    };

    explicit WebToggleButtonRelay (juce::StringRef name);

    void setToggleState (bool newState);

    void addListener (Listener* l) { listeners.add (l); }
    void removeListener (Listener* l) { listeners.remove (l); }

private:
    void handleControlEvent (const juce::String& type, const juce::var& event) override;
    void initialUpdateRequested() override;

    juce::ListenerList<Listener> listeners;
};

class WebComboBoxRelay : public WebControlRelay
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        // The normalised value.
        virtual void valueChanged (float newValue) = 0;
        virtual void initialUpdateRequested() = 0;
    };

    explicit WebComboBoxRelay (juce::StringRef name);

    // The normalised value.
    void setValue (float newValue);

    void addListener (Listener* l) { listeners.add (l); }
    void removeListener (Listener* l) { listeners.remove (l); }

private:
    void handleControlEvent (const juce::String& type, const juce::var& event) override;
    void initialUpdateRequested() override;

    juce::ListenerList<Listener> listeners;
};
} // namespace tovra::editor::webview
