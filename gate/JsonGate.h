#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <limits>

namespace tovra::gate
{
// JUCE 7's JSON reader recurses once per nesting level and gathers a number's whole-number digits
// in a 64-bit integer and its exponent in an int, none of it checked. Text from outside reaches it
// only after a parser that does neither (nlohmann/json, driven event by event) has read it as
// JSON, nested at most maxDepth deep, with no number it can't hold:
inline constexpr int maxWholeDigits = 18;   // any 18 digits fit 64 bits
inline constexpr int maxExponentDigits = 3; // leading zeros not counted; a double ends at e308

// How much a text may hold before JUCE's reader sees it. JUCE's reader looks an object's members up
// one by one as it adds each (and pools every key), so an object's cost grows with the square of its
// members: text that is not ours to bound (a page's messages) comes with a budget of them.
struct JsonBudget
{
    int maxDepth = 32;
    size_t maxMembersPerObject = std::numeric_limits<size_t>::max();
    size_t maxValues = std::numeric_limits<size_t>::max(); // every value in the text, at any depth
};

// JUCE's JSON::parse of text from outside. Empty or blank text reads as JUCE reads it (nothing, no
// failure). Text the gate refuses fails in the form of JUCE's own messages: "line:column: error: ...".
// Stricter than JUCE: what isn't JSON (apostrophe strings, trailing commas, leading zeros, escapes
// JSON doesn't have) is refused, and reading stops after the first value, as JUCE's does.
juce::Result parseJson (const juce::String& text, int maxDepth, juce::var& result);
// The same within a budget of members and values; a text past it fails with its reason.
juce::Result parseJson (const juce::String& text, const JsonBudget& budget, juce::var& result);

// A string of outside JSON that held what isn't text: the escape of a lone UTF-16 surrogate ("\ud800",
// which JUCE's reader would write into a string as bytes that aren't UTF-8), or bytes that aren't UTF-8
// (jsonText). parseJsonKeepingUnreadable reads each such string as this value, which no JSON reads as,
// so a reader can refuse it in its own words while the rest of the text (which call, which answer) reads.
juce::var unreadableText();
bool isUnreadableText (const juce::var& value);

// parseJson within a budget, except that a lone surrogate's escape in a string makes that string
// unreadableText() instead of failing the whole text. In a text holding one, every string holding
// U+FFFD reads as unreadable too: the surrogate is read as one. A text parseJson passes reads as there.
juce::Result parseJsonKeepingUnreadable (const juce::String& text, const JsonBudget& budget, juce::var& result);

// Bytes from outside as JSON text, whatever they hold: the UTF-8 as it stands, each byte that breaks it
// (a zero byte too) inside a string as the escape of a lone surrogate, \udcXX, so that string reads as
// unreadable and not the whole text; outside a string, where no such byte is JSON, as U+FFFD.
juce::String jsonText (const void* data, size_t size);

// The gate alone: whether parseJson would hand the text to JUCE's reader.
juce::Result checkJson (const juce::String& text, int maxDepth);
juce::Result checkJson (const juce::String& text, const JsonBudget& budget);
} // namespace tovra::gate
