/*
 * Turns the delay and reverb parameters into settings for StereoDelay and FdnReverb once a block,
 * runs delay, then reverb, then the limiter, estimates the tail for the host and renders the
 * bypassed path. Raw values are rounded and clamped here, with fallbacks for values that are not
 * finite, before they reach the effects' ramps. prepareEffects runs with no audio: it jumps the
 * delay length and smoothers to their targets and reports the limiter's lookahead as latency. The
 * bypassed path ramps the output down to silence, then clears the effects and sets bypassSilent,
 * so processBlock restarts at full gain.
 */
#include "engine/processor/PluginProcessor.h"

#include "engine/CutoffLimits.h"
#include "engine/effects/SmoothedTarget.h"
#include "engine/processor/Rounding.h"

#include <algorithm>
#include <cmath>

namespace tovra
{
namespace
{
using tovra::roundToMultiple;
using tovra::setSmoothedTarget;

// Must match the entry count of delayDivisionBeats.
constexpr int numDelayDivisions = 14;

// Length in quarter notes of each delay division choice.
constexpr double delayDivisionBeats[numDelayDivisions] = {
    0.125, 1.0 / 6.0, 0.25, 0.375, 1.0 / 3.0, 0.5, 0.75, 2.0 / 3.0, 1.0, 1.5, 4.0 / 3.0, 2.0, 3.0, 4.0
};

// Echoes fall below audibility after this much attenuation.
constexpr double tailFloorDb = 90.0;
constexpr double reverbTailDecays = 1.5;
} // namespace

double PluginProcessor::delaySeconds (double bpm) const
{
    double seconds;
    if (raw (params::delaySync) >= 0.5f)
    {
        // For example, 0.5 beats at 120 bpm gives 0.25 s.
        seconds = delayDivisionBeats[divisionIndex (raw (params::delayDiv), numDelayDivisions)] * 60.0 / playableBpm (bpm);
    }
    else
    {
        const double ms = raw (params::delayTime);
        // A delay time that is not finite falls back to the delay's default.
        seconds = std::isfinite (ms) ? ms / 1000.0 : StereoDelay::fallbackSeconds;
    }
    return juce::jlimit (StereoDelay::minSeconds, StereoDelay::maxSeconds, seconds);
}

void PluginProcessor::updateDelayParameters (double bpm)
{
    // Unlike in prepareEffects, a new length is requested with the delay's crossfade step instead
    // of being jumped to.
    delay.length.request (delay.delaySamples (delaySeconds (bpm)), delay.crossfadeStepPerSample());

    setSmoothedTarget (delay.feedback,
                       juce::jlimit (0.0, StereoDelay::maxFeedback, roundToMultiple (raw (params::delayFeedback), 0.0001) / 100.0));

    double cutoff = roundToMultiple (raw (params::delayTone), 0.001);
    if (! std::isfinite (cutoff))
        cutoff = StereoDelay::highestToneHz;
    // The tone is capped at the lower of the delay's highest tone and highestCutoffHz at this
    // rate. It is kept as log2, so the smoother glides in octaves.
    const double top = std::min (tovra::highestCutoffHz (delay.sampleRate), StereoDelay::highestToneHz);
    cutoff = cutoff > top ? top : (cutoff < StereoDelay::lowestToneHz ? StereoDelay::lowestToneHz : cutoff);
    setSmoothedTarget (delay.toneLog2, std::log2 (cutoff));

    setSmoothedTarget (delay.mix, juce::jlimit (0.0, 1.0, roundToMultiple (raw (params::delayMix), 0.0001) / 100.0));
}

void PluginProcessor::updateReverbParameters()
{
    double size = roundToMultiple (raw (params::revSize), 0.001);
    size = std::isfinite (size) ? juce::jlimit (FdnReverb::minSize, FdnReverb::maxSize, size) : FdnReverb::defaultSize;
    // The feedback gains are recomputed only when request returns true.
    if (reverb.size.request (size, reverb.sizeStepPerSample()))
        reverb.updateFeedbackGains();

    double decay = roundToMultiple (raw (params::revDecay), 0.0001);
    decay = std::isfinite (decay) ? juce::jlimit (FdnReverb::minDecay, FdnReverb::maxDecay, decay)
                                  : FdnReverb::defaultDecay;
    // The tolerance avoids recomputing the gains every block for an unchanged decay.
    if (std::abs (decay - reverb.decay) > 1e-12)
    {
        reverb.decay = decay;
        reverb.updateFeedbackGains();
    }

    setSmoothedTarget (reverb.damping, juce::jlimit (0.0, 1.0, roundToMultiple (raw (params::revDamping), 0.00001)));

    const double ms = juce::jlimit (0.0, FdnReverb::maxPreDelayMs, roundToMultiple (raw (params::revPredelay), 0.001));
    // The pre-delay is capped at the buffer size less 2 samples; 20 ms at 48 kHz gives 960
    // samples.
    const auto samples = (int32_t) juce::jlimit (0.0, (double) std::max (0, reverb.preDelaySize - 2),
                                                 std::round (ms / 1000.0 * reverb.sampleRate));
    reverb.preDelay.request (samples, reverb.preDelayStepPerSample());

    double lowCut = roundToMultiple (raw (params::revLowcut), 0.001);
    if (! std::isfinite (lowCut))
        lowCut = FdnReverb::lowCutFallbackHz;
    const double top = tovra::highestCutoffHz (reverb.sampleRate);
    // The low cut is clamped between lowestLowCutHz and highestCutoffHz at the reverb's rate.
    lowCut = lowCut > top ? top : (lowCut < FdnReverb::lowestLowCutHz ? FdnReverb::lowestLowCutHz : lowCut);
    setSmoothedTarget (reverb.lowCutLog2, std::log2 (lowCut));

    setSmoothedTarget (reverb.mix, juce::jlimit (0.0, 1.0, roundToMultiple (raw (params::revMix), 0.0001) / 100.0));
}

double PluginProcessor::getTailLengthSeconds() const
{
    // The tail is the release, plus the delay and reverb tails when their mixes are above zero,
    // plus the latency.
    double t = raw (params::release) / 1000.0;

    if (raw (params::delayMix) > 0.0f)
    {
        const double g = juce::jlimit (0.0, StereoDelay::maxFeedback, raw (params::delayFeedback) / 100.0);
        // Each repeat is attenuated by -20·log10(g) dB. At g = 0.5 that is about 6.02 dB, so 15
        // repeats reach 90 dB and 16 delay lengths are added.
        const double repeats = g > 0.0 ? std::ceil (tailFloorDb / (-20.0 * std::log10 (g))) : 0.0;
        t += delaySeconds (hostTempo.load()) * (repeats + 1.0);
    }

    if (raw (params::revMix) > 0.0f)
        t += raw (params::revPredelay) / 1000.0 + reverbTailDecays * raw (params::revDecay);

    return t + latencySeconds.load();
}

void PluginProcessor::prepareEffects (double sampleRate)
{
    delay.prepare (sampleRate);
    // A synced delay length uses the host's current tempo even before the first block.
    readTransport();
    updateDelayParameters (transport.bpm);
    // Playback starts at the right length, without a fade.
    delay.length.jumpTo (delay.delaySamples (delaySeconds (transport.bpm)));
    delay.snapSmoothers();

    reverb.prepare (sampleRate);
    updateReverbParameters();
    reverb.snapSmoothers();

    idleSeconds = 0.0;
    effectsCleared = true;

    limiter.prepare (sampleRate);
    // Latency is set only when the limiter's lookahead differs from what is reported.
    if (limiter.lookahead != getLatencySamples())
        setLatencySamples (limiter.lookahead);
    // Read by getTailLengthSeconds; a lookahead of 48 samples at 48 kHz is 1 ms.
    latencySeconds.store (limiter.lookahead / limiter.sampleRate);
}

void PluginProcessor::processEffects (juce::AudioBuffer<float>& buffer)
{
    auto* left = buffer.getNumChannels() > 0 ? buffer.getWritePointer (0) : nullptr;
    auto* right = buffer.getNumChannels() > 1 ? buffer.getWritePointer (1) : nullptr;
    // With no channels the effects are left untouched.
    if (left == nullptr)
        return;
    const int n = buffer.getNumSamples();
    updateDelayParameters (transport.bpm);
    delay.process (left, right, n);
    updateReverbParameters();
    reverb.process (left, right, n);
}

void PluginProcessor::limitOutput (juce::AudioBuffer<float>& buffer)
{
    if (buffer.getNumChannels() > 0)
        limiter.process (buffer.getWritePointer (0), buffer.getNumChannels() > 1 ? buffer.getWritePointer (1) : nullptr,
                         buffer.getNumSamples());
}

void PluginProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;
    buffer.clear();

