#include "support/ToneZone.h"

#include "support/ProcessorAccess.h"

#include <cmath>

using namespace tovra;

namespace tovra::testsupport
{
std::unique_ptr<tovra::Zone> makeSineZone (double hz, int rootNote, double fileRate, int channels, float amplitude,
                                           int slot)
{
    const int cycle = (int) std::lround (fileRate / hz);
    const int frames = cycle * (int) std::ceil (fileRate / cycle); // about one second of whole cycles
    juce::AudioBuffer<float> audio (channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            audio.setSample (c, i, amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * ((double) i / cycle - 0.25 * c)));

    tovra::PatchValues values;
    values.rootNote = rootNote;
    tovra::LoopPoints loop;
    loop.start = (frames / cycle / 4) * cycle;
    loop.end = frames;
    juce::String error;
    auto zone = tovra::prepareZone ("sine", values, audio, fileRate, loop, &error, nullptr);
    if (zone != nullptr)
        zone->slot = slot;
    return zone;
}

void playZones (PluginProcessor& processor, const tovra::Zone* layerA, const tovra::Zone* layerB)
{
    // The test owns these zones, so the layer lists hold them only as their current zones, never as
    // entries (which the lists would hand back to be freed). The loader keeps running: one pass now
    // hands over what it would otherwise publish later, and it publishes again only when a patch or
    // loop parameter changes.
    ProcessorAccess::loader (processor).loadNow();
    ProcessorAccess::refreshLayerZones (processor);
    ProcessorAccess::layerZones (processor)[0].current = const_cast<tovra::Zone*> (layerA);
    ProcessorAccess::layerZones (processor)[1].current = const_cast<tovra::Zone*> (layerB);
    ProcessorAccess::voiceParams (processor).zones[0] = layerA;
    ProcessorAccess::voiceParams (processor).zones[1] = layerB;
}

double toneAmplitude (const float* signal, int size, double sampleRate, double hz)
{
    double re = 0.0, im = 0.0, windowSum = 0.0;
    for (int i = 0; i < size; ++i)
    {
        const double w = 0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * i / (size - 1));
        const double angle = 2.0 * juce::MathConstants<double>::pi * hz * i / sampleRate;
        re += w * signal[i] * std::cos (angle);
        im += w * signal[i] * std::sin (angle);
        windowSum += w;
    }
    return 2.0 * std::sqrt (re * re + im * im) / windowSum;
}
} // namespace tovra::testsupport
