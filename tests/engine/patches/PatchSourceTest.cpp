#include "engine/patches/PatchSource.h"
#include "engine/patches/TestTones.h"

#include "support/Spectrum.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstring>

using namespace tovra;

namespace
{
juce::AudioBuffer<float> ramp (int channels, int frames)
{
    juce::AudioBuffer<float> audio (channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            audio.setSample (c, i, static_cast<float> ((i % 200) - 100) / 128.0f * (c == 0 ? 1.0f : -0.5f));
    return audio;
}

// A file written by JUCE's own writer, e.g. 16-bit PCM WAV or AIFF.
juce::MemoryBlock writeWithJuce (juce::AudioFormat&& format, const juce::AudioBuffer<float>& audio, double rate, int bits)
{
    juce::MemoryBlock bytes;
    {
        auto* stream = new juce::MemoryOutputStream (bytes, false);
        std::unique_ptr<juce::AudioFormatWriter> writer (
            format.createWriterFor (stream, rate, (unsigned int) audio.getNumChannels(), bits, {}, 0));
        if (writer == nullptr)
        {
            delete stream;
            return {};
        }
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    }
    return bytes;
}

void putLittleEndian32 (juce::MemoryBlock& bytes, size_t offset, juce::uint32 value)
{
    for (int i = 0; i < 4; ++i)
        bytes[offset + (size_t) i] = static_cast<char> ((value >> (8 * i)) & 0xff);
}

void putBigEndian32 (juce::MemoryBlock& bytes, size_t offset, juce::uint32 value)
{
    for (int i = 0; i < 4; ++i)
        bytes[offset + (size_t) i] = static_cast<char> ((value >> (8 * (3 - i))) & 0xff);
}

// File bytes written field by field.
struct Bytes
{
    juce::MemoryBlock block;

    Bytes& tag (const char* fourChars)
    {
        block.append (fourChars, 4);
        return *this;
    }

    Bytes& le (juce::uint64 value, int count)
    {
        for (int i = 0; i < count; ++i)
            byte (value >> (8 * i));
        return *this;
    }

    Bytes& be (juce::uint64 value, int count)
    {
        for (int i = count - 1; i >= 0; --i)
            byte (value >> (8 * i));
        return *this;
    }

    Bytes& zeros (size_t count)
    {
        for (size_t i = 0; i < count; ++i)
            byte (0);
        return *this;
    }

    Bytes& raw (const juce::MemoryBlock& more)
    {
        block.append (more.getData(), more.getSize());
        return *this;
    }

    void byte (juce::uint64 value)
    {
        const auto b = static_cast<char> (value & 0xff);
        block.append (&b, 1);
    }
};

// A WAVE_FORMAT_EXTENSIBLE fmt chunk for 16-bit PCM at 48 kHz.
juce::MemoryBlock extensibleFmt (juce::uint32 channels, juce::uint32 channelMask)
{
    // clang-format off
    return Bytes()
        .tag ("fmt ").le (40, 4)
        .le (0xfffe, 2).le (channels, 2).le (48000, 4).le (48000 * 2 * channels, 4).le (2 * channels, 2).le (16, 2)
        .le (22, 2).le (16, 2).le (channelMask, 4)
        .le (1, 4).le (0, 2).le (0x10, 2).be (0x800000aa00389b71, 8) // the PCM sub-format GUID
        .block;
    // clang-format on
}

// A RIFF/WAVE file of a fmt chunk and a data chunk of `dataBytes` bytes of silence.
juce::MemoryBlock wavOf (const juce::MemoryBlock& fmt, juce::uint32 dataBytes)
{
    // clang-format off
    return Bytes()
        .tag ("RIFF").le (4 + fmt.getSize() + 8 + dataBytes, 4).tag ("WAVE")
        .raw (fmt)
        .tag ("data").le (dataBytes, 4).zeros (dataBytes)
        .block;
    // clang-format on
}

std::string decodeFailure (const juce::MemoryBlock& bytes)
{
    juce::String error;
    const auto decoded = tovra::decodeAudio (bytes, &error);
    EXPECT_FALSE (decoded.ok);
    return error.toStdString();
}

TEST (DecodeAudio, FloatWavRoundTripsExactly)
{
    const auto audio = ramp (2, 1000);
    const auto bytes = tovra::writeWav (audio, 44100.0);

    // RIFF header with format tag 3 (IEEE float) and 32 bits.
    ASSERT_GE (bytes.getSize(), 44u);
    EXPECT_EQ (std::memcmp (bytes.getData(), "RIFF", 4), 0);
    EXPECT_EQ (static_cast<juce::uint8> (bytes[20]), 3);
    EXPECT_EQ (static_cast<juce::uint8> (bytes[34]), 32);
    EXPECT_EQ (bytes.getSize(), 44u + 1000u * 2u * 4u);

    juce::String error;
    const auto decoded = tovra::decodeAudio (bytes, &error);
    ASSERT_TRUE (decoded.ok) << error;
    EXPECT_EQ (decoded.sampleRate, 44100.0);
    ASSERT_EQ (decoded.audio.getNumChannels(), 2);
    ASSERT_EQ (decoded.audio.getNumSamples(), 1000);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 1000; ++i)
            ASSERT_EQ (decoded.audio.getSample (c, i), audio.getSample (c, i));

    EXPECT_EQ (tovra::writeWav (juce::AudioBuffer<float>(), 44100.0).getSize(), 0u);
}

TEST (DecodeAudio, FormatIsFoundByContent)
{
    const auto audio = ramp (1, 500);
    const struct
    {
        juce::MemoryBlock bytes;
        double rate;
    } files[] = {
        { writeWithJuce (juce::AiffAudioFormat(), audio, 22050.0, 16), 22050.0 },
        { writeWithJuce (juce::AiffAudioFormat(), audio, 96000.0, 24), 96000.0 },
        { writeWithJuce (juce::WavAudioFormat(), audio, 48000.0, 16), 48000.0 },
        { writeWithJuce (juce::WavAudioFormat(), audio, 768000.0, 24), 768000.0 },
    };

    for (const auto& file : files)
    {
        juce::String error;
        const auto decoded = tovra::decodeAudio (file.bytes, &error);
        ASSERT_TRUE (decoded.ok) << error;
        EXPECT_EQ (decoded.sampleRate, file.rate);
        ASSERT_EQ (decoded.audio.getNumSamples(), 500);
        for (int i = 0; i < 500; i += 37)
            EXPECT_NEAR (decoded.audio.getSample (0, i), audio.getSample (0, i), 1.0 / 32768.0);
    }
}

TEST (DecodeAudio, RefusalsCarryTheirText)
{
    EXPECT_EQ (decodeFailure ({}), "the audio file is empty");
    EXPECT_EQ (decodeFailure (juce::MemoryBlock ("just some text, not audio", 25)),
               "the audio file isn't a WAV or AIFF file that can be read");
    EXPECT_EQ (decodeFailure (tovra::writeWav (ramp (3, 100), 48000.0)), "the audio file must be mono or stereo");
    EXPECT_EQ (decodeFailure (tovra::writeWav (juce::AudioBuffer<float> (1, 0), 48000.0)), "the audio file is empty or too long");
    EXPECT_EQ (decodeFailure (tovra::writeWav (ramp (1, 100), 500.0)), "the audio file's sample rate isn't usable");
    EXPECT_EQ (decodeFailure (tovra::writeWav (ramp (1, 100), 768001.0)), "the audio file's sample rate isn't usable");
}

TEST (DecodeAudio, LyingHeadersGiveATextNotAHugeBuffer)
{
    const auto good = tovra::writeWav (ramp (2, 100), 48000.0);

    { // Truncated: the data chunk claims more frames than there are bytes.
        juce::MemoryBlock cut (good.getData(), good.getSize() - 100);
        EXPECT_EQ (decodeFailure (cut), "the audio file couldn't be read to the end");
    }
    { // A data chunk that claims 2^26 frames in a tiny file.
        auto lying = good;
        putLittleEndian32 (lying, 40, 67108864u * 8u);
        EXPECT_EQ (decodeFailure (lying), "the audio file couldn't be read to the end");
    }
    { // More frames than the decoder accepts at all.
        auto lying = good;
        putLittleEndian32 (lying, 40, 0xfffffff0u);
        EXPECT_EQ (decodeFailure (lying), "the audio file is empty or too long");
    }
    { // A metadata chunk that claims 4 GiB: the reader would size a buffer from it.
        juce::MemoryBlock hostile (good.getData(), 36);
        hostile.append ("smpl", 4);
        hostile.append ("\xf0\xff\xff\xff", 4);
        hostile.append (static_cast<const char*> (good.getData()) + 36, good.getSize() - 36);
        putLittleEndian32 (hostile, 4, (juce::uint32) hostile.getSize() - 8);
        EXPECT_EQ (decodeFailure (hostile), "the audio file isn't a WAV or AIFF file that can be read");
    }
    { // Zero channels, and an absurd rate.
        auto noChannels = good;
        noChannels[22] = 0;
        EXPECT_FALSE (tovra::decodeAudio (noChannels, nullptr).ok);
        auto absurd = good;
        putLittleEndian32 (absurd, 24, 0x7fffffffu);
        EXPECT_EQ (decodeFailure (absurd), "the audio file's sample rate isn't usable");
    }
}

// A recording cut short after its audio: the reader reads the audio and trusts the length of the
// chunk that follows only in some cases. Those it sizes a buffer from or loops over can't be handed
// to it; the others don't stop the file from being read.
TEST (DecodeAudio, AChunkCutShortAfterTheAudioIsRefusedOnlyWhereTheReaderTrustsItsLength)
{
    constexpr juce::uint32 declared = 4096; // the cut chunk's length; 12 bytes of it are there
    const auto audio = ramp (1, 1000);

    // clang-format off
    const struct
    {
        bool aiff;
        const char* tag;
        const char* start; // the first four bytes of the chunk's content
        bool readable;
    } cases[] = {
        { false, "LIST", "INFO", true },  { false, "iXML", "<BWF", true }, { false, "axml", "<ebu", true },
        { false, "acid", "\0\0\0\0", true }, { false, "Trkn", "loop", true }, { false, "JUNK", "\0\0\0\0", true },
        { false, "LIST", "adtl", false }, // loops for ever at the end of the bytes
        { false, "bext", "desc", false }, { false, "smpl", "\0\0\0\0", false }, // buffers sized from the length
        { false, "inst", "\0\0\0\0", false }, { false, "cue ", "\0\0\0\0", false },
        { true, "COMT", "\0\0\0\0", true },   { true, "APPL", "stoc", true },   { true, "NAME", "tone", true },
        { true, "INST", "\0\0\0\0", false },
        { true, "MARK", "\xff\xff\0\0", false }, // 65535 markers looped over past the end of the bytes
    };
    // clang-format on

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.tag) + (c.aiff ? " in AIFF" : " in WAV"));
        auto bytes = c.aiff ? writeWithJuce (juce::AiffAudioFormat(), audio, 48000.0, 16) : tovra::writeWav (audio, 48000.0);
        ASSERT_GT (bytes.getSize(), 12u);
        Bytes tail;
        tail.tag (c.tag);
        c.aiff ? tail.be (declared, 4) : tail.le (declared, 4);
        tail.tag (c.start).zeros (8);
        bytes.append (tail.block.getData(), tail.block.getSize());

        // The outer length counts the whole chunk, as it did before the file was cut.
        const auto whole = (juce::uint32) (bytes.getSize() - 12 + declared - 8);
        c.aiff ? putBigEndian32 (bytes, 4, whole) : putLittleEndian32 (bytes, 4, whole);

        juce::String error;
        const auto decoded = tovra::decodeAudio (bytes, &error);
        if (! c.readable)
        {
            EXPECT_FALSE (decoded.ok);
            EXPECT_EQ (error, "the audio file isn't a WAV or AIFF file that can be read");
            continue;
        }

        EXPECT_TRUE (decoded.ok) << error;
        if (! decoded.ok)
            continue;
        ASSERT_EQ (decoded.audio.getNumSamples(), 1000);
        for (int i = 0; i < 1000; i += 7)
            ASSERT_NEAR (decoded.audio.getSample (0, i), audio.getSample (0, i), 1.0 / 32768.0) << i;
    }
}

