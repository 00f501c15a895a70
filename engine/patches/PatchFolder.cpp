#include "engine/patches/PatchFolder.h"

#include <algorithm>

namespace tovra
{
namespace
{
const juce::String audioExtensions { "wav;wave;aif;aiff;aifc" };
} // namespace

void scanPatchFolders (std::vector<PatchEntry>& entries, const juce::Array<juce::File>& roots)
{
    for (const auto& root : roots)
    {
        if (! root.isDirectory())
            continue;

        for (const auto& folder : root.findChildFiles (juce::File::findDirectories | juce::File::ignoreHiddenFiles,
                                                       false, "*"))
        {
            const auto patchJson = folder.getChildFile ("patch.json");
            if (! patchJson.existsAsFile())
                continue;

            const auto audioFiles = findAudioFiles (folder);
            if (audioFiles.isEmpty())
                continue;

            entries.push_back ({ folder.getFileName(), patchJson, audioFiles.getFirst(), nullptr, false });
        }
    }

    sortPatchEntries (entries);
}

juce::Array<juce::File> findAudioFiles (const juce::File& folder)
{
    auto children = folder.findChildFiles (juce::File::findFiles | juce::File::ignoreHiddenFiles, false, "*");

    // The order Windows lists a folder in: full paths, ignoring case.
    std::stable_sort (children.begin(), children.end(), [] (const juce::File& a, const juce::File& b) {
        return a.getFullPathName().compareIgnoreCase (b.getFullPathName()) < 0;
    });

    juce::Array<juce::File> result;
    for (const auto& child : children)
        if (child.hasFileExtension (audioExtensions))
            result.add (child);
    return result;
}

void makeBuiltInEntries (std::vector<PatchEntry>& entries, std::vector<PatchFiles> patches)
{
    for (auto& patch : patches)
    {
        auto name = patch.name;
        entries.push_back ({ name, {}, {}, std::make_shared<const PatchFiles> (std::move (patch)), false });
    }

    sortPatchEntries (entries);
}

void sortPatchEntries (std::vector<PatchEntry>& entries)
{
    std::stable_sort (entries.begin(), entries.end(), [] (const PatchEntry& a, const PatchEntry& b) {
        const auto natural = a.name.compareNatural (b.name, false);
        if (natural != 0)
            return natural < 0;
        return a.name.compare (b.name) < 0;
    });
}

int nextAvailableSlot (int start, int excluded, const std::vector<int>& states)
{
    const bool startInRange = start >= 0 && start < numSlots;

    for (int i = 0; i < numSlots; ++i)
    {
        const int candidate = startInRange ? (start + i) % numSlots : i;
        if (candidate != excluded && (size_t) candidate < states.size() && states[(size_t) candidate] == slotAvailable)
            return candidate;
    }
    return -1;
}

std::pair<int, int> pickTwoSlots (int a, int b, const std::vector<int>& states)
{
    const int first = nextAvailableSlot (a, -1, states);
    const int second = first < 0 ? -1 : nextAvailableSlot (b, first, states);
    return { first, second };
}
} // namespace tovra
