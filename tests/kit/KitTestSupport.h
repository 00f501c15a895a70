#pragma once

#include "kit/Kit.h"
#include "platform/Platform.h"
#include "support/ParameterProcessor.h"
#include "support/ScopedEnv.h"

namespace tovra::kittest
{
using testsupport::ParameterProcessor;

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

using testsupport::ScopedEnv;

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
} // namespace tovra::kittest
