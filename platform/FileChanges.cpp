#include "platform/FileChanges.h"

#include "platform/FolderListing.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <limits.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tovra::platform
{
namespace
{
// The disk kept fewer bytes than were written without saying why.
constexpr int shortFile = -1;
// The temporary was gone when its turn to be renamed came, while its folder was still there: a
// sweep took it for a killed save's (a file server's clock behind ours, a machine suspended
// between the write and the rename), or someone else removed it.
constexpr int temporaryRemoved = -2;

juce::Result failure (int error)
{
    return juce::Result::fail (errorWords (error));
}

std::string pathBytes (const juce::File& file)
{
    return file.getFullPathName().toStdString();
}

// A temporary's name ends in "." + 16 lower-case hex digits + ".tmp" (temporaryNameFor).
constexpr size_t temporaryDigits = 16;
constexpr const char temporaryEnd[] = ".tmp";
constexpr size_t temporaryEndSize = sizeof (temporaryEnd) - 1;
constexpr size_t temporarySuffixSize = 1 + temporaryDigits + temporaryEndSize;

// A save writes a few kilobytes and syncs them once: milliseconds, seconds on a busy or slow disk.
// A temporary untouched for ten minutes belongs to no save still running, here or in another
// instance, while a save's process that was killed costs only its few kilobytes until then.
constexpr time_t leftoverAgeSeconds = 10 * 60;

// A name beside the target that no other save picks: the process, a count and random bits. It
// ends in ".tmp", so an unfinished file is never listed under the target's extension.
std::string temporaryNameFor (const std::string& targetPath)
{
    static std::atomic<unsigned> count { 0 };
    unsigned long long bits = 0;
    if (::getrandom (&bits, sizeof (bits), GRND_NONBLOCK) != (ssize_t) sizeof (bits))
        bits = 0; // the count and the process still keep this process's names apart
    bits ^= ((unsigned long long) ::getpid() << 32) ^ count.fetch_add (1);

    char suffix[32];
    std::snprintf (suffix, sizeof (suffix), ".%0*llx%s", (int) temporaryDigits, bits, temporaryEnd);

    const auto slash = targetPath.rfind ('/');
    const auto folder = slash == std::string::npos ? std::string() : targetPath.substr (0, slash + 1);
    const auto name = slash == std::string::npos ? targetPath : targetPath.substr (slash + 1);
    // A target name near the system's limit leaves no room for the suffix: a hidden name then.
    return folder + (name.size() + std::strlen (suffix) <= NAME_MAX ? name : std::string()) + suffix;
}

int openTemporary (const std::string& targetPath, std::string& temporaryPath)
{
    for (int attempt = 0; attempt < 16; ++attempt)
    {
        temporaryPath = temporaryNameFor (targetPath);
        const auto descriptor = ::open (temporaryPath.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
        if (descriptor >= 0 || errno != EEXIST)
            return descriptor;
    }
    errno = EEXIST;
    return -1;
}

// Writes every byte, or says why not. A write that takes nothing is a full disk.
int writeAll (int descriptor, const char* bytes, size_t size, const WriteSteps& steps)
{
    size_t done = 0;
    while (done < size)
    {
        const auto wrote = steps.write (descriptor, bytes + done, size - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote < 0)
            return errno;
        if (wrote == 0)
            return ENOSPC;
        done += (size_t) wrote;
    }
    return 0;
}

// Everything up to the rename; the temporary is the caller's to remove when this fails.
int fillTemporary (int descriptor, const void* bytes, size_t size, const WriteSteps& steps)
{
    if (const auto error = writeAll (descriptor, static_cast<const char*> (bytes), size, steps))
        return error;
    if (steps.sync (descriptor) != 0)
        return errno;
    // What counts is what the file holds, asked of the file that was written, not of a name.
    struct stat info
    {};
    if (::fstat (descriptor, &info) != 0)
        return errno;
    return info.st_size == (off_t) size ? 0 : shortFile;
}

std::string folderOf (const std::string& path)
{
    const auto slash = path.rfind ('/');
    return slash == std::string::npos ? std::string (".") : path.substr (0, slash == 0 ? 1 : slash);
}

void syncFolderOf (const std::string& path)
{
    // The rename itself reaches the disk with the folder; a failure here loses no bytes of the file.
    const auto descriptor = ::open (folderOf (path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return;
    ::fsync (descriptor);
    ::close (descriptor);
}

// Whether temporaryNameFor gives `name` to a target ending in `extension`: "<stem><extension>" or,
// for a target name too long to take the suffix, nothing, then the suffix.
bool isTemporaryName (const std::string& name, const std::string& extension)
{
    if (name.size() < temporarySuffixSize)
        return false;
    const auto suffixAt = name.size() - temporarySuffixSize;
    if (name[suffixAt] != '.' || name.compare (name.size() - temporaryEndSize, temporaryEndSize, temporaryEnd) != 0)
        return false;
    for (size_t i = suffixAt + 1; i <= suffixAt + temporaryDigits; ++i)
        if (! ((name[i] >= '0' && name[i] <= '9') || (name[i] >= 'a' && name[i] <= 'f')))
            return false;
    const auto target = name.substr (0, suffixAt);
    return target.empty()
           || (target.size() > extension.size() && target.compare (target.size() - extension.size(), extension.size(), extension) == 0);
}

bool isFolder (const std::string& path, int& error)
{
    struct stat info
    {};
    if (::stat (path.c_str(), &info) != 0)
    {
        error = errno;
        return false;
    }
    error = S_ISDIR (info.st_mode) ? 0 : ENOTDIR;
    return error == 0;
}

// One replacement through one temporary: 0, or why it failed, with no temporary left behind.
int replaceThroughTemporary (const std::string& targetPath, const void* bytes, size_t size, const WriteSteps& steps)
{
    std::string temporaryPath;
    const auto descriptor = openTemporary (targetPath, temporaryPath);
    if (descriptor < 0)
        return errno;

    auto error = fillTemporary (descriptor, bytes, size, steps);
    // Some file systems report a lost write only when the file is closed.
    if (::close (descriptor) != 0 && error == 0 && errno != EINTR)
        error = errno;
    if (error == 0 && ::rename (temporaryPath.c_str(), targetPath.c_str()) != 0)
    {
        error = errno;
        // The temporary and the target share their folder: with the folder there, the one
        // missing is the temporary.
        int folderError = 0;
        if (error == ENOENT && isFolder (folderOf (targetPath), folderError))
            error = temporaryRemoved;
    }
    if (error != 0)
        ::unlink (temporaryPath.c_str());
    return error;
}
} // namespace

const WriteSteps systemWriteSteps { ::write, ::fsync };

juce::String errorWords (int error)
{
    switch (error)
    {
        case shortFile: return "the disk kept fewer bytes than were written";
        case temporaryRemoved: return "the new copy was removed from the folder before it could replace the old file";
        case ENOSPC: return "no space left on the disk";
        case EDQUOT: return "the disk quota is used up";
        case EFBIG: return "the file would be larger than allowed";
        case EROFS: return "the disk is read-only";
        case EACCES:
        case EPERM: return "permission denied";
        case ENOTDIR: return "part of the path is a file, not a folder";
        case EISDIR: return "a folder has that name";
        case ENOENT: return "the folder doesn't exist";
        case ENAMETOOLONG: return "the name is too long";
        case ELOOP: return "too many symbolic links in the path";
        case EIO: return "the disk reported an input/output error";
        case EMFILE:
        case ENFILE: return "too many files are open";
        case EBUSY:
        case ETXTBSY: return "the file is in use";
        case ENOMEM: return "not enough memory";
        default: break;
    }
    // The system's own words for the rest, started in lower case as they follow a colon.
    auto words = juce::String (std::error_code (error, std::generic_category()).message());
    return words.substring (0, 1).toLowerCase() + words.substring (1);
}

juce::Result replaceFileWith (const juce::File& target, const void* bytes, size_t size, const WriteSteps& steps)
{
    const auto targetPath = pathBytes (target);
    if (targetPath.empty())
        return failure (ENOENT);

    auto error = replaceThroughTemporary (targetPath, bytes, size, steps);
    // The bytes are still here and the target is as it was: written again once, through a new
    // temporary, which a sweep would have to take within the milliseconds of its write.
    if (error == temporaryRemoved)
        error = replaceThroughTemporary (targetPath, bytes, size, steps);
    if (error != 0)
        return failure (error);
    syncFolderOf (targetPath);
    return juce::Result::ok();
}

juce::Result makeFolder (const juce::File& folder)
{
    const auto path = pathBytes (folder);
    if (path.empty())
        return failure (ENOENT);

    // Each folder of the path from the top: an existing one is passed, a missing one made, and a
    // file in the way is named, as the system's "File exists" would hide it.
    for (auto end = path.find ('/', 1);; end = path.find ('/', end + 1))
    {
        const auto part = path.substr (0, end);
        if (! part.empty() && part.back() != '/')
        {
            int error = 0;
            if (! isFolder (part, error))
            {
                if (error == ENOENT && ::mkdir (part.c_str(), 0777) != 0 && errno != EEXIST)
                    return failure (errno);
                if (error == ENOTDIR || ! isFolder (part, error))
                    return juce::Result::fail (error == ENOTDIR ? juce::String::fromUTF8 (part.data(), (int) part.size()) + " is a file, not a folder" : errorWords (error));
            }
        }
        if (end == std::string::npos)
            return juce::Result::ok();
    }
}

void removeLeftoverTemporaries (const juce::File& folder, const std::string& extension)
{
    removeLeftoverTemporaries (folder, listFolder (pathBytes (folder)), extension);
}

void removeLeftoverTemporaries (const juce::File& folder, const std::vector<FolderChild>& children,
                                const std::string& extension)
{
    const auto folderPath = pathBytes (folder);
    const auto now = ::time (nullptr);
    for (const auto& child : children)
    {
        if (! child.isFile || ! isTemporaryName (child.name, extension))
            continue;
        // Only a regular file of ours, never what a link points at; one written later than now (a
        // clock set back, another machine's clock) is young.
        const auto path = folderPath + "/" + child.name;
        struct stat info
        {};
        if (::lstat (path.c_str(), &info) == 0 && S_ISREG (info.st_mode) && now - info.st_mtime > leftoverAgeSeconds)
            ::unlink (path.c_str());
    }
}

juce::Result removeFile (const juce::File& file)
{
    const auto path = pathBytes (file);
    if (path.empty())
        return failure (ENOENT);
    if (::unlink (path.c_str()) != 0 && errno != ENOENT)
        return failure (errno);
    return juce::Result::ok();
}
} // namespace tovra::platform
