#pragma once

#include <juce_core/juce_core.h>

#include <limits>

namespace jix
{
// Whether text may go to JUCE's JSON reader, which recurses once per nesting level and gathers a
// number's digits in a 64-bit integer without checking for overflow. True when the text's first
// value nests at most maxDepth deep and holds no run of more than maxDigitRun digits. Strings are
// followed as the reader follows them (double or single quotes, backslash escapes) and their
// contents don't count; the scan ends where the first value closes.
bool jsonWithinLimits (const juce::String& text, int maxDepth, int maxDigitRun = std::numeric_limits<int>::max());
} // namespace jix
