/*
 * Builds test material for patch loading: sine buffers, WAV or AIFF files holding them, and patch
 * folders each with a patch.json. TempPatchFolder points TOVRA42_COMMON_APPDATA at a temporary
 * folder for its lifetime, so platform::patchFolder() resolves inside it and every patch is made
 * there.
 */
#include "support/PatchFolderFixture.h"

#include "platform/Platform.h"

#include <cmath>

using namespace tovra;

namespace tovra::testsupport
{
juce::AudioBuffer<float> makeSine (int channels, int frames, double frequency, double sampleRate, float level)
{
    juce::AudioBuffer<float> audio (channels, frames);
    for (int i = 0; i < frames; ++i)
    {
        // The phase comes from the sample index: at 261.6255653 Hz and 48000 Hz each sample
        // advances about 0.0342 radians, and every channel takes the same value.
        const auto value = level * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * i / sampleRate);
        for (int c = 0; c < channels; ++c)
            audio.setSample (c, i, value);
    }
    return audio;
}

bool writeAudioFile (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate, int bits)
{
    std::unique_ptr<juce::AudioFormat> format;
    if (file.hasFileExtension ("wav;wave"))
        format = std::make_unique<juce::WavAudioFormat>();
    else
        format = std::make_unique<juce::AiffAudioFormat>();

    // JUCE's output stream writes after any existing content, so the old file is deleted first.
    file.deleteFile();
    auto stream = file.createOutputStream();
    if (stream == nullptr)
        return false;

    std::unique_ptr<juce::AudioFormatWriter> writer (
        format->createWriterFor (stream.get(), sampleRate, (unsigned int) audio.getNumChannels(), bits, {}, 0));
    if (writer == nullptr)
        return false;
    // Released only once a writer exists; when createWriterFor fails, the unique_ptr still deletes
    // the stream.
    stream.release(); // the writer owns it now

    return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

juce::String patchJsonWithRoot (int rootNote)
{
    return "{ \"rootNote\": " + juce::String (rootNote) + " }\n";
}

// The header declares temp before commonAppData, so the temporary path exists by the time it is
// put into the environment.
TempPatchFolder::TempPatchFolder() : commonAppData ("TOVRA42_COMMON_APPDATA", temp.getFile().getFullPathName())
{
    // The temporary path becomes a folder; patches() then resolves inside it through the
    // environment variable.
    temp.getFile().createDirectory();
    patches().createDirectory();
}

TempPatchFolder::~TempPatchFolder()
{
    // Put back what an unreadable file made unreadable, so the folder can be removed.
    for (const auto& f : temp.getFile().findChildFiles (juce::File::findFilesAndDirectories, true))
        f.setReadOnly (false);
    temp.getFile().deleteRecursively();
}

juce::File TempPatchFolder::patches() const
{
    return tovra::platform::patchFolder();
}

juce::File TempPatchFolder::addPatch (const juce::String& name, int rootNote, double seconds, double frequency,
                                      int channels, double sampleRate, const juce::String& audioName)
{
    auto folder = addFolder (name, patchJsonWithRoot (rootNote));
    // Rounded to whole frames: 0.25 s at 48000 Hz gives 12000.
    const auto frames = (int) std::lround (seconds * sampleRate);
    // The write result is ignored; the folder is returned either way.
    writeAudioFile (folder.getChildFile (audioName), makeSine (channels, frames, frequency, sampleRate), sampleRate);
    return folder;
}

juce::File TempPatchFolder::addFolder (const juce::String& name, const juce::String& patchJson)
{
    auto folder = patches().getChildFile (name);
    folder.createDirectory();
    folder.getChildFile ("patch.json").replaceWithText (patchJson);
    return folder;
}
} // namespace tovra::testsupport
