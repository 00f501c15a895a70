#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

namespace tovra::platform
{
// One child of a folder as the system names it: the raw bytes of its name, which need not be UTF-8.
struct FolderChild
{
    std::string name;
    bool isFolder = false; // links followed
    bool isFile = false;   // anything else that exists, as JUCE counts files; links followed
    bool isHidden = false; // the name starts with a dot, as JUCE hides files on Linux
};

// The direct children of a folder, in no particular order ("." and ".." left out); empty when the
// folder can't be read. JUCE's directory iterator turns each name into a String whatever its bytes,
// and a name that is not valid UTF-8 then overflows that String's buffer; this one leaves names as
// bytes, for the gate to judge.
std::vector<FolderChild> listFolder (const juce::File& folder);
std::vector<FolderChild> listFolder (const std::string& path);

// Whether something that is not a folder exists at the path (raw bytes, links followed), as JUCE's
// File::existsAsFile has it.
bool existsAsFile (const std::string& path);
} // namespace tovra::platform
