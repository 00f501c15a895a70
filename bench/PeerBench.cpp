// Our processor against FluidSynth on the same load: notes held on both layers of the built-in test
// tones at the default parameters, against the same notes on FluidSynth's General MIDI piano with
// its 7th-order interpolation; 48 kHz, 512-sample blocks. Only the time inside processBlock and
// inside fluid_synth_write_float counts, as thread CPU time. The machine's speed drifts over tens
// of seconds, so the four loads (ours and FluidSynth's, all notes and one note) take turns in
// short chunks, and each run reports its own ratios. Run it pinned: tools/peer-bench.sh.
#include "engine/processor/PluginProcessor.h"

#include <fluidsynth.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace tovra;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;
constexpr int lowestNote = 48;
constexpr int allNotes = 24;
constexpr int velocity = 100;
constexpr const char* soundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";

double threadCpuSeconds() noexcept
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1e-9 * (double) t.tv_nsec;
}

struct Options
{
    int runs = 7;
    int chunkBlocks = 8;   // blocks a load renders before the next takes its turn
    int chunksPerRun = 12; // about 1 s of audio per load and run
    int shift = 0;         // semitones added to every note
    float driveDb = 0.0f;
    double profileSeconds = 0; // above 0: only our all-notes load, for a profiler
};

// CPU seconds spent rendering, and the voice-seconds and audio seconds rendered in that time.
struct Tally
{
    double cpu = 0.0;
    double voiceSeconds = 0.0;
    double audioSeconds = 0.0;

    double cpuPerSecond() const { return cpu / audioSeconds; }
    double voices() const { return voiceSeconds / audioSeconds; }
};

class Load
{
public:
    virtual ~Load() = default;
    // Starts the notes afresh (not timed).
    virtual void strike() = 0;
    // One timed block.
    virtual void block (Tally&) = 0;
};

void setParameter (juce::AudioProcessor& p, const char* id, float plainValue)
{
    for (auto* parameter : p.getParameters())
        if (auto* withId = dynamic_cast<juce::RangedAudioParameter*> (parameter); withId != nullptr && withId->paramID == id)
        {
            withId->setValueNotifyingHost (withId->convertTo0to1 (plainValue));
            return;
        }
    std::fprintf (stderr, "no parameter %s\n", id);
    std::exit (1);
}

class OurLoad final : public Load
{
public:
    OurLoad (int notesIn, const Options& options) : notes (notesIn), shift (options.shift)
    {
        setParameter (processor, "drive", options.driveDb);
        // The stall rule would take a pause between our turns for a host that stopped calling.
        processor.setNonRealtime (true);
        processor.setRateAndBufferSizeDetails (rate, blockSize);
        processor.prepareToPlay (rate, blockSize);

        // The loader prepares the tones on its own thread: strike until every layer sounds.
        for (int tries = 0; tries < 1000; ++tries)
        {
            strike();
            if ((int) processor.getPlayheads().size() == 2 * notes)
                return;
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }
        std::fprintf (stderr, "the test tones did not load\n");
        std::exit (1);
    }

    void strike() override
    {
        processor.reset();
        juce::MidiBuffer midi;
        for (int i = 0; i < notes; ++i)
            midi.addEvent (juce::MidiMessage::noteOn (1, lowestNote + shift + i, (juce::uint8) velocity), 0);
        processor.processBlock (buffer, midi);
    }

    void block (Tally& tally) override
    {
        juce::MidiBuffer none;
        const double start = threadCpuSeconds();
        processor.processBlock (buffer, none);
        tally.cpu += threadCpuSeconds() - start;
        const double seconds = blockSize / rate;
        tally.audioSeconds += seconds;
        tally.voiceSeconds += seconds * (double) processor.getPlayheads().size();
    }

private:
    PluginProcessor processor;
    juce::AudioBuffer<float> buffer { 2, blockSize };
    const int notes;
    const int shift;
};

class PeerLoad final : public Load
{
public:
    PeerLoad (int notesIn, const Options& options) : notes (notesIn), shift (options.shift)
    {
        settings = new_fluid_settings();
        fluid_settings_setnum (settings, "synth.sample-rate", rate);
        synth = new_fluid_synth (settings);
        if (fluid_synth_sfload (synth, soundFont, 1) == FLUID_FAILED)
        {
            std::fprintf (stderr, "can't load %s (tools/peer-bench.sh installs it)\n", soundFont);
            std::exit (1);
        }
        fluid_synth_set_interp_method (synth, -1, FLUID_INTERP_HIGHEST);
        fluid_synth_program_change (synth, 0, 0); // acoustic grand piano
    }

    ~PeerLoad() override
    {
        delete_fluid_synth (synth);
        delete_fluid_settings (settings);
    }

    void strike() override
    {
        // Voices stopped here keep counting as active until a block has let them go; a note
        // struck before then would be counted twice.
        fluid_synth_all_sounds_off (synth, -1);
        for (int tries = 0; tries < 100 && fluid_synth_get_active_voice_count (synth) > 0; ++tries)
            fluid_synth_write_float (synth, blockSize, left.data(), 0, 1, right.data(), 0, 1);
        for (int i = 0; i < notes; ++i)
            fluid_synth_noteon (synth, 0, lowestNote + shift + i, velocity);
        fluid_synth_write_float (synth, blockSize, left.data(), 0, 1, right.data(), 0, 1);
    }

