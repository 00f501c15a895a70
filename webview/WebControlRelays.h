#pragma once

#include "webview/WebBrowserComponent.h"

namespace webview
{
// The native half of one page control: it registers the control's name and event with the
// browser's options and carries the control's events both ways.
class WebSliderRelay : public OptionsBuilder<WebBrowserComponent::Options>, private WebViewLifetimeListener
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
    ~WebSliderRelay() override;

    // The scaled (plain) value.
    void setValue (float newValue);
    float getValue() const noexcept { return value; }

    void addListener (Listener* l) { listeners.add (l); }
    void removeListener (Listener* l) { listeners.remove (l); }

    WebBrowserComponent::Options buildOptions (const WebBrowserComponent::Options& initialOptions) override;
    void emitEvent (const juce::var& payload);

    const juce::String name;
    const juce::Identifier eventId;

private:
    void handleEvent (const juce::var& event);
    void webViewConstructed (WebBrowserComponent*) override;
    void webViewDestructed (WebBrowserComponent*) override;

    WebBrowserComponent* browser = nullptr;
    juce::ListenerList<Listener> listeners;
    float value = 0.0f;
};

class WebToggleButtonRelay : public OptionsBuilder<WebBrowserComponent::Options>, private WebViewLifetimeListener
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
    ~WebToggleButtonRelay() override;

    void setToggleState (bool newState);

    void addListener (Listener* l) { listeners.add (l); }
    void removeListener (Listener* l) { listeners.remove (l); }

    WebBrowserComponent::Options buildOptions (const WebBrowserComponent::Options& initialOptions) override;
    void emitEvent (const juce::var& payload);

    const juce::String name;
    const juce::Identifier eventId;

private:
    void handleEvent (const juce::var& event);
    void webViewConstructed (WebBrowserComponent*) override;
    void webViewDestructed (WebBrowserComponent*) override;

    WebBrowserComponent* browser = nullptr;
    juce::ListenerList<Listener> listeners;
};

class WebComboBoxRelay : public OptionsBuilder<WebBrowserComponent::Options>, private WebViewLifetimeListener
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
    ~WebComboBoxRelay() override;

    // The normalised value.
    void setValue (float newValue);

    void addListener (Listener* l) { listeners.add (l); }
    void removeListener (Listener* l) { listeners.remove (l); }

    WebBrowserComponent::Options buildOptions (const WebBrowserComponent::Options& initialOptions) override;
    void emitEvent (const juce::var& payload);

    const juce::String name;
    const juce::Identifier eventId;

private:
    void handleEvent (const juce::var& event);
    void webViewConstructed (WebBrowserComponent*) override;
    void webViewDestructed (WebBrowserComponent*) override;

    WebBrowserComponent* browser = nullptr;
    juce::ListenerList<Listener> listeners;
};
} // namespace webview