// Headers that would lead JUCE's WAV reader into undefined behaviour, a division trap or a copy of the
// rest of the file for every few bytes are refused before it sees them, with the text the reader's
// values would have earned.
TEST (DecodeAudio, HeadersThatWouldMisleadTheReaderAreRefusedBeforeIt)
{
    const auto good = tovra::writeWav (ramp (1, 1000), 48000.0);

    // A list of notes each too short to hold its own id: every one makes the reader copy the rest of
    // the file.
    Bytes notes;
    notes.raw (good).tag ("LIST").le (4 + 64 * 8, 4).tag ("adtl");
    for (int i = 0; i < 64; ++i)
        notes.tag ("note").le (0, 4);
    putLittleEndian32 (notes.block, 4, (juce::uint32) notes.block.getSize() - 8);

    const auto pcmFmt = [] (juce::uint32 rate, juce::uint32 byteRate, juce::uint32 bits) {
        return Bytes().tag ("fmt ").le (16, 4).le (1, 2).le (1, 2).le (rate, 4).le (byteRate, 4).le (2, 2).le (bits, 2).block;
    };

    // RF64 whose ds64 chunk gives the data nearly 2^63 bytes.
    Bytes rf64;
    // clang-format off
    rf64.tag ("RF64").le (0xffffffff, 4).tag ("WAVE")
        .tag ("ds64").le (28, 4).le (0, 8).le (0x7ffffffffffffff0, 8).le (0, 8).le (0, 4)
        .raw (pcmFmt (48000, 96000, 16))
        .tag ("data").le (0xffffffff, 4).zeros (200);
    // clang-format on
    putLittleEndian32 (rf64.block, 20, (juce::uint32) rf64.block.getSize() - 8);

    // A 16-bit stereo AIFF of 100 frames with one more chunk before its sound data.
    const auto aiffWith = [] (const char* tag, const juce::MemoryBlock& content) {
        Bytes b;
        // clang-format off
        b.tag ("FORM").be (0, 4).tag ("AIFF")
            .tag ("COMM").be (18, 4).be (2, 2).be (100, 4).be (16, 2).be (0x400ebb80, 4).zeros (6) // 48000 Hz
            .tag (tag).be (content.getSize(), 4).raw (content);
        // clang-format on
        if (content.getSize() % 2 != 0)
            b.zeros (1);
        b.tag ("SSND").be (8 + 400, 4).zeros (8 + 400);
        putBigEndian32 (b.block, 4, (juce::uint32) b.block.getSize() - 8);
        return b.block;
    };
    // A category chunk's content: four skipped bytes, then the text.
    const auto category = [] (const char* text, size_t padding) {
        return Bytes().zeros (4).raw (juce::MemoryBlock (text, std::strlen (text))).zeros (padding).block;
    };
    // A marker chunk: a count, then two markers with three-letter names (id, position, name).
    const auto markers = [] (int count) {
        return Bytes().be ((juce::uint64) count, 2).be (1, 2).be (0, 4).be (3, 1).tag ("abc").be (2, 2).be (50, 4).be (3, 1).tag ("def").block;
    };

    // 65535 markers in a last chunk long enough for them, cut short after the count.
    Bytes cutMarkers;
    cutMarkers.raw (aiffWith ("APPL", {})).tag ("MARK").be (2 + 65535 * 8, 4).be (65535, 2);
    putBigEndian32 (cutMarkers.block, 4, (juce::uint32) (cutMarkers.block.getSize() - 8 + 65535 * 8)); // as if whole

    // clang-format off
    const struct
    {
        const char* what;
        juce::MemoryBlock bytes;
        const char* text; // null: it decodes
    } cases[] = {
        { "200 channels without a channel mask", wavOf (extensibleFmt (200, 0), 400), "the audio file must be mono or stereo" },
        { "65535 channels", wavOf (extensibleFmt (65535, 0), 400), "the audio file must be mono or stereo" },
        { "200 channels, six of them named by the mask", wavOf (extensibleFmt (200, 0x3f), 400), "the audio file must be mono or stereo" },
        { "byte rate over a sample rate of -1", wavOf (pcmFmt (0xffffffff, 0x80000000, 65), 8),
          "the audio file isn't a WAV or AIFF file that can be read" },
        { "RF64 data of nearly 2^63 bytes", rf64.block, "the audio file is empty or too long" },
        { "notes too short for their id", notes.block, "the audio file isn't a WAV or AIFF file that can be read" },
        { "AIFF category text ending in a capital", aiffWith ("cate", category ("A", 0)),
          "the audio file isn't a WAV or AIFF file that can be read" },
        { "AIFF category text ending in a capital and a small letter", aiffWith ("cate", category ("Ab", 0)),
          "the audio file isn't a WAV or AIFF file that can be read" },
        { "AIFF category of a 50-byte tag padded with zeros", aiffWith ("cate", category ("Guitars", 43)), nullptr },
        { "AIFF with 65535 markers in 2 bytes", aiffWith ("MARK", Bytes().be (65535, 2).block),
          "the audio file isn't a WAV or AIFF file that can be read" },
        { "AIFF with 65535 comments in 10 bytes", aiffWith ("COMT", Bytes().be (65535, 2).zeros (8).block),
          "the audio file isn't a WAV or AIFF file that can be read" },
        { "AIFF with 65535 markers cut short", cutMarkers.block, "the audio file isn't a WAV or AIFF file that can be read" },
        { "AIFF with two markers", aiffWith ("MARK", markers (2)), nullptr },
        { "AIFF with two markers, three promised", aiffWith ("MARK", markers (3)),
          "the audio file isn't a WAV or AIFF file that can be read" },
        { "stereo without a channel mask", wavOf (extensibleFmt (2, 0), 400), nullptr },
        { "stereo with its mask", wavOf (extensibleFmt (2, 3), 400), nullptr },
    };
    // clang-format on

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::String error;
        const auto decoded = tovra::decodeAudio (c.bytes, &error);
        if (c.text == nullptr)
        {
            ASSERT_TRUE (decoded.ok) << error;
            EXPECT_EQ (decoded.audio.getNumChannels(), 2);
            EXPECT_EQ (decoded.audio.getNumSamples(), 100);
            continue;
        }
        EXPECT_FALSE (decoded.ok);
        EXPECT_EQ (error, c.text);
    }
}

