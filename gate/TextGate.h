#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <optional>

namespace tovra::gate
{
// JUCE 7 takes the bytes a juce::String is made from for UTF-8 without looking: a lone lead byte,
// an overlong form or a sequence cut short at the end makes its readers (trim, length, the copies
// that size by decoded characters) step past the buffer. Bytes from outside become strings only here.

// Whether the bytes are UTF-8 in the strict sense: no overlong forms, no surrogates, nothing past
// U+10FFFF, no sequence cut short.
bool isUtf8 (const void* data, size_t size);

// The length of the UTF-8 sequence the `left` bytes at data start with, in the strict sense above,
// or 0 when none starts there.
size_t utf8SequenceLength (const void* data, size_t left);

// The bytes as a string, or nothing when they aren't UTF-8. A zero byte ends the text, as it ends
// every juce::String, and what follows it is neither looked at nor kept.
std::optional<juce::String> utf8String (const void* data, size_t size);

// A text file's bytes read as JUCE's File::loadFileAsString reads them (String::createStringFromData):
// a UTF-16 byte-order mark gives UTF-16, a UTF-8 one is skipped, UTF-8 is taken as it is, and
// anything else is read as Windows-1252. Unlike JUCE's, it never reads past the bytes (a file that
// is only the UTF-8 mark) and makes no string of broken UTF-8.
juce::String textFileString (const void* data, size_t size);

// Bytes shown to a person whatever they hold (a name in a folder): the UTF-8 as it stands, each byte
// that breaks it, a zero byte included, as U+FFFD.
juce::String readableText (const void* data, size_t size);
} // namespace tovra::gate
