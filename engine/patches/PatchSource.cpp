#include "engine/patches/PatchSource.h"

#include "engine/FailureText.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <new>

namespace tovra
{
namespace
{
constexpr double minDecodedRate = 1000.0;
constexpr double maxDecodedRate = 768000.0;

constexpr const char* notReadableText = "the audio file isn't a WAV or AIFF file that can be read";

bool hasTag (const juce::uint8* p, const char* tag) noexcept
{
    return std::memcmp (p, tag, 4) == 0;
}

// JUCE's WAV and AIFF readers size their metadata buffers from the chunk headers and loop on
// chunk lengths without looking at how many bytes there are, so a lying header can make them
// allocate gigabytes or spin forever. Walk the chunk list first: a chunk other than the audio
// data that runs past the end of the bytes marks a file we refuse. (A short data chunk is a
// truncated file; it is caught when the frames don't fit the bytes.)
bool chunksFitTheBytes (const juce::uint8* data, size_t size) noexcept
{
    if (size < 12)
        return true; // too short to hold any chunk; the readers refuse it on their own

    bool bigEndian = false;
    const char* dataTag = nullptr;
    juce::uint64 end = size;

    if ((hasTag (data, "RIFF") || hasTag (data, "RF64")) && hasTag (data + 8, "WAVE"))
    {
        dataTag = "data";
        if (hasTag (data, "RIFF"))
            end = juce::jmin (end, juce::uint64 (juce::ByteOrder::littleEndianInt (data + 4)) + 8);
    }
    else if (hasTag (data, "FORM") && (hasTag (data + 8, "AIFF") || hasTag (data + 8, "AIFC")))
    {
        bigEndian = true;
        dataTag = "SSND";
        end = juce::jmin (end, juce::uint64 (juce::ByteOrder::bigEndianInt (data + 4)) + 8);
    }
    else
    {
        return true;
    }

    juce::uint64 position = 12;

    while (position + 8 <= end)
    {
        const auto* chunk = data + position;
        const juce::uint64 length = bigEndian ? juce::ByteOrder::bigEndianInt (chunk + 4)
                                              : juce::ByteOrder::littleEndianInt (chunk + 4);
        const auto chunkEnd = position + 8 + length;

        if (chunkEnd > size)
            return hasTag (chunk, dataTag);

        position = chunkEnd + (bigEndian ? (chunkEnd & 1) : (length & 1));
    }

    return true;
}

bool isReadableSampleSize (unsigned int bits) noexcept
{
    return bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

DecodedAudio fail (juce::String* error, const char* text)
{
    storeFailureText (error, text);
    return {};
}
} // namespace

DecodedAudio decodeAudio (const juce::MemoryBlock& bytes, juce::String* error)
{
    return decodeAudio (bytes.getData(), bytes.getSize(), error);
}

DecodedAudio decodeAudio (const void* data, size_t size, juce::String* error)
{
    if (data == nullptr || size == 0)
        return fail (error, "the audio file is empty");

    if (! chunksFitTheBytes (static_cast<const juce::uint8*> (data), size))
        return fail (error, notReadableText);

    juce::AudioFormatManager formats;
    formats.registerFormat (new juce::WavAudioFormat(), true);
    formats.registerFormat (new juce::AiffAudioFormat(), false);

    std::unique_ptr<juce::AudioFormatReader> reader (
        formats.createReaderFor (std::make_unique<juce::MemoryInputStream> (data, size, false)));

    if (reader == nullptr)
        return fail (error, notReadableText);

    const auto channels = static_cast<int> (reader->numChannels);
    if (channels != 1 && channels != 2)
        return fail (error, "the audio file must be mono or stereo");

    const auto frames = reader->lengthInSamples;
    if (frames < 1 || frames > maxDecodedFrames)
        return fail (error, "the audio file is empty or too long");

    const auto rate = reader->sampleRate;
    if (! std::isfinite (rate) || rate < minDecodedRate || rate > maxDecodedRate)
        return fail (error, "the audio file's sample rate isn't usable");

    // Sample sizes the readers can't convert would come back as silence.
    if (! isReadableSampleSize (reader->bitsPerSample))
        return fail (error, notReadableText);

    // The readers pad a short file with silence; a header that claims more frames than the bytes
    // can hold is a truncated or lying file, and it must not size the buffer.
    const auto bytesPerFrame = static_cast<juce::uint64> (channels) * (reader->bitsPerSample / 8);
    if (static_cast<juce::uint64> (frames) * bytesPerFrame > size)
        return fail (error, "the audio file couldn't be read to the end");

    DecodedAudio decoded;

    try
    {
        decoded.audio.setSize (channels, static_cast<int> (frames));
    }
    catch (const std::bad_alloc&)
    {
        // Within the limits but more than this machine can hold right now.
        return fail (error, "the audio file is empty or too long");
    }

    decoded.audio.clear();

    if (! reader->read (decoded.audio.getArrayOfWritePointers(), channels, 0, static_cast<int> (frames)))
        return fail (error, "the audio file couldn't be read to the end");

    decoded.sampleRate = rate;
    decoded.ok = true;
    return decoded;
}

std::unique_ptr<PatchSource> makePatchSource (const juce::String& name,
                                              const juce::String& patchJson,
                                              const juce::MemoryBlock& audioBytes,
                                              juce::String* error)
{
    const auto values = parsePatchJson (patchJson, error);
    if (! values.has_value())
        return nullptr;

    auto decoded = decodeAudio (audioBytes, error);
    if (! decoded.ok)
        return nullptr;

    auto source = std::make_unique<PatchSource>();
    source->name = name;
    source->values = *values;
    source->audio = std::move (decoded.audio);
    source->sampleRate = decoded.sampleRate;
    return source;
}

juce::MemoryBlock writeWav (const juce::AudioBuffer<float>& audio, double sampleRate)
{
    // JUCE 7's writer has no option for the plain IEEE-float header, so the file is written here:
    // RIFF, a 16-byte fmt chunk with format tag 3, then the interleaved little-endian floats.
    const auto channels = audio.getNumChannels();
    const auto frames = static_cast<juce::uint64> (juce::jmax (0, audio.getNumSamples()));
    const auto dataBytes = frames * static_cast<juce::uint64> (juce::jmax (0, channels)) * 4;

    if (channels < 1 || channels > 65535 || ! (sampleRate > 0.0) || sampleRate > 4294967295.0
        || dataBytes + 36 > 0xffffffffull)
        return {};

    juce::MemoryBlock bytes;
    juce::MemoryOutputStream out (bytes, false);
    const auto rate = static_cast<juce::uint32> (sampleRate);
    const auto blockAlign = static_cast<juce::uint16> (channels * 4);

    out.write ("RIFF", 4);
    out.writeInt (static_cast<int> (36 + dataBytes));
    out.write ("WAVE", 4);
    out.write ("fmt ", 4);
    out.writeInt (16);
    out.writeShort (3); // WAVE_FORMAT_IEEE_FLOAT
    out.writeShort (static_cast<short> (channels));
    out.writeInt (static_cast<int> (rate));
    out.writeInt (static_cast<int> (rate * blockAlign));
    out.writeShort (static_cast<short> (blockAlign));
    out.writeShort (32);
    out.write ("data", 4);
    out.writeInt (static_cast<int> (dataBytes));

    for (juce::uint64 i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            out.writeFloat (audio.getSample (c, static_cast<int> (i)));

    out.flush();
    return bytes;
}
} // namespace tovra