// XML metadata of a WAV file is outside text too, and JUCE 7's XML parser is not safe on it: after a
// broken UTF-8 lead byte it steps over the end of the text (AddressSanitizer reports the read; the
// decoder's fuzz seeds hold such a file). So the reader is never let near it; the audio reads as usual.
TEST (DecodeAudio, XmlChunksNeverReachJucesXmlParser)
{
    const auto audio = ramp (1, 1000);
    const juce::MemoryBlock xml ("<BWFXML>\xfc", 9);

    for (const char* tag : { "iXML", "axml" })
        for (const bool beforeTheAudio : { true, false })
        {
            SCOPED_TRACE (std::string (tag) + (beforeTheAudio ? " before the audio" : " after the audio"));
            const auto plain = tovra::writeWav (audio, 48000.0);
            Bytes chunk;
            chunk.tag (tag).le (xml.getSize(), 4).raw (xml);
            if (xml.getSize() % 2 != 0)
                chunk.zeros (1);

            const size_t at = beforeTheAudio ? 36 : plain.getSize(); // after the fmt chunk, or at the end
            juce::MemoryBlock bytes (plain.getData(), at);
            bytes.append (chunk.block.getData(), chunk.block.getSize());
            bytes.append (static_cast<const char*> (plain.getData()) + at, plain.getSize() - at);
            putLittleEndian32 (bytes, 4, (juce::uint32) bytes.getSize() - 8);

            juce::String error;
            const auto decoded = tovra::decodeAudio (bytes, &error);
            ASSERT_TRUE (decoded.ok) << error;
            ASSERT_EQ (decoded.audio.getNumSamples(), 1000);
            for (int i = 0; i < 1000; ++i)
                ASSERT_EQ (decoded.audio.getSample (0, i), audio.getSample (0, i)) << i;
        }
}

