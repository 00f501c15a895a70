// The processor's audio path: preparing, the block, the per-slice modulation and what the audio
// thread publishes for the editor.
#include "engine/processor/PluginProcessor.h"

#include "engine/CutoffLimits.h"
#include "engine/effects/SmoothedTarget.h"
#include "engine/processor/FeedWords.h"
#include "engine/processor/Rounding.h"
#include "engine/sampling/KernelTables.h"
#include "platform/ApproximatelyEqual.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace tovra
{
namespace
{
using tovra::roundToMultiple;
using tovra::setSmoothedTarget;

// A gap since the last block counts as a stall when it exceeds the larger of 250 ms and 8 block
// lengths. 512 samples at 48 kHz last 10.67 ms, so 8 lengths are 85 ms and 250 ms applies.
// 4096-sample blocks give 682.7 ms.
constexpr double stallMinimumMs = 250.0;
constexpr double stallBlockLengths = 8.0;
// Effects are cleared after 0.5 s with no sounding voice and a wet peak below idlePeak.
constexpr double idleClearSeconds = 0.5;
constexpr float idlePeak = 1e-5f;
// The output parameter is offset by -12 dB, so output 0 dB gives a gain of about 0.251.
constexpr double outputOffsetDb = -12.0;
// In cycles: a synced phase that differs from the LFO's own by more than this, modulo one cycle,
// is treated as a jump of the host's position.
constexpr double phaseJumpThreshold = 1e-4;
// Used for the LFO when prepareToPlay gets a rate of zero or less.
constexpr double fallbackRate = 48000.0;
constexpr int midiChannels = 16;

float outputGainFor (float outputDb) noexcept
{
    return juce::Decibels::decibelsToGain (outputDb + (float) outputOffsetDb);
}

} // namespace

void PluginProcessor::reset()
{
    // Only a flag is set; the audio thread does the reset at the start of its next block, so any
    // thread may call this without touching the voices.
    resetRequested.exchange (true);
}

void PluginProcessor::updateSmoothedTargets()
{
    // The parameters are in milliseconds and the voices take seconds.
    voiceParams.ampAttackSeconds = raw (params::attack) / 1000.0f;
    voiceParams.ampReleaseSeconds = raw (params::release) / 1000.0f;
    voiceParams.filterDecaySeconds = roundToMultiple (raw (params::filterDecay), 0.001) / 1000.0;
    voiceParams.filterAttackSeconds = std::max (0.0, roundToMultiple (raw (params::filterAttack), 0.001)) / 1000.0;
    voiceParams.transposeB = (int32_t) std::nearbyint (raw (params::bPitch)); // ties to even
    voiceParams.startPercent[0] = raw (params::startA);
    voiceParams.startPercent[1] = raw (params::startB);

    const float drive = raw (params::drive);
    setSmoothedTarget (balanceSmooth, params::spec (params::balance).clamp (raw (params::balance)));
    setSmoothedTarget (driveDbSmooth, params::spec (params::drive).clamp (drive));
    setSmoothedTarget (driveOnSmooth, drive > 0.0f ? 1.0f : 0.0f);
    // Below the parameter's range on purpose: the voices' own floor, which modulation reaches.
    setSmoothedTarget (cutoffSmooth, std::log2 (std::clamp (raw (params::cutoff), (float) tovra::lowestVoiceCutoffHz,
                                                            params::spec (params::cutoff).max)));
    setSmoothedTarget (resonanceSmooth, params::spec (params::resonance).clamp (raw (params::resonance)));
    const auto& keytrack = params::spec (params::keytrack);
    // Key tracking goes from percent to a fraction, clamped to the parameter's range divided by
    // 100.
    setSmoothedTarget (keyTrackSmooth, std::clamp (raw (params::keytrack) / 100.0f, keytrack.min / 100.0f, keytrack.max / 100.0f));
    setSmoothedTarget (filterEnvSmooth, params::spec (params::filterEnv).clamp (raw (params::filterEnv)));
    // Slope is a two-way switch at 0.5; through its smoother a change crossfades over the ramp
    // instead of stepping.
    setSmoothedTarget (slopeSmooth, raw (params::slope) >= 0.5f ? 1.0f : 0.0f);
    const auto& depth = params::spec (params::lfoDepth);
    // Depth is rounded to a multiple of 1e-6, then clamped to the parameter's range.
    setSmoothedTarget (lfoDepthSmooth, (float) std::clamp (roundToMultiple (raw (params::lfoDepth), 1e-6), (double) depth.min, (double) depth.max));
}

void PluginProcessor::applyOutputGain (juce::AudioBuffer<float>& buffer)
{
    // The target is set every block; the smoother ramps only when the value changed.
    setSmoothedTarget (outputGainSmooth, outputGainFor (raw (params::output)));

    const int channels = buffer.getNumChannels();
    const int n = buffer.getNumSamples();
    // Without a ramp, one applyGain covers the buffer. While ramping, one gain per sample is
    // applied to every channel so the channels stay in step.
    if (! outputGainSmooth.isSmoothing())
    {
        buffer.applyGain (outputGainSmooth.getTargetValue());
        return;
    }
    for (int i = 0; i < n; ++i)
    {
        const float g = outputGainSmooth.getNextValue();
        for (int c = 0; c < channels; ++c)
            buffer.getWritePointer (c)[i] *= g;
    }
}

LfoSettings PluginProcessor::lfoSettingsFrom (float rateHz, float sync, float division, float shape) noexcept
{
    const auto& rate = params::spec (params::lfoRate);
    LfoSettings s;
    // The rate is rounded to a multiple of 1e-6 and clamped to its range; sync and shape are
    // switches at 0.5.
    s.rateHz = std::clamp (roundToMultiple (rateHz, 1e-6), (double) rate.min, (double) rate.max);
    s.synced = sync >= 0.5f;
    s.divisionIndex = (int32_t) divisionIndex (division, lfoDivisionCount);
    s.triangle = shape >= 0.5f;
    return s;
}

HostTransport PluginProcessor::readHostTransport() const
{
    HostTransport t;
    // Any missing piece of the play head leaves that HostTransport field at its default. A ppq
    // position is taken only when it is finite.
    if (auto* head = getPlayHead())
    {
        if (const auto position = head->getPosition())
        {
            if (const auto bpm = position->getBpm(); bpm.hasValue())
                t.bpm = playableBpm (*bpm);
            t.playing = position->getIsPlaying();
            if (const auto ppq = position->getPpqPosition(); ppq.hasValue() && std::isfinite (*ppq))
            {
                t.ppqValid = true;
                t.ppq = *ppq;
            }
        }
    }
    return t;
}

void PluginProcessor::readTransport()
{
    transport = readHostTransport();
    // Published for the editor and for getTailLengthSeconds, which runs off the audio thread.
    hostTempo.store (transport.bpm);
}

void PluginProcessor::updateLfo (const HostTransport& host)
{
    const auto s = lfoSettings();
    lfo.targetShape = s.triangle ? 1.0 : 0.0;

    // A rate that is not finite or not positive leaves the previous increment in place.
    const double rate = s.cycleHz (host.bpm);
    if (std::isfinite (rate) && rate > 0.0)
        lfo.increment = rate / lfo.sampleRate;

    if (s.synced && host.playing && host.ppqValid)
    {
        // For example, ppq 5.5 with a 2-beat division gives p = 2.75 and a new phase of 0.75.
        const double p = host.ppq / lfoDivisionBeats[s.divisionIndex];
        double newPhase = p - std::floor (p);
        if (newPhase >= 1.0) // a tiny negative position rounds up to 1
            newPhase = 0.0;
        // Taking d minus its nearest whole number measures the gap modulo one cycle. A wrap from
        // 0.99995 to 0.00003 gives d = -0.99992, only 0.00008 from a whole cycle, so it is not a
        // jump.
        const double d = newPhase - lfo.phase;
        // A jump of the host's position glides to the new curve instead of stepping.
        if (std::abs (d - std::round (d)) > phaseJumpThreshold)
        {
            // The offset is the old curve's value, including any glide still fading, minus the new
            // curve's value. At jumpFade 1 the output therefore continues from what was playing,
            // and fillModulation fades the offset out by glideStep per sample.
            lfo.jumpOffset = lfo.shapeValue (lfo.phase) + lfo.jumpOffset * lfo.jumpFade - lfo.shapeValue (newPhase);
            lfo.jumpFade = 1.0;
        }
        lfo.phase = newPhase;
    }
}

void PluginProcessor::fillModulation (int start, int count)
{
    auto& vp = voiceParams;
    vp.sliceStart = start;
    // Clamped because the per-sample arrays hold sliceLength entries.
    count = std::clamp (count, 0, VoiceParams::sliceLength);

    for (int k = 0; k < count; ++k)
    {
        const float b = balanceSmooth.getNextValue();
        // Positive balance lowers layer A and negative lowers layer B; b = 40 gives gainA 0.6 and
        // gainB 1.
        vp.gainA[k] = b > 0.0f ? 1.0f - b / 100.0f : 1.0f;
        vp.gainB[k] = b < 0.0f ? 1.0f + b / 100.0f : 1.0f;
        // Converts decibels to linear gain: 6 dB becomes about 1.995.
        vp.drive[k] = std::pow (10.0f, driveDbSmooth.getNextValue() / 20.0f);
        vp.driveMix[k] = driveOnSmooth.getNextValue();
        vp.cutoffLog2[k] = cutoffSmooth.getNextValue();
        vp.resonance[k] = resonanceSmooth.getNextValue();
        vp.keyTrack[k] = keyTrackSmooth.getNextValue();
        vp.filterEnvAmount[k] = filterEnvSmooth.getNextValue();
        vp.slope[k] = slopeSmooth.getNextValue();
        const float depth = lfoDepthSmooth.getNextValue();

        // The value is read before the phase advances, so sample k uses the phase at k.
        double v = lfo.shapeValue (lfo.phase);
        if (lfo.jumpFade > 0.0)
        {
            v = std::clamp (v + lfo.jumpFade * lfo.jumpOffset, -1.0, 1.0);
            lfo.jumpFade = std::max (0.0, lfo.jumpFade - lfo.glideStep);
        }
        // The shape moves toward its target by at most glideStep per sample instead of switching
        // at once.
        if (lfo.shape < lfo.targetShape)
            lfo.shape = std::min (lfo.targetShape, lfo.shape + lfo.glideStep);
        else if (lfo.shape > lfo.targetShape)
            lfo.shape = std::max (lfo.targetShape, lfo.shape - lfo.glideStep);
        lfo.phase += lfo.increment;
        // Subtracting the floor keeps the phase in [0, 1) even when one increment exceeds a whole
        // cycle.
        if (lfo.phase >= 1.0)
            lfo.phase -= std::floor (lfo.phase);
        lfo.value = v;
        // For example, depth 2 at v = 1 gives a cutoff modulation of 1.0.
        vp.cutoffMod[k] = (float) (depth * 0.5 * v);
    }
}

void PluginProcessor::publishLfoState()
{
    lfoPageWord.store (tovra::feed::packLfo (lfo.phase, lfo.value), std::memory_order_relaxed);
}

void PluginProcessor::publishVoiceStates()
{
    for (size_t i = 0; i < voices.size(); ++i)
    {
        uint32_t word = tovra::feed::silentVoice;
        // A voice with no currently playing note publishes silentVoice.
        if (const auto* v = voices[i]; v != nullptr && v->getCurrentlyPlayingNote() >= 0)
            word = tovra::feed::packVoice ((int) v->noteNumber(), v->filterEnvelope().value, v->filterEnvelope().rising);
        voiceStates[i].store (word, std::memory_order_relaxed);
    }
}

void PluginProcessor::resetVoices()
{
    for (auto* v : voices)
        if (v != nullptr)
            v->resetAll();
}

void PluginProcessor::prepareToPlay (double sampleRate, int)
{
    prepareEffects (sampleRate);

    // A pending reset is dropped, because the voices are reset below anyway.
    resetRequested.exchange (false);
    // A negative lastBlockMs turns off the stall check until a block has been noted.
    lastBlockMs = -1.0;
    lastBlockLengthMs = 0.0;

    // The fade length is in samples, at least 1; 0.005 s at 48 kHz, for example, rounds to 240.
    fadeLength = std::max (1.0, (double) std::llround (SynthVoice::stopFadeSeconds * sampleRate));
    fadeStep = 1.0 / fadeLength;
    fadeGain = 1.0;
    bypassSilent = false;

    // Zones built from now on carry kernels for this rate; the pass waits for one in progress.
    patchLoader.setOutputSampleRate (sampleRate);
    patchLoader.loadNow();

    // The synthesiser's rate is set only when it differs.
    if (! tovra::platform::approximatelyEqual (synth.getSampleRate(), sampleRate))
        synth.setCurrentPlaybackSampleRate (sampleRate);

    // Voices are silenced first so that refreshLayerZones may retire zones, and the kernel rebuild
    // then only touches the zones held now.
    resetVoices();
    refreshLayerZones();
    rebuildKernelCaches (sampleRate);

    // Every smoother takes the 20 ms ramp for the new rate and starts at its value, not ramping.
    const int steps = sampleRate > 0.0 ? (int) std::floor (smoothingSeconds * sampleRate) : 0;
    outputGainSmooth.reset (steps);
    for (auto* s : { &balanceSmooth, &driveDbSmooth, &driveOnSmooth, &cutoffSmooth, &resonanceSmooth,
                     &keyTrackSmooth, &filterEnvSmooth, &slopeSmooth, &lfoDepthSmooth })
        s->reset (steps);
    outputGainSmooth.setCurrentAndTargetValue (outputGainFor (raw (params::output)));
    balanceSmooth.setCurrentAndTargetValue (params::spec (params::balance).clamp (raw (params::balance)));
    driveDbSmooth.setCurrentAndTargetValue (raw (params::drive));
    driveOnSmooth.setCurrentAndTargetValue (raw (params::drive) > 0.0f ? 1.0f : 0.0f);
    // Sets the targets of the remaining smoothers, which the next loop then makes their current
    // values.
    updateSmoothedTargets();
    for (auto* s : { &cutoffSmooth, &resonanceSmooth, &keyTrackSmooth, &filterEnvSmooth, &slopeSmooth, &lfoDepthSmooth })
        s->setCurrentAndTargetValue (s->getTargetValue());

    lfo.sampleRate = sampleRate > 0.0 ? sampleRate : fallbackRate;
    lfo.glideStep = Lfo::glideStepFor (lfo.sampleRate);
    lfo.phase = 0.0;
    lfo.value = 0.0;
    // The shape starts at its target, so no morph runs after preparing.
    lfo.shape = lfo.targetShape = raw (params::lfoShape) >= 0.5f ? 1.0 : 0.0;
    lfo.jumpOffset = 0.0;
    lfo.jumpFade = 0.0;

    // The editor sees fresh words right after preparing, before any block.
    publishLfoState();
    publishVoiceStates();
}

bool PluginProcessor::anyVoiceSounding() const noexcept
{
    for (const auto* v : voices)
        if (v != nullptr && v->isSounding())
            return true;
    return false;
}

void PluginProcessor::resetAfterStall()
{
    resetVoices();
    // No voice plays now, so this only forgets every remembered sustain pedal.
    for (int channel = 1; channel <= midiChannels; ++channel)
        synth.handleSustainPedal (channel, false);
    delay.clear();
    reverb.clear();
    limiter.clear();
    idleSeconds = 0.0;
    effectsCleared = true;
    // With fadeGain at 1, fadeBackIn leaves the following blocks untouched.
    fadeGain = 1.0;
    bypassSilent = false;
}

void PluginProcessor::resetAfterRequestOrStall()
{
    const bool resetNow = resetRequested.exchange (false);
    // This applies only when rendering in real time and once a block has been noted. noteBlockTime
    // (0) sets the length to 0, which leaves the 250 ms floor.
    const bool stall = ! isNonRealtime() && lastBlockMs >= 0.0
                       && nowMs() - lastBlockMs > std::max (stallMinimumMs, stallBlockLengths * lastBlockLengthMs);
    if (resetNow || stall)
        resetAfterStall();
}

void PluginProcessor::renderVoices (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const int n = buffer.getNumSamples();
    updateLfo (transport);
    // Rendering goes in slices of at most sliceLength so that each slice gets freshly filled
    // modulation arrays.
    for (int start = 0; start < n; start += VoiceParams::sliceLength)
    {
        const int length = std::min (VoiceParams::sliceLength, n - start);
        fillModulation (start, length);
        synth.renderSlice (buffer, midi, start, length, start + length >= n);
    }
    publishLfoState();
    publishVoiceStates();
}

void PluginProcessor::clearEffectsWhenIdle (int numSamples)
{
    // Any sounding voice or a wet peak at or above idlePeak restarts the idle count.
    if (anyVoiceSounding() || effectsPeak() >= idlePeak)
    {
        idleSeconds = 0.0;
        effectsCleared = false;
    }
    else if (getSampleRate() > 0.0)
    {
        // 512-sample blocks at 48 kHz add 10.67 ms each, so the clear comes on the 47th silent
        // block.
        idleSeconds += numSamples / getSampleRate();
        if (idleSeconds >= idleClearSeconds && ! effectsCleared)
        {
            // Once per silence: a note played later starts from empty effects.
            delay.clear();
            reverb.clear();
            effectsCleared = true;
        }
    }
}

void PluginProcessor::fadeBackIn (juce::AudioBuffer<float>& buffer)
{
    // fadeGain stays below 1 only when bypass ended before its fade-out finished. It then rises by
    // 1/fadeLength per sample, from 0.5 over 120 samples when fadeLength is 240.
    if (fadeGain >= 1.0)
        return;
    const int channels = buffer.getNumChannels();
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        fadeGain = std::min (1.0, fadeGain + 1.0 / fadeLength);
        for (int c = 0; c < channels; ++c)
            buffer.getWritePointer (c)[i] *= (float) fadeGain;
    }
}

