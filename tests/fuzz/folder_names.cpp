// Names in the patch folder as bytes: a patch folder named with whatever bytes the input holds (and
// a sample named with the same bytes) must be scanned without harm, under its name when that is
// UTF-8 and as a failed patch with a readable form of it otherwise. The UTF-8 gate is checked on the
// same bytes against a plain decoder.
#include "engine/patches/PatchFolder.h"
#include "gate/TextGate.h"

#include <cstdint>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tovra;

namespace
{
// Whether the bytes are UTF-8, by a decoder written the long way round.
bool referenceValid (const std::string& s)
{
    for (size_t i = 0; i < s.size();)
    {
        const auto lead = (unsigned char) s[i];
        int extra = lead < 0x80 ? 0 : lead >= 0xc0 && lead < 0xe0 ? 1
                                  : lead >= 0xe0 && lead < 0xf0   ? 2
                                  : lead >= 0xf0 && lead < 0xf8   ? 3
                                                                  : -1;
        if (extra < 0 || i + (size_t) extra >= s.size())
            return false;
        juce::uint32 value = extra == 0 ? lead : lead & (0x3fu >> extra);
        for (int k = 1; k <= extra; ++k)
        {
            const auto c = (unsigned char) s[i + (size_t) k];
            if ((c & 0xc0) != 0x80)
                return false;
            value = (value << 6) | (c & 0x3fu);
        }
        const juce::uint32 smallest[] = { 0, 0x80, 0x800, 0x10000 };
        if (value < smallest[extra] || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff))
            return false;
        i += (size_t) extra + 1;
    }
    return true;
}

bool write (const std::string& path, const char* text)
{
    const int fd = ::open (path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    const auto length = std::strlen (text);
    const bool ok = ::write (fd, text, length) == (ssize_t) length;
    ::close (fd);
    return ok;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const std::string bytes (reinterpret_cast<const char*> (data), size);

    if (gate::isUtf8 (bytes.data(), bytes.size()) != referenceValid (bytes))
        __builtin_trap();
    // A zero byte ends the text.
    if (const auto text = gate::utf8String (bytes.data(), bytes.size());
        text && text->toStdString() != bytes.substr (0, bytes.find ('\0')))
        __builtin_trap();
    const auto readable = gate::readableText (bytes.data(), bytes.size()).toStdString();
    if (! referenceValid (readable))
        __builtin_trap();
    gate::textFileString (bytes.data(), bytes.size());

    // A folder name: no slash, no zero byte, not hidden, at most 200 bytes.
    if (size == 0 || size > 200 || bytes.find ('/') != std::string::npos || bytes.find ('\0') != std::string::npos
        || bytes[0] == '.')
        return 0;

    static const std::string root = [] {
        auto dir = juce::File::getSpecialLocation (juce::File::tempDirectory)
                       .getChildFile ("tovra42-fuzz-names-" + juce::String (getpid()));
        dir.createDirectory();
        return std::string (dir.getFullPathName().toRawUTF8());
    }();

    const auto folder = root + "/" + bytes;
    const auto sample = folder + "/" + bytes + ".wav";
    if (::mkdir (folder.c_str(), 0755) != 0)
        return 0;
    const bool made = write (folder + "/patch.json", "{}") && write (sample, "x");

    if (made)
    {
        std::vector<tovra::PatchEntry> entries;
        tovra::scanPatchFolders (entries, { juce::File (juce::String::fromUTF8 (root.c_str())) });
        const bool valid = referenceValid (bytes);
        if (entries.size() != 1 || entries[0].failed == valid || entries[0].name.toStdString() != readable)
            __builtin_trap();
        if (valid && entries[0].audioFile.getFullPathName().toStdString() != sample)
            __builtin_trap();
    }

    ::unlink (sample.c_str());
    ::unlink ((folder + "/patch.json").c_str());
    ::rmdir (folder.c_str());
    return 0;
}
