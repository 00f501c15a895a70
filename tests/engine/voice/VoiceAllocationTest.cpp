/*
 * Checks Synth::findVoiceToSteal using HeldVoice, which keeps its note until stopped hard. Each
 * table case builds a Synth, plays its note-on, note-off and pedal steps, and then compares the
 * chosen voice index with the expected one. The cases show that the lowest and highest held notes
 * are protected, that released or sustained voices go before held ones, and that a voice on the
 * same note comes next. The second test checks that noteOn with stealing enabled takes that same
 * voice.
 */
#include "engine/voice/Synth.h"
#include "engine/voice/SynthSound.h"

#include <gtest/gtest.h>

#include <vector>

using namespace tovra;

namespace
{
// A voice that holds its note until it is stopped hard; a tail-off leaves it released but active.
struct HeldVoice : juce::SynthesiserVoice
{
    bool canPlaySound (juce::SynthesiserSound* s) override { return dynamic_cast<SynthSound*> (s) != nullptr; }
    void startNote (int, float, juce::SynthesiserSound*, int) override {}
    void stopNote (float, bool allowTailOff) override
    {
        // Only a hard stop clears the note. A tail-off leaves the note set, so the voice stays
        // active while released.
        if (! allowTailOff)
            clearCurrentNote();
    }
    void pitchWheelMoved (int) override {}
    void controllerMoved (int, int) override {}
    void renderNextBlock (juce::AudioBuffer<float>&, int, int) override {}
    using juce::SynthesiserVoice::renderNextBlock;
};

// For pedalDown, note stays 0 and is not read.
struct Step
{
    enum Kind
    {
        on,
        off,
        pedalDown
    } kind;
    int note = 0;
};

struct StealCase
{
    const char* name;
    int voices;
    std::vector<Step> steps;
    int newNote;
    int expectedVoice;
};

std::vector<Step> holdNotes (std::vector<int> notes)
{
    std::vector<Step> steps;
    for (int n : notes)
        steps.push_back ({ Step::on, n });
    return steps;
}

std::vector<int> lowTopThenMiddle()
{
    // The first note is the lowest, the second the highest, then 22 notes between them.
    std::vector<int> notes { 30, 100 };
    for (int n = 0; n < 22; ++n)
        notes.push_back (50 + n);
    return notes;
}

std::vector<Step> withSteps (std::vector<Step> steps, std::vector<Step> more)
{
    steps.insert (steps.end(), more.begin(), more.end());
    return steps;
}

int indexOf (const Synth& synth, const juce::SynthesiserVoice* voice)
{
    for (int i = 0; i < synth.getNumVoices(); ++i)
        if (synth.getVoice (i) == voice)
            return i;
    // -1 means the voice is not in the synth, which no expected index matches.
    return -1;
}
} // namespace

TEST (VoiceAllocation, ChoosesTheVoiceToSteal)
{
    const auto held = holdNotes (lowTopThenMiddle());
    const StealCase cases[] = {
        { "all 24 held: oldest that is neither lowest nor highest", 24, held, 127, 2 },
        { "a released voice beats an older one on the same note", 24, withSteps (held, { { Step::off, 60 } }), 52, 12 },
        { "the same note is next", 24, held, 55, 7 },
        { "a sustained voice without its key before a held one", 24,
          withSteps ({ { Step::pedalDown } }, withSteps (held, { { Step::off, 58 } })), 127, 10 },
        { "the lowest is released: no longer protected", 24, withSteps (held, { { Step::off, 30 } }), 127, 0 },
        { "every candidate protected: the top voice", 2, holdNotes ({ 80, 40 }), 60, 0 },
        { "one held note is protected as the low voice", 1, holdNotes ({ 64 }), 60, 0 },
        // Free voices all have counter 0 and count as unreleased: voice 0 is the protected low
        // voice, and the rest keep list order.
        { "equal counters go in list order", 24, {}, 60, 1 },
    };

    for (const auto& c : cases)
    {
        Synth synth;
        synth.setCurrentPlaybackSampleRate (48000.0);
        for (int i = 0; i < c.voices; ++i)
            synth.addVoice (new HeldVoice());
        auto* sound = synth.addSound (new SynthSound());
        for (const auto& s : c.steps)
        {
            if (s.kind == Step::on)
                synth.noteOn (1, s.note, 1.0f);
            else if (s.kind == Step::off)
                synth.noteOff (1, s.note, 0.0f, true);
            else
                synth.handleSustainPedal (1, true);
        }
        // The same-note case asks for a note already held on another channel.
        EXPECT_EQ (indexOf (synth, synth.findVoiceToSteal (sound, 2, c.newNote)), c.expectedVoice) << c.name;
    }
}

TEST (VoiceAllocation, StealingTakesTheChosenVoiceThroughNoteOn)
{
    Synth synth;
    synth.setCurrentPlaybackSampleRate (48000.0);
    for (int i = 0; i < 24; ++i)
        synth.addVoice (new HeldVoice());
    synth.addSound (new SynthSound());
    synth.setNoteStealingEnabled (true);
    for (int n : lowTopThenMiddle())
        synth.noteOn (1, n, 1.0f);
    // All 24 voices are busy, so note 120 must take voice 2: note 50 is the oldest that is neither
    // lowest nor highest, and voices 0 and 1 keep 30 and 100.
    synth.noteOn (1, 120, 1.0f);
    EXPECT_EQ (synth.getVoice (2)->getCurrentlyPlayingNote(), 120);
    EXPECT_EQ (synth.getVoice (0)->getCurrentlyPlayingNote(), 30);
    EXPECT_EQ (synth.getVoice (1)->getCurrentlyPlayingNote(), 100);
}
