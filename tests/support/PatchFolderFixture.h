#pragma once

#include "support/ScopedEnv.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace tovra::testsupport
{
// A sine of `frequency` Hz, the right channel (and any further one) a copy of the left.
juce::AudioBuffer<float> makeSine (int channels, int frames, double frequency, double sampleRate, float level = 0.5f);

// Writes `audio` with JUCE's WAV writer (extension .wav/.wave) or AIFF writer (anything else).
bool writeAudioFile (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate, int bits = 16);

// A temporary all-users folder (TOVRA42_COMMON_APPDATA points at it while the object lives) with the
// patch folder inside it. Removed again at the end.
class TempPatchFolder
{
public:
    TempPatchFolder();
    ~TempPatchFolder();

    // The folder that holds one folder per patch (created).
    juce::File patches() const;

    // A patch folder with a patch.json of `rootNote` and a sine sample file named `audioName`.
    juce::File addPatch (const juce::String& name,
                         int rootNote = 60,
                         double seconds = 0.25,
                         double frequency = 261.6255653,
                         int channels = 1,
                         double sampleRate = 48000.0,
                         const juce::String& audioName = "sample.wav");

    // A patch folder with the given patch.json text and no sample file.
    juce::File addFolder (const juce::String& name, const juce::String& patchJson);

private:
    juce::TemporaryFile temp;
    ScopedEnv commonAppData;
};

juce::String patchJsonWithRoot (int rootNote);
} // namespace tovra::testsupport
