#pragma once

#include "engine/Parameters.h"
#include "kit/Kit.h"
#include "platform/Platform.h"

#include <cstdlib>
#include <optional>
#include <string>

namespace kittest
{
// The instrument's 40 parameters on a bare processor, so a test can own the kit itself.
class ParameterProcessor : public juce::AudioProcessor
{
public:
    ParameterProcessor()
        : juce::AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
          parameters (*this, nullptr, "Parameters", params::createLayout ({}))
    {
    }

    juce::RangedAudioParameter& param (const char* id) { return *parameters.getParameter (id); }
    juce::AudioParameterFloat& floatParam (const char* id) { return dynamic_cast<juce::AudioParameterFloat&> (param (id)); }
    float plain (const char* id) { return param (id).convertFrom0to1 (param (id).getValue()); }
    void setPlain (const char* id, float v) { param (id).setValueNotifyingHost (param (id).convertTo0to1 (v)); }

    const juce::String getName() const override { return "test"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    juce::AudioProcessorValueTreeState parameters;
};

inline const jix::KitIdentity identity { "moskelt", "tovra42", "com.moskelt.tovra42" };

inline jix::KitConfig configFor (int windowMode)
{
    return { 936, 560, 520, 340, 1600, 1000, windowMode };
}

// Counts what the host is told.
struct HostCounter : juce::AudioProcessorListener
{
    explicit HostCounter (juce::AudioProcessor& p) : processor (p) { processor.addListener (this); }
    ~HostCounter() override { processor.removeListener (this); }
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { ++changes; }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    juce::AudioProcessor& processor;
    int changes = 0;
};

// Sets an environment variable for the life of the object.
class ScopedEnv
{
public:
    ScopedEnv (const char* n, const juce::String& value) : name (n)
    {
        if (const char* old = std::getenv (name))
            previous = std::string (old);
        ::setenv (name, value.toRawUTF8(), 1);
    }
    ~ScopedEnv()
    {
        if (previous)
            ::setenv (name, previous->c_str(), 1);
        else
            ::unsetenv (name);
    }

private:
    const char* name;
    std::optional<std::string> previous;
};

// A temporary user folder: HOME (JUCE finds the user's application-data folder and the trash
// there) and XDG_CONFIG_HOME point into it while the object lives.
class TempUserFolder
{
public:
    TempUserFolder()
        // A random name: ctest may run several test processes at once.
        : root (juce::File::getSpecialLocation (juce::File::tempDirectory)
                    .getChildFile ("tovra42-kit-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()))),
          configEnv ("XDG_CONFIG_HOME", root.getChildFile ("config").getFullPathName()),
          homeEnv ("HOME", root.getChildFile ("home").getFullPathName())
    {
        home().createDirectory();
    }
    ~TempUserFolder() { root.deleteRecursively(); }

    juce::File presets() const { return tovra::platform::presetFolder(); }
    juce::File home() const { return root.getChildFile ("home"); }

private:
    juce::File root;
    ScopedEnv configEnv;
    ScopedEnv homeEnv;
};
} // namespace kittest
