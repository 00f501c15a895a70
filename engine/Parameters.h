#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

namespace params
{
// How the two patch parameters show their values: as patch names, through the patch loader.
struct PatchText
{
    std::function<juce::String (int layer, int slot)> name;
    std::function<int (const juce::String& text)> index; // -1 when the text names no patch
};

inline constexpr int numParameters = 40;

// The parameter IDs in the order the host sees them.
extern const char* const hostOrder[numParameters];

extern const juce::StringArray slopeChoices;
extern const juce::StringArray delayDivisionChoices;
extern const juce::StringArray lfoDivisionChoices;
extern const juce::StringArray lfoShapeChoices;

juce::AudioProcessorValueTreeState::ParameterLayout createLayout (PatchText text);

juce::NormalisableRange<float> makeRange (float min, float max, float skew, double interval);
juce::NormalisableRange<float> linearRange (float min, float max);

// The skew factor that puts normalised 0.5 on `centre`, computed in single precision.
float skewForCentre (float min, float max, float centre);

float snapToLegalValue (double value, double min, double max, double interval);
float from0To1 (double min, double max, double skew, double interval, float normalised);
float to0To1 (double min, double max, double skew, float value);

juce::String valueText (float value, int decimals);
juce::String percentText (float value);
} // namespace params
