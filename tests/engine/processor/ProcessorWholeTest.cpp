// The whole processor as a host drives it: every parameter at its ends, every usual sample rate,
// and a state and a user preset saved by an earlier build.
#include "engine/processor/PluginProcessor.h"
#include "support/ProcessorAccess.h"
#include "support/ScopedEnv.h"
#include "support/ToneZone.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace tovra;

using testsupport::ProcessorAccess;
using testsupport::setParameter;

namespace
{
// The limiter's fixed ceiling.
constexpr float ceiling = 1.0f;

struct Render
{
    bool finite = true;
    float peak = 0.0f;
};

// `blocks` blocks of 512 with notes starting in the first and stopping halfway.
Render renderWithNotes (PluginProcessor& p, double& clockMs, double rate, int blocks)
{
    Render r;
    juce::AudioBuffer<float> buffer (2, 512);
    for (int b = 0; b < blocks; ++b)
    {
        juce::MidiBuffer midi;
        for (int note : { 36, 60, 96 })
        {
            if (b == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);
            if (b == blocks / 2)
                midi.addEvent (juce::MidiMessage::noteOff (1, note), 0);
        }
        p.processBlock (buffer, midi);
        clockMs += 512 * 1000.0 / rate;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
            {
                const float x = buffer.getSample (c, i);
                r.finite = r.finite && std::isfinite (x);
                r.peak = std::max (r.peak, std::abs (x));
            }
    }
    return r;
}

// The values the fixtures were saved with: every parameter away from its default.
// clang-format off
const std::pair<const char*, float> fixtureValues[] = {
    { "patch_a", 3 }, { "patch_b", 7 }, { "balance", -37 }, { "b_pitch", 7 }, { "start_a", 12 }, { "start_b", 33 },
    { "loop_start_a", 25.5f }, { "loop_end_a", 80 }, { "xfade_a", 4.5f }, { "loop_start_b", 10 }, { "loop_end_b", 99 },
    { "xfade_b", 30 }, { "output", -4.5f }, { "cutoff", 4500 }, { "resonance", 0.25f }, { "slope", 0 }, { "drive", 6.5f },
    { "keytrack", 40 }, { "filter_env", -2.5f }, { "filter_attack", 120 }, { "filter_decay", 900 }, { "lfo_rate", 1.5f },
    { "lfo_sync", 1 }, { "lfo_div", 4 }, { "lfo_depth", 0.75f }, { "lfo_shape", 1 }, { "attack", 35 }, { "release", 1200 },
    { "delay_time", 480 }, { "delay_div", 9 }, { "delay_sync", 1 }, { "delay_feedback", 52.5f }, { "delay_tone", 2500 },
    { "delay_mix", 22 }, { "rev_size", 140 }, { "rev_decay", 3.5f }, { "rev_damping", 0.45f }, { "rev_predelay", 25 },
    { "rev_lowcut", 220 }, { "rev_mix", 35 },
};
// clang-format on

float plainValue (PluginProcessor& p, const char* id)
{
    auto* param = p.parameters.getParameter (id);
    return param->convertFrom0to1 (param->getValue());
}

juce::File fixture (const char* name)
{
    return juce::File (TOVRA42_FIXTURES_DIR).getChildFile (name);
}
} // namespace

TEST (ProcessorWhole, EveryParameterAtEachEndGivesFiniteOutputUnderTheCeiling)
{
    // The built-in tones through the real loader, so that patch and loop changes take effect.
    testsupport::ScopedEnv tones ("TOVRA42_TEST_TONES", "1");
    PluginProcessor p;
    double clockMs = 1000.0;
    ProcessorAccess::nowMs (p) = [&clockMs] { return clockMs; };
    constexpr double rate = 48000.0;
    p.setRateAndBufferSizeDetails (rate, 512);
    p.prepareToPlay (rate, 512);

    auto check = [&] (const juce::String& what) {
        p.prepareToPlay (rate, 512); // loop changes are applied at once, as a host's restart would
        const auto r = renderWithNotes (p, clockMs, rate, 16);
        EXPECT_TRUE (r.finite) << what;
        EXPECT_LE (r.peak, ceiling) << what;
    };

    for (const auto& spec : params::rows)
    {
        for (const float end : { spec.min, spec.max })
        {
            setParameter (p, spec.id, end);
            check (juce::String (spec.id) + " at " + juce::String (end));
        }
        setParameter (p, spec.id, spec.defaultValue);
    }

    // And all of them at once, at each end.
    for (const bool top : { false, true })
    {
        for (const auto& spec : params::rows)
            setParameter (p, spec.id, top ? spec.max : spec.min);
        check (top ? "all at their maximum" : "all at their minimum");
    }
}