    // Done once per bypass stretch, since processBlock clears bypassEntered.
    if (! bypassEntered)
    {
        // Every bypass cuts the sounding notes with the voices' short stop fade.
        for (auto* v : voices)
            if (v != nullptr && v->isVoiceActive())
                v->stopNote (0.0f, false);
        bypassEntered = true;
    }

    refreshLayerZones();
    updateSmoothedTargets();
    readTransport();
    updateLfo (transport);

    const int n = buffer.getNumSamples();
    // The voices render directly, not through the synthesiser, so only their fading notes sound.
    for (int start = 0; start < n; start += VoiceParams::sliceLength)
    {
        const int length = std::min (VoiceParams::sliceLength, n - start);
        fillModulation (start, length);
        // The synthesiser is bypassed: no MIDI is handled while rendering, only the stop fades sound.
        for (auto* v : voices)
            if (v != nullptr)
                v->renderNextBlock (buffer, start, length);
    }
    publishLfoState();

    if (! bypassSilent && n > 0)
    {
        // The step is fixed when a fade starts at full gain: fadeLength 240 with 32-sample blocks
        // gives min (240, 96), a step of 1/96.
        if (fadeGain >= 1.0)
            fadeStep = 1.0 / std::min (fadeLength, 3.0 * n); // 5 ms, or three blocks of short ones

        processEffects (buffer);
        applyOutputGain (buffer);
        limitOutput (buffer);

        const int channels = buffer.getNumChannels();
        for (int i = 0; i < n; ++i)
        {
            fadeGain = std::max (0.0, fadeGain - fadeStep);
            for (int c = 0; c < channels; ++c)
                buffer.getWritePointer (c)[i] *= (float) fadeGain;
        }

        // The fade-out is complete.
        if (fadeGain <= 0.0)
        {
            // Silent now: empty the effects so that leaving bypass starts cleanly.
            delay.clear();
            reverb.clear();
            limiter.clear();
            idleSeconds = 0.0;
            effectsCleared = true;
            bypassSilent = true;
        }
    }
    else
    {
        // Once silent, bypassed blocks output nothing.
        buffer.clear();
    }

    // No new note starts while bypassed; everything else keeps the synthesiser's state right.
    for (const auto event : midi)
    {
        const auto message = event.getMessage();
        // isNoteOn (false) is true only for note-ons with nonzero velocity, so a zero-velocity
        // note-on still passes as a note-off.
        if (! message.isNoteOn (false))
            synth.handleMidiEvent (message);
    }

    publishVoiceStates();
    // The block time is noted as in noteBlockTime, so the stall check also covers bypassed blocks.
    lastBlockMs = nowMs();
    lastBlockLengthMs = getSampleRate() > 0.0 ? n * 1000.0 / getSampleRate() : 0.0;
}
} // namespace tovra