    void block (Tally& tally) override
    {
        const double start = threadCpuSeconds();
        fluid_synth_write_float (synth, blockSize, left.data(), 0, 1, right.data(), 0, 1);
        tally.cpu += threadCpuSeconds() - start;
        const double seconds = blockSize / rate;
        tally.audioSeconds += seconds;
        tally.voiceSeconds += seconds * (double) fluid_synth_get_active_voice_count (synth);
    }

private:
    fluid_settings_t* settings = nullptr;
    fluid_synth_t* synth = nullptr;
    std::vector<float> left = std::vector<float> (blockSize), right = std::vector<float> (blockSize);
    const int notes;
    const int shift;
};

Options parse (int argc, char** argv)
{
    Options o;
    for (int i = 1; i + 1 < argc; i += 2)
    {
        const std::string key = argv[i];
        const double value = std::atof (argv[i + 1]);
        if (key == "--runs")
            o.runs = std::max (1, (int) value);
        else if (key == "--chunk-blocks")
            o.chunkBlocks = std::max (1, (int) value);
        else if (key == "--chunks")
            o.chunksPerRun = std::max (1, (int) value);
        else if (key == "--shift")
            o.shift = (int) value;
        else if (key == "--drive")
            o.driveDb = (float) value;
        else if (key == "--profile")
            o.profileSeconds = value;
        else
        {
            std::fprintf (stderr, "usage: %s [--runs N] [--chunk-blocks N] [--chunks N] [--shift semitones] "
                                  "[--drive dB] [--profile seconds]\n",
                          argv[0]);
            std::exit (2);
        }
    }
    return o;
}

double median (std::vector<double> v)
{
    std::sort (v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}
} // namespace

int main (int argc, char** argv)
{
    const Options options = parse (argc, argv);
    setenv ("TOVRA42_TEST_TONES", "1", 1);
    const juce::ScopedJuceInitialiser_GUI juce;

    if (options.profileSeconds > 0.0)
    {
        OurLoad ours (allNotes, options);
        Tally t;
        ours.strike();
        while (t.audioSeconds < options.profileSeconds)
            ours.block (t);
        std::printf ("ours, %d notes: %.3f %% of a core, %.1f layers\n", allNotes, 100.0 * t.cpuPerSecond(), t.voices());
        return 0;
    }

    // Ours and FluidSynth's, all notes and one note.
    OurLoad oursAll (allNotes, options), oursOne (1, options);
    PeerLoad peerAll (allNotes, options), peerOne (1, options);
    Load* loads[] = { &oursAll, &oursOne, &peerAll, &peerOne };

    std::printf ("Notes %d to %d, velocity %d, %.0f Hz, %d-sample blocks, drive %.1f dB; CPU as %% of a core per voice\n"
                 "(ours: per sounding layer; FluidSynth: per active voice). Ratios: ours over FluidSynth.\n\n",
                 lowestNote + options.shift, lowestNote + options.shift + allNotes - 1, velocity, rate, blockSize,
                 (double) options.driveDb);
    std::printf ("%4s %10s %10s %10s %10s %8s %8s %8s %8s %9s %9s\n", "run", "ours", "ours 1", "peer", "peer 1",
                 "layers", "voices", "/voice", "/added", "ours %", "peer %");

    std::vector<double> whole, added;
    for (int run = 0; run < options.runs; ++run)
    {
        Tally tallies[4];
        for (auto* load : loads)
            load->strike();
        for (int chunk = 0; chunk < options.chunksPerRun; ++chunk)
            for (int k = 0; k < 4; ++k)
            {
                // The order turns each chunk, so no load always follows the same one.
                const int which = (k + chunk + run) % 4;
                for (int b = 0; b < options.chunkBlocks; ++b)
                    loads[which]->block (tallies[which]);
            }

        const auto& ours = tallies[0];
        const auto& oursOneNote = tallies[1];
        const auto& peer = tallies[2];
        const auto& peerOneNote = tallies[3];
        const double oursPerVoice = ours.cpuPerSecond() / ours.voices();
        const double peerPerVoice = peer.cpuPerSecond() / peer.voices();
        const double oursPerAdded = (ours.cpuPerSecond() - oursOneNote.cpuPerSecond()) / (ours.voices() - oursOneNote.voices());
        const double peerPerAdded = (peer.cpuPerSecond() - peerOneNote.cpuPerSecond()) / (peer.voices() - peerOneNote.voices());
        whole.push_back (oursPerVoice / peerPerVoice);
        added.push_back (oursPerAdded / peerPerAdded);
        std::printf ("%4d %10.4f %10.4f %10.4f %10.4f %8.1f %8.1f %8.3f %8.3f %9.4f %9.4f\n", run + 1, 100.0 * oursPerVoice,
                     100.0 * oursOneNote.cpuPerSecond() / oursOneNote.voices(), 100.0 * peerPerVoice,
                     100.0 * peerOneNote.cpuPerSecond() / peerOneNote.voices(), ours.voices(), peer.voices(),
                     whole.back(), added.back(), 100.0 * oursPerAdded, 100.0 * peerPerAdded);
    }
    std::printf ("\nmedian ratio per voice (fixed costs in): %.3f\nmedian ratio per added voice:          %.3f\n",
                 median (whole), median (added));
    return 0;
}