void PluginProcessor::noteBlockTime (int numSamples)
{
    // The block's time and length feed the next block's stall test.
    lastBlockMs = nowMs();
    lastBlockLengthMs = getSampleRate() > 0.0 ? numSamples * 1000.0 / getSampleRate() : 0.0;
}

void PluginProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;

    // Cleared so that the next bypassed block cuts the notes again.
    bypassEntered = false;
    if (bypassSilent)
    {
        // A block after a completed bypass fade-out starts at full gain.
        fadeGain = 1.0;
        bypassSilent = false;
    }

    // The block starts from silence: incoming audio is discarded, and only the voices make output.
    buffer.clear();
    // A requested or stall reset runs before the zones are refreshed and anything renders.
    resetAfterRequestOrStall();
    refreshLayerZones();
    updateSmoothedTargets();
    readTransport();

    const int n = buffer.getNumSamples();
    // With no samples, MIDI is still handled so note state stays current, and the block time is
    // still noted.
    if (n == 0)
    {
        // Notes start and stop without rendering.
        for (const auto event : midi)
            synth.handleMidiEvent (event.getMessage());
        publishVoiceStates();
        noteBlockTime (0);
        return;
    }

    renderVoices (buffer, midi);
    processEffects (buffer);
    clearEffectsWhenIdle (n);
    applyOutputGain (buffer);
    limitOutput (buffer);
    fadeBackIn (buffer);
    noteBlockTime (n);
}

void PluginProcessor::refreshLayerZones() noexcept
{
    for (auto& zones : layerZones)
        zones.refresh (patchLoader, voices.data(), numVoices);

    // New notes read each layer's current zones through voiceParams.
    for (size_t layer = 0; layer < layerZones.size(); ++layer)
        voiceParams.zones[layer] = layerZones[layer].current;
}

void PluginProcessor::rebuildKernelCaches (double sampleRate)
{
    // Only zones whose cache was built for a different rate are rebuilt, compared exactly.
    for (auto& zones : layerZones)
        for (int i = 0; i < zones.count; ++i)
            if (zones.entries[i]->kernelCache.sampleRate != sampleRate)
                tovra::rebuildKernelCache (*zones.entries[i], sampleRate);
}
} // namespace tovra