// A host, or anything else, may store a value that is no number, or an infinity, into a parameter:
// the audio path plays on, finite and under the ceiling, and never reads past a buffer.
TEST (ProcessorWhole, NonFiniteValuesInEveryParameterPlayFinite)
{
    testsupport::ScopedEnv tones ("TOVRA42_TEST_TONES", "1");
    PluginProcessor p;
    double clockMs = 1000.0;
    ProcessorAccess::nowMs (p) = [&clockMs] { return clockMs; };
    constexpr double rate = 48000.0;
    p.setRateAndBufferSizeDetails (rate, 512);
    p.prepareToPlay (rate, 512);

    const float nonFinite[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                -std::numeric_limits<float>::infinity() };
    auto& raws = ProcessorAccess::rawValues (p);
    // Into the parameter as a host sends it (normalised), or straight into the value the audio reads.
    const auto push = [&] (int index, float x, bool straight) {
        if (straight)
            raws[(size_t) index]->store (x);
        else
            p.parameters.getParameter (params::table[index].id)->setValueNotifyingHost (x);
    };
    // A stored value that is no finite number plays as the default, so the notes sound; one sent
    // lands on an end of the range, and some ends are silent at first (a delay mix of 100 %).
    const auto check = [&] (const juce::String& what, bool straight) {
        p.prepareToPlay (rate, 512);
        const auto r = renderWithNotes (p, clockMs, rate, 6);
        EXPECT_TRUE (r.finite) << what;
        EXPECT_LE (r.peak, ceiling) << what;
        if (straight)
        {
            EXPECT_GT (r.peak, 0.0f) << what << ": the instrument still sounds";
        }
    };

    for (const bool straight : { true, false })
    {
        for (int i = 0; i < params::numParameters; ++i)
        {
            const auto before = raws[(size_t) i]->load();
            for (const float x : nonFinite)
            {
                push (i, x, straight);
                check (juce::String (params::table[i].id) + " = " + juce::String (x) + (straight ? " stored" : " sent"), straight);
            }
            setParameter (p, params::table[i].id, params::table[i].defaultValue);
            raws[(size_t) i]->store (before);
        }
        for (const float x : nonFinite)
        {
            for (int i = 0; i < params::numParameters; ++i)
                push (i, x, straight);
            check (juce::String ("all = ") + juce::String (x) + (straight ? " stored" : " sent"), straight);
            if (straight)
                continue;
            // What a host sent is saved, A/B slots included, as finite numbers (JUCE has no text for a NaN).
            p.kit.toggleAb();
            p.kit.toggleAb();
            juce::MemoryBlock state;
            p.getStateInformation (state);
            const auto text = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize())->toString();
            for (const auto* word : { "\"nan", "\"-nan", "\"inf", "\"-inf" })
                EXPECT_FALSE (text.containsIgnoreCase (word)) << text;
        }
        for (const auto& spec : params::rows)
            setParameter (p, spec.id, spec.defaultValue);
    }
}

class ProcessorAtRate : public ::testing::TestWithParam<double>
{
};

