/*
 * A stereo reverb with a feedback delay network of eight lines. For each sample, process
 * high-passes the input into pre-delay lines and reads the pre-delayed signal, crossfading when
 * the pre-delay changes. It adds modulated early-reflection taps to that signal and diffuses it
 * through four allpasses per side into the network, whose lines are damped, scaled by decay gains
 * and mixed by a Householder matrix. The network's signed sums plus the early part form the wet
 * signal, blended in place by mix. prepare must run first; after clear the reverb holds until
 * non-silent input arrives.
 */
#include "engine/effects/FdnReverb.h"

#include "engine/CutoffLimits.h"
#include "engine/effects/SmoothedTarget.h"

#include <algorithm>
#include <cmath>

namespace tovra
{
// Times in milliseconds at a size of 100; the taps alternate between left and right.
const std::array<double, FdnReverb::numEarlyTaps> FdnReverb::earlyTimesMs { 4.3, 6.1, 9.7, 12.9, 17.3, 21.1, 26.9 };
const std::array<double, FdnReverb::numEarlyTaps> FdnReverb::earlyGains { 0.84, 0.74, 0.62, 0.53, 0.45, 0.38, 0.30 };
// Times before the 0.4 scale: the first four are for the left side and the last four for the
// right.
const std::array<double, 8> FdnReverb::allpassMs { 14.2, 10.7, 37.9, 27.8, 15.1, 11.3, 36.7, 29.2 };
const std::array<double, FdnReverb::numLines> FdnReverb::lineMs { 29.7, 37.1, 41.1, 43.7, 53.9, 61.3, 67.9, 79.3 };
// Each line's sign in the right and left sums; the two patterns differ, so the sides combine the
// lines differently.
const std::array<double, FdnReverb::numLines> FdnReverb::outputSignsRight { 1, 1, -1, -1, 1, 1, -1, -1 };
const std::array<double, FdnReverb::numLines> FdnReverb::outputSignsLeft { 1, -1, 1, -1, 1, -1, 1, -1 };

namespace
{
constexpr double twoPi = juce::MathConstants<double>::twoPi;
constexpr double allpassScale = 0.4;
constexpr double allpassCoefficient = 0.6;
constexpr double dampingHz = 4500.0;
constexpr double earlyModSeconds = 0.00035;
constexpr double lineModSeconds = 0.0002;
// Modulation offsets are recomputed once per this many samples and held in between.
constexpr int32_t modulationInterval = 16;
constexpr double networkInput = 0.5;
constexpr double earlyLevel = 0.59;
constexpr double lineOutputLevel = 0.35355339059327373; // 1 / sqrt 8

// A read at a fractional delay behind `write`, interpolated linearly in float.
inline float readLine (const float* buffer, int32_t size, int32_t write, double delay) noexcept
{
    // The loop wraps a negative position into the buffer, and a delay of 0 returns the slot at
    // write itself. Position 10.25 gives 0.75 of slot 10 plus 0.25 of slot 11.
    double position = write - delay;
    while (position < 0.0)
        position += size;
    const auto i = (int32_t) position;
    const float a = buffer[i % size];
    const float b = buffer[(i + 1) % size];
    return a + (b - a) * (float) (position - i);
}

// std::round rounds halves away from zero: 272.5 becomes 273.
inline int32_t roundHalfAway (double x) noexcept
{
    return (int32_t) std::round (x);
}
} // namespace

void LowCutFilter::setCutoff (double frequency)
{
    // A non-finite cutoff takes the fallback and is then clamped between the lowest low cut and
    // the highest cutoff for the rate.
    if (! std::isfinite (frequency))
        frequency = FdnReverb::lowCutFallbackHz;
    const double top = tovra::highestCutoffHz (sampleRate);
    frequency = frequency > top ? top : (frequency < FdnReverb::lowestLowCutHz ? FdnReverb::lowestLowCutHz : frequency);
    g = std::tan (juce::MathConstants<double>::pi * frequency / sampleRate);
    // These are the same trapezoidal state-variable coefficients as a two-pole stage with damping
    // k.
    a1 = 1.0 / ((g + k) * g + 1.0);
    a2 = a1 * g;
    a3 = a1 * g * g;
}

void LowCutFilter::resetState()
{
    ic1 = {};
    ic2 = {};
}

double FdnReverb::sizeStepPerSample() const noexcept
{
    return 1.0 / std::max (sizeCrossfadeSeconds * sampleRate, 1.0);
}

double FdnReverb::preDelayStepPerSample() const noexcept
{
    return 1.0 / std::max (preDelayCrossfadeSeconds * sampleRate, 1.0);
}

void FdnReverb::prepare (double newSampleRate)
{
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 48000.0; // also catches NaN

    // One modulation update every 16 samples: 0.298 Hz for the early taps, 0.02 Hz for the lines.
    earlyLfoStep = 29.958227544632265 / sampleRate;
    lineLfoStep = 2.0106192982974678 / sampleRate;
    // Depths in samples: 16.8 and 9.6 at 48 kHz.
    earlyModDepth = earlyModSeconds * sampleRate;
    lineModDepth = lineModSeconds * sampleRate;

    const double longestLineSeconds = lineMs.back() / 1000.0 * maxSize / 100.0;
    const auto gainSteps = (int) std::floor (gainSmoothingSeconds * sampleRate);
    for (auto& l : lines)
    {
        // Room for the longest line at the largest size plus the modulation depth and 8 samples,
        // so a modulated read stays inside.
        l.size = (int32_t) std::ceil (sampleRate * longestLineSeconds + lineModDepth) + 8;
        l.buffer.assign ((size_t) l.size, 0.0f);
        l.gain.reset (gainSteps);
        l.gain.setCurrentAndTargetValue (l.gain.getTargetValue());
    }

    const double lastTapSeconds = earlyTimesMs.back() / 1000.0 * maxSize / 100.0;
    earlySize = (int32_t) std::ceil (sampleRate * lastTapSeconds + earlyModDepth) + 8;
    preDelaySize = (int32_t) std::ceil (maxPreDelayMs / 1000.0 * sampleRate) + 8;
    for (int c = 0; c < 2; ++c)
    {
        earlyLines[(size_t) c].assign ((size_t) earlySize, 0.0f);
        preDelayLines[(size_t) c].assign ((size_t) preDelaySize, 0.0f);
    }

    for (size_t c = 0; c < 2; ++c)
        for (size_t j = 0; j < 4; ++j)
        {
            auto& a = allpasses[c][j];
            // 14.2 ms × 0.4 = 5.68 ms, which is 272.64 rounded to 273 samples at 48 kHz. Because
            // size is length + 1, the read slot is the one written length samples ago.
            a.length = std::max (1, roundHalfAway (allpassMs[4 * c + j] * allpassScale / 1000.0 * sampleRate));
            a.size = a.length + 1;
            a.buffer.assign ((size_t) a.size, 0.0f);
        }

    lowCut.sampleRate = sampleRate;
    lowCut.resetState();
    lowCut.setCutoff (FdnReverb::lowCutFallbackHz);

    const auto steps = (int) std::floor (smoothingSeconds * sampleRate);
    for (auto* s : { &lowCutLog2, &mix, &damping })
    {
        s->reset (steps);
        s->setCurrentAndTargetValue (s->getTargetValue());
    }

    // The damping corner is 4.5 kHz, lowered to the highest usable cutoff at low rates.
    dampingCoefficient = tovra::OnePoleLowPass::coefficientFor (std::min (tovra::highestCutoffHz (sampleRate), dampingHz), sampleRate);

    // Order: buffers are emptied first, then the gains are set for the present size and decay, and
    // then they are snapped there.
    clear();
    updateFeedbackGains();
    snapSmoothers();
}

void FdnReverb::clear()
{
    for (size_t l = 0; l < lines.size(); ++l)
    {
        std::fill (lines[l].buffer.begin(), lines[l].buffer.end(), 0.0f);
        lines[l].writeIndex = 0;
        lines[l].damper.reset();
        // The phases start an eighth of a turn apart, from 0 to 7π/4, so the lines' modulations do
        // not move together.
        lines[l].lfoPhase = (double) l * juce::MathConstants<double>::pi / 4.0;
    }
    for (size_t c = 0; c < 2; ++c)
    {
        std::fill (preDelayLines[c].begin(), preDelayLines[c].end(), 0.0f);
        std::fill (earlyLines[c].begin(), earlyLines[c].end(), 0.0f);
        for (auto& a : allpasses[c])
        {
            std::fill (a.buffer.begin(), a.buffer.end(), 0.0f);
            a.index = 0;
        }
    }
    preDelayWrite = earlyWrite = 0;
    lowCut.resetState();
    earlyLfoPhase = 0.0;
    // 0 makes the next stepModulation update at once.
    modulationCountdown = 0;
    peak = 0.0f;
    // While holding, process skips silent input until the first non-zero sample.
    holding = true;
}

void FdnReverb::updateFeedbackGains()
{
    // The size being faded to, so the gains head for their final values during a crossfade.
    const double s = size.target();
    for (size_t l = 0; l < lines.size(); ++l)
    {
        // The 29.7 ms line at size 100 with a 2 s decay gets 10^(-0.04455) ≈ 0.9025 per pass;
        // after about 67 passes it is down 60 dB.
        const double seconds = lineMs[l] / 1000.0 * s / 100.0;
        // The gain that lets a signal circulating in this line fall by 60 dB in `decay` seconds.
        tovra::setSmoothedTarget (lines[l].gain, std::pow (10.0, -3.0 * seconds / decay));
    }
}

void FdnReverb::snapSmoothers()
{
    for (auto* s : { &lowCutLog2, &mix, &damping })
        s->setCurrentAndTargetValue (s->getTargetValue());

    // A settled size moves the target, so the gains are recomputed before they are snapped below.
    if (size.settle())
        updateFeedbackGains();
    preDelay.settle();
    for (auto& l : lines)
        l.gain.setCurrentAndTargetValue (l.gain.getTargetValue());
    // lowCutLog2 holds the cutoff as a power of two.
    lowCut.setCutoff (std::exp2 (lowCutLog2.getCurrentValue()));
}

FdnReverb::Modulation FdnReverb::currentModulation() const noexcept
{
    // Offsets at the present phases, without advancing them; process takes these once per block.
    Modulation m;
    m.early = std::sin (earlyLfoPhase) * earlyModDepth;
    for (size_t l = 0; l < lines.size(); ++l)
        m.lines[l] = std::sin (lines[l].lfoPhase) * lineModDepth;
    return m;
}

void FdnReverb::stepModulation (Modulation& modulation) noexcept
{
    // Updates on every 16th call, and fmod wraps each phase at 2π.
    if (--modulationCountdown > 0)
        return;
    modulationCountdown = modulationInterval;
    earlyLfoPhase = std::fmod (earlyLfoPhase + earlyLfoStep, twoPi);
    modulation.early = std::sin (earlyLfoPhase) * earlyModDepth;
    for (size_t l = 0; l < lines.size(); ++l)
    {
        lines[l].lfoPhase = std::fmod (lines[l].lfoPhase + lineLfoStep, twoPi);
        modulation.lines[l] = std::sin (lines[l].lfoPhase) * lineModDepth;
    }
}

FdnReverb::SizeTaps FdnReverb::sizeTaps() const noexcept
{
    const double samplesPerMsAtFullSize = sampleRate / 1000.0 / 100.0;
    // Milliseconds-to-samples scales: at 48 kHz and size 100 the scale is 48, so the 29.7 ms line
    // reads 1425.6 samples back. The share is 0 unless a size crossfade runs.
    return { size.crossfading, size.crossfading ? size.position : 0.0, size.current * samplesPerMsAtFullSize,
             size.next * samplesPerMsAtFullSize };
}

// The input's second-order high-pass, written into the pre-delay lines.
void FdnReverb::writeLowCut (float inLeft, float inRight) noexcept
{
    const float in[2] = { inLeft, inRight };
    for (size_t c = 0; c < 2; ++c)
    {
        const double x = in[c];
        const double u = x - lowCut.ic2[c];
        const double band = lowCut.a1 * lowCut.ic1[c] + lowCut.a2 * u;
        const double low = lowCut.ic2[c] + lowCut.a2 * lowCut.ic1[c] + lowCut.a3 * u;
        lowCut.ic1[c] = 2.0 * band - lowCut.ic1[c];
        lowCut.ic2[c] = 2.0 * low - lowCut.ic2[c];
        // The high-pass output is the input minus the damped band-pass and the low-pass.
        preDelayLines[c][(size_t) preDelayWrite] = (float) (x - lowCut.k * band - low);
    }
}

// The pre-delayed input (an equal-power crossfade between two taps while the time changes),
// which also feeds the early reflections' lines.
FdnReverb::Stereo FdnReverb::readPreDelay() noexcept
{
    Stereo pre {};
    for (size_t c = 0; c < 2; ++c)
    {
        const float* buffer = preDelayLines[c].data();
        pre[c] = readLine (buffer, preDelaySize, preDelayWrite, preDelay.current);
        if (preDelay.crossfading)
        {
            const double a = preDelay.position * juce::MathConstants<double>::halfPi;
            // Sine weights the new tap and cosine the old one, keeping the power level.
            pre[c] = std::sin (a) * readLine (buffer, preDelaySize, preDelayWrite, preDelay.next) + std::cos (a) * pre[c];
        }
        // The early taps read this pre-delayed signal.
        earlyLines[c][(size_t) earlyWrite] = (float) pre[c];
    }
    return pre;
}

// Even taps left, odd taps right, modulated in opposite directions, added to the pre-delayed input.
FdnReverb::Stereo FdnReverb::earlyReflections (const Stereo& pre, double earlyOffset, const SizeTaps& taps) const noexcept
{
    Stereo early = pre;
    for (size_t t = 0; t < (size_t) numEarlyTaps; ++t)
    {
        // With seven taps, the left gets taps 0, 2, 4 and 6 and the right gets 1, 3 and 5.
        const size_t c = t % 2;
        const double offset = c == 0 ? earlyOffset : -earlyOffset;
        const float* buffer = earlyLines[c].data();
        double value = readLine (buffer, earlySize, earlyWrite, earlyTimesMs[t] * taps.scaleCurrent + offset);
        // Size crossfades blend the two reads linearly by share.
        if (taps.crossfading)
            value = readLine (buffer, earlySize, earlyWrite, earlyTimesMs[t] * taps.scaleNew + offset) * taps.share
                    + value * (1.0 - taps.share);
        early[c] += value * earlyGains[t];
    }
    return early;
}

// Four allpasses in series per side.
FdnReverb::Stereo FdnReverb::diffuse (const Stereo& pre) noexcept
{
    Stereo diffused {};
    for (size_t c = 0; c < 2; ++c)
    {
        double s = pre[c];
        for (auto& a : allpasses[c])
        {
            // The index works out to (index + 1) mod size: the oldest slot.
            const double delayed = a.buffer[(size_t) ((a.size + a.index - a.length) % a.size)];
            // Allpass with coefficient 0.6: 0.6 of the delayed sample is added to the input, and
            // 0.6 of that sum is taken from the output.
            const double w = delayed * allpassCoefficient + s;
            a.buffer[(size_t) a.index] = (float) w;
            a.index = (a.index + 1) % a.size;
            s = delayed - w * allpassCoefficient;
        }
        diffused[c] = s;
    }
    return diffused;
}

// The eight lines: read (crossfading between sizes), damp, scale by the decay gain, mix through
// the Householder matrix and write back with the diffused input. Returns the lines' left and right sums.
FdnReverb::Stereo FdnReverb::runNetwork (const Stereo& diffused, const Modulation& modulation, const SizeTaps& taps,
                                         double dampingNow) noexcept
{
    double outL = 0.0, outR = 0.0, sum = 0.0;
    std::array<double, numLines> y {};
    for (size_t l = 0; l < lines.size(); ++l)
    {
        auto& line = lines[l];
        double raw = readLine (line.buffer.data(), line.size, line.writeIndex, lineMs[l] * taps.scaleCurrent + modulation.lines[l]);
        if (taps.crossfading)
            raw = readLine (line.buffer.data(), line.size, line.writeIndex, lineMs[l] * taps.scaleNew + modulation.lines[l]) * taps.share
                  + raw * (1.0 - taps.share);
        // The outputs tap each line before damping and gain.
        outL += raw * outputSignsLeft[l];
        outR += raw * outputSignsRight[l];

        const double lp = line.damper.process (raw, dampingCoefficient);
        // A dampingNow of 1 passes the line undamped and 0 passes it fully low-passed; each gain
        // smoother steps once per sample.
        y[l] = (lp + dampingNow * (raw - lp)) * line.gain.getNextValue();
        sum += y[l];
    }
    // Householder matrix I - (2/8) * ones: lossless mixing of the eight lines.
    for (size_t l = 0; l < lines.size(); ++l)
    {
        auto& line = lines[l];
        // Taking away a quarter of the sum is the Householder mix. Even lines take the left
        // diffused input and odd lines the right, at half level.
        line.buffer[(size_t) line.writeIndex] = (float) (y[l] - 0.25 * sum + networkInput * diffused[l % 2]);
        line.writeIndex = (line.writeIndex + 1) % line.size;
    }
    return { outL, outR };
}

void FdnReverb::advanceCrossfades (double sizeStep, double preDelayStep) noexcept
{
    preDelay.advance (preDelayStep);
    // Only a restart on a new size moves the target; a fade that just ends keeps it, so only a
    // restart recomputes the gains.
    if (size.advance (sizeStep))
        updateFeedbackGains();
}

// Steps every smoother and crossfade by one sample, as processing would, without touching buffers,
// write positions or modulation, so ramps keep their timing through silence. Returns the mix.
double FdnReverb::holdSample (double sizeStep, double preDelayStep) noexcept
{
    const double m = mix.getNextValue();
    damping.getNextValue();
    lowCut.setCutoff (std::exp2 (lowCutLog2.getNextValue()));
    for (auto& line : lines)
        line.gain.getNextValue();
    advanceCrossfades (sizeStep, preDelayStep);
    return m;
}

float FdnReverb::process (float* left, float* right, int numSamples)
{
    // An unprepared reverb, no samples or no left channel leave the audio as it is, and the peak
    // is 0.
    if (left == nullptr || numSamples <= 0 || lines[0].buffer.empty())
    {
        peak = 0.0f;
        return peak;
    }

    float* const io[2] = { left, right };
    const int channels = right != nullptr ? 2 : 1;
    auto modulation = currentModulation();
    const double sizeStep = sizeStepPerSample(), preDelayStep = preDelayStepPerSample();
    double peakNow = 0.0;

    for (int i = 0; i < numSamples; ++i)
    {
        // Silence into an empty reverb comes out as silence (the wet signal is exactly 0): nothing
        // turns, so that a bounce doesn't depend on how long the silence before it lasted.
        if (holding)
        {
            if (left[i] == 0.0f && (right == nullptr || right[i] == 0.0f))
            {
                // A mix above 0 writes 0 to the output, and a mix of 0 leaves the silent input as
                // it is.
                if (holdSample (sizeStep, preDelayStep) > 0.0)
                    for (int c = 0; c < channels; ++c)
                        io[c][i] = 0.0f; // what the mix gives for silence and an empty reverb
                continue;
            }
            // Holding ends here and resumes only after the next clear.
            holding = false;
        }

        const double m = mix.getNextValue();
        const double d = damping.getNextValue();
        lowCut.setCutoff (std::exp2 (lowCutLog2.getNextValue()));
        stepModulation (modulation);
        const auto taps = sizeTaps();

        // A mono call feeds the right side with the left input.
        writeLowCut (left[i], right != nullptr ? right[i] : left[i]);
        const auto pre = readPreDelay();
        const auto early = earlyReflections (pre, modulation.early, taps);
        const auto diffused = diffuse (pre);
        const auto network = runNetwork (diffused, modulation, taps, d);

        for (int c = 0; c < channels; ++c)
        {
            // Network sums are scaled by 1/sqrt 8 and the early part by 0.59; a mono call uses
            // only the left wet value.
            const double wet = lineOutputLevel * network[(size_t) c] + earlyLevel * early[(size_t) c];
            if (m > 0.0)
                io[c][i] = (float) (io[c][i] * (1.0 - m) + wet * m);
            peakNow = std::max (peakNow, std::abs (wet));
        }

        // The write positions move only after every read of this sample.
        preDelayWrite = (preDelayWrite + 1) % preDelaySize;
        earlyWrite = (earlyWrite + 1) % earlySize;
        advanceCrossfades (sizeStep, preDelayStep);
    }

    peak = (float) peakNow;
    return peak;
}
} // namespace tovra
