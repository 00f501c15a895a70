#include "engine/voice/Synth.h"

#include "engine/voice/SynthVoice.h"

namespace tovra
{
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

void Synth::renderVoices (juce::AudioBuffer<float>& buffer, int startSample, int numSamples)
{
    constexpr int most = 64;
    SynthVoice* ours[most];
    int count = 0;
    for (auto* voice : voices)
    {
        auto* v = dynamic_cast<SynthVoice*> (voice);
        if (v == nullptr || count == most)
            voice->renderNextBlock (buffer, startSample, numSamples);
        else
            ours[count++] = v;
    }
    if (count == 0 || ! ours[0]->rendersInto (buffer, startSample, numSamples))
        return;

    float* left = buffer.getWritePointer (0);
    float* right = buffer.getNumChannels() >= 2 ? buffer.getWritePointer (1) : nullptr;

    bool live[most];
    for (int v = 0; v < count; ++v)
    {
        live[v] = ours[v]->isVoiceActive();
        if (live[v])
            ours[v]->beginLive();
    }

    // The chunks' gains, scanned once for every voice.
    SynthVoice::ChunkGains gains[VoiceParams::sliceLength / SynthVoice::chunkLength + 1];
    for (int pos = startSample, c = 0, end = startSample + numSamples; pos < end; pos += SynthVoice::chunkLength, ++c)
        gains[c] = ours[0]->gainsOver (pos, std::min (SynthVoice::chunkLength, end - pos));

    // Four voices at a time through the whole range, chunk by chunk: their readers' kernel tables
    // stay close at hand from one chunk to the next. Each sample still takes the voices in voice
    // order, each one's tail before its live chunk, as one voice after another would add them.
    constexpr int groupSize = 4;
    for (int first = 0; first < count; first += groupSize)
    {
        SynthVoice* const* group = ours + first;
        const int inGroup = std::min (groupSize, count - first);
        for (int pos = startSample, c = 0, end = startSample + numSamples; pos < end; pos += SynthVoice::chunkLength, ++c)
        {
            const int n = std::min (SynthVoice::chunkLength, end - pos);
            SynthVoice* playing[groupSize];
            bool prepared[groupSize];
            int playingCount = 0;
            for (int v = 0; v < inGroup; ++v)
            {
                prepared[v] = group[v]->isVoiceActive();
                if (prepared[v])
                    playing[playingCount++] = group[v];
            }
            // Their walks at once, just ahead of their layers' sums.
            SynthVoice::planWalks (playing, playingCount, n, walkPlan);
            for (int v = 0; v < playingCount; ++v)
                playing[v]->prepareChunk (pos, n, gains[c]);
            SynthVoice::filterChunks (playing, playingCount);
            for (int v = 0; v < inGroup; ++v)
            {
                group[v]->renderTailChunk (left, right, pos, n, gains[c]);
                if (prepared[v])
                    group[v]->mixChunk (left, right);
            }
        }
    }

    for (int v = 0; v < count; ++v)
        if (live[v] && ours[v]->isVoiceActive())
            ours[v]->endLive (startSample + numSamples - 1);
}
} // namespace tovra
