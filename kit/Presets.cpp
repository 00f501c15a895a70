/*
 * Keeps the list of presets, finds and loads them, saves and deletes user files, and tracks which
 * preset is current. Factory presets are parsed once in the constructor from the embedded
 * resources into two parallel vectors. User presets are found by listing the folder on each call
 * and are read from disk on each find. load, select, matchFactory and save all end in setCurrent,
 * which records the name and the baseline values that isModified compares against under the lock;
 * where the processor implements PresetExtras, its note may rewrite a preset's values before they
 * are applied or compared.
 */
#include "kit/Presets.h"

#include "gate/TextGate.h"
#include "platform/FileChanges.h"
#include "platform/FolderListing.h"
#include "platform/Platform.h"

#include <BinaryData.h>

#include <algorithm>

namespace tovra::jix
{
namespace
{
// The stem of a file's name is the text after the last separator and before the last dot. With no
// dot in the name, or only a leading one, the whole name is kept: "/p/Warm Pad.jixpreset" gives
// "Warm Pad", while "/p/.jixpreset" gives ".jixpreset".
juce::String presetNameOfFile (const juce::File& file)
{
    const auto path = file.getFullPathName();
    const auto separator = path.lastIndexOfChar (juce::File::getSeparatorChar());
    const auto dot = path.lastIndexOfChar ('.');
    if (dot <= separator + 1)
        return path.substring (separator + 1);
    return path.substring (separator + 1, dot);
}

// Why a user's file gave no preset, for the player.
juce::String problemText (const juce::String& name, PresetFileFault fault)
{
    const auto quoted = "\"" + name + "\"";
    switch (fault)
    {
        case PresetFileFault::none:
        case PresetFileFault::invalid:
            break;
        case PresetFileFault::missing:
            return quoted + " is no longer in the presets folder.";
        case PresetFileFault::unreadable:
            return quoted + " can't be read.";
    }
    return quoted + " isn't a valid preset file.";
}

// Every embedded resource is tried as a preset document, and the ones that aren't are skipped. The
// name comes from the document's name attribute, else from the resource's original file name
// without its folder and last extension. Sorting is by file name in natural order, so "Pad 2"
// comes before "Pad 10", and equal names keep their resource order.
std::vector<FactoryPresetFile> readFactoryFiles (const juce::String& pluginId)
{
    std::vector<FactoryPresetFile> files;
    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
    {
        const auto* resource = BinaryData::namedResourceList[i];
        int size = 0;
        const auto* data = BinaryData::getNamedResource (resource, size);
        const juce::String fileName (juce::CharPointer_UTF8 (BinaryData::getNamedResourceOriginalFilename (resource)));
        // A null or empty resource becomes empty text instead of being read from.
        const auto text = data != nullptr && size > 0 ? juce::String::fromUTF8 (data, size) : juce::String();
        auto document = readPresetText (text, pluginId);
        if (! document)
            continue;
        FactoryPresetFile file;
        file.fileName = fileName;
        file.name = document->name ? *document->name
                                   : fileName.fromLastOccurrenceOf ("/", false, false).upToLastOccurrenceOf (".", false, false);
        file.values = std::move (document->preset.values);
        file.note = std::move (document->preset.note);
        files.push_back (std::move (file));
    }
    std::stable_sort (files.begin(), files.end(), [] (const auto& a, const auto& b) {
        return a.fileName.compareNatural (b.fileName) < 0;
    });
    return files;
}
} // namespace

Presets::Presets (juce::AudioProcessor& p,
                  const juce::String& vendorName,
                  const juce::String& productName,
                  const juce::String& identifier,
                  const juce::String& overrideFolder)
    : processor (p), vendor (vendorName), product (productName), pluginId (identifier), folderOverride (overrideFolder)
{
    // Both vectors are filled in step, so index i of one describes the same preset as index i of
    // the other; find and matchFactory rely on that.
    for (auto& file : readFactoryFiles (pluginId))
    {
        factoryList.push_back ({ file.name, file.factory });
        factoryContents.push_back ({ std::move (file.values), std::move (file.note) });
    }
}

juce::File Presets::folder() const
{
    // An override wins outright. Otherwise the result is the empty File when the platform gives no
    // application data folder, which fileFor, list and save treat as having no presets folder.
    if (folderOverride.isNotEmpty())
        return juce::File (folderOverride);
    const auto userFolder = tovra::platform::userAppDataFolder();
    if (userFolder.getFullPathName().isEmpty())
        return {};
    return userFolder.getChildFile (vendor).getChildFile (product).getChildFile ("Presets");
}

juce::File Presets::fileFor (const juce::String& name) const
{
    const auto dir = folder();
    if (dir.getFullPathName().isEmpty())
        return {};
    // Joined by hand: File::getChildFile reads a leading "~" as a home folder.
    return juce::File (dir.getFullPathName() + juce::File::getSeparatorString() + presetFileStem (name) + presetExtension);
}

// Factory entries come first in their sorted order, followed by user files in natural name order;
// with no folder, only the factory entries are returned.
std::vector<PresetEntry> Presets::list() const
{
    auto entries = factoryList;
    const auto dir = folder();
    if (dir.getFullPathName().isEmpty())
        return entries;
    // Listed as bytes: a file name that is not UTF-8 can't become a String safely, nor name a file
    // again through one, so it is no preset.
    const auto children = tovra::platform::listFolder (dir);
    // What saves killed before their rename left is cleared whenever the folder is looked at; their
    // names end in ".tmp", so none of them is listed below.
    tovra::platform::removeLeftoverTemporaries (dir, children, presetExtension);
    juce::StringArray names;
    for (const auto& child : children)
    {
        if (! child.isFile)
            continue;
        // A name that isn't UTF-8 gives no string and is skipped. The extension test is
        // case-sensitive, and the extension is dropped from the listed name.
        const auto fileName = gate::utf8String (child.name.data(), child.name.size());
        if (fileName && fileName->endsWith (presetExtension))
            names.add (presetNameOfFile (juce::File (dir.getFullPathName() + juce::File::getSeparatorString() + *fileName)));
    }
    names.sortNatural();
    for (const auto& name : names)
        entries.push_back ({ name, false });
    return entries;
}

std::optional<juce::File> Presets::userFile (const juce::String& name) const
{
    // An empty stem names the bare ".jixpreset", a hidden file and nobody's preset.
    if (presetFileStem (name).isEmpty())
        return {};
    const auto file = fileFor (name);
    // Only an existing file counts, so remove refuses a factory name or a name with no file behind
    // it.
    if (file.getFullPathName().isEmpty() || ! file.existsAsFile())
        return {};
    return file;
}

// A user file under the name is read before the factory list is searched, so a user file whose
// stem matches wins over a factory preset of that name. Factory names must match exactly, case
// included.
std::optional<Preset> Presets::find (const juce::String& name, juce::String* problem) const
{
    // Whatever stands at the name is read, a folder too, and the reason is this read's own: a second
    // look could find the folder changed in between.
    auto fault = PresetFileFault::missing;
    const auto file = presetFileStem (name).isEmpty() ? juce::File() : fileFor (name);
    if (file.getFullPathName().isNotEmpty())
        if (auto preset = readPresetFile (file, pluginId, &fault))
            return preset;
    for (size_t i = 0; i < factoryList.size(); ++i)
        if (factoryList[i].name == name)
            return factoryContents[i];
    if (problem != nullptr)
        *problem = problemText (name, fault);
    return {};
}

PresetExtras* Presets::extras() const
{
    return dynamic_cast<PresetExtras*> (&processor);
}

void Presets::setCurrent (const juce::String& name, std::optional<PresetValues> values)
{
    const juce::ScopedLock sl (lock);
    current = name;
    currentBaseline = std::move (values);
}

std::optional<PresetChange> Presets::load (const juce::String& name, juce::String* problem)
{
    const auto preset = find (name, problem);
    if (! preset)
        return {};
    // after is read back from the parameters rather than copied from the preset, so it holds
    // snapped values and the defaults of parameters the preset left out. As the baseline, it makes
    // isModified start out false.
    PresetChange change;
    change.before = presetValues (processor);
    auto values = preset->values;
    if (auto* e = extras())
        e->applyPresetExtras (preset->note, values);
    applyPresetValues (processor, values);
    change.after = presetValues (processor);
    setCurrent (name, change.after);
    // By now current and baseline already name the loaded preset.
    if (auto* e = extras())
        e->takePresetNotices (preset->note);
    return change;
}

juce::String Presets::save (const juce::String& name)
{
    // The preset is saved and made current under its stem, the name list() will show for the file,
    // not under the raw name. The factory check ignores case, so "bass" is refused when a factory
    // preset is named "Bass".
    const auto stem = presetFileStem (name);
    if (stem.isEmpty())
        return "Give the preset a name first.";
    for (const auto& entry : factoryList)
        if (entry.name.equalsIgnoreCase (stem))
            return "\"" + stem + "\" is a factory preset name. Pick another.";

    juce::String note;
    if (auto* e = extras())
        note = e->getPresetExtras();
    // An empty note writes no JixExtras element. A non-empty one must pass the same test
    // readPresetNote applies, so a note that reading would drop fails the save instead.
    if (note.isNotEmpty() && ! isPresetNote (note))
        return "The plugin's preset note isn't a JSON object of 16 KB or less, so \"" + stem + "\" wasn't saved.";

    const auto values = presetValues (processor);
    const auto file = fileFor (stem);
    const auto dir = file.getParentDirectory();
    if (file.getFullPathName().isEmpty())
        return "Couldn't write \"" + stem + "\": there is no folder for presets";
    // Each failure says what and why: a file where a folder should be, a full or read-only disk.
    if (const auto made = tovra::platform::makeFolder (dir); made.failed())
        return "Couldn't create " + dir.getFullPathName() + ": " + made.getErrorMessage();
    // Temporaries left by earlier interrupted saves are cleared before this save writes its own.
    tovra::platform::removeLeftoverTemporaries (dir, presetExtension);
    if (const auto written = writePresetFile (file, { values, note }, stem, pluginId); written.failed())
        return "Couldn't write " + file.getFullPathName() + ": " + written.getErrorMessage();

    // The baseline is the values just written, so right after a save the preset is not modified.
    setCurrent (stem, values);
    return {};
}

juce::String Presets::remove (const juce::String& name)
{
    const auto file = userFile (name);
    if (! file)
        return "Only user presets can be deleted.";
    // Trash is tried first; only when it fails is the file removed outright, and that removal's
    // error becomes the message.
    if (! file->moveToTrash())
        if (const auto removed = tovra::platform::removeFile (*file); removed.failed())
            return "Couldn't delete " + file->getFullPathName() + ": " + removed.getErrorMessage();
    const juce::ScopedLock sl (lock);
    // After the current preset is removed, nothing is current and isModified is false.
    if (current == name)
    {
        current = {};
        currentBaseline.reset();
    }
    return {};
}

// Entries that fail to load are skipped in the same direction. The search stops after n tries or
// on returning to the current entry, so the current preset is never reloaded, and direction 0 with
// a current preset loads nothing.
std::optional<PresetChange> Presets::step (int direction)
{
    const auto entries = list();
    if (entries.empty())
        return {};
    const auto cur = currentName();
    const auto n = (juce::int64) entries.size();
    juce::int64 b = -1;
    // b ends at the last entry carrying the current name, or stays at -1 when none does.
    for (juce::int64 i = 0; i < n; ++i)
        if (entries[(size_t) i].name == cur)
            b = i;
    // Keeps negative numbers in range: with n = 5, wrap (-1) = (-1 % 5 + 5) % 5 = 4.
    const auto wrap = [n] (juce::int64 x) { return (x % n + n) % n; };
    // With n = 4, b = 3 and direction +1, c = 0. Without a current entry, a backward step starts
    // at the last entry and a forward one at the first. A larger direction only sets the first
    // jump; after that the walk moves one entry at a time.
    auto c = b >= 0 ? wrap (b + direction) : (direction <= 0 ? n - 1 : 0);
    const juce::int64 s = direction < 0 ? -1 : 1;
    for (juce::int64 attempt = 0; attempt < n && c != b; ++attempt)
    {
        if (auto change = load (entries[(size_t) c].name))
            return change;
        c = wrap (c + s);
    }
    return {};
}

// Gives the values the parameters would read back after applyPresetValues. Each taking-part
// parameter takes its value from the map or its default, through normalisedOf and plainOf so
// snapping matches. Ids with no parameter are dropped.
PresetValues Presets::expectedValues (const PresetValues& values) const
{
    PresetValues expected;
    for (auto* p : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
        if (ranged == nullptr || ! takesPart (processor, *ranged))
            continue;
        const auto it = values.find (ranged->getParameterID());
        const auto normalised = it == values.end() ? ranged->getDefaultValue() : normalisedOf (*ranged, it->second);
        expected[ranged->getParameterID()] = plainOf (*ranged, normalised);
    }
    return expected;
}

// Makes a preset current without touching the parameters. The baseline is what loading would give,
// so isModified tells whether the live parameters already match it. An empty or unknown name
// clears both.
void Presets::select (const juce::String& name)
{
    if (name.isNotEmpty())
    {
        if (const auto preset = find (name))
        {
            auto values = preset->values;
            if (auto* e = extras())
                e->applyPresetExtras (preset->note, values);
            setCurrent (name, expectedValues (values));
            return;
        }
    }
    setCurrent ({}, std::nullopt);
}

// The first factory preset whose expected values match the live parameters becomes current, with
// those values as baseline; if none matches, current is left as it was.
void Presets::matchFactory()
{
    const auto now = presetValues (processor);
    for (size_t i = 0; i < factoryList.size(); ++i)
    {
        auto values = factoryContents[i].values;
        if (auto* e = extras())
            e->applyPresetExtras (factoryContents[i].note, values);
        if (sameValues (expectedValues (values), now))
        {
            setCurrent (factoryList[i].name, now);
            return;
        }
    }
}

juce::String Presets::currentName() const
{
    const juce::ScopedLock sl (lock);
    return current;
}

std::optional<PresetValues> Presets::baseline() const
{
    const juce::ScopedLock sl (lock);
    return currentBaseline;
}

bool Presets::isModified() const
{
    const juce::ScopedLock sl (lock);
    // Without a baseline nothing counts as modified; the parameters are read while the lock is
    // held.
    return currentBaseline.has_value() && ! sameValues (*currentBaseline, presetValues (processor));
}
} // namespace tovra::jix
