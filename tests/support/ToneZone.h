#pragma once

#include "engine/sampling/Zone.h"

#include <memory>

namespace tovra
{
class PluginProcessor;
} // namespace tovra

namespace tovra::testsupport
{
// A zone holding a sine of `hz` (which should divide the file rate, so that the loop holds whole
// cycles) recorded at `rootNote`. A stereo zone's right channel is the sine a quarter cycle later.
std::unique_ptr<tovra::Zone> makeSineZone (double hz, int rootNote, double fileRate = 48000.0, int channels = 1,
                                           float amplitude = 0.5f, int slot = 0);

// New notes of the processor play these zones (either may be null) until a patch or loop parameter
// changes.
void playZones (PluginProcessor& processor, const tovra::Zone* layerA, const tovra::Zone* layerB);

// Amplitude of the component at `hz` (a Hann-windowed correlation over the whole signal).
double toneAmplitude (const float* signal, int size, double sampleRate, double hz);
} // namespace tovra::testsupport
