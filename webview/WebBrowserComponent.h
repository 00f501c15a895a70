#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// JUCE 8's web-browser integration, which JUCE 7 lacks, under JUCE 8's names and shapes so that the
// editor reads the same and a later move to a JUCE that has it is a rename. It speaks JUCE 8's
// page protocol, so JUCE's own frontend script runs on the page unchanged.
namespace tovra::editor::webview
{
class BridgeCore;
class Transport;
class WebBrowserComponent;

// Something that adds what it needs to a set of options (the relays, for instance).
template <typename OptionsType>
class OptionsBuilder
{
public:
    virtual ~OptionsBuilder() = default;
    virtual OptionsType buildOptions (const OptionsType& initialOptions) = 0;
};

// Told when a browser built from options that name it comes and goes.
class WebViewLifetimeListener
{
public:
    virtual ~WebViewLifetimeListener() = default;
    virtual void webViewConstructed (WebBrowserComponent*) = 0;
    virtual void webViewDestructed (WebBrowserComponent*) = 0;
};

class WebBrowserComponent : public juce::Component
{
public:
    struct Resource
    {
        std::vector<std::byte> data;
        juce::String mimeType;
    };

    using ResourceProvider = std::function<std::optional<Resource> (const juce::String& path)>;
    using NativeFunctionArgs = juce::Array<juce::var>;
    using NativeFunctionCompletion = std::function<void (juce::var)>;
    using NativeFunction = std::function<void (const juce::Array<juce::var>&, NativeFunctionCompletion)>;
    using NativeEventListener = std::function<void (const juce::var&)>;

    class Options
    {
    public:
        enum class Backend
        {
            defaultBackend,
            ie7,
            webview2,
        };

        // WebView2's settings. Kept as the editor gives them; unused on this platform, where the
        // page comes from the resource provider and the browser keeps no data on disk.
        class WinWebView2
        {
        public:
            WinWebView2 withDLLLocation (const juce::File& f) const { return with (&WinWebView2::dllLocation, f); }
            WinWebView2 withUserDataFolder (const juce::File& f) const { return with (&WinWebView2::userDataFolder, f); }
            WinWebView2 withStatusBarDisabled() const { return with (&WinWebView2::disableStatusBar, true); }
            WinWebView2 withBuiltInErrorPageDisabled() const { return with (&WinWebView2::disableBuiltInErrorPage, true); }
            WinWebView2 withBackgroundColour (juce::Colour c) const { return with (&WinWebView2::background, c); }

            juce::File getDLLLocation() const { return dllLocation; }
            juce::File getUserDataFolder() const { return userDataFolder; }
            bool getIsStatusBarDisabled() const noexcept { return disableStatusBar; }
            bool getIsBuiltInErrorPageDisabled() const noexcept { return disableBuiltInErrorPage; }
            juce::Colour getBackgroundColour() const { return background; }

        private:
            template <typename Member, typename Value>
            WinWebView2 with (Member member, Value&& value) const
            {
                auto copy = *this;
                copy.*member = std::forward<Value> (value);
                return copy;
            }

            juce::File dllLocation, userDataFolder;
            bool disableStatusBar = false;
            bool disableBuiltInErrorPage = false;
            juce::Colour background;
        };

        Options withBackend (Backend b) const { return with (&Options::backend, b); }
        Options withNativeIntegrationEnabled (bool enabled = true) const { return with (&Options::nativeIntegration, enabled); }
        Options withWinWebView2Options (const WinWebView2& o) const { return with (&Options::winWebView2, o); }
        Options withKeepPageLoadedWhenBrowserIsHidden() const { return with (&Options::keepPageLoaded, true); }
        Options withResourceProvider (ResourceProvider provider, std::optional<juce::String> allowedOrigin = std::nullopt) const;
        Options withNativeFunction (const juce::Identifier& name, NativeFunction function) const;
        Options withEventListener (const juce::Identifier& eventId, NativeEventListener listener) const;
        Options withInitialisationData (juce::StringRef name, const juce::var& value) const;
        Options withWebViewLifetimeListener (WebViewLifetimeListener* listener) const;

        template <typename Builder>
        Options withOptionsFrom (Builder& builder) const
        {
            return builder.buildOptions (*this);
        }