// A file the readers refuse over a field, or read as something it isn't, is told the fault that is
// there, as a file they accept with the same field would be.
TEST (DecodeAudio, EachFaultIsToldInTheWordsThatNameIt)
{
    const auto fmt = Bytes().tag ("fmt ").le (16, 4).le (1, 2).le (1, 2).le (48000, 4).le (96000, 4).le (2, 2).le (16, 2).block;
    const auto dataChunk = Bytes().tag ("data").le (200, 4).zeros (200).block;
    const auto riff = [] (const juce::MemoryBlock& chunks) {
        return Bytes().tag ("RIFF").le (4 + chunks.getSize(), 4).tag ("WAVE").raw (chunks).block;
    };
    const auto wavAt = [] (juce::uint32 rate, int channels) {
        auto bytes = tovra::writeWav (ramp (channels, 100), 48000.0);
        putLittleEndian32 (bytes, 24, rate);
        return bytes;
    };

    // The COMM chunk's rate, an 80-bit number, in bytes 8 to 17 of the chunk's content.
    const auto aiffAt = [] (std::initializer_list<int> rateBytes, int channels) {
        auto bytes = writeWithJuce (juce::AiffAudioFormat(), ramp (channels, 100), 48000.0, 16);
        const auto* data = static_cast<const char*> (bytes.getData());
        size_t comm = 12;
        while (comm + 4 <= bytes.getSize() && std::memcmp (data + comm, "COMM", 4) != 0)
            ++comm;
        size_t at = comm + 16;
        for (int b : rateBytes)
            bytes[at++] = static_cast<char> (b);
        while (at < comm + 26)
            bytes[at++] = 0;
        return bytes;
    };

    constexpr auto notReadable = "the audio file isn't a WAV or AIFF file that can be read";
    constexpr auto rateText = "the audio file's sample rate isn't usable";
    constexpr auto notMonoOrStereo = "the audio file must be mono or stereo";

    // clang-format off
    const struct
    {
        const char* what;
        juce::MemoryBlock bytes;
        const char* expected; // null: decodes
    } cases[] = {
        { "WAV, fmt then data", riff (Bytes().raw (fmt).raw (dataChunk).block), nullptr },
        { "WAV, data before fmt", riff (Bytes().raw (dataChunk).raw (fmt).block), notReadable },
        { "WAV, data before and after fmt", riff (Bytes().raw (dataChunk).raw (fmt).raw (dataChunk).block), nullptr },
        { "WAV at 1 Hz", wavAt (1, 1), rateText },
        { "WAV at 0 Hz", wavAt (0, 1), rateText },
        { "WAV at -1 Hz", wavAt (0xffffffffu, 1), rateText },
        { "WAV, 3 channels at 0 Hz", wavAt (0, 3), notMonoOrStereo },
        { "AIFF at 48 kHz", aiffAt ({ 0x40, 0x0e, 0xbb, 0x80 }, 1), nullptr },
        { "AIFF at 500 Hz", aiffAt ({ 0x40, 0x07, 0xfa }, 1), rateText },
        { "AIFF at 1 Hz", aiffAt ({ 0x3f, 0xff, 0x80 }, 1), rateText },
        { "AIFF at 0 Hz", aiffAt ({}, 1), rateText },
        { "AIFF at -48 kHz", aiffAt ({ 0xc0, 0x0e, 0xbb, 0x80 }, 1), rateText },
        { "AIFF at 2^31 Hz", aiffAt ({ 0x40, 0x1e, 0x80 }, 2), rateText },
        { "AIFF with no mantissa", aiffAt ({ 0x40, 0x0e }, 1), rateText },
        { "AIFF, 3 channels at 1 Hz", aiffAt ({ 0x3f, 0xff, 0x80 }, 3), notMonoOrStereo },
    };
    // clang-format on

    for (const auto& c : cases)
    {
        juce::String error;
        const auto decoded = tovra::decodeAudio (c.bytes, &error);
        if (c.expected == nullptr)
            EXPECT_TRUE (decoded.ok) << c.what << ": " << error;
        else
            EXPECT_EQ (error, c.expected) << c.what;
    }
}

