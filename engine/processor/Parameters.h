#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <functional>

namespace tovra::params
{
// How the two patch parameters show their values: as patch names, through the patch loader.
struct PatchText
{
    std::function<juce::String (int layer, int slot)> name;
    std::function<int (const juce::String& text)> index; // -1 when the text names no patch
};

// The parameters, in the order the host lists them. Hosts, presets and saved states know each by its
// id (JUCE's VST3 wrapper hands hosts a hash of it), so an id never changes; a new one goes at the end
// to keep the order hosts have always shown.
// clang-format off
enum Id : int
{
    patchA, patchB, balance, bPitch, startA, startB, loopStartA, loopEndA, xfadeA, loopStartB, loopEndB,
    xfadeB, output, cutoff, resonance, slope, drive, keytrack, filterEnv, filterAttack, filterDecay, lfoRate,
    lfoSync, lfoDiv, lfoDepth, lfoShape, attack, release, delayTime, delayDiv, delaySync, delayFeedback,
    delayTone, delayMix, revSize, revDecay, revDamping, revPredelay, revLowcut, revMix,
    idCount // not a parameter: how many there are
};
// clang-format on
inline constexpr int numParameters = idCount;

enum class Kind
{
    patch,   // int 0..255 whose texts are patch names
    integer, // int with JUCE's texts
    linear,  // float on linearRange
    skewed,  // float whose normalised 0.5 lands on `centre`
    percent, // float 0..100, not automatable, one decimal
    toggle,  // bool
    choice   // index into `choices`
};

// One row of the parameter table. Bounds, centres and defaults are single-precision values; a
// choice's bounds are its first and last index, a toggle's 0 and 1.
struct Spec
{
    Id which; // the row's own Id: the build checks each row sits at its Id's place
    const char* id;
    const char* name;
    Kind kind;
    float min, max;
    float centre;       // skewed only
    float defaultValue; // a choice's index, a toggle's 0 or 1
    const char* label;
    int decimals; // of float value texts; -1 where JUCE's own texts are used
    const juce::StringArray* choices;

    float clamp (float v) const noexcept { return v < min ? min : (v > max ? max : v); }
    // What the audio path plays for a value: inside the range, and the default for one that is not
    // finite, so that no value can reach past a buffer or stop the sound.
    float playable (float v) const noexcept { return std::isfinite (v) ? clamp (v) : defaultValue; }
};

extern const juce::StringArray slopeChoices;
extern const juce::StringArray delayDivisionChoices;
extern const juce::StringArray lfoDivisionChoices;
extern const juce::StringArray lfoShapeChoices;

// Everything the layout, the raw-value lookup, the state and the randomiser read about a parameter.
// Each row is checked against its Id where it is defined.
extern const Spec table[];

// Every row in host order, for a range-for.
struct Rows
{
    const Spec* begin() const noexcept { return table; }
    const Spec* end() const noexcept { return table + numParameters; }
};
inline constexpr Rows rows {};

inline const Spec& spec (Id which) noexcept { return table[which]; }
inline const char* idOf (Id which) noexcept { return table[which].id; }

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
} // namespace tovra::params
