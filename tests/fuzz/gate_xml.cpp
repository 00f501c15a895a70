// The XML gate against what it guards: whatever JUCE reads from text the gate passed must nest no
// deeper than the gate allows, hold each attribute once per element, and, written again by JUCE,
// pass the gate and read back the same.
#include "gate/TextGate.h"
#include "gate/XmlGate.h"

#include <cstddef>
#include <cstdint>

using namespace tovra;

namespace
{
int depthOf (const juce::XmlElement& element)
{
    int deepest = 0;
    for (auto* child : element.getChildIterator())
        if (! child->isTextElement())
            deepest = juce::jmax (deepest, depthOf (*child));
    return deepest + 1;
}

bool attributesOnce (const juce::XmlElement& element)
{
    juce::StringArray names;
    for (int i = 0; i < element.getNumAttributes(); ++i)
        names.add (element.getAttributeName (i));
    auto once = names;
    once.removeDuplicates (false);
    if (once.size() != names.size())
        return false;
    for (auto* child : element.getChildIterator())
        if (! attributesOnce (*child))
            return false;
    return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto text = gate::textFileString (data, size);
    const auto xml = gate::parseXml (text);
    if (xml == nullptr)
        return 0;

    if (depthOf (*xml) > gate::maxXmlDepth || ! attributesOnce (*xml))
        __builtin_trap();

    // As presets are written. (JUCE's one-line format, which states use, passes a null pointer for
    // an element that follows text, which no state of ours holds.)
    const auto written = xml->toString();
    const auto back = gate::parseXml (written);
    if (back == nullptr || ! back->isEquivalentTo (juce::parseXML (written).get(), false))
        __builtin_trap();
    return 0;
}
