/*
 * Checks that the folder functions follow TOVRA42_COMMON_APPDATA and XDG_CONFIG_HOME while
 * ScopedEnv sets them, and that highResolutionMs advances.
 */
#include "platform/Platform.h"
#include "support/ScopedEnv.h"

#include <gtest/gtest.h>

using namespace tovra;

using testsupport::ScopedEnv;

TEST (Platform, FoldersFollowTheEnvironment)
{
    {
        ScopedEnv common ("TOVRA42_COMMON_APPDATA", "/tmp/tovra-common");
        ScopedEnv config ("XDG_CONFIG_HOME", "/tmp/tovra-config");
        EXPECT_EQ (tovra::platform::patchFolder().getFullPathName(), "/tmp/tovra-common/Application Support/moskelt/tovra42/Patches");
        EXPECT_EQ (tovra::platform::presetFolder().getFullPathName(), "/tmp/tovra-config/moskelt/tovra42/Presets");
    }
    {
        // An empty common value falls back to "/opt", and a relative XDG_CONFIG_HOME is ignored,
        // so the user folder is JUCE's userApplicationDataDirectory.
        ScopedEnv common ("TOVRA42_COMMON_APPDATA", "");
        ScopedEnv config ("XDG_CONFIG_HOME", "relative/not/used");
        EXPECT_EQ (tovra::platform::commonAppDataFolder().getFullPathName(), "/opt");
        EXPECT_EQ (tovra::platform::userAppDataFolder().getFullPathName(),
                   juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getFullPathName());
    }
}

TEST (Platform, CounterRunsForward)
{
    const auto a = tovra::platform::highResolutionMs();
    juce::Thread::sleep (2);
    // After a 2 ms sleep the counter must show more than 1 ms, leaving room for coarse sleeps.
    EXPECT_GT (tovra::platform::highResolutionMs(), a + 1.0);
}