        Backend getBackend() const noexcept { return backend; }
        bool getNativeIntegrationEnabled() const noexcept { return nativeIntegration; }
        const WinWebView2& getWinWebView2BackendOptions() const noexcept { return winWebView2; }
        bool keepsPageLoadedWhenBrowserIsHidden() const noexcept { return keepPageLoaded; }
        const ResourceProvider& getResourceProvider() const noexcept { return resourceProvider; }
        const std::optional<juce::String>& getAllowedOrigin() const noexcept { return allowedOrigin; }
        const std::vector<std::pair<juce::Identifier, NativeFunction>>& getNativeFunctions() const noexcept { return nativeFunctions; }
        const std::vector<std::pair<juce::Identifier, NativeEventListener>>& getEventListeners() const noexcept { return eventListeners; }
        const std::vector<std::pair<juce::String, juce::var>>& getInitialisationData() const noexcept { return initialisationData; }
        const std::vector<WebViewLifetimeListener*>& getLifetimeListeners() const noexcept { return lifetimeListeners; }

    private:
        template <typename Member, typename Value>
        Options with (Member member, Value&& value) const
        {
            auto copy = *this;
            copy.*member = std::forward<Value> (value);
            return copy;
        }

        Backend backend = Backend::defaultBackend;
        bool nativeIntegration = false;
        bool keepPageLoaded = false;
        WinWebView2 winWebView2;
        ResourceProvider resourceProvider;
        std::optional<juce::String> allowedOrigin;
        std::vector<std::pair<juce::Identifier, NativeFunction>> nativeFunctions;
        std::vector<std::pair<juce::Identifier, NativeEventListener>> eventListeners;
        std::vector<std::pair<juce::String, juce::var>> initialisationData;
        std::vector<WebViewLifetimeListener*> lifetimeListeners;
    };

    explicit WebBrowserComponent (const Options& options);
    ~WebBrowserComponent() override;

    // The resource-provider root goes to the provider's page; any other address is refused.
    void goToURL (const juce::String& url);

    // Sends the event to the page's listeners, only while this component is visible, as JUCE's
    // does. Not only while its window shows: the page's answers and the state it keeps go to a
    // hidden page too, or it would hold them stale (or wait for an answer for good) once shown.
    void emitEventIfBrowserIsVisible (const juce::Identifier& eventId, const juce::var& object);

    // Whether the page can be seen at all: this component visible, and for the embedded browser
    // its window showing. What only moves on screen waits for it.
    bool isPageOnScreen() const;

    // Events sent and then dropped on their way, so far: whoever sends only what changed sends it
    // all again when this moves.
    int getDroppedEvents() const;

    // What the resource provider gives for a path; a page with the shim in front of its scripts when
    // native integration is on.
    std::optional<Resource> getResource (const juce::String& path) const;

    // The address whose paths the resource provider answers.
    static const juce::String& getResourceProviderRoot();

    void resized() override;
    void paint (juce::Graphics&) override;

    BridgeCore& getBridgeCore() noexcept { return *core; }
    Transport& getTransport() noexcept { return *transport; }

private:
    std::unique_ptr<BridgeCore> core;
    std::unique_ptr<Transport> transport;
    std::vector<WebViewLifetimeListener*> lifetimeListeners;
    ResourceProvider provider;
    bool nativeIntegration = false;

    JUCE_DECLARE_NON_COPYABLE (WebBrowserComponent)
};

// How the page's messages travel. The editor's browser is our own WebKitGTK program, embedded;
// tests put a pipe or a recorder in its place.
class Transport
{
public:
    virtual ~Transport() = default;

    // The component the transport may show itself in, the bridge it delivers to, and the options
    // the browser was built from (the data folder among them).
    virtual void attach (WebBrowserComponent& owner, BridgeCore& core, const WebBrowserComponent::Options& options) = 0;
    // The page document, the shim already in front of its scripts.
    virtual void loadDocument (const juce::String& html) = 0;
    // Loads the resource provider's path itself, asking the browser for its resources as it goes;
    // false when the transport takes documents only (loadDocument).
    virtual bool navigate (const juce::String& /*path*/) { return false; }
    // One event for the page's listeners: its ID and its payload as JSON text.
    virtual void sendToPage (const juce::String& eventId, const juce::String& json) = 0;
    // A script expression for a function that takes one message text and carries it to the bridge.
    virtual juce::String postMessageFunction() const = 0;
    virtual void resized (juce::Rectangle<int>) {}
    // Whether the page can be seen at all (its window minimised or hidden shows nothing).
    virtual bool isShowingPage() const { return true; }
    // How many events it has taken and dropped so far, never delivered (a page far behind).
    virtual int getDroppedEvents() const { return 0; }
    // Why there is no page, for the component to show in its place; empty while all is well.
    virtual juce::String getProblem() const { return {}; }
};

using TransportFactory = std::function<std::unique_ptr<Transport>()>;

// The transport that new browsers get; an empty factory restores the platform's own.
void setTransportFactory (TransportFactory factory);
std::unique_ptr<Transport> makeWebKitTransport();
} // namespace tovra::editor::webview
