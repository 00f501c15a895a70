/*
 * Builds the payloads sent to the page, each only when something changed since that feed last
 * sent. Each feed reads the processor and compares it with what it kept from its previous send: an
 * empty flag, float bits, packed voice words, layer revisions, serialized JSON or a notice
 * version. When they match, the feed returns nothing. forgetSent drops that memory so the next
 * call of every feed starts afresh. envelopeShape turns the filter envelope's raw parameters into
 * seconds and octaves held within the parameters' ranges.
 */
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
bool sameBits (float a, float b)
{
    // Comparing bits rather than using == lets a NaN match itself and tells 0.0 from -0.0.
    return std::memcmp (&a, &b, sizeof a) == 0;
}

double now()
{
    return juce::Time::getMillisecondCounterHiRes();
}
} // namespace

EnvelopeShape envelopeShape (float attackMs, float decayMs, float amountOctaves)
{
    const auto& attack = params::spec (params::filterAttack);
    const auto& decay = params::spec (params::filterDecay);
    const auto& amount = params::spec (params::filterEnv);
    EnvelopeShape shape;
    // For example, 12.3456 ms rounds to 12.346 and, once above the spec's minimum, becomes
    // 0.012346 s.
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
    // An empty list is sent once and then withheld until heads return; a non-empty list is sent on
    // every call.
    if (heads.empty() && headsWereEmpty)
        return std::nullopt;
    headsWereEmpty = heads.empty();
    return playheadsPayload (now(), heads);
}

std::optional<juce::var> Feeds::lfo()
{
    const auto word = feed::unpackLfo (processor.lfoWord());
    // lastLfo is empty on the first call and after forgetSent, so that call always sends.
    if (lastLfo && sameBits (lastLfo->phase, word.phase) && sameBits (lastLfo->value, word.value))
        return std::nullopt;
    lastLfo = word;

    return lfoPayload (now(), word.phase, word.value, processor.lfoSettings().cycleHz (processor.hostTempoBpm()));
}

std::optional<juce::var> Feeds::envelopes()
{
    std::array<uint32_t, PluginProcessor::numVoices> words {};
    bool anySet = false;
    for (size_t i = 0; i < words.size(); ++i)
    {
        words[i] = processor.voiceWord ((int) i);
        anySet = anySet || words[i] != feed::silentVoice;
    }

    const auto shape = envelopeShape (processor.raw (params::filterAttack), processor.raw (params::filterDecay),
                                      processor.raw (params::filterEnv));
    const bool sameShape = shape.attack == lastShape.attack && shape.decay == lastShape.decay && shape.amount == lastShape.amount;
    // Unchanged words suppress the send unless some voice is active and the shape moved, so a
    // shape change alone is not sent while every voice is silent.
    if (lastVoiceWords && words == *lastVoiceWords && (! anySet || sameShape))
        return std::nullopt;
    lastVoiceWords = words;
    lastShape = shape;

    std::vector<EnvelopeEntry> voices;
    for (size_t i = 0; i < words.size(); ++i)
        if (const auto voice = feed::unpackVoice (words[i]))
            voices.push_back ({ (int) i, voice->note, voice->e, voice->rising });
    return envelopesPayload (now(), shape.attack, shape.decay, shape.amount, voices);
}

void Feeds::forgetSent()
{
    headsWereEmpty = false;
    lastLfo.reset();
    lastVoiceWords.reset();
    lastOutlineRevision[0] = lastOutlineRevision[1] = -1;
    lastPatchesJson.clear();
    lastMessagesVersion = -1;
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
    // The list is compared as its one-line JSON text with up to 15 decimal places, so any change
    // in any field causes a resend.
    const auto text = juce::JSON::toString (payload, true, 15);
    if (text == lastPatchesJson)
        return std::nullopt;
    lastPatchesJson = text;
    return payload;
}

std::optional<juce::var> Feeds::messages()
{
    // Notices are copied only when the version has moved since the last send.
    const auto counter = processor.noticeVersion();
    if (counter == lastMessagesVersion)
        return std::nullopt;
    lastMessagesVersion = counter;
    const auto notices = processor.copyNotices();
    return messagesPayload (counter, notices);
}
} // namespace tovra::page
