#include "engine/page/Feeds.h"

#include "engine/page/PageServices.h"
#include "engine/page/Payloads.h"
#include "engine/processor/PluginProcessor.h"
#include "engine/processor/Rounding.h"
#include "engine/voice/Lfo.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tovra::page
{
namespace
{
static_assert (Feeds::numVoices == PluginProcessor::numVoices);

bool sameBits (float a, float b)
{
    return std::memcmp (&a, &b, sizeof a) == 0;
}

double now()
{
    return juce::Time::getMillisecondCounterHiRes();
}
} // namespace

double lfoHz (bool synced, float divisionIndex, double bpm, float rateHz)
{
    if (synced)
    {
        const auto index = juce::jlimit (0, lfoDivisionCount - 1, juce::roundToInt (divisionIndex));
        if (! std::isfinite (bpm) || bpm <= 0.0)
            bpm = fallbackBpm;
        return bpm / 60.0 / lfoDivisionBeats[index];
    }
    const auto& rate = params::spec (params::lfoRate);
    const auto hz = roundToMultiple ((double) rateHz, 0.000001);
    return std::clamp (hz, (double) rate.min, (double) rate.max);
}

EnvelopeShape envelopeShape (float attackMs, float decayMs, float amountOctaves)
{
    const auto& attack = params::spec (params::filterAttack);
    const auto& decay = params::spec (params::filterDecay);
    const auto& amount = params::spec (params::filterEnv);
    EnvelopeShape shape;
    shape.attack = roundToMultiple ((double) attackMs, 0.001);
    shape.attack = (shape.attack < attack.min ? (double) attack.min : shape.attack) / 1000.0;
    shape.decay = roundToMultiple ((double) decayMs, 0.001) / 1000.0;
    shape.decay = shape.decay < decay.min / 1000.0 ? decay.min / 1000.0 : shape.decay;
    shape.amount = std::clamp ((double) amountOctaves, (double) amount.min, (double) amount.max);
    return shape;
}

std::optional<juce::var> Feeds::playheads()
{
    const auto heads = processor.getPlayheads();
    if (heads.empty() && headsWereEmpty)
        return std::nullopt;
    headsWereEmpty = heads.empty();
    return playheadsPayload (now(), heads);
}

std::optional<juce::var> Feeds::lfo()
{
    const auto feed = unpackLfo (processor.lfoWord());
    if (lastLfo && sameBits (lastLfo->phase, feed.phase) && sameBits (lastLfo->value, feed.value))
        return std::nullopt;
    lastLfo = feed;

    const auto hz = lfoHz (processor.raw (params::lfoSync) >= 0.5f, processor.raw (params::lfoDiv),
                           processor.hostTempoBpm(), processor.raw (params::lfoRate));
    return lfoPayload (now(), feed.phase, feed.value, hz);
}

std::optional<juce::var> Feeds::envelopes()
{
    std::array<uint32_t, numVoices> words {};
    bool anySet = false;
    for (size_t i = 0; i < words.size(); ++i)
    {
        words[i] = processor.voiceWord ((int) i);
        anySet = anySet || words[i] != silentVoice;
    }

    const auto shape = envelopeShape (processor.raw (params::filterAttack), processor.raw (params::filterDecay),
                                      processor.raw (params::filterEnv));
    const bool sameShape = shape.attack == lastShape.attack && shape.decay == lastShape.decay && shape.amount == lastShape.amount;
    if (words == lastVoiceWords && (! anySet || sameShape))
        return std::nullopt;
    lastVoiceWords = words;
    lastShape = shape;

    std::vector<EnvelopeEntry> voices;
    for (size_t i = 0; i < words.size(); ++i)
        if (const auto voice = unpackVoice (words[i]))
            voices.push_back ({ (int) i, voice->note, voice->e, voice->rising });
    return envelopesPayload (now(), shape.attack, shape.decay, shape.amount, voices);
}

std::vector<juce::var> Feeds::outlines()
{
    std::vector<juce::var> changed;
    for (int layer = 0; layer < 2; ++layer)
    {
        const auto revision = processor.layerInfo (layer).revision;
        if (revision == lastOutlineRevision[layer])
            continue;
        lastOutlineRevision[layer] = revision;
        changed.push_back (layerOutline (processor, layer));
    }
    return changed;
}

std::optional<juce::var> Feeds::patches()
{
    auto payload = patchesPayload (processor.getPatchList());
    const auto text = juce::JSON::toString (payload, true, 15);
    if (text == lastPatchesJson)
        return std::nullopt;
    lastPatchesJson = text;
    return payload;
}

std::optional<juce::var> Feeds::messages()
{
    const auto counter = processor.noticeVersion();
    if (counter == lastMessagesVersion)
        return std::nullopt;
    lastMessagesVersion = counter;
    const auto notices = processor.copyNotices();
    return messagesPayload (counter, notices);
}
} // namespace tovra::page
