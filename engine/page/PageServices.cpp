/*
 * Answers the page's native function calls for the instrument. functions() wraps each member so
 * that any call whose arguments hold unreadable text is refused before the member runs. Each
 * member then checks its own arguments and either returns an error payload or calls the processor
 * and answers with a payload from Payloads. Picking or stepping a patch answers with the patch
 * list read after the change, so the page gets the new state in the same reply.
 */
#include "engine/page/PageServices.h"

#include "engine/page/ArgumentChecks.h"
#include "engine/page/PageProtocol.h"
#include "engine/page/Payloads.h"
#include "engine/processor/PluginProcessor.h"
#include "platform/ChildProcesses.h"
#include "platform/Platform.h"

namespace tovra::page
{
// xdg-open on the address, a program of its own with the address as its one argument: JUCE's
// launchInDefaultBrowser forks the host for a shell that is never reaped and inherits the host's
// descriptors.
std::function<juce::String (const juce::URL&)> launchWebsite = [] (const juce::URL& url) {
    // toString (false) leaves out the URL's GET parameters.
    return tovra::platform::openOnDesktop (url.toString (false), "the web site");
};

// One layerInfo call supplies every field, so the slot, name, peaks and loop points sent all come
// from the same copy of the layer's information.
juce::var layerOutline (const PluginProcessor& processor, int layer)
{
    const auto info = processor.layerInfo (layer);
    return outlinePayload (layer, info.slot, info.name, info.peaks, info.loopStart, info.loopEnd, info.crossfade,
                           info.frames, info.fileRate);
}

std::vector<Services::Entry> Services::functions()
{
    // Each bound function captures this, so the Services object must outlive every entry returned,
    // or a later call through the table reaches a destroyed object.
    auto bind = [this] (juce::var (Services::*member) (const juce::Array<juce::var>&)) -> Function {
        return [this, member] (const juce::Array<juce::var>& args) {
            // The text check runs before the member, so no member ever sees arguments that fail
            // it.
            if (holdsUnreadableText (args))
                return errorPayload (refusal::unreadableText);
            return (this->*member) (args);
        };
    };
    // Names come from PageProtocol.h, which the page's copy is built from; the randomize entry
    // maps onto randomise.
    return { { function::getPatches, bind (&Services::getPatches) },
             { function::getMessages, bind (&Services::getMessages) },
             { function::getOutline, bind (&Services::getOutline) },
             { function::pickPatch, bind (&Services::pickPatch) },
             { function::stepPatch, bind (&Services::stepPatch) },
             { function::randomize, bind (&Services::randomise) },
             { function::openWebsite, bind (&Services::openWebsite) } };
}

juce::var Services::getPatches (const juce::Array<juce::var>& args)
{
    const auto error = checkNoArguments (args);
    return error.isNotEmpty() ? errorPayload (error) : patchesPayload (processor.getPatchList());
}

juce::var Services::getMessages (const juce::Array<juce::var>& args)
{
    const auto error = checkNoArguments (args);
    if (error.isNotEmpty())
        return errorPayload (error);
    const auto notices = processor.copyNotices();
    return messagesPayload (processor.noticeVersion(), notices);
}

juce::var Services::getOutline (const juce::Array<juce::var>& args)
{
    // The layer is only used when the check reports no error.
    const auto check = checkLayerArguments (args);
    return check.error.isNotEmpty() ? errorPayload (check.error) : layerOutline (processor, check.layer);
}

juce::var Services::pickPatch (const juce::Array<juce::var>& args)
{
    // The pick is checked against the list as it stands now; the answer reads the list again after
    // setPatchParameters so it shows the change.
    const auto check = checkPickArguments (args, processor.getPatchList());
    if (check.error.isNotEmpty())
        return errorPayload (check.error);
    processor.setPatchParameters (check.layer, check.slot);
    return patchesPayload (processor.getPatchList());
}

juce::var Services::stepPatch (const juce::Array<juce::var>& args)
{
    const auto check = checkStepArguments (args);
    if (check.error.isNotEmpty())
        return errorPayload (check.error);
    processor.stepPatch (check.layer, check.direction);
    return patchesPayload (processor.getPatchList());
}

juce::var Services::randomise (const juce::Array<juce::var>& args)
{
    const auto error = checkNoArguments (args);
    if (error.isNotEmpty())
        return errorPayload (error);

    // One generator per thread, made on first use; mixing in the tick count keeps the seed from
    // resting on the generator alone.
    thread_local juce::Random random;
    const auto seed = (uint64_t) random.nextInt64() ^ (uint64_t) tovra::platform::highResolutionTicks();
    processor.randomise (seed);
    // The seed used goes back as text, through seedPayload.
    return seedPayload (seed);
}

juce::var Services::openWebsite (const juce::Array<juce::var>& args)
{
    const auto error = checkNoArguments (args);
    if (error.isNotEmpty())
        return errorPayload (error);
    // True whether or not a browser started: what went wrong goes to the page beside the answer.
    const auto refusal = launchWebsite (juce::URL (tovra::websiteUrl));
    // tellPage is empty when no callback was given, and calling an empty std::function throws,
    // hence the test.
    if (refusal.isNotEmpty() && tellPage)
        tellPage (refusal);
    return juce::var (true);
}
} // namespace tovra::page
