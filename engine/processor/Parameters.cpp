/*
 * Turns one table of parameter rows into the host's parameter layout, and supplies the range
 * mapping that the float parameters use. The table is checked at compile time for one row per Id
 * in Id order; createLayout walks the Ids in order and makeParameter builds the JUCE parameter
 * class that each row's kind calls for. Float ranges map normalised 0..1 to values through
 * from0To1 and back through to0To1 with an optional skew, and snapToLegalValue rounds and clamps
 * what they produce. The two patch parameters get their texts from the PatchText callbacks the
 * caller passes in.
 */
#include "engine/processor/Parameters.h"

#include "engine/patches/PatchLoader.h"

#include <cmath>
#include <cstdlib>
#include <iterator>

namespace tovra::params
{
const juce::StringArray slopeChoices { "2-pole", "4-pole" };
// Fourteen entries each, matching the 0..13 bounds of the delay_div and lfo_div rows; their
// defaults 6 and 10 select 1/8D and 1/1.
const juce::StringArray delayDivisionChoices { "1/32", "1/16T", "1/16", "1/16D", "1/8T", "1/8", "1/8D",
                                               "1/4T", "1/4", "1/4D", "1/2T", "1/2", "1/2D", "1/1" };
const juce::StringArray lfoDivisionChoices { "1/16", "1/8T", "1/8", "1/8D", "1/4T", "1/4", "1/4D",
                                             "1/2T", "1/2", "1/2D", "1/1", "2/1", "4/1", "8/1" };
const juce::StringArray lfoShapeChoices { "sine", "triangle" };

namespace
{
// Short names so that each row of the table fits on one line.
constexpr auto patch = Kind::patch, integer = Kind::integer, linear = Kind::linear, skewed = Kind::skewed,
               percent = Kind::percent, toggle = Kind::toggle, choice = Kind::choice;
} // namespace

// The loop parameters start where a patch's loop starts when nothing says otherwise.
// The host's texts come from label and decimals here; the page's text of each knob stands beside
// the name of this text in ui/page/knobs.js.
// clang-format off
constexpr Spec table[] = {
    // Id            id                name               kind     min      max        centre   default  label  decimals choices
    { patchA,        "patch_a",        "Patch A",         patch,   0.0f,    255.0f,    0.0f,    0.0f,    "",    -1, nullptr },
    { patchB,        "patch_b",        "Patch B",         patch,   0.0f,    255.0f,    0.0f,    1.0f,    "",    -1, nullptr },
    { balance,       "balance",        "Layer Balance",   linear,  -100.0f, 100.0f,    0.0f,    0.0f,    "%",   0,  nullptr },
    { bPitch,        "b_pitch",        "Layer B Pitch",   integer, -24.0f,  24.0f,     0.0f,    0.0f,    "st",  -1, nullptr },
    { startA,        "start_a",        "Start Offset A",  linear,  0.0f,    100.0f,    0.0f,    0.0f,    "%",   0,  nullptr },
    { startB,        "start_b",        "Start Offset B",  linear,  0.0f,    100.0f,    0.0f,    0.0f,    "%",   0,  nullptr },
    { loopStartA,    "loop_start_a",   "Loop Start A",    percent, 0.0f,    100.0f,    0.0f,    tovra::defaultLoopPercents.start,     "%", 1, nullptr },
    { loopEndA,      "loop_end_a",     "Loop End A",      percent, 0.0f,    100.0f,    0.0f,    tovra::defaultLoopPercents.end,       "%", 1, nullptr },
    { xfadeA,        "xfade_a",        "Crossfade A",     percent, 0.0f,    100.0f,    0.0f,    tovra::defaultLoopPercents.crossfade, "%", 1, nullptr },
    { loopStartB,    "loop_start_b",   "Loop Start B",    percent, 0.0f,    100.0f,    0.0f,    tovra::defaultLoopPercents.start,     "%", 1, nullptr },
    { loopEndB,      "loop_end_b",     "Loop End B",      percent, 0.0f,    100.0f,    0.0f,    tovra::defaultLoopPercents.end,       "%", 1, nullptr },
    { xfadeB,        "xfade_b",        "Crossfade B",     percent, 0.0f,    100.0f,    0.0f,    tovra::defaultLoopPercents.crossfade, "%", 1, nullptr },
    { output,        "output",         "Output Level",    linear,  -30.0f,  6.0f,      0.0f,    0.0f,    "dB",  1,  nullptr },
    { cutoff,        "cutoff",         "Cutoff",          skewed,  250.0f,  22000.0f,  2345.0f, 22000.0f, "Hz", 0,  nullptr },
    { resonance,     "resonance",      "Resonance",       linear,  0.0f,    0.75f,     0.0f,    0.0f,    "",    3,  nullptr },
    { slope,         "slope",          "Slope",           choice,  0.0f,    1.0f,      0.0f,    1.0f,    "",    -1, &slopeChoices },
    { drive,         "drive",          "Drive",           linear,  0.0f,    24.0f,     0.0f,    0.0f,    "dB",  1,  nullptr },
    { keytrack,      "keytrack",       "Key Tracking",    linear,  0.0f,    100.0f,    0.0f,    100.0f,  "%",   0,  nullptr },
    { filterEnv,     "filter_env",     "Filter Env",      linear,  -8.0f,   8.0f,      0.0f,    0.0f,    "oct", 2,  nullptr },
    { filterAttack,  "filter_attack",  "Filter Attack",   skewed,  0.0f,    10000.0f,  1000.0f, 0.0f,    "ms",  0,  nullptr },
    { filterDecay,   "filter_decay",   "Filter Decay",    skewed,  10.0f,   20000.0f,  2000.0f, 2000.0f, "ms",  0,  nullptr },
    { lfoRate,       "lfo_rate",       "LFO Rate",        skewed,  0.02f,   10.0f,     0.447f,  0.25f,   "Hz",  3,  nullptr },
    { lfoSync,       "lfo_sync",       "LFO Sync",        toggle,  0.0f,    1.0f,      0.0f,    0.0f,    "",    -1, nullptr },
    { lfoDiv,        "lfo_div",        "LFO Division",    choice,  0.0f,    13.0f,     0.0f,    10.0f,   "",    -1, &lfoDivisionChoices },
    { lfoDepth,      "lfo_depth",      "LFO Depth",       linear,  0.0f,    4.0f,      0.0f,    0.0f,    "oct", 2,  nullptr },
    { lfoShape,      "lfo_shape",      "LFO Shape",       choice,  0.0f,    1.0f,      0.0f,    0.0f,    "",    -1, &lfoShapeChoices },
    { attack,        "attack",         "Attack",          skewed,  1.0f,    5000.0f,   250.0f,  1000.0f, "ms",  0,  nullptr },
    { release,       "release",        "Release",         skewed,  10.0f,   20000.0f,  2000.0f, 5000.0f, "ms",  0,  nullptr },
    { delayTime,     "delay_time",     "Delay Time",      skewed,  10.0f,   2000.0f,   300.0f,  375.0f,  "ms",  0,  nullptr },
    { delayDiv,      "delay_div",      "Division",        choice,  0.0f,    13.0f,     0.0f,    6.0f,    "",    -1, &delayDivisionChoices },
    { delaySync,     "delay_sync",     "Sync",            toggle,  0.0f,    1.0f,      0.0f,    0.0f,    "",    -1, nullptr },
    { delayFeedback, "delay_feedback", "Feedback",        linear,  0.0f,    85.0f,     0.0f,    35.0f,   "%",   1,  nullptr },
    { delayTone,     "delay_tone",     "Tone",            skewed,  500.0f,  20000.0f,  3162.0f, 6000.0f, "Hz",  0,  nullptr },
    { delayMix,      "delay_mix",      "Delay Mix",       linear,  0.0f,    100.0f,    0.0f,    30.0f,   "%",   0,  nullptr },
    { revSize,       "rev_size",       "Size",            skewed,  25.0f,   500.0f,    81.3f,   81.3f,   "",    1,  nullptr },
    { revDecay,      "rev_decay",      "Reverb Decay",    skewed,  1.0f,    15.0f,     4.0f,    8.6f,    "s",   1,  nullptr },
    { revDamping,    "rev_damping",    "Damping",         linear,  0.1f,    1.0f,      0.0f,    0.7f,    "",    2,  nullptr },
    { revPredelay,   "rev_predelay",   "Pre-delay",       skewed,  0.0f,    250.0f,    50.0f,   10.0f,   "ms",  0,  nullptr },
    { revLowcut,     "rev_lowcut",     "Low Cut",         skewed,  20.0f,   1000.0f,   141.0f,  100.0f,  "Hz",  0,  nullptr },
    { revMix,        "rev_mix",        "Reverb Mix",      linear,  0.0f,    100.0f,    0.0f,    50.0f,   "%",   0,  nullptr },
};
// clang-format on
namespace
{
// Each row names its Id, so a row out of the Ids' order (an Id inserted with its row elsewhere) fails
// the build instead of giving every later Id its neighbour's row.
constexpr bool rowsInIdOrder()
{
    for (int i = 0; i < numParameters; ++i)
        if (table[i].which != i)
            return false;
    return true;
}
} // namespace
// std::size sees the definition's own length here, so a missing or extra row fails the build, not
// only a misplaced one.
static_assert (std::size (table) == numParameters, "a row for every Id");
static_assert (rowsInIdOrder(), "each row at its Id's place");

float snapToLegalValue (double value, double min, double max, double interval)
{
    auto v = value;
    // A positive interval rounds to its nearest multiple: with 0.001, 12.3456 becomes 12.346.
    if (interval > 0.0)
    {
        v = std::round (v / interval) * interval;
    }
    else if (std::isfinite (v) && v != 0.0)
    {
        // five significant digits
        const auto e = std::pow (10.0, 4.0 - std::floor (std::log10 (std::abs (v))));
        // e moves the leading digit to the ten-thousands place: 1234.5678 has log10 about 3.09, so
        // e = 10 and the result is 1234.6; 0.0123456 gives e = 10^6 and 0.012346. Zero and
        // non-finite values skip this, as log10 of 0 is not finite.
        v = std::round (v * e) / e;
    }
    // The clamp comes after rounding, so a value rounded past a bound still ends inside it.
    if (v < min)
        v = min;
    if (v > max)
        v = max;
    // rounding a tiny negative value gives -0, which would show as "-0.0"
    return (float) (v + 0.0);
}

float from0To1 (double min, double max, double skew, double interval, float normalised)
{
    // A value that is no number clamps to 0 like one below the range (jlimit would pass it on).
    double b = std::isnan (normalised) ? 0.0 : juce::jlimit (0.0, 1.0, (double) normalised);
    // Raising b to 1/skew with skew below 1, as every skewed row gives, spreads the low values
    // over more of the knob.
    if (skew != 1.0)
        b = std::pow (b, 1.0 / skew);
    return snapToLegalValue (min + (max - min) * b, min, max, interval);
}

float to0To1 (double min, double max, double skew, float value)
{
    // The inverse of from0To1: for cutoff 2345, b = 2095 / 21750, about 0.0963, and 0.0963^0.296
    // is about 0.5.
    const auto b = juce::jlimit (0.0, 1.0, ((double) value - min) / (max - min));
    if (skew == 1.0)
        return (float) b;
    return (float) std::pow (b, skew);
}

float skewForCentre (float min, float max, float centre)
{
    // For cutoff, (2345 - 250) / (22000 - 250) is about 0.0963 and log 0.5 / log 0.0963 about
    // 0.296, so from0To1 maps 0.5 to 0.5^(1/0.296), about 0.0963 of the span, which is 2345 Hz.
    const float proportion = (centre - min) / (max - min);
    return std::log (0.5f) / std::log (proportion);
}

juce::NormalisableRange<float> makeRange (float min, float max, float skew, double interval)
{
    // The lambdas hold skew and interval by value as doubles; JUCE passes each call the range's
    // own start and end.
    const double skewD = skew;
    juce::NormalisableRange<float> range (
        min,
        max,
        [skewD, interval] (float start, float end, float n) { return from0To1 (start, end, skewD, interval, n); },
        [skewD] (float start, float end, float v) { return to0To1 (start, end, skewD, v); },
        [interval] (float start, float end, float v) { return snapToLegalValue (v, start, end, interval); });
    // The three lambdas take over JUCE's mapping and snapping; symmetricSkew false matches
    // from0To1, which skews from the bottom of the range, and the skew field holds the same skew
    // for code that reads it.
    range.interval = 0.0f;
    range.skew = skew;
    range.symmetricSkew = false;
    return range;
}

juce::NormalisableRange<float> linearRange (float min, float max)
{
    const double span = (double) max - (double) min;
    // The interval sits five decades below the span's leading power of ten: balance's span of 200
    // gives 0.001, output's 36 gives 0.0001, resonance's 0.75 gives 0.000001.
    return makeRange (min, max, 1.0f, std::pow (10.0, std::floor (std::log10 (span)) - 5.0));
}

juce::String valueText (float value, int decimals)
{
    // JUCE's float constructor writes exactly `decimals` places; every linear and skewed row gives
    // 0 or more.
    return juce::String (value, decimals);
}

juce::String percentText (float value)
{
    // Used for every percent row in place of the table's decimals.
    return valueText (value, 1);
}

namespace
{
using Layout = juce::AudioProcessorValueTreeState::ParameterLayout;

juce::ParameterID parameterId (const char* id)
{
    // Every parameter carries version hint 1 in JUCE's ParameterID.
    return { id, 1 };
}

std::unique_ptr<juce::AudioParameterFloat> makeFloatParameter (const char* id,
                                                               const char* name,
                                                               juce::NormalisableRange<float> range,
                                                               float defaultValue,
                                                               const char* label,
                                                               int decimals)
{
    // The text function ignores JUCE's maximum-length argument and always shows `decimals` places.
    auto attributes = juce::AudioParameterFloatAttributes()
                          .withLabel (label)
                          .withStringFromValueFunction ([decimals] (float v, int) { return valueText (v, decimals); });
    return std::make_unique<juce::AudioParameterFloat> (parameterId (id), name, range, defaultValue, attributes);
}

std::unique_ptr<juce::AudioParameterFloat> makePercentParameter (const Spec& p)
{
    // Percent parameters are left out of automation and use linearRange over 0..100, whose
    // interval is 0.001.
    auto attributes = juce::AudioParameterFloatAttributes()
                          .withLabel (p.label)
                          .withAutomatable (false)
                          .withStringFromValueFunction ([] (float v, int) { return percentText (v); });
    return std::make_unique<juce::AudioParameterFloat> (parameterId (p.id), p.name, linearRange (p.min, p.max), p.defaultValue, attributes);
}

juce::AudioParameterIntAttributes makePatchAttributes (int layer, const PatchText& text)
{
    // The callbacks are copied into the lambdas so the parameter keeps them after `text` is gone.
    auto name = text.name;
    auto index = text.index;
    return juce::AudioParameterIntAttributes()
        .withAutomatable (false)
        .withStringFromValueFunction ([layer, name] (int slot, int) {
            // A slot shows as its patch name, or as its number when no name callback was given.
            return name ? name (layer, slot) : juce::String (slot);
        })
        .withValueFromStringFunction ([index] (const juce::String& t) {
            if (index)
                if (const auto slot = index (t); slot >= 0)
                    return slot;
            // Text that names no patch is read as a number: "12" gives slot 12, and text with no
            // leading digits gives 0 from std::atoi.
            return std::atoi (t.toRawUTF8());
        });
}

std::unique_ptr<juce::RangedAudioParameter> makeParameter (Id which, const PatchText& text)
{
    const auto& p = spec (which);
    switch (p.kind)
    {
        case Kind::patch:
            // Layer 0 for patch_a and 1 for patch_b, the layer handed to the name callback.
            return std::make_unique<juce::AudioParameterInt> (parameterId (p.id), p.name, (int) p.min, (int) p.max, (int) p.defaultValue,
                                                              makePatchAttributes (which == patchA ? 0 : 1, text));
        case Kind::integer:
            return std::make_unique<juce::AudioParameterInt> (parameterId (p.id), p.name, (int) p.min, (int) p.max, (int) p.defaultValue,
                                                              juce::AudioParameterIntAttributes().withLabel (p.label));
        case Kind::linear:
            return makeFloatParameter (p.id, p.name, linearRange (p.min, p.max), p.defaultValue, p.label, p.decimals);
        case Kind::skewed:
            // Skewed rows pass interval 0, so their values snap to five significant digits.
            return makeFloatParameter (p.id, p.name, makeRange (p.min, p.max, skewForCentre (p.min, p.max, p.centre), 0.0),
                                       p.defaultValue, p.label, p.decimals);
        case Kind::percent:
            return makePercentParameter (p);
        case Kind::toggle:
            // A toggle starts on when its table default is 0.5 or more; both toggle rows give 0.
            return std::make_unique<juce::AudioParameterBool> (parameterId (p.id), p.name, p.defaultValue >= 0.5f);
        case Kind::choice:
            // The choice's bounds come from its StringArray; the row's default is an index into
            // it, so slope's 1 picks 4-pole.
            return std::make_unique<juce::AudioParameterChoice> (parameterId (p.id), p.name, *p.choices, (int) p.defaultValue);
    }
    // Reached only for a Kind value outside the enumerators, and then gives an empty pointer.
    return {};
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout createLayout (PatchText text)
{
    Layout layout;
    // Ids are added in enum order, which is the order hosts list them; each patch parameter gets
    // its own copies of the callbacks.
    for (int i = 0; i < numParameters; ++i)
        layout.add (makeParameter ((Id) i, text));
    return layout;
}
} // namespace tovra::params
