#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <utility>
#include <vector>

namespace tovra
{
class PluginProcessor;
} // namespace tovra

// The instrument's answers to the page's native functions: each checks the page's arguments, makes
// the processor's plain calls and answers with a payload. Message thread only.
namespace tovra::page
{
// Opens the maker's web site: empty, or what went wrong for the page to show. Tests put a recorder
// in its place so nothing is launched.
extern std::function<juce::String (const juce::URL&)> launchWebsite;

// A layer's sample outline as the page draws it.
juce::var layerOutline (const PluginProcessor& processor, int layer);

// One native function the page may call: its name and what answers it. The instrument's services
// below and the kit's (editor/WebBridge) are each a table of these, registered alike.
struct FunctionEntry
{
    const char* name; // engine/page/PageProtocol.h
    std::function<juce::var (const juce::Array<juce::var>&)> function;
};

class Services
{
public:
    using Function = std::function<juce::var (const juce::Array<juce::var>&)>;
    using Entry = FunctionEntry;

    // `tellPage` shows the page a refusal of a function whose answer can't carry one (the web site's).
    explicit Services (PluginProcessor& p, std::function<void (const juce::String&)> tellPageOfRefusal = {})
        : processor (p), tellPage (std::move (tellPageOfRefusal))
    {
    }

    // Every native function the instrument offers the page, in the order they are registered.
    std::vector<Entry> functions();

    juce::var getPatches (const juce::Array<juce::var>& args);
    juce::var getMessages (const juce::Array<juce::var>& args);
    juce::var getOutline (const juce::Array<juce::var>& args);
    juce::var pickPatch (const juce::Array<juce::var>& args);
    juce::var stepPatch (const juce::Array<juce::var>& args);
    // One press of the randomize button: one undo step, from a fresh seed.
    juce::var randomise (const juce::Array<juce::var>& args);
    juce::var openWebsite (const juce::Array<juce::var>& args);

private:
    PluginProcessor& processor;
    std::function<void (const juce::String&)> tellPage;
};
} // namespace tovra::page
