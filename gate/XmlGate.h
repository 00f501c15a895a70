#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace tovra::gate
{
// JUCE 7's XML reader recurses once per nested element, loops for ever on some processing
// instructions, expands entities of a document type declaration without bound and mis-sizes its
// copies of broken UTF-8. Text from outside reaches it only after expat has read it as well-formed
// XML in valid UTF-8, nested at most this deep, without a document type declaration and without
// processing instructions other than the leading XML declaration.
inline constexpr int maxXmlDepth = 64;

// JUCE's parseXML of text from outside; null when the gate or JUCE refuses it. An attribute that
// appears twice in one tag keeps its first value (expat would refuse the document, JUCE keeps both
// and its readers disagree about which counts): the later copies are blanked before JUCE reads it.
std::unique_ptr<juce::XmlElement> parseXml (const juce::String& text);

// A number from an attribute: JUCE's reading of its text (String::getDoubleValue; text that is no
// number reads as 0), except that an exponent too long for the int JUCE gathers it in reads as one
// of 999 digits' worth: infinity or zero, what JUCE gives for any exponent past a double's. Other
// values convert as JUCE converts them.
double numberOf (const juce::var& value);

// A plain parameter value from outside: numberOf as a float. A value that gives no finite float
// (not a number, an infinity, or past a float's range) is unreadable and reads as 0, as text that is
// no number does, so neither a parameter nor a value saved again ever holds it.
float finiteFloatOf (const juce::var& value);
} // namespace tovra::gate
