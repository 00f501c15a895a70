/*
 * Builds a bridge and a transport from Options and routes between them. Events the bridge emits
 * come back through emitEventIfBrowserIsVisible to the transport. Pages come from the resource
 * provider; getResource puts the shim into HTML when native integration is on. goToURL lets the
 * transport navigate, or else hands it the document. The transport comes from the process-wide
 * factory, or is the WebKit one when no factory is set.
 */
#include "webview/WebBrowserComponent.h"

#include "webview/BridgeCore.h"

namespace tovra::editor::webview
{
namespace
{
// Built on first use and empty until setTransportFactory fills it.
TransportFactory& transportFactory()
{
    static TransportFactory factory;
    return factory;
}
} // namespace

void setTransportFactory (TransportFactory factory)
{
    transportFactory() = std::move (factory);
}

using Options = WebBrowserComponent::Options;

// Each with... method returns a changed copy and leaves this one as it was; the list adders
// append, so adding one name twice keeps both entries.
Options Options::withResourceProvider (ResourceProvider provider, std::optional<juce::String> origin) const
{
    auto copy = *this;
    copy.resourceProvider = std::move (provider);
    copy.allowedOrigin = std::move (origin);
    return copy;
}

Options Options::withNativeFunction (const juce::Identifier& name, NativeFunction function) const
{
    auto copy = *this;
    copy.nativeFunctions.emplace_back (name, std::move (function));
    return copy;
}

Options Options::withEventListener (const juce::Identifier& eventId, NativeEventListener listener) const
{
    auto copy = *this;
    copy.eventListeners.emplace_back (eventId, std::move (listener));
    return copy;
}

Options Options::withInitialisationData (juce::StringRef name, const juce::var& value) const
{
    auto copy = *this;
    copy.initialisationData.emplace_back (juce::String (name), value);
    return copy;
}

Options Options::withWebViewLifetimeListener (WebViewLifetimeListener* listener) const
{
    auto copy = *this;
    copy.lifetimeListeners.push_back (listener);
    return copy;
}

WebBrowserComponent::WebBrowserComponent (const Options& options) : lifetimeListeners (options.getLifetimeListeners())
{
    setOpaque (true);

    std::vector<std::pair<juce::Identifier, BridgeCore::Function>> functions;
    std::vector<std::pair<juce::Identifier, BridgeCore::Listener>> listeners;
    // With native integration off, the bridge gets no functions or listeners, but still gets the
    // initialisation data.
    if (options.getNativeIntegrationEnabled())
    {
        for (const auto& f : options.getNativeFunctions())
            functions.emplace_back (f.first, f.second);
        for (const auto& l : options.getEventListeners())
            listeners.emplace_back (l.first, l.second);
    }

    // The core is made before the transport, which attaches to it. Lifetime listeners are told
    // only once both exist.
    core = std::make_unique<BridgeCore> (std::move (functions), std::move (listeners), options.getInitialisationData(),
                                         [this] (const juce::Identifier& id, const juce::var& payload) {
                                             emitEventIfBrowserIsVisible (id, payload);
                                         });

    provider = options.getResourceProvider();
    nativeIntegration = options.getNativeIntegrationEnabled();
    // An empty factory falls back to the WebKit transport.
    transport = transportFactory() != nullptr ? transportFactory()() : makeWebKitTransport();
    transport->attach (*this, *core, options);

    for (auto* l : lifetimeListeners)
        l->webViewConstructed (this);
}

// Listeners hear of the end while the component is still whole. The transport goes before the core
// it was attached to.
WebBrowserComponent::~WebBrowserComponent()
{
    for (auto* l : lifetimeListeners)
        l->webViewDestructed (this);
    transport.reset();
    core.reset();
}

std::optional<WebBrowserComponent::Resource> WebBrowserComponent::getResource (const juce::String& path) const
{
    if (provider == nullptr)
        return std::nullopt;
    auto resource = provider (path);
    // Anything but HTML, or any page at all while native integration is off, is returned as the
    // provider gave it.
    if (! resource.has_value() || ! nativeIntegration || ! resource->mimeType.startsWithIgnoreCase ("text/html"))
        return resource;
    // The resource is bytes, not a terminated string: read exactly its size.
    const auto* bytes = reinterpret_cast<const char*> (resource->data.data());
    // The page with the shim replaces the bytes, re-encoded as UTF-8, so the size may grow.
    const auto html = core->insertShim (juce::String::fromUTF8 (bytes, (int) resource->data.size()), transport->postMessageFunction());
    const auto* utf8 = html.toRawUTF8();
    const auto size = html.getNumBytesAsUTF8();
    resource->data.assign (reinterpret_cast<const std::byte*> (utf8), reinterpret_cast<const std::byte*> (utf8) + size);
    return resource;
}

void WebBrowserComponent::goToURL (const juce::String& url)
{
    const auto& root = getResourceProviderRoot();
    if (! url.startsWith (root))
        return;

    // The provider sees the path from its leading slash on, as JUCE hands it over.
    const auto path = "/" + url.substring (root.length());
    if (transport->navigate (path))
        return;
    // Only when the transport can't navigate: a missing or non-HTML resource then loads nothing.
    const auto page = getResource (path);
    if (page.has_value() && page->mimeType.startsWithIgnoreCase ("text/html"))
        transport->loadDocument (juce::String::fromUTF8 (reinterpret_cast<const char*> (page->data.data()), (int) page->data.size()));
}

void WebBrowserComponent::emitEventIfBrowserIsVisible (const juce::Identifier& eventId, const juce::var& object)
{
    // The bridge's emits arrive here through the lambda in the constructor; JSON on one line,
    // nothing sent before the transport exists or while hidden.
    if (isVisible() && transport != nullptr)
        transport->sendToPage (eventId.toString(), juce::JSON::toString (object, true));
}

int WebBrowserComponent::getDroppedEvents() const
{
    return transport != nullptr ? transport->getDroppedEvents() : 0;
}

bool WebBrowserComponent::isPageOnScreen() const
{
    return isVisible() && transport != nullptr && transport->isShowingPage();
}

const juce::String& WebBrowserComponent::getResourceProviderRoot()
{
    static const juce::String root { "juce://juce.backend/" };
    return root;
}

void WebBrowserComponent::paint (juce::Graphics& g)
{
    // Seen only while the browser's own window is not there (starting, or gone until the next show),
    // or in its place with the reason it can't come.
    g.fillAll (juce::Colours::black);
    // Text goes over the black background only when the transport reports a problem.
    const auto problem = transport != nullptr ? transport->getProblem() : juce::String();
    if (problem.isEmpty())
        return;
    g.setColour (juce::Colours::white);
    g.setFont (juce::Font (16.0f));
    g.drawFittedText (problem, getLocalBounds().reduced (24), juce::Justification::centred, 8);
}

void WebBrowserComponent::resized()
{
    // The transport is given the bounds in this component's own coordinates.
    if (transport != nullptr)
        transport->resized (getLocalBounds());
}
} // namespace tovra::editor::webview
