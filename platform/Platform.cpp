/*
 * Resolves the folders the program keeps its data in, each taking an environment setting over
 * JUCE's special location when one is given, and wraps JUCE's high-resolution clock.
 */
#include "platform/Platform.h"

namespace tovra::platform
{
juce::File commonAppDataFolder()
{
    const auto overridden = juce::SystemStats::getEnvironmentVariable ("TOVRA42_COMMON_APPDATA", {});
    if (overridden.isNotEmpty())
        return juce::File (overridden);
    return juce::File::getSpecialLocation (juce::File::commonApplicationDataDirectory);
}

juce::File userAppDataFolder()
{
    // JUCE 7 reads XDG_CONFIG_HOME only from user-dirs.dirs, not from the environment.
    const auto configHome = juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {});
    // An unset or relative XDG_CONFIG_HOME is ignored, and JUCE's own folder is used.
    if (juce::File::isAbsolutePath (configHome))
        return juce::File (configHome);
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
}

juce::File tempFolder()
{
    return juce::File::getSpecialLocation (juce::File::tempDirectory);
}

juce::int64 highResolutionTicks() noexcept
{
    return juce::Time::getHighResolutionTicks();
}

juce::int64 highResolutionTicksPerSecond() noexcept
{
    return juce::Time::getHighResolutionTicksPerSecond();
}

double highResolutionMs() noexcept
{
    // Ticks scaled to milliseconds: 3,000,000 ticks at 1,000,000 per second give 3000.0 ms.
    return (double) highResolutionTicks() * 1000.0 / (double) highResolutionTicksPerSecond();
}

juce::File patchFolder()
{
    // Patches live under the shared folder and presets under the user's, so each moves with its
    // own environment override.
    return commonAppDataFolder().getChildFile ("Application Support/moskelt/tovra42/Patches");
}

juce::File presetFolder()
{
    return userAppDataFolder().getChildFile ("moskelt/tovra42/Presets");
}
} // namespace tovra::platform
