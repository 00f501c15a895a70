// The processor's plain calls for the page's services (engine/page/) and the kit's presets: patch
// references, the patch list, patch steps, playheads and the randomiser.
#include "engine/processor/PluginProcessor.h"

#include "engine/patches/PatchLoader.h"
#include "engine/processor/Randomiser.h"

namespace tovra
{
namespace
{
const char* patchParameterId (int layer)
{
    return layer == 1 ? "patch_b" : "patch_a";
}
} // namespace

juce::String PluginProcessor::getPresetExtras()
{
    auto* loader = loaderHandle.load();
    if (loader == nullptr)
        return {};

    loader->getPatchNames(); // scans now if no scan has run yet
    const auto [slotA, slotB] = tovra::pickTwoSlots (currentSlot (0), currentSlot (1), loader->getSlotStates());
    const auto wanted = cachedLayerNames();

    // A missing patch keeps its name, not the name of the patch that plays in its place.
    const auto nameA = wanted[0].isNotEmpty() ? wanted[0] : loader->getSlotName (slotA);
    const auto nameB = wanted[1].isNotEmpty() ? wanted[1] : loader->getSlotName (slotB);
    return tovra::writePatchRefs (nameA, nameB);
}

void PluginProcessor::applyPresetExtras (const juce::String& note, jix::PresetValues& values)
{
    auto* loader = loaderHandle.load();
    if (loader == nullptr)
        return;

    // Names first: that scan publishes the states, which would otherwise all read empty before it.
    const auto names = loader->getPatchNames();
    const auto states = loader->getSlotStates();
    auto resolution = tovra::resolvePatchRefs (note, currentSlot (0), currentSlot (1), names, states);
    values["patch_a"] = (float) resolution.slotA;
    values["patch_b"] = (float) resolution.slotB;

    const juce::ScopedLock lock (noticeLock);
    pendingNotices = { note, resolution.foundA, resolution.foundB, std::move (resolution.notices), true };
}

void PluginProcessor::takePresetNotices (const juce::String& note)
{
    if (loaderHandle.load() == nullptr)
        return;

    const juce::ScopedLock lock (noticeLock);
    const bool matched = pendingNotices.pending && pendingNotices.note == note;
    notices = matched ? std::move (pendingNotices.notices) : std::vector<tovra::PatchNotice>();
    ++noticeCounter;
    if (matched)
    {
        if (pendingNotices.foundA)
            cachedNames[0] = {};
        if (pendingNotices.foundB)
            cachedNames[1] = {};
    }
    pendingNotices = {};
}

std::array<juce::String, 2> PluginProcessor::cachedLayerNames() const
{
    const int slots[] { currentSlot (0), currentSlot (1) };
    std::array<juce::String, 2> result;
    const juce::ScopedLock lock (noticeLock);
    for (size_t layer = 0; layer < 2; ++layer)
        if (cachedNames[layer].name.isNotEmpty() && cachedNames[layer].slot == slots[layer])
            result[layer] = cachedNames[layer].name;
    return result;
}

PatchListSnapshot PluginProcessor::getPatchList()
{
    PatchListSnapshot snapshot;
    snapshot.reasons.resize (tovra::numSlots);
    snapshot.states.assign (tovra::numSlots, tovra::slotEmpty);

    if (auto* loader = loaderHandle.load())
    {
        snapshot.names = loader->getPatchNames();
        snapshot.overLimit = loader->getOverLimitNames();

        // States before reasons: a failure stores its reason first, so a slot seen failed here has
        // its reason by the time that is copied. Each reason is taken on its own, keeping the loader's
        // waits on its lock short.
        const auto states = loader->getSlotStates();
        snapshot.states.assign (states.begin(), states.end());
        for (size_t slot = 0; slot < (size_t) tovra::numSlots; ++slot)
            snapshot.reasons[slot] = loader->getFailureReason ((int) slot);
    }

    snapshot.control = { currentSlot (0), currentSlot (1) };
    const std::vector<int> states (snapshot.states.begin(), snapshot.states.end());
    const auto [first, second] = tovra::pickTwoSlots (snapshot.control[0], snapshot.control[1], states);
    snapshot.playing = { first, second };
    snapshot.wanted = cachedLayerNames();
    return snapshot;
}

void PluginProcessor::setPatchParameters (int layer, int slot)
{
    if (auto* parameter = parameters.getParameter (patchParameterId (layer)))
    {
        // A gesture, so the host records the change and the history makes it one undo step.
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (parameter->convertTo0to1 ((float) slot));
        parameter->endChangeGesture();
    }

    const juce::ScopedLock lock (noticeLock);
    cachedNames[(size_t) (layer == 1 ? 1 : 0)] = {};
}

void PluginProcessor::stepPatch (int layer, int direction)
{
    // Checked by the page's services; anything else here is no step.
    if ((layer != 0 && layer != 1) || direction == 0)
        return;
    direction = direction < 0 ? -1 : 1;

    const auto snapshot = getPatchList();
    const auto own = (size_t) layer;
    const int start = snapshot.playing[own] >= 0 ? snapshot.playing[own] : snapshot.control[own];
    const int other = snapshot.playing[1 - own];

    // From the slot the layer actually plays, past empty and failed slots and the other layer's.
    int target = start;
    for (int i = 1; i < tovra::numSlots; ++i)
    {
        const int candidate = ((start + i * direction) % tovra::numSlots + tovra::numSlots) % tovra::numSlots;
        if (candidate != other && (size_t) candidate < snapshot.states.size()
            && snapshot.states[(size_t) candidate] == tovra::slotAvailable)
        {
            target = candidate;
            break;
        }
    }

    if (target != snapshot.control[own])
        setPatchParameters (layer, target);
}

std::vector<tovra::PatchNotice> PluginProcessor::copyNotices() const
{
    const juce::ScopedLock lock (noticeLock);
    return notices;
}

std::vector<PlayheadEntry> PluginProcessor::getPlayheads() const
{
    std::vector<PlayheadEntry> heads;
    for (auto* voice : voices)
    {
        if (voice == nullptr)
            continue;
        for (int layer = 0; layer < 2; ++layer)
        {
            const auto word = voice->playheadWord (layer);
            const auto slotPlusOne = (int32_t) (word >> 48);
            if (slotPlusOne == 0)
                continue;
            heads.push_back ({ layer, slotPlusOne - 1, (uint32_t) (word & 0xffffffffu),
                               (float) ((word >> 32) & 0xffffu) / 65535.0f, voice->playheadSpeed (layer) });
        }
    }
    return heads;
}

void PluginProcessor::randomise (uint64_t seed)
{
    std::vector<int> states (tovra::numSlots, tovra::slotEmpty);
    if (auto* loader = loaderHandle.load())
    {
        loader->getPatchNames(); // so the slot states are real
        states = loader->getSlotStates();
    }
    const auto current = jix::presetValues (*this);
    const auto result = randomiser::randomiseValues (seed, current, states);

    std::vector<std::pair<juce::RangedAudioParameter*, float>> changes;
    for (const auto& [id, value] : result)
    {
        const auto old = current.find (id);
        if (old != current.end() && old->second == value)
            continue;
        if (auto* parameter = parameters.getParameter (id))
            changes.emplace_back (parameter, value);
    }

    // Every begin before every end: the history sees one nested gesture, so one press is one undo step.
    for (auto& [parameter, value] : changes)
        parameter->beginChangeGesture();
    for (auto& [parameter, value] : changes)
    {
        const auto& range = parameter->getNormalisableRange();
        parameter->setValueNotifyingHost (range.convertTo0to1 (range.snapToLegalValue (value)));
    }
    for (auto& [parameter, value] : changes)
        parameter->endChangeGesture();

    const int slots[] { currentSlot (0), currentSlot (1) };
    const juce::ScopedLock lock (noticeLock);
    for (size_t layer = 0; layer < 2; ++layer)
        if (cachedNames[layer].slot != slots[layer])
            cachedNames[layer] = {};
}
} // namespace tovra
