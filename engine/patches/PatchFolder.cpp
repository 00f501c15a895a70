/*
 * Finds the patches on disk and chooses which slots the layers play. scanPatchFolders lists each
 * root's sub-folders as raw bytes and keeps those holding patch.json and at least one audio file.
 * A name becomes a String only after it passes the UTF-8 check; a name that fails still gives an
 * entry, marked failed with the reason. Built-in patches become entries through
 * makeBuiltInEntries, and both lists are sorted by sortPatchEntries. nextAvailableSlot and
 * pickTwoSlots map requested slot numbers onto slots whose state is available.
 */
#include "engine/patches/PatchFolder.h"

#include "gate/TextGate.h"
#include "platform/FolderListing.h"

#include <algorithm>
#include <string>

namespace tovra
{
namespace
{
const juce::String audioExtensions { "wav;wave;aif;aiff;aifc" };

// The names (raw bytes) of a folder's candidate sample files, in the order the first is taken.
std::vector<std::string> audioFileNames (const std::string& folderPath)
{
    struct Candidate
    {
        std::string name;
        juce::String text; // what the order and the extension are judged on
    };

    std::vector<Candidate> files;
    // Only visible files are candidates; sub-folders and hidden files are dropped here.
    for (auto& child : platform::listFolder (folderPath))
        if (child.isFile && ! child.isHidden)
            files.push_back ({ std::move (child.name), {} });

    // readableText gives every name some text, even one that isn't UTF-8, so each candidate can be
    // sorted and tested.
    for (auto& file : files)
        file.text = gate::readableText (file.name.data(), file.name.size());

    // The order Windows lists a folder in: full paths, ignoring case; the folder part is the same.
    std::stable_sort (files.begin(), files.end(), [] (const Candidate& a, const Candidate& b) {
        return a.text.compareIgnoreCase (b.text) < 0;
    });

    std::vector<std::string> result;
    // The leading "/" gives juce::File the absolute path it requires; only the extension of that
    // path is tested.
    for (auto& file : files)
        if (juce::File ("/" + file.text).hasFileExtension (audioExtensions))
            result.push_back (std::move (file.name));
    return result;
}
} // namespace

void scanPatchFolders (std::vector<PatchEntry>& entries, const juce::Array<juce::File>& roots)
{
    for (const auto& root : roots)
    {
        // A root that isn't a folder is skipped rather than failing the scan.
        if (! root.isDirectory())
            continue;

        const auto rootPath = root.getFullPathName();
        const std::string rootBytes (rootPath.toRawUTF8());

        // Listed as bytes: a name becomes a String only once it is known to be UTF-8.
        for (const auto& child : platform::listFolder (rootBytes))
        {
            if (! child.isFolder || child.isHidden)
                continue;

            const auto folderBytes = rootBytes + "/" + child.name;
            if (! platform::existsAsFile (folderBytes + "/patch.json"))
                continue;

            // A folder with patch.json but no audio file gives no entry at all.
            const auto audioNames = audioFileNames (folderBytes);
            if (audioNames.empty())
                continue;

            const auto name = gate::utf8String (child.name.data(), child.name.size());
            if (! name.has_value())
            {
                // The entry carries readable text for its name, no files, failed set and the
                // reason, so the slot shows as failed.
                entries.push_back ({ gate::readableText (child.name.data(), child.name.size()), {}, {}, nullptr, true, folderNameNotUtf8Text });
                continue;
            }

            const juce::File folder (rootPath + "/" + *name);
            // The first candidate in sorted order is the sample; if its name isn't UTF-8 the patch
            // fails even when a later candidate's name is.
            const auto& audioName = audioNames.front();
            const auto audioText = gate::utf8String (audioName.data(), audioName.size());
            if (! audioText.has_value())
            {
                entries.push_back ({ *name, folder.getChildFile ("patch.json"), {}, nullptr, true, sampleNameNotUtf8Text });
                continue;
            }

            entries.push_back ({ *name, folder.getChildFile ("patch.json"), juce::File (folder.getFullPathName() + "/" + *audioText), nullptr, false, {} });
        }
    }

    sortPatchEntries (entries);
}

juce::Array<juce::File> findAudioFiles (const juce::File& folder)
{
    // Only names that are text can be Files; the scan judges the others.
    const auto path = folder.getFullPathName();
    juce::Array<juce::File> result;
    // An empty path gives no files rather than listing a folder built from an empty name.
    if (path.isEmpty())
        return result;
    for (const auto& name : audioFileNames (path.toStdString()))
        if (const auto text = gate::utf8String (name.data(), name.size()))
            result.add (juce::File (path + "/" + *text));
    return result;
}

void makeBuiltInEntries (std::vector<PatchEntry>& entries, std::vector<PatchFiles> patches)
{
    for (auto& patch : patches)
    {
        // The name is copied out before the patch is moved into its shared pointer.
        auto name = patch.name;
        entries.push_back ({ name, {}, {}, std::make_shared<const PatchFiles> (std::move (patch)), false, {} });
    }

    sortPatchEntries (entries);
}

void sortPatchEntries (std::vector<PatchEntry>& entries)
{
    std::stable_sort (entries.begin(), entries.end(), [] (const PatchEntry& a, const PatchEntry& b) {
        const auto natural = a.name.compareNatural (b.name, false);
        if (natural != 0)
            return natural < 0;
        // A code-point compare breaks ties that the natural compare calls equal, e.g. "a" and "A",
        // so the order never depends on the input's order.
        return a.name.compare (b.name) < 0;
    });
}

int nextAvailableSlot (int start, int excluded, const std::vector<int>& states)
{
    const bool startInRange = start >= 0 && start < numSlots;

    for (int i = 0; i < numSlots; ++i)
    {
        // An out-of-range start scans from slot 0; otherwise the scan wraps, e.g. start 254 with
        // 254 not available tries 255, then 0.
        const int candidate = startInRange ? (start + i) % numSlots : i;
        // A slot past the end of states counts as not available.
        if (candidate != excluded && (size_t) candidate < states.size() && states[(size_t) candidate] == slotAvailable)
            return candidate;
    }
    return -1;
}

std::pair<int, int> pickTwoSlots (int a, int b, const std::vector<int>& states)
{
    const int first = nextAvailableSlot (a, -1, states);
    // B's search excludes A's slot; when A finds none, B gets -1 as well.
    const int second = first < 0 ? -1 : nextAvailableSlot (b, first, states);
    return { first, second };
}
} // namespace tovra
