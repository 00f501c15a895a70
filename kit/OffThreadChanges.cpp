#include "kit/OffThreadChanges.h"

namespace tovra::jix
{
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

void OffThreadChanges::handleAsyncUpdate()
{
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
