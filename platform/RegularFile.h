#pragma once

#include <juce_core/juce_core.h>

namespace tovra::platform
{
// A file opened for reading only when it is a regular file (links followed) of at most `maxBytes`.
// Its size is taken when it is opened and reads never go past it. JUCE's file streams open a pipe
// that no one writes to and wait, and read a device such as /dev/zero (size 0) without end; this
// neither blocks on opening nor reads more than the file held when it was opened.
class RegularFile
{
public:
    RegularFile (const juce::File& file, juce::int64 maxBytes);
    ~RegularFile();

    // A regular file no larger than the limit: false for a missing file, a directory, a pipe, a
    // device, a socket or a file above the limit.
    bool isUsable() const noexcept { return usable; }

    // The size found when the file was opened.
    juce::int64 getSize() const noexcept { return size; }

    // Replaces `bytes` with the file's whole content as found at opening. False when the file could
    // not be opened (no permission), came out shorter than that size, failed to read, or there was
    // no memory for it; `bytes` is then empty.
    bool readAll (juce::MemoryBlock& bytes);

    // Reads up to `count` bytes from `position`, never past the size found at opening: the number
    // read, fewer only at that end or when the file came out shorter; -1 when reading failed.
    juce::int64 readAt (juce::int64 position, void* destination, juce::int64 count);

private:
    int descriptor = -1;
    bool usable = false;
    juce::int64 size = 0;

    JUCE_DECLARE_NON_COPYABLE (RegularFile)
};
} // namespace tovra::platform
