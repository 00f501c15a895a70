#pragma once

#include "engine/voice/SynthVoice.h"

namespace tovra::testsupport
{
// The voice's internals that tests look at or set directly; nothing else reaches them.
struct VoiceAccess
{
    static bool tailActive (const SynthVoice& v) { return v.tailActive; }
    static const tovra::SampleReader& liveReader (const SynthVoice& v, int layer) { return v.layers[layer].live.reader; }
    static const tovra::SampleReader& tailReader (const SynthVoice& v, int layer) { return v.layers[layer].tail.reader; }
    // A test sets the envelope's state to check what the processor publishes from it.
    static FilterEnvelope& filterEnvelope (SynthVoice& v) { return v.filterEnv; }
};
} // namespace tovra::testsupport
