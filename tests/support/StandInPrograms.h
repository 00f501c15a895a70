#pragma once

#include <juce_core/juce_core.h>

namespace tovra::testsupport
{
// A temporary folder for stand-in programs (shell scripts), put alone on PATH by the tests.
struct BinFolder
{
    BinFolder() { folder.createDirectory(); }
    ~BinFolder() { folder.deleteRecursively(); }

    // An executable `name` in the folder running `script` with /bin/sh; an invalid File on failure.
    juce::File program (const juce::String& name, const juce::String& script) const
    {
        const auto file = folder.getChildFile (name);
        if (! file.replaceWithText ("#!/bin/sh\n" + script + "\n", false, false, "\n") || ! file.setExecutePermission (true))
            return {};
        return file;
    }

    juce::File folder = juce::File::createTempFile ("bin");
};
} // namespace tovra::testsupport