// Bytes that stop coming while the decoder reads them (a file cut after it was opened) are told as a
// file that can't be read, not as whatever the missing bytes would make of the header or the audio.
TEST (DecodeAudio, BytesThatFailToComeAreAFileThatCantBeRead)
{
    struct CutShort final : tovra::SampleBytes
    {
        CutShort (const juce::MemoryBlock& b, juce::uint64 cutAt) : SampleBytes (b.getSize()), bytes (b), cut (cutAt) {}

        size_t read (juce::uint64 at, void* destination, size_t count) noexcept override
        {
            const auto available = at < cut ? (size_t) juce::jmin ((juce::uint64) count, cut - at) : 0;
            std::memcpy (destination, static_cast<const char*> (bytes.getData()) + at, available);
            if (available < count)
                readFailed = true;
            return available;
        }

        const juce::MemoryBlock& bytes;
        const juce::uint64 cut;
    };

    const auto wav = tovra::writeWav (ramp (1, 1000), 48000.0);
    for (const juce::uint64 cut : { (juce::uint64) 10, (juce::uint64) 30, (juce::uint64) 1000 })
    {
        CutShort bytes (wav, cut);
        juce::String error;
        EXPECT_FALSE (tovra::decodeAudio (bytes, &error).ok);
        EXPECT_EQ (error, "the audio file couldn't be read") << cut;
    }
}

