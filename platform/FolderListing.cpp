/*
 * Lists a folder's direct children with names kept as raw bytes: the File overload hands its full
 * path to the string one, which opens the folder once and both reads and stats each entry through
 * that one descriptor. existsAsFile answers the same file-or-not question for a single path.
 */
#include "platform/FolderListing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tovra::platform
{
std::vector<FolderChild> listFolder (const juce::File& folder)
{
    const auto path = folder.getFullPathName();
    if (path.isEmpty())
        return {};
    return listFolder (std::string (path.toRawUTF8()));
}

std::vector<FolderChild> listFolder (const std::string& path)
{
    std::vector<FolderChild> children;
    if (path.empty())
        return children;

    // O_NONBLOCK: should the path be a pipe after all, opening it doesn't wait for a writer.
    const int descriptor = ::open (path.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        return children;

    // Once fdopendir succeeds the DIR owns the descriptor, so only this failure path closes it by
    // hand.
    DIR* dir = ::fdopendir (descriptor);
    if (dir == nullptr)
    {
        ::close (descriptor);
        return children;
    }

    while (const auto* entry = ::readdir (dir))
    {
        const std::string name (entry->d_name);
        if (name == "." || name == "..")
            continue;

        FolderChild child;
        child.name = name;
        child.isHidden = name.front() == '.';

        struct stat info
        {};
        // Flags 0 follows links; an entry whose stat fails (a dangling link, one removed since
        // readdir) stays listed with both flags false.
        if (::fstatat (descriptor, entry->d_name, &info, 0) == 0)
        {
            child.isFolder = S_ISDIR (info.st_mode);
            child.isFile = ! child.isFolder;
        }
        children.push_back (std::move (child));
    }

    ::closedir (dir); // closes the descriptor too
    return children;
}

bool existsAsFile (const std::string& path)
{
    struct stat info
    {};
    return ! path.empty() && ::stat (path.c_str(), &info) == 0 && ! S_ISDIR (info.st_mode);
}
} // namespace tovra::platform
