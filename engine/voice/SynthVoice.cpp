/*
 * Plays one note on two sample layers. startNote starts each layer's reader at a percentage of its
 * zone's loop start, and rendering then runs in chunks of 64 samples. Each chunk reads both
 * layers, applies their gain and drive, sums them, filters the sum with a coefficient set
 * recomputed every 8 samples, and mixes it into the output under the amp envelope. The shared
 * VoiceParams values cover one slice and are indexed by buffer position minus sliceStart, so every
 * render must lie inside that slice. A hard stop copies the live readers and filter into a tail
 * that fades linearly and is mixed before the live chunk. The steps beginLive, prepareChunk,
 * filterChunk, mixChunk and endLive run in that order, here for one voice and from Synth for
 * several voices in step.
 */
#include "engine/voice/SynthVoice.h"

#include "engine/CutoffLimits.h"
#include "engine/Simd.h"
#include "engine/voice/RunOfSums.h"
#include "engine/voice/SynthSound.h"

#include <algorithm>
#include <cmath>

namespace tovra
{
namespace
{
// The envelopes' rate when the host gives none above 0; the filters are still prepared with the
// rate as given.
constexpr double fallbackRate = 48000.0;
// Layer index that is transposed by transposeB and scaled by gainB; layer 0 uses gainA.
constexpr int layerB = 1;

// Halves round away from zero, so 2.5 gives 3 and -2.5 gives -3; used for the start frame.
int64_t roundHalfAway (double v) noexcept
{
    return (int64_t) std::llround (v); // llround rounds halves away from zero
}
} // namespace

uint64_t makePlayheadWord (int slot, double level, double position) noexcept
{
    // slot + 1 must fit 16 bits and stay above 0, so that a word of 0 can mean nothing to show.
    if (slot < 0 || slot > 65534)
        return 0;

    uint64_t levelBits = 0;
    // Levels of 1 or more saturate at 65535; 0, negatives and NaN fail both tests and give 0.
    if (level >= 1.0)
        levelBits = 65535;
    else if (level > 0.0)
        levelBits = (uint64_t) (level * 65535.0 + 0.5);

    uint64_t positionBits = 0;
    // Same scheme for the position: NaN and negatives give 0, and fractions are truncated.
    if (position >= 4294967295.0)
        positionBits = 4294967295u;
    else if (position > 0.0)
        positionBits = (uint64_t) position;

    // For example, slot 2, level 0.5 and position 1000.7 give slot field 3, level field 32768 and
    // position field 1000.
    return ((uint64_t) (slot + 1) << 48) | (levelBits << 32) | positionBits;
}

SynthVoice::SynthVoice (VoiceParams& sharedParams) : params (sharedParams)
{
    // The envelope's coefficients are valid before any rate arrives.
    amp.recompute();
}

SynthVoice::~SynthVoice() = default;

bool SynthVoice::canPlaySound (juce::SynthesiserSound* sound)
{
    return dynamic_cast<SynthSound*> (sound) != nullptr;
}

void SynthVoice::setCurrentPlaybackSampleRate (double newRate)
{
    juce::SynthesiserVoice::setCurrentPlaybackSampleRate (newRate);
    // Only a positive rate is used as is.
    const double rate = newRate > 0.0 ? newRate : fallbackRate;
    amp.sampleRate = rate;
    amp.recompute();
    filterEnv.setSampleRate (rate);
    filter.prepare (newRate);
    tailFilter.prepare (newRate);
    memo.valid = false; // the clamp and the coefficients follow the rate
    // A rate change drops both the note and the tail at once.
    resetAll();
}

void SynthVoice::startNote (int midiNoteNumber, float, juce::SynthesiserSound*, int)
{
    const double rate = getSampleRate();
    // Amp state is reset before the layers, so a note that finds no audio ends silent.
    amp.stage = AmpEnvelope::idle;
    amp.level = 0.0;
    lastAmp = 0.0f;
    note = midiNoteNumber;

    bool anySounds = false;
    for (int l = 0; l < 2; ++l)
    {
        auto& layer = layers[l];
        const int layerNote = note + (l == layerB ? params.transposeB : 0);
        // The previous note's reader stops first, so a layer without audio stays silent.
        layer.live.reader.deactivate();

        const tovra::Zone* zone = params.zones[l];
        if (zone == nullptr || ! zone->hasAudio())
            continue;

        double percent = params.startPercent[l];
        // NaN and infinities start at 0. For example, 25% of a loop start of 10000 gives frame
        // 2500.
        percent = std::isfinite (percent) ? std::clamp (percent, 0.0, 100.0) : 0.0;
        const auto startFrame = roundHalfAway (percent / 100.0 * (double) zone->loop.start);

        const bool started = layer.live.reader.start (zone, layerNote, rate, startFrame);
        // The saturator is reset even when the reader fails to start.
        layer.live.saturator.reset (rate);
        if (started)
        {
            anySounds = true;
            const auto& r = layer.live.reader;
            // Frames of the file per second: 2^level × increment × rate. For example, level 1,
            // increment 0.5 and rate 48000 give 48000.
            layer.speed.store ((float) (std::ldexp (1.0, r.level) * r.increment * rate), std::memory_order_relaxed);
        }
    }

    // Neither layer started, so the voice is freed at once.
    if (! anySounds)
    {
        clearNote();
        return;
    }

    // Only the live filter is cleared; a tail keeps its own copy.
    filter.clearState();

    // Non-finite times keep the previous ones.
    if (std::isfinite (params.ampAttackSeconds) && std::isfinite (params.ampReleaseSeconds))
    {
        amp.attackTime = params.ampAttackSeconds;
        amp.releaseTime = params.ampReleaseSeconds;
        amp.recompute();
    }
    amp.stage = AmpEnvelope::attack;
    amp.level = 0.0;

    filterEnv.setAttack (params.filterAttackSeconds);
    filterEnv.setDecay (params.filterDecaySeconds);
    filterEnv.start();
}

void SynthVoice::stopNote (float, bool allowTailOff)
{
    // A note already in release keeps its release, and the voice stays active until the envelope
    // ends.
    if (allowTailOff && amp.stage != AmpEnvelope::idle)
    {
        if (amp.stage == AmpEnvelope::attack || amp.stage == AmpEnvelope::sustain)
            amp.enterRelease();
        return;
    }

    // A hard stop hands off only if the last mixed amplitude was above 0 and a reader still plays;
    // the copy overwrites any tail still fading.
    if (lastAmp > 0.0f && (layers[0].live.reader.isActive() || layers[1].live.reader.isActive()))
    {
        for (auto& layer : layers)
            layer.tail = layer.live;
        tailFilter = filter;
        tailGain = lastAmp;
        // The fade lasts at least one sample. For example, 0.005 s at 48000 Hz is 240 samples, so
        // a lastAmp of 0.6 falls by 0.0025 per sample.
        tailStep = lastAmp / (float) std::max (1.0, stopFadeSeconds * getSampleRate());
        tailActive = true;
    }
    clearNote();
}

void SynthVoice::clearNote() noexcept
{
    for (auto& layer : layers)
    {
        layer.live.reader.deactivate();
        // A playhead word of 0 tells the editor there is nothing to show.
        layer.playhead.store (0, std::memory_order_relaxed);
    }
    amp.stage = AmpEnvelope::idle;
    amp.level = 0.0;
    filterEnv.value = 0.0;
    filterEnv.rising = false;
    lastAmp = 0.0f;
    // Tells JUCE the voice is free for the next note.
    clearCurrentNote();
}

void SynthVoice::resetAll() noexcept
{
    for (auto& layer : layers)
        layer.tail.reader.deactivate();
    tailActive = false;
    tailGain = 0.0f;
    clearNote();
}

bool SynthVoice::refersTo (const tovra::Zone* zone) const noexcept
{
    // Tail readers count too, so a zone that is still fading out is reported.
    for (const auto& layer : layers)
        if (layer.live.reader.zone == zone || layer.tail.reader.zone == zone)
            return true;
    return false;
}

double SynthVoice::cutoffOctaves (int i, double e) const noexcept
{
    // For example, keyTrack 1 with note 72 adds 1 octave to a cutoffLog2 of 10, giving 11 octaves
    // before the envelope and the modulation.
    return (double) params.keyTrack[i] * (note - 60) / 12.0 + (double) params.cutoffLog2[i]
           + (double) params.filterEnvAmount[i] * e + (double) params.cutoffMod[i];
}

double SynthVoice::cutoffHz (int i, double e) const noexcept
{
    return hertzOf (cutoffOctaves (i, e));
}

const VoiceFilter::Coefficients& SynthVoice::coefficientsFor (double octaves, float resonance) noexcept
{
    // Compared as values: NaN never matches, and -0 and +0 give the same set.
    if (! (memo.valid && octaves == memo.octaves && resonance == memo.resonance))
        memo = { true, octaves, resonance, filter.coefficientsFor (hertzOf (octaves), resonance) };
    // On a miss, the memo is replaced before the reference is returned, so the reference stays
    // valid until the next call.
    return memo.set;
}

double SynthVoice::hertzOf (double octaves) const noexcept
{
    constexpr double lowest = tovra::lowestVoiceCutoffHz;
    // The upper bound is kept at or above the lower one, so the clamp's range never inverts.
    const double highest = std::max (lowest, tovra::highestCutoffHz (getSampleRate()));
    const double hz = std::exp2 (octaves);
    // Written so that NaN lands on the lowest cutoff.
    return hz > lowest ? std::min (hz, highest) : lowest;
}

// Checks that a render of this range may run; otherwise the render writes nothing.
bool SynthVoice::rendersInto (const juce::AudioBuffer<float>& buffer, int startSample, int numSamples) const noexcept
{
    if (buffer.getNumChannels() <= 0 || numSamples <= 0)
        return false;

    // The per-sample values cover one slice; a render outside it would read past the arrays.
    const int first = startSample - params.sliceStart;
    if (first < 0 || first + numSamples > VoiceParams::sliceLength)
    {
        jassertfalse;
        return false;
    }
    return true;
}

void SynthVoice::renderNextBlock (juce::AudioBuffer<float>& buffer, int startSample, int numSamples)
{
    if (! rendersInto (buffer, startSample, numSamples))
        return;

    float* left = buffer.getWritePointer (0);
    float* right = buffer.getNumChannels() >= 2 ? buffer.getWritePointer (1) : nullptr;

    // The envelope times are read once per render, and only for a live note.
    const bool live = isVoiceActive();
    if (live)
        beginLive();
    for (int pos = startSample, end = startSample + numSamples; pos < end; pos += chunkLength)
    {
        const int n = std::min (chunkLength, end - pos);
        // Checked per chunk, because mixChunk can free the voice when the amp envelope ends
        // mid-block.
        const bool playing = isVoiceActive();
        // Worked out even without a note, because the tail's layers need the same gains.
        const ChunkGains gains = gainsOver (pos, n);
        if (playing)
        {
            prepareChunk (pos, n, gains);
            filterChunk();
        }
        // The tail's chunk goes into the output before the live one, as in every render.
        renderTailChunk (left, right, pos, n, gains);
        if (playing)
            mixChunk (left, right);
    }
    // Skipped when the note ended inside the block; clearNote has already zeroed the playheads.
    if (live && isVoiceActive())
        endLive (startSample + numSamples - 1);
}

void SynthVoice::renderTailChunk (float* left, float* right, int pos, int n, const ChunkGains& gains) noexcept
{
    if (! tailActive)
        return;

    // Nothing rendered: the gain still falls by n steps, so the tail ends on time.
    if (renderLayers (true, pos, n, gains, tailLeft, tailRight))
    {
        tailFilter.process (tailLeft, tailRight, n, params.slope + (pos - params.sliceStart));
        // Mixing stops once the gain reaches 0, partway through the chunk if needed.
        for (int i = 0; i < n && tailGain > 0.0f; ++i)
        {
            if (right != nullptr)
            {
                left[pos + i] += tailGain * tailLeft[i];
                right[pos + i] += tailGain * tailRight[i];
            }
            else
            {
                // A mono output gets the average of the two channels.
                left[pos + i] += 0.5f * (tailGain * tailLeft[i] + tailGain * tailRight[i]);
            }
            tailGain -= tailStep;
        }
    }
    else
    {
        tailGain -= (float) n * tailStep;
    }

    if (tailGain <= 0.0f)
    {
        tailActive = false;
        for (auto& layer : layers)
            layer.tail.reader.deactivate();
    }
}

// Re-reads the envelope times every render, so a held note follows parameter changes.
void SynthVoice::beginLive() noexcept
{
    if (std::isfinite (params.ampAttackSeconds) && std::isfinite (params.ampReleaseSeconds))
    {
        amp.attackTime = params.ampAttackSeconds;
        amp.releaseTime = params.ampReleaseSeconds;
        amp.recompute();
    }
    filterEnv.setAttack (params.filterAttackSeconds);
    filterEnv.setDecay (params.filterDecaySeconds);
}

void SynthVoice::planWalks (SynthVoice* const* voices, int count, int n, tovra::WalkPlan& plan) noexcept
{
    // Two readers per voice fill the plan's lanes; voices beyond lanes / 2 are left out.
    constexpr int most = tovra::WalkPlan::lanes / 2;
    tovra::SampleReader* readers[2 * most];
    count = std::min (count, most);
    for (int v = 0; v < count; ++v)
        for (int layer = 0; layer < 2; ++layer)
            readers[2 * v + layer] = &voices[v]->layers[layer].live.reader;
    tovra::SampleReader::planWalks (readers, 2 * count, n, plan);
}

void SynthVoice::prepareChunk (int pos, int n, const ChunkGains& gains) noexcept
{
    renderLayers (false, pos, n, gains, scratchLeft, scratchRight);

    bool ended = false;
    // Per-sample fallback, used when the envelopes can't be written as runs of sums.
    if (! stepEnvelopesInRuns (n))
    {
        chunk.steady = false;
        // Local copies, which the stores into the value arrays can't alias.
        AmpEnvelope a = amp;
        FilterEnvelope e = filterEnv;
        for (int i = 0; i < n; ++i)
        {
            ampValues[i] = a.level;
            ended = a.step();
            if (i % coefficientInterval == 0)
                envValues[i / coefficientInterval] = e.value;
            e.step();
            if (ended)
            {
                // The chunk is cut at the sample where the amp envelope ended, so mixChunk mixes
                // only up to that sample.
                n = i + 1;
                break;
            }
        }
        amp = a;
        filterEnv = e;
    }

    // The chunk's coefficient sets first: they don't depend on the filter's state, so their
    // work doesn't wait on the filter's.
    for (int off = 0, j = 0; off < n; off += coefficientInterval, ++j)
    {
        // One coefficient set per 8 samples: a full chunk of 64 gets 8 sets, and a chunk cut to 10
        // samples gets 2.
        const int index = pos + off - params.sliceStart;
        chunk.sets[j] = coefficientsFor (cutoffOctaves (index, envValues[j]), params.resonance[index]);
    }
    chunk.start = pos;
    chunk.count = n;
    chunk.ended = ended;
}

bool SynthVoice::stepEnvelopesInRuns (int n) noexcept
{
    double ampEnd = amp.level;
    // Stages other than attack and release hold one level through the chunk.
    const bool steady = amp.stage != AmpEnvelope::attack && amp.stage != AmpEnvelope::release;
    if (amp.stage == AmpEnvelope::attack)
    {
        // A non-positive or NaN increment falls back to stepping.
        if (! (amp.attackIncrement > 0.0))
            return false;
        ampEnd = tovra::runOfSums (amp.level, amp.attackIncrement, n, 1, ampValues);
        // Rising: no step reached full level when the last did not.
        if (! (ampEnd < AmpEnvelope::fullLevelThreshold))
            return false;
    }
    else if (amp.stage == AmpEnvelope::release)
    {
        return false;
    }

    const double value = filterEnv.value;
    double envEnd;
    if (filterEnv.rising)
    {
        if (! (filterEnv.attackStep > 0.0))
            return false;
        envEnd = tovra::runOfSums (value, filterEnv.attackStep, n, coefficientInterval, envValues);
        if (! (envEnd < FilterEnvelope::fullThreshold))
            return false;
    }
    else
    {
        const double step = filterEnv.decayStep;
        if (! (step >= 0.0))
            return false;
        if (value <= step)
        {
            // At the end of the fall, or there after one step: 0 from then on.
            envValues[0] = value;
            // Fills ceil(n / 8) entries; a chunk of 64 gets 8.
            std::fill (envValues + 1, envValues + (n + coefficientInterval - 1) / coefficientInterval, 0.0);
            envEnd = 0.0;
        }
        else
        {
            // Falling: no step was clamped when the value before the last was above the step,
            // which is when the unclamped last value is above 0.
            envEnd = tovra::runOfSums (value, -step, n, coefficientInterval, envValues);
            if (! (envEnd > 0.0))
                return false;
        }
    }

    // The state changes only once both runs have succeeded.
    amp.level = ampEnd;
    filterEnv.value = envEnd;
    chunk.steady = steady;
    chunk.steadyAmp = (float) ampEnd;
    return true;
}

void SynthVoice::filterChunk() noexcept
{
    // The last piece may be shorter than 8 samples when the chunk was cut short.
    for (int off = 0, j = 0; off < chunk.count; off += coefficientInterval, ++j)
    {
        filter.apply (chunk.sets[j]);
        // The slice index first: the buffer position may lie past the slice's 256 values.
        filter.process (scratchLeft + off, scratchRight + off, std::min (coefficientInterval, chunk.count - off),
                        params.slope + (chunk.start + off - params.sliceStart));
    }
}

void SynthVoice::filterChunks (SynthVoice* const* voices, int count) noexcept
{
    // Four at a time where their chunks are alike in length (a note that ended inside its chunk
    // has a shorter one), one by one for the rest.
    SynthVoice* pending[4];
    int waiting = 0;
    for (int v = 0; v < count; ++v)
    {
        auto* voice = voices[v];
        // A voice whose chunk differs in length from the first waiting one is filtered alone,
        // right away.
        if (waiting > 0 && voice->chunk.count != pending[0]->chunk.count)
        {
            voice->filterChunk();
            continue;
        }
        pending[waiting++] = voice;
        if (waiting == 4)
        {
            const auto& first = *pending[0];
            VoiceFilter::Run runs[4];
            for (int i = 0; i < 4; ++i)
                runs[i] = { &pending[i]->filter, pending[i]->scratchLeft, pending[i]->scratchRight, pending[i]->chunk.sets };
            // Uses the first voice's slope offset for all four voices of the group.
            VoiceFilter::processFour (runs, first.chunk.count, coefficientInterval,
                                      first.params.slope + (first.chunk.start - first.params.sliceStart));
            waiting = 0;
        }
    }
    // Leftover voices that never made a group of four are filtered one by one.
    for (int i = 0; i < waiting; ++i)
        pending[i]->filterChunk();
}

void SynthVoice::mixChunk (float* left, float* right) noexcept
{
    const int pos = chunk.start;
    const int n = chunk.count;
    if (chunk.steady)
    {
        const float a = chunk.steadyAmp;
        if (right != nullptr)
        {
            for (int i = 0; i < n; ++i)
            {
                left[pos + i] += a * scratchLeft[i];
                right[pos + i] += a * scratchRight[i];
            }
        }
        else
        {
            for (int i = 0; i < n; ++i)
                left[pos + i] += 0.5f * (a * scratchLeft[i] + a * scratchRight[i]);
        }
        // stopNote starts a hard-stop tail at lastAmp.
        lastAmp = a;
    }
    else
    {
        for (int i = 0; i < n; ++i)
        {
            const auto a = (float) ampValues[i];
            if (right != nullptr)
            {
                left[pos + i] += a * scratchLeft[i];
                right[pos + i] += a * scratchRight[i];
            }
            else
            {
                left[pos + i] += 0.5f * (a * scratchLeft[i] + a * scratchRight[i]);
            }
        }
        lastAmp = (float) ampValues[n - 1];
    }

    // The amp envelope ended in this chunk, so the voice is freed after its last samples are
    // mixed.
    if (chunk.ended)
        clearNote();
}

void SynthVoice::endLive (int lastSample) noexcept
{
    // A filter whose state has gone non-finite is cleared before the next render.
    filter.clearStateIfNotFinite();
    publishPlayheads (lastSample);
}

void SynthVoice::publishPlayheads (int lastSample) noexcept
{
    const int index = std::clamp (lastSample - params.sliceStart, 0, VoiceParams::sliceLength - 1);
    for (int l = 0; l < 2; ++l)
    {
        auto& layer = layers[l];
        const auto& r = layer.live.reader;
        if (! r.isActive())
        {
            layer.playhead.store (0, std::memory_order_relaxed);
            continue;
        }

        const auto& loop = r.zone->loop;
        // File frames are the reader's position scaled by 2^level.
        double position = std::ldexp (1.0, r.level) * ((double) r.position + r.fraction);
        // Past the loop end, the position folds back into the loop: with a loop of 1000 to 2000,
        // position 2500 shows as 1500.
        if (loop.end > loop.start && position >= (double) loop.end)
            position = (double) loop.start + std::fmod (position - (double) loop.start, (double) (loop.end - loop.start));

        const float gain = l == layerB ? params.gainB[index] : params.gainA[index];
        // The shown level is the amp level times the layer's gain at the render's last sample.
        layer.playhead.store (makePlayheadWord (r.zone->slot, amp.level * (double) gain, position),
                              std::memory_order_relaxed);
    }
}

bool SynthVoice::renderLayers (bool tail, int startSample, int count, const ChunkGains& gains, float* left,
                               float* right) noexcept
{
    // Tail and live share the layer-B scratch buffers, which is possible because they never render
    // at the same time.
    auto& a = tail ? layers[0].tail : layers[0].live;
    auto& b = tail ? layers[1].tail : layers[1].live;
    bool renderedA, renderedB;
    if (a.reader.isActive() && gains.audible[0] && b.reader.isActive() && gains.audible[1])
    {
        // Both readers in one pass, so that their work interleaves.
        tovra::SampleReader::renderPair (a.reader, left, right, b.reader, layerBLeft, layerBRight, count);
        shapeLayer (0, a, startSample, count, gains, left, right);
        shapeLayer (1, b, startSample, count, gains, layerBLeft, layerBRight);
        renderedA = renderedB = true;
    }
    else
    {
        renderedA = renderLayer (0, a, startSample, count, gains, left, right);
        renderedB = renderLayer (1, b, startSample, count, gains, layerBLeft, layerBRight);
    }

    // Layer B is added onto layer A, or copied over A's buffers when A rendered nothing.
    if (renderedB)
    {
        if (renderedA)
        {
            for (int i = 0; i < count; ++i)
            {
                left[i] += layerBLeft[i];
                right[i] += layerBRight[i];
            }
        }
        else
        {
            std::copy (layerBLeft, layerBLeft + count, left);
            std::copy (layerBRight, layerBRight + count, right);
        }
        return true;
    }
    // Returns false with zeroed buffers when neither layer rendered.
    if (! renderedA)
    {
        std::fill (left, left + count, 0.0f);
        std::fill (right, right + count, 0.0f);
        return false;
    }
    return true;
}

SynthVoice::ChunkGains SynthVoice::gainsOver (int startSample, int count) const noexcept
{
    const int index = startSample - params.sliceStart;
    ChunkGains g;
    for (int layer = 0; layer < 2; ++layer)
    {
        const float* gains = (layer == layerB ? params.gainB : params.gainA) + index;
        // A layer is audible unless its gain is exactly 0 throughout the chunk.
        g.audible[layer] = ! tovra::simd::allEqual (gains, count, 0.0f);
        g.unity[layer] = g.audible[layer] && tovra::simd::allEqual (gains, count, 1.0f);
    }
    g.mixed = tovra::simd::anyAbove (params.driveMix + index, count, 0.0f);
    return g;
}

bool SynthVoice::renderLayer (int layer, ReaderPair& pair, int startSample, int count, const ChunkGains& gains,
                              float* left, float* right) noexcept
{
    if (! pair.reader.isActive())
        return false;

    if (! gains.audible[layer])
    {
        // A silent layer still advances, so it stays in time when its gain returns.
        pair.reader.advance (count);
        return false;
    }

    pair.reader.render (left, right, count);
    shapeLayer (layer, pair, startSample, count, gains, left, right);
    return true;
}

void SynthVoice::shapeLayer (int layer, ReaderPair& pair, int startSample, int count, const ChunkGains& chunkGains,
                             float* left, float* right) noexcept
{
    const int index = startSample - params.sliceStart;
    // Gains that are 1 throughout skip the multiply.
    if (! chunkGains.unity[layer])
    {
        const float* gains = (layer == layerB ? params.gainB : params.gainA) + index;
        for (int i = 0; i < count; ++i)
        {
            left[i] *= gains[i];
            right[i] *= gains[i];
        }
    }
    pair.saturator.process (left, right, count, params.drive + index, params.driveMix + index, chunkGains.mixed);
}
} // namespace tovra