TEST (PatchSource, JsonIsCheckedFirstThenTheAudio)
{
    const auto wav = tovra::writeWav (ramp (1, 300), 32000.0);
    juce::String error;

    EXPECT_EQ (tovra::makePatchSource ("p", "{\"rootNote\": 200}", {}, &error), nullptr);
    EXPECT_EQ (error, "rootNote must be 0 to 127");

    EXPECT_EQ (tovra::makePatchSource ("p", "{}", {}, &error), nullptr);
    EXPECT_EQ (error, "the audio file is empty");

    const auto source = tovra::makePatchSource ("Piano", "{\"rootNote\": 48, \"levelTrimDb\": -3}", wav, &error);
    ASSERT_NE (source, nullptr);
    EXPECT_EQ (source->name, "Piano");
    EXPECT_EQ (source->values.rootNote, 48);
    EXPECT_EQ (source->values.levelTrimDb, -3.0);
    EXPECT_EQ (source->sampleRate, 32000.0);
    EXPECT_EQ (source->audio.getNumChannels(), 1);
    EXPECT_EQ (source->audio.getNumSamples(), 300);
}

TEST (TestTones, BuiltInPatchesDecodeAsMade)
{
    const auto patches = tovra::builtInPatches();
    ASSERT_EQ (patches.size(), 2u);

    // clang-format off
    const struct { const char* name; int channels; double rate; int frames; int root; double cents; } expected[] = {
        { "Test Tone A", 1, 44100.0, 880283, 60, 0.0 },   // 5170 cycles then 8820 frames
        { "Test Tone B", 2, 48000.0, 128862, 67, -12.0 }, // 961 cycles then 12000 frames
    };
    // clang-format on

    for (size_t p = 0; p < 2; ++p)
    {
        SCOPED_TRACE (expected[p].name);
        EXPECT_EQ (patches[p].name, expected[p].name);

        juce::String error;
        const auto source = tovra::makePatchSource (patches[p].name, patches[p].patchJson, patches[p].audio, &error);
        ASSERT_NE (source, nullptr) << error;
        EXPECT_EQ (source->audio.getNumChannels(), expected[p].channels);
        EXPECT_EQ (source->sampleRate, expected[p].rate);
        EXPECT_EQ (source->audio.getNumSamples(), expected[p].frames);
        EXPECT_EQ (source->values.rootNote, expected[p].root);
        EXPECT_EQ (source->values.fineTuneCents, expected[p].cents);
        EXPECT_EQ (source->values.levelTrimDb, 0.0);

        // Peaks at about -6 dB and starts from silence.
        const float peak = source->audio.getMagnitude (0, source->audio.getNumSamples());
        EXPECT_NEAR (peak, std::pow (10.0, -0.3), 2e-3);
        EXPECT_EQ (source->audio.getSample (0, 0), 0.0f);
    }

    // Built once: the same bytes every time.
    EXPECT_EQ (&tovra::testToneA(), &tovra::testToneA());
    EXPECT_TRUE (tovra::testToneB().audio == patches[1].audio);
}

