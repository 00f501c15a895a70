#pragma once

#include "platform/FolderListing.h"

#include <juce_core/juce_core.h>

#include <sys/types.h>

#include <string>

// The changes the presets make on disk: replacing a file whole, making a folder, removing a file.
// Each failure carries the reason in words the player can act on, never just a path.
namespace tovra::platform
{
// Why a file operation failed, for the player to read after "Couldn't write <path>: ".
juce::String errorWords (int error);

// The two steps of a replacement that only the disk can fail; tests put failing ones in their place.
struct WriteSteps
{
    ssize_t (*write) (int descriptor, const void* bytes, size_t count);
    int (*sync) (int descriptor);
};
extern const WriteSteps systemWriteSteps;

// Replaces `target` with `size` bytes. They go to a new file of a name no one else uses, beside
// the target, which is synced, checked for size and then renamed over the target: another process
// saving the same name at the same moment never shares the temporary, and a failure leaves the
// target as it was and no temporary behind. A temporary removed before its rename (a sweep in
// another instance that took it for a leftover) is written once more through a new one.
juce::Result replaceFileWith (const juce::File& target, const void* bytes, size_t size,
                              const WriteSteps& steps = systemWriteSteps);

// Removes from `folder` the temporaries of replacements whose process ended between the write and
// the rename: regular files named exactly as replaceFileWith names them for targets ending in
// `extension`, and untouched for ten minutes, so none that a save still running may own.
void removeLeftoverTemporaries (const juce::File& folder, const std::string& extension);
// The same, for a caller that has just listed the folder.
void removeLeftoverTemporaries (const juce::File& folder, const std::vector<FolderChild>& children,
                                const std::string& extension);

// Makes a folder and the parents it misses. A file standing where one of them should be is named.
juce::Result makeFolder (const juce::File& folder);

// Removes a file; one already gone counts as removed.
juce::Result removeFile (const juce::File& file);
} // namespace tovra::platform
