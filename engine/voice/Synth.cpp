#include "engine/voice/Synth.h"

namespace
{
bool isReleased (const juce::SynthesiserVoice& voice) noexcept
{
    return voice.isVoiceActive() && ! (voice.isKeyDown() || voice.isSustainPedalDown() || voice.isSostenutoPedalDown());
}
} // namespace

juce::SynthesiserVoice* Synth::findVoiceToSteal (juce::SynthesiserSound* sound, int, int midiNoteNumber) const
{
    juce::SynthesiserVoice* candidates[maxStealCandidates];
    int count = 0;
    juce::SynthesiserVoice* low = nullptr;
    juce::SynthesiserVoice* top = nullptr;

    for (auto* voice : voices)
    {
        if (count >= maxStealCandidates || ! voice->canPlaySound (sound))
            continue;

        // Oldest first; a voice goes behind every candidate started at the same count or earlier,
        // so equal counters keep list order.
        int at = count;
        while (at > 0 && voice->wasStartedBefore (*candidates[at - 1]))
            --at;
        for (int i = count; i > at; --i)
            candidates[i] = candidates[i - 1];
        candidates[at] = voice;
        ++count;

        if (! isReleased (*voice))
        {
            const int note = voice->getCurrentlyPlayingNote();
            if (low == nullptr || note < low->getCurrentlyPlayingNote())
                low = voice;
            if (top == nullptr || note > top->getCurrentlyPlayingNote())
                top = voice;
        }
    }

    if (top == low)
        top = nullptr;

    auto unprotected = [&] (const juce::SynthesiserVoice* v) { return v != low && v != top; };

    // A released voice is preferred even to one already playing the same note.
    for (int i = 0; i < count; ++i)
        if (isReleased (*candidates[i]))
            return candidates[i];
    for (int i = 0; i < count; ++i)
        if (candidates[i]->getCurrentlyPlayingNote() == midiNoteNumber)
            return candidates[i];
    for (int i = 0; i < count; ++i)
        if (unprotected (candidates[i]) && ! candidates[i]->isKeyDown())
            return candidates[i];
    for (int i = 0; i < count; ++i)
        if (unprotected (candidates[i]))
            return candidates[i];

    return top != nullptr ? top : low;
}

void Synth::renderSlice (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi, int start, int length,
                         bool handleLaterEvents)
{
    const juce::ScopedLock sl (lock);
    const int end = start + length;
    const bool render = buffer.getNumChannels() > 0;

    // The first slice also takes events that a host placed before the block's start.
    auto it = start == 0 ? midi.cbegin() : midi.findNextSamplePosition (start);
    bool firstEvent = true;
    int position = start;

    for (; it != midi.cend(); ++it)
    {
        const auto event = *it;
        if (event.samplePosition >= end)
            break;

        const int toEvent = event.samplePosition - position;
        if (toEvent < (firstEvent ? 1 : minimumSubBlock))
        {
            handleMidiEvent (event.getMessage());
            continue;
        }

        firstEvent = false;
        if (render)
            renderVoices (buffer, position, toEvent);
        handleMidiEvent (event.getMessage());
        position += toEvent;
    }

    if (render && position < end)
        renderVoices (buffer, position, end - position);

    if (handleLaterEvents)
        for (; it != midi.cend(); ++it)
            handleMidiEvent ((*it).getMessage());
}