TEST (TestTones, SawtoothStopsAtTheFortySixthHarmonic)
{
    juce::String error;
    const auto& tone = tovra::testToneB();
    const auto decoded = tovra::decodeAudio (tone.audio, &error);
    ASSERT_TRUE (decoded.ok) << error;

    const double f = 440.0 * std::pow (2.0, -1.0 / 6.0) * std::pow (2.0, 0.01);
    constexpr int size = 32768;
    const auto magnitude = testsupport::magnitudeSpectrum (decoded.audio.getReadPointer (0) + 4000, size);
    const double bin = 48000.0 / size;
    auto levelAt = [&] (double hz) {
        const auto k = static_cast<size_t> (std::lround (hz / bin));
        return std::max ({ magnitude[k - 1], magnitude[k], magnitude[k + 1] });
    };

    const double fundamental = levelAt (f);
    EXPECT_NEAR (levelAt (46 * f) / fundamental, 1.0 / 46.0, 0.2 / 46.0);
    EXPECT_LT (levelAt (47 * f) / fundamental, 1e-4);
    EXPECT_LT (levelAt (48 * f) / fundamental, 1e-4);
}

TEST (TestTones, BestCycleCountPicksTheFirstClosest)
{
    EXPECT_EQ (tovra::bestCycleCount (2.5, 1, 10), 2);
    EXPECT_EQ (tovra::bestCycleCount (100.0, 7, 9), 7);
    EXPECT_EQ (tovra::bestCycleCount (1.0 / 3.0, 1, 2), 1); // 1/3 away: first beats the start of 1
    EXPECT_EQ (tovra::bestCycleCount (44100.0 / (440.0 * std::pow (2.0, -0.75)), 4000, 6000), 5170);
}
} // namespace
