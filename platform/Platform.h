#pragma once

#include <juce_core/juce_core.h>

// Linux stand-ins for the Windows calls the instrument is written against: the special folders
// and the high-resolution performance counter. Everything else goes through JUCE.
namespace tovra::platform
{
// The all-users application-data folder (CSIDL_COMMON_APPDATA). TOVRA42_COMMON_APPDATA, when set
// and not empty, takes its place so tests and non-root installs can place the patch folder.
juce::File commonAppDataFolder();

// The user's roaming application-data folder (CSIDL_APPDATA); follows XDG_CONFIG_HOME.
juce::File userAppDataFolder();

// The temporary folder (GetTempPathW); follows TMPDIR.
juce::File tempFolder();

// QueryPerformanceCounter / QueryPerformanceFrequency.
juce::int64 highResolutionTicks() noexcept;
juce::int64 highResolutionTicksPerSecond() noexcept;

// The counter in milliseconds, as the events' time stamps and the loader's timers use it.
double highResolutionMs() noexcept;

// The folder that holds one folder per patch.
juce::File patchFolder();

// The folder of the user's preset files.
juce::File presetFolder();
} // namespace tovra::platform
