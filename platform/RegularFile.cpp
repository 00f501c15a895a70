#include "platform/RegularFile.h"

#include <cerrno>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tovra::platform
{
RegularFile::RegularFile (const juce::File& file, juce::int64 maxBytes)
{
    const auto path = file.getFullPathName();
    struct stat info
    {};

    // Look before opening: opening a device can do something of its own.
    if (path.isEmpty() || ::stat (path.toRawUTF8(), &info) != 0 || ! S_ISREG (info.st_mode) || info.st_size > maxBytes)
        return;

    usable = true;
    size = info.st_size;

    // Should the path have become a pipe since, O_NONBLOCK keeps open() from waiting for a writer.
    descriptor = ::open (path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0)
    {
        // Gone since the look: missing. Anything else (no permission): a file that can't be read.
        usable = errno != ENOENT && errno != ENOTDIR;
        return;
    }

    // What counts is what was opened.
    if (::fstat (descriptor, &info) != 0 || ! S_ISREG (info.st_mode) || info.st_size > maxBytes)
    {
        ::close (descriptor);
        descriptor = -1;
        usable = false;
        return;
    }
    size = info.st_size;
}

RegularFile::~RegularFile()
{
    if (descriptor >= 0)
        ::close (descriptor);
}

juce::int64 RegularFile::readAt (juce::int64 position, void* destination, juce::int64 count)
{
    if (descriptor < 0 || position < 0 || count < 0)
        return -1;

    count = juce::jmin (count, juce::jmax ((juce::int64) 0, size - position));
    auto* out = static_cast<char*> (destination);
    juce::int64 done = 0;

    while (done < count)
    {
        const auto got = ::pread (descriptor, out + done, (size_t) (count - done), (off_t) (position + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return done > 0 ? done : -1;
        if (got == 0)
            break; // shorter than when it was opened
        done += got;
    }
    return done;
}

bool RegularFile::readAll (juce::MemoryBlock& bytes)
{
    bytes.reset();
    if (descriptor < 0)
        return false;

    try
    {
        bytes.setSize ((size_t) size, false);
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }

    auto* destination = static_cast<char*> (bytes.getData());
    juce::int64 done = 0;

    while (done < size)
    {
        const auto got = ::pread (descriptor, destination + done, (size_t) (size - done), (off_t) done);
        if (got < 0 && errno == EINTR)
            continue;

        if (got <= 0)
        {
            bytes.reset(); // an error, or the file is shorter than when it was opened
            return false;
        }
        done += got;
    }
    return true;
}
} // namespace tovra::platform