TEST_P (ProcessorAtRate, PitchLatencyAndSilenceAfterTheTail)
{
    const double rate = GetParam();
    PluginProcessor p;
    double clockMs = 1000.0;
    ProcessorAccess::nowMs (p) = [&clockMs] { return clockMs; };
    setParameter (p, "attack", 1.0f);
    setParameter (p, "release", 10.0f);
    setParameter (p, "delay_mix", 0.0f);
    setParameter (p, "rev_decay", 1.0f);
    setParameter (p, "rev_mix", 30.0f);
    p.setRateAndBufferSizeDetails (rate, 512);
    p.prepareToPlay (rate, 512);

    // The limiter's 1 ms look-ahead, in whole samples.
    EXPECT_EQ (p.getLatencySamples(), (int) std::lround (0.001 * rate));

    // A 375 Hz sine recorded at 48 kHz with its root at middle C, played at middle C: heard at 375 Hz.
    const auto zone = testsupport::makeSineZone (375.0, 60, 48000.0);
    testsupport::playZones (p, zone.get(), nullptr);
    const int held = (int) (0.3 * rate);
    juce::AudioBuffer<float> out (2, held);
    juce::AudioBuffer<float> buffer (2, 512);
    for (int start = 0; start < held; start += 512)
    {
        const int n = std::min (512, held - start);
        buffer.setSize (2, n, false, false, true);
        juce::MidiBuffer midi;
        if (start == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
        p.processBlock (buffer, midi);
        clockMs += n * 1000.0 / rate;
        out.copyFrom (0, start, buffer, 0, 0, n);
    }
    const int skip = (int) (0.05 * rate); // past the attack and the reverb's onset
    const double at = testsupport::toneAmplitude (out.getReadPointer (0) + skip, held - skip, rate, 375.0);
    const double semitoneAbove = testsupport::toneAmplitude (out.getReadPointer (0) + skip, held - skip, rate, 375.0 * std::exp2 (1.0 / 12.0));
    const double semitoneBelow = testsupport::toneAmplitude (out.getReadPointer (0) + skip, held - skip, rate, 375.0 / std::exp2 (1.0 / 12.0));
    EXPECT_GT (at, 0.05);
    EXPECT_GT (at, 20.0 * semitoneAbove);
    EXPECT_GT (at, 20.0 * semitoneBelow);

    // After the note stops and the reported tail has passed, the output is silent (below -80 dBFS).
    juce::MidiBuffer off;
    off.addEvent (juce::MidiMessage::noteOff (1, 60), 0);
    const int tail = (int) std::ceil (p.getTailLengthSeconds() * rate);
    float lastPeak = 0.0f;
    juce::MidiBuffer none;
    for (int done = 0; done < tail + (int) (0.1 * rate); done += 512)
    {
        buffer.setSize (2, 512, false, false, true);
        p.processBlock (buffer, done == 0 ? off : none);
        clockMs += 512 * 1000.0 / rate;
        if (done >= tail)
            lastPeak = std::max (lastPeak, buffer.getMagnitude (0, 512));
    }
    EXPECT_LT (lastPeak, 1e-4f);
}

INSTANTIATE_TEST_SUITE_P (UsualRates, ProcessorAtRate, ::testing::Values (44100.0, 48000.0, 88200.0, 96000.0, 192000.0));

TEST (ProcessorWhole, StateSavedByAnEarlierBuildRestoresTheSameValuesAndBytes)
{
    juce::MemoryBlock saved;
    ASSERT_TRUE (fixture ("state.bin").loadFileAsData (saved));

    PluginProcessor p;
    p.setStateInformation (saved.getData(), (int) saved.getSize());
    for (const auto& [id, value] : fixtureValues)
        EXPECT_EQ (plainValue (p, id), value) << id;

    // Saved again unchanged, it is the same state, byte for byte; a parameter added after the
    // fixture was saved is written too, at its default, and is all that differs.
    juce::MemoryBlock again;
    p.getStateInformation (again);
    auto xml = juce::AudioProcessor::getXmlFromBinary (again.getData(), (int) again.getSize());
    ASSERT_NE (xml, nullptr);
    for (const auto& spec : params::rows)
    {
        const auto inFixture = std::any_of (std::begin (fixtureValues), std::end (fixtureValues),
                                            [&] (const auto& entry) { return juce::String (entry.first) == spec.id; });
        if (inFixture)
            continue;
        EXPECT_EQ (plainValue (p, spec.id), spec.defaultValue) << spec.id << ", newer than the fixture";
        auto* entry = xml->getChildByAttribute ("id", spec.id);
        ASSERT_NE (entry, nullptr) << spec.id;
        xml->removeChildElement (entry, true);
    }
    juce::MemoryBlock older;
    juce::AudioProcessor::copyXmlToBinary (*xml, older);
    EXPECT_EQ (older, saved);
}

TEST (ProcessorWhole, UserPresetSavedByAnEarlierBuildLoadsTheSameValues)
{
    const juce::TemporaryFile config;
    testsupport::ScopedEnv home ("XDG_CONFIG_HOME", config.getFile().getFullPathName());

    PluginProcessor p;
    const auto file = p.kit.presets.fileFor ("Fixture Preset");
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    ASSERT_TRUE (fixture ("Fixture Preset.jixpreset").copyFileTo (file));

    ASSERT_TRUE (p.kit.presets.load ("Fixture Preset").has_value());
    for (const auto& [id, value] : fixtureValues)
    {
        // A preset names its patches; with no patch folder here the layers keep what they play.
        const juce::String name (id);
        if (name == "patch_a" || name == "patch_b")
            EXPECT_EQ (plainValue (p, id), params::table[name == "patch_a" ? params::patchA : params::patchB].defaultValue);
        else
            EXPECT_EQ (plainValue (p, id), value) << id;
    }
    config.getFile().deleteRecursively();
}
