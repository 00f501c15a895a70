#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <optional>

namespace gate
{
// JUCE 7's String sizes its copy of UTF-8 by the characters it decodes and then copies the bytes, so
// an overlong form (C0 80), a surrogate or a lead byte cut short writes or reads past its buffer.
// Bytes from outside (names in a folder, file contents, addresses) become a String only through here.

// Strict UTF-8: shortest forms only, no surrogates (U+D800 to U+DFFF), nothing above U+10FFFF.
bool isValidUtf8 (const char* data, size_t size) noexcept;

// The bytes as a String when they are valid UTF-8, else nothing. A zero byte counts as valid
// UTF-8, but JUCE's String ends there, so bytes holding one are refused too.
std::optional<juce::String> stringFromUtf8 (const char* data, size_t size);

// The text of a file's bytes as JUCE's String::createStringFromData reads it (a UTF-16 byte-order
// mark, a UTF-8 one skipped, Windows-1252 for what isn't UTF-8, the text ending at a zero byte),
// except that bytes JUCE would take for UTF-8 without their being so (overlong forms, surrogates)
// give an empty text rather than a String that overflows.
juce::String textFromFile (const void* data, size_t size);

// Bytes shown to a person whatever they hold: the valid UTF-8 as it stands, each byte that breaks it
// as U+FFFD.
juce::String readableText (const char* data, size_t size);
} // namespace gate
