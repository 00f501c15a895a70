/*
 * Builds the plugin's forty parameters and the value mappings behind them. Each float parameter
 * gets a NormalisableRange whose three lambdas call from0To1, to0To1 and snapToLegalValue, so
 * skew, clamping and rounding come from the free functions here. Skewed ranges put normalised 0.5
 * on a chosen centre through skewForCentre, and their values round to five significant digits.
 * Linear ranges snap to a grid five decades below their span. The two patch parameters take their
 * display and parsing text from the PatchText functions handed to createLayout, and the host sees
 * the parameters in the order createLayout adds them.
 */
#include "engine/Parameters.h"

#include <cmath>
#include <cstdlib>

namespace params
{
// Must list the same IDs, in the same order, as the layout.add calls in createLayout.
// numParameters fixes the count.
const char* const hostOrder[numParameters] = {
    "patch_a", "patch_b", "balance", "b_pitch", "start_a", "start_b", "loop_start_a", "loop_end_a",
    "xfade_a", "loop_start_b", "loop_end_b", "xfade_b", "output", "cutoff", "resonance", "slope",
    "drive", "keytrack", "filter_env", "filter_attack", "filter_decay", "lfo_rate", "lfo_sync",
    "lfo_div", "lfo_depth", "lfo_shape", "attack", "release", "delay_time", "delay_div",
    "delay_sync", "delay_feedback", "delay_tone", "delay_mix", "rev_size", "rev_decay",
    "rev_damping", "rev_predelay", "rev_lowcut", "rev_mix"
};

const juce::StringArray slopeChoices { "2-pole", "4-pole" };
const juce::StringArray delayDivisionChoices { "1/32", "1/16T", "1/16", "1/16D", "1/8T", "1/8", "1/8D",
                                               "1/4T", "1/4", "1/4D", "1/2T", "1/2", "1/2D", "1/1" };
const juce::StringArray lfoDivisionChoices { "1/16", "1/8T", "1/8", "1/8D", "1/4T", "1/4", "1/4D",
                                             "1/2T", "1/2", "1/2D", "1/1", "2/1", "4/1", "8/1" };
const juce::StringArray lfoShapeChoices { "sine", "triangle" };

// Rounds first, then clamps to [min, max]. A positive interval gives the nearest multiple of it,
// so 0.0012345 with interval 0.001 becomes 0.001. Without an interval, only finite non-zero values
// are rounded, because log10 of zero is not finite.
float snapToLegalValue (double value, double min, double max, double interval)
{
    auto v = value;
    if (interval > 0.0)
    {
        v = std::round (v / interval) * interval;
    }
    else if (std::isfinite (v) && v != 0.0)
    {
        // five significant digits
        const auto e = std::pow (10.0, 4.0 - std::floor (std::log10 (std::abs (v))));
        // Example: for 1234.5678, floor (log10) is 3 and e is 10, so 12345.678 rounds to 12346,
        // giving 1234.6. For 0.012345678, floor is -2 and e is 10^6, giving 0.012346.
        v = std::round (v * e) / e;
    }
    if (v < min)
        v = min;
    if (v > max)
        v = max;
    // rounding a tiny negative value gives -0, which would show as "-0.0"
    return (float) (v + 0.0);
}

// Turns a normalised value into a parameter value: clamps the input to [0, 1], bends it by the
// inverse skew, maps it onto [min, max] and snaps it. Worked for cutoff (250 to 22000 Hz, skew
// about 0.296): 0.5 becomes 0.5^(1/0.296), about 0.0963, and 250 + 21750 x 0.0963 is about 2345
// Hz, its centre.
float from0To1 (double min, double max, double skew, double interval, float normalised)
{
    double b = juce::jlimit (0.0, 1.0, (double) normalised);
    if (skew != 1.0)
        b = std::pow (b, 1.0 / skew);
    return snapToLegalValue (min + (max - min) * b, min, max, interval);
}

// The inverse of from0To1, without snapping. It finds the value's position in [min, max], clamps
// it to [0, 1] and raises it to skew. Values outside the range map to 0 or 1.
float to0To1 (double min, double max, double skew, float value)
{
    const auto b = juce::jlimit (0.0, 1.0, ((double) value - min) / (max - min));
    if (skew == 1.0)
        return (float) b;
    return (float) std::pow (b, skew);
}

// Solves proportion^(1/skew) = 0.5 for skew. For cutoff the proportion is (2345 - 250) / 21750,
// about 0.0963, and ln 0.5 / ln 0.0963 is about 0.296. A centre below the midpoint gives a skew
// below 1.
float skewForCentre (float min, float max, float centre)
{
    const float proportion = (centre - min) / (max - min);
    return std::log (0.5f) / std::log (proportion);
}

// All conversion and snapping goes through the three lambdas, which get the range's start and end
// from the range. skew and interval are captured by value.
juce::NormalisableRange<float> makeRange (float min, float max, float skew, double interval)
{
    const double skewD = skew;
    juce::NormalisableRange<float> range (
        min,
        max,
        [skewD, interval] (float start, float end, float n) { return from0To1 (start, end, skewD, interval, n); },
        [skewD] (float start, float end, float v) { return to0To1 (start, end, skewD, v); },
        [interval] (float start, float end, float v) { return snapToLegalValue (v, start, end, interval); });
    // The range's own step stays 0, so the range reports no step and gridding happens only in the
    // snap lambda. The skew is recorded on the range, one-sided.
    range.interval = 0.0f;
    range.skew = skew;
    range.symmetricSkew = false;
    return range;
}

// The interval is ten to the power of floor (log10 span) minus 5. Balance (span 200) gives 0.001,
// output (span 36) gives 0.0001 and resonance (span 0.75) gives 0.000001.
juce::NormalisableRange<float> linearRange (float min, float max)
{
    const double span = (double) max - (double) min;
    return makeRange (min, max, 1.0f, std::pow (10.0, std::floor (std::log10 (span)) - 5.0));
}

juce::String valueText (float value, int decimals)
{
    return juce::String (value, decimals);
}

// One decimal place. This is the text of the parameters built by makePercentParameter.
juce::String percentText (float value)
{
    return valueText (value, 1);
}

namespace
{
using Layout = juce::AudioProcessorValueTreeState::ParameterLayout;

// Every parameter carries version hint 1.
juce::ParameterID idOf (const char* id)
{
    return { id, 1 };
}

// The display text comes from valueText with the given decimals. The host's maximum-length
// argument is ignored.
std::unique_ptr<juce::AudioParameterFloat> makeFloatParameter (const char* id,
                                                               const char* name,
                                                               juce::NormalisableRange<float> range,
                                                               float defaultValue,
                                                               const char* label,
                                                               int decimals)
{
    auto attributes = juce::AudioParameterFloatAttributes()
                          .withLabel (label)
                          .withStringFromValueFunction ([decimals] (float v, int) { return valueText (v, decimals); });
    return std::make_unique<juce::AudioParameterFloat> (idOf (id), name, range, defaultValue, attributes);
}

// Interval 0, so snapToLegalValue rounds values to five significant digits rather than to a grid.
std::unique_ptr<juce::AudioParameterFloat> makeSkewed (const char* id,
                                                       const char* name,
                                                       float min,
                                                       float max,
                                                       float centre,
                                                       float defaultValue,
                                                       const char* label,
                                                       int decimals)
{
    return makeFloatParameter (id, name, makeRange (min, max, skewForCentre (min, max, centre), 0.0), defaultValue, label, decimals);
}

std::unique_ptr<juce::AudioParameterFloat> makeLinear (const char* id,
                                                       const char* name,
                                                       float min,
                                                       float max,
                                                       float defaultValue,
                                                       const char* label,
                                                       int decimals)
{
    return makeFloatParameter (id, name, linearRange (min, max), defaultValue, label, decimals);
}

// Used for the loop points and crossfades: 0 to 100 % on the linear 0.001 grid, shown with one
// decimal, and not automatable.
std::unique_ptr<juce::AudioParameterFloat> makePercentParameter (const char* id, const char* name, float defaultValue)
{
    auto attributes = juce::AudioParameterFloatAttributes()
                          .withLabel ("%")
                          .withAutomatable (false)
                          .withStringFromValueFunction ([] (float v, int) { return percentText (v); });
    return std::make_unique<juce::AudioParameterFloat> (idOf (id), name, linearRange (0.0f, 100.0f), defaultValue, attributes);
}

// name and index are copied out of text, so the lambdas hold their own copies of the functions.
// The display shows the name function's text for this layer and slot, or the bare slot number when
// no name function was given. When parsing, a slot found by index wins. Otherwise the text is read
// with atoi, which gives 0 for text that does not start with a number.
juce::AudioParameterIntAttributes makePatchAttributes (int layer, const PatchText& text)
{
    auto name = text.name;
    auto index = text.index;
    return juce::AudioParameterIntAttributes()
        .withAutomatable (false)
        .withStringFromValueFunction ([layer, name] (int slot, int) {
            return name ? name (layer, slot) : juce::String (slot);
        })
        .withValueFromStringFunction ([index] (const juce::String& t) {
            if (index)
                if (const auto slot = index (t); slot >= 0)
                    return slot;
            return std::atoi (t.toRawUTF8());
        });
}

std::unique_ptr<juce::AudioParameterChoice> makeChoice (const char* id, const char* name, const juce::StringArray& choices, int defaultIndex)
{
    return std::make_unique<juce::AudioParameterChoice> (idOf (id), name, choices, defaultIndex);
}

std::unique_ptr<juce::AudioParameterBool> makeBool (const char* id, const char* name, bool defaultValue)
{
    return std::make_unique<juce::AudioParameterBool> (idOf (id), name, defaultValue);
}
} // namespace

// Adds the parameters in exactly the order of hostOrder, forty in all. Patch A starts on slot 0
// and patch B on slot 1; both span 0 to 255 and are not automatable.
juce::AudioProcessorValueTreeState::ParameterLayout createLayout (PatchText text)
{
    Layout layout;
    layout.add (std::make_unique<juce::AudioParameterInt> (idOf ("patch_a"), "Patch A", 0, 255, 0, makePatchAttributes (0, text)));
    layout.add (std::make_unique<juce::AudioParameterInt> (idOf ("patch_b"), "Patch B", 0, 255, 1, makePatchAttributes (1, text)));
    layout.add (makeLinear ("balance", "Layer Balance", -100.0f, 100.0f, 0.0f, "%", 0));
    layout.add (std::make_unique<juce::AudioParameterInt> (idOf ("b_pitch"), "Layer B Pitch", -24, 24, 0,
                                                           juce::AudioParameterIntAttributes().withLabel ("st")));
    layout.add (makeLinear ("start_a", "Start Offset A", 0.0f, 100.0f, 0.0f, "%", 0));
    layout.add (makeLinear ("start_b", "Start Offset B", 0.0f, 100.0f, 0.0f, "%", 0));
    layout.add (makePercentParameter ("loop_start_a", "Loop Start A", 20.0f));
    layout.add (makePercentParameter ("loop_end_a", "Loop End A", 95.0f));
    layout.add (makePercentParameter ("xfade_a", "Crossfade A", 10.0f));
    layout.add (makePercentParameter ("loop_start_b", "Loop Start B", 20.0f));
    layout.add (makePercentParameter ("loop_end_b", "Loop End B", 95.0f));
    layout.add (makePercentParameter ("xfade_b", "Crossfade B", 10.0f));
    layout.add (makeLinear ("output", "Output Level", -30.0f, 6.0f, 0.0f, "dB", 1));
    // For the skewed parameters, centre is the value at normalised 0.5. Cutoff defaults to its
    // maximum, 22000 Hz.
    layout.add (makeSkewed ("cutoff", "Cutoff", 250.0f, 22000.0f, 2345.0f, 22000.0f, "Hz", 0));
    layout.add (makeLinear ("resonance", "Resonance", 0.0f, 0.75f, 0.0f, "", 3));
    // Choice defaults are indices into the choice lists: slope 1 is "4-pole", lfo_div 10 is "1/1"
    // and delay_div 6 is "1/8D".
    layout.add (makeChoice ("slope", "Slope", slopeChoices, 1));
    layout.add (makeLinear ("drive", "Drive", 0.0f, 24.0f, 0.0f, "dB", 1));
    layout.add (makeLinear ("keytrack", "Key Tracking", 0.0f, 100.0f, 100.0f, "%", 0));
    layout.add (makeLinear ("filter_env", "Filter Env", -8.0f, 8.0f, 0.0f, "oct", 2));
    // A minimum of 0 with centre 1000 gives a proportion of 0.1 and a skew of about 0.301.
    layout.add (makeSkewed ("filter_attack", "Filter Attack", 0.0f, 10000.0f, 1000.0f, 0.0f, "ms", 0));
    layout.add (makeSkewed ("filter_decay", "Filter Decay", 10.0f, 20000.0f, 2000.0f, 2000.0f, "ms", 0));
    layout.add (makeSkewed ("lfo_rate", "LFO Rate", 0.02f, 10.0f, 0.447f, 0.25f, "Hz", 3));
    layout.add (makeBool ("lfo_sync", "LFO Sync", false));
    layout.add (makeChoice ("lfo_div", "LFO Division", lfoDivisionChoices, 10));
    layout.add (makeLinear ("lfo_depth", "LFO Depth", 0.0f, 4.0f, 0.0f, "oct", 2));
    layout.add (makeChoice ("lfo_shape", "LFO Shape", lfoShapeChoices, 0));
    layout.add (makeSkewed ("attack", "Attack", 1.0f, 5000.0f, 250.0f, 1000.0f, "ms", 0));
    layout.add (makeSkewed ("release", "Release", 10.0f, 20000.0f, 2000.0f, 5000.0f, "ms", 0));
    layout.add (makeSkewed ("delay_time", "Delay Time", 10.0f, 2000.0f, 300.0f, 375.0f, "ms", 0));
    layout.add (makeChoice ("delay_div", "Division", delayDivisionChoices, 6));
    layout.add (makeBool ("delay_sync", "Sync", false));
    layout.add (makeLinear ("delay_feedback", "Feedback", 0.0f, 85.0f, 35.0f, "%", 1));
    layout.add (makeSkewed ("delay_tone", "Tone", 500.0f, 20000.0f, 3162.0f, 6000.0f, "Hz", 0));
    layout.add (makeLinear ("delay_mix", "Delay Mix", 0.0f, 100.0f, 30.0f, "%", 0));
    layout.add (makeSkewed ("rev_size", "Size", 25.0f, 500.0f, 81.3f, 81.3f, "", 1));
    layout.add (makeSkewed ("rev_decay", "Reverb Decay", 1.0f, 15.0f, 4.0f, 8.6f, "s", 1));
    layout.add (makeLinear ("rev_damping", "Damping", 0.1f, 1.0f, 0.7f, "", 2));
    layout.add (makeSkewed ("rev_predelay", "Pre-delay", 0.0f, 250.0f, 50.0f, 10.0f, "ms", 0));
    layout.add (makeSkewed ("rev_lowcut", "Low Cut", 20.0f, 1000.0f, 141.0f, 100.0f, "Hz", 0));
    layout.add (makeLinear ("rev_mix", "Reverb Mix", 0.0f, 100.0f, 50.0f, "%", 0));
    return layout;
}
} // namespace params
