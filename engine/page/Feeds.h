#pragma once

#include "engine/processor/FeedWords.h"
#include "engine/processor/PluginProcessor.h"

#include <juce_core/juce_core.h>

#include <array>
#include <optional>
#include <vector>

// What the editor's timer pushes to the page, which the page cannot ask for in time: every tick
// the playheads, the LFO and the voices' filter envelopes; every third tick the outlines, the patch
// list and the notices. Each comes only when it changed. Message thread only.
namespace tovra::page
{
// The filter envelope's times in seconds and its amount in octaves, quantised and held to their
// parameters' ranges as the voices play them.
struct EnvelopeShape
{
    double attack = 0.0;
    double decay = 0.0;
    double amount = 0.0;
};
EnvelopeShape envelopeShape (float attackMs, float decayMs, float amountOctaves);

class Feeds
{
public:
    explicit Feeds (PluginProcessor& p) : processor (p) {}

    // The events' bodies, each stamped with the time it is made; nothing when it is unchanged.
    std::optional<juce::var> playheads();
    std::optional<juce::var> lfo();
    // The next lfo() sends the pair even when it is the last one sent.
    void forgetLfo() { lastLfo.reset(); }
    // Every feed sends where things are next time, as to a page that has heard nothing since its
    // start (some of what went never reached it).
    void forgetSent();
    std::optional<juce::var> envelopes();
    // The outlines of the layers whose outline changed.
    std::vector<juce::var> outlines();
    std::optional<juce::var> patches();
    std::optional<juce::var> messages();

private:
    PluginProcessor& processor;
    bool headsWereEmpty = true;
    std::optional<feed::LfoFeed> lastLfo;
    // None while the page's voices are unknown; a page starts with none sounding.
    std::optional<std::array<uint32_t, PluginProcessor::numVoices>> lastVoiceWords { std::in_place };
    EnvelopeShape lastShape { -1.0, -1.0, 0.0 };
    juce::int32 lastOutlineRevision[2] = { -1, -1 };
    juce::String lastPatchesJson;
    juce::int32 lastMessagesVersion = -1;
};
} // namespace tovra::page
