#include "kit/OffThreadChanges.h"

#include "kit/History.h"

namespace tovra::jix
{
bool onHostThread()
{
    // The wrapper's own message thread is a juce::Thread; a host's thread (or the standalone's main
    // thread) is not one JUCE started. JUCE knows its message thread by a pthread id, which a later
    // thread may take once that thread has ended: but it names a running thread all along, the
    // wrapper's own until the host's, serving a view's run loop, takes over, and that one's again as
    // the last view goes.
    return onMessageThread() && juce::Thread::getCurrentThread() == nullptr;
}

OffThreadChanges::OffThreadChanges (juce::AudioProcessor& p)
    : processor (p), count ((size_t) p.getParameters().size()), pending (std::make_unique<std::atomic<bool>[]> (count))
{
}

void OffThreadChanges::tellHost (const PresetChange& change)
{
    bool any = false;
    const auto& parameters = processor.getParameters();
    for (size_t i = 0; i < count; ++i)
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameters[(int) i]);
        if (ranged == nullptr)
            continue;
        const auto before = change.before.find (ranged->getParameterID());
        const auto after = change.after.find (ranged->getParameterID());
        if (before == change.before.end() || after == change.after.end() || before->second == after->second)
            continue;
        pending[i] = true;
        any = true;
    }
    if (any)
        triggerAsyncUpdate();
}

void OffThreadChanges::retry()
{
    if (onHostThread())
        handleAsyncUpdate();
}

void OffThreadChanges::handleAsyncUpdate()
{
    // On the wrapper's own thread the wrapper would call the host from it: the marks stay until the
    // host's thread serves JUCE's messages. Meanwhile the host hears of the values with its next
    // process call, as of any change made off its thread.
    if (! onHostThread())
        return;
    // The value each holds now, which a later change may have moved again. Not a gesture: a host's
    // program change is no edit of the player's, and the history keeps none. JUCE's wrapper writes the
    // value it is told back into the parameter when its controller held another and the host is not
    // playing: a change another thread makes between the read and that write is lost, as with every
    // change made on the message thread.
    const auto& parameters = processor.getParameters();
    for (size_t i = 0; i < count; ++i)
        if (pending[i].exchange (false))
            if (auto* parameter = parameters[(int) i])
                parameter->sendValueChangedMessageToListeners (parameter->getValue());
}
} // namespace tovra::jix
