#pragma once

#include "kit/Presets.h"

#include <atomic>
#include <memory>

namespace tovra::jix
{
// Whether the host may be called from here: JUCE's message thread, and that thread the host's own.
// JUCE 7's Linux VST3 wrapper serves JUCE's messages on a thread of its own while no view is attached
// (and again once the last has gone); a host must never be called from that thread.
bool onHostThread();

// Tells the host again, from its own thread, of the values a host's call moved on another thread.
// JUCE 7's VST3 wrapper passes a change made off the message thread on only with the next process
// call, so a host that is not processing would keep showing the old values; on the message thread it
// sets its controller's value and tells the host at once. While JUCE's message thread is the wrapper's
// own, the marks wait for the host's: `retry` once a view is attached. A change inside the host's own
// controller call on the thread that made the plug-in is never marked: our patch of the wrapper tells
// it there (HostCallOnItsThread).
// Destroyed with the processor: JUCE's standalone lets it go on the message thread, and its Linux VST3
// wrapper's component holding the message thread's lock, so no message of ours is handled meanwhile.
class OffThreadChanges : private juce::AsyncUpdater
{
public:
    explicit OffThreadChanges (juce::AudioProcessor& processor);

    // Any thread but the audio thread: marks the parameters the change moved and posts one message,
    // never waiting for the message thread.
    void tellHost (const PresetChange& change);

    // Message thread: tells the host of what is still marked, now if this is the host's thread.
    void retry();

private:
    void handleAsyncUpdate() override;

    juce::AudioProcessor& processor;
    const size_t count; // the processor's parameters, fixed once it is built
    std::unique_ptr<std::atomic<bool>[]> pending;

    JUCE_DECLARE_NON_COPYABLE (OffThreadChanges)
};
} // namespace tovra::jix
