#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace jix
{
// JUCE's parseXML for text from outside (files, host state). Text JUCE 7's reader must not see is
// refused up front: document type declarations (its entity expansion is unbounded), entity
// references other than the predefined and numeric ones, processing instructions other than a
// leading XML declaration (its reader can loop on them for ever), and elements nested more than 64
// deep (it recurses once per level). Everything JUCE's writer produces is accepted.
std::unique_ptr<juce::XmlElement> parseGuardedXml (const juce::String& text);
} // namespace jix
