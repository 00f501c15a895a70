#include "engine/patches/PatchSource.h"

#include "engine/FailureText.h"
#include "engine/patches/PatchJson.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <new>
#include <optional>
#include <vector>

namespace tovra
{
namespace
{
constexpr double minDecodedRate = 1000.0;
constexpr double maxDecodedRate = 768000.0;

constexpr const char* notReadableText = "the audio file isn't a WAV or AIFF file that can be read";
constexpr const char* notMonoOrStereoText = "the audio file must be mono or stereo";
constexpr const char* tooLongText = "the audio file is empty or too long";
constexpr const char* rateText = "the audio file's sample rate isn't usable";
constexpr const char* unreadableFileText = "the audio file couldn't be read";

// What the header walk makes of a file before JUCE's readers see it.
enum class HeaderCheck
{
    fine,
    unreadable,      // the readers would size a buffer from a lying length, loop, trap or overflow
    tooManyChannels, // more channels than JUCE's channel sets can name
    tooLong          // a data length no position can be added to
};

// What the last format chunk the readers look at says, so that a file they refuse over one of these
// fields is told so, in the words a file they accept with the same field would get.
struct DeclaredFormat
{
    bool seen = false;
    juce::uint32 channels = 0; // as the readers widen it
    bool rateUsable = false;   // the rate as the file states it is within the decoder's limits
};

// What the walk found besides its verdict.
struct HeaderFacts
{
    std::vector<juce::uint64> xmlChunks; // WAV chunks whose text JUCE would hand to its XML reader
    DeclaredFormat format;
};

// The file's bytes as JUCE's stream reads them: what lies past the end reads as 0.
struct HeaderBytes
{
    SampleBytes& source;
    juce::uint64 size;

    bool has (juce::uint64 at, juce::uint64 count) const noexcept { return at <= size && count <= size - at; }

    // `count` bytes at `at` (at most 8), zeros when they aren't all there.
    void copy (juce::uint64 at, juce::uint8* destination, int count) const noexcept
    {
        std::memset (destination, 0, (size_t) count);
        if (has (at, (juce::uint64) count))
            source.read (at, destination, (size_t) count);
    }

    juce::uint8 byteAt (juce::uint64 at) const noexcept
    {
        juce::uint8 value = 0;
        copy (at, &value, 1);
        return value;
    }

    juce::uint64 little (juce::uint64 at, int count) const noexcept
    {
        juce::uint8 bytes[8];
        copy (at, bytes, count);
        juce::uint64 value = 0;
        if (has (at, (juce::uint64) count))
            for (int i = count; --i >= 0;)
                value = (value << 8) | bytes[i];
        return value;
    }

    juce::uint32 big32 (juce::uint64 at) const noexcept
    {
        juce::uint8 bytes[4];
        copy (at, bytes, 4);
        return juce::ByteOrder::bigEndianInt (bytes);
    }

    juce::uint16 big16 (juce::uint64 at) const noexcept
    {
        juce::uint8 bytes[2];
        copy (at, bytes, 2);
        return juce::ByteOrder::bigEndianShort (bytes);
    }

    bool tagAt (juce::uint64 at, const char* tag) const noexcept
    {
        juce::uint8 bytes[4];
        copy (at, bytes, 4);
        return has (at, 4) && std::memcmp (bytes, tag, 4) == 0;
    }

    // A 16-bit field as JUCE widens it: sign-extended, then taken as unsigned.
    juce::uint32 widenedShort (juce::uint64 at) const noexcept
    {
        return (juce::uint32) (juce::int32) (juce::int16) (juce::uint16) little (at, 2);
    }
};

bool isOneOf (const HeaderBytes& bytes, juce::uint64 at, std::initializer_list<const char*> tags) noexcept
{
    for (auto* tag : tags)
        if (bytes.tagAt (at, tag))
            return true;
    return false;
}

// JUCE's WAV reader names each channel of an extensible file with a channel type, numbering those the
// mask leaves out upwards from discreteChannel0 (128); past the enumeration's last value that is
// undefined. Up to 128 channels always fit.
constexpr juce::uint32 maxExtensibleChannels = 128;

// A ds64 data length so large that the reader's position arithmetic would overflow.
constexpr juce::int64 maxRf64DataLength = juce::int64 (1) << 62;

HeaderCheck checkWavFormat (const HeaderBytes& b, juce::uint64 content, juce::uint32 length) noexcept
{
    // The fields are read whatever the chunk's length, as the reader reads them.
    const auto format = (juce::uint16) b.little (content, 2);
    const auto channels = b.widenedShort (content + 2);
    const auto rate = (juce::int32) (juce::uint32) b.little (content + 4, 4);
    const auto byteRate = (juce::int32) (juce::uint32) b.little (content + 8, 4);
    const auto bits = b.widenedShort (content + 14);

    // Above 64 bits the reader divides the byte rate by the rate as ints: INT_MIN / -1 traps.
    if (bits > 64 && rate == -1 && byteRate == std::numeric_limits<juce::int32>::min())
        return HeaderCheck::unreadable;

    if (format == 0xfffe && length >= 40 && channels > maxExtensibleChannels)
        return HeaderCheck::tooManyChannels;

    return HeaderCheck::fine;
}

// The sub-chunks of a LIST adtl chunk, walked as the reader walks them up to `listEnd`. A label or note
// shorter than its id, or a text shorter than its fixed fields, has a negative text length, for which
// the reader copies all the rest of the file, once per sub-chunk (and for a length near 2^31 its int
// arithmetic overflows).
HeaderCheck checkAdtlList (const HeaderBytes& b, juce::uint64 position, juce::uint64 listEnd) noexcept
{
    while (position < listEnd && b.has (position, 8))
    {
        const auto length = (juce::uint32) b.little (position + 4, 4);
        const auto textLength = b.tagAt (position, "ltxt") ? (juce::int64) (juce::int32) (length - 20)
                                                           : (juce::int64) (juce::int32) length - 4;

        if (isOneOf (b, position, { "labl", "note", "ltxt" }) && textLength < 0)
            return HeaderCheck::unreadable;

        // The reader adds the padded length in 32 bits: 0xffffffff moves it on by the header alone.
        position = juce::jmin (b.size, position + 8 + (juce::uint32) (length + (length & 1)));
    }
    return HeaderCheck::fine;
}

// Walks the chunks the way JUCE 7's WAV reader does (same lengths, same places where it stops) and
// refuses only what would hurt it: a chunk it sizes a buffer from that claims more bytes than there
// are, an adtl list it would loop in for ever at the end of the bytes, and the format and ds64 fields
// above. Anything else that is cut short is read as far as it goes.
HeaderCheck checkWav (const HeaderBytes& b, HeaderFacts& facts)
{
    juce::uint64 end = 0, position = 12;
    juce::int64 rf64DataLength = 0;

    // The reader counts a data chunk's frames with the format it has seen so far: with none, the file
    // reads as empty, though what it lacks is the order a WAV file needs.
    bool dataBeforeFormat = false;

    if (b.tagAt (0, "RF64"))
    {
        if (! b.tagAt (12, "ds64"))
            return HeaderCheck::fine; // the reader finds no chunks at all

        const auto length = (juce::uint32) b.little (16, 4);
        if (length < 28)
            return HeaderCheck::fine;

        end = b.little (20, 8) + 8;
        rf64DataLength = (juce::int64) b.little (28, 8);
        if (rf64DataLength > maxRf64DataLength)
            return HeaderCheck::tooLong;

        position = juce::jmin (b.size, (juce::uint64) 20 + length + (length & 1));
    }
    else
    {
        end = b.little (4, 4) + 8;
    }

    while (position < end && position < b.size)
    {
        if (! b.has (position, 8))
            break; // a header cut short reads as zeros: nothing the reader acts on

        const auto length = (juce::uint32) b.little (position + 4, 4);
        const auto content = position + 8;
        auto chunkEnd = content + length + (length & 1);

        if (b.tagAt (position, "fmt "))
        {
            if (const auto check = checkWavFormat (b, content, length); check != HeaderCheck::fine)
                return check;

            const auto rate = (juce::int32) (juce::uint32) b.little (content + 4, 4);
            facts.format = { true, b.widenedShort (content + 2), rate >= minDecodedRate && rate <= maxDecodedRate };

            const auto format = (juce::uint16) b.little (content, 2);
            if (format == 0x674f || format == 0x6750 || format == 0x6751 || format == 0x676f || format == 0x6770
                || format == 0x6771)
                return HeaderCheck::fine; // Ogg Vorbis inside: the WAV reader stops here
        }
        else if (b.tagAt (position, "data"))
        {
            dataBeforeFormat = ! facts.format.seen;
            if (rf64DataLength > 0)
                chunkEnd = content + (juce::uint64) rf64DataLength + (juce::uint64) (rf64DataLength & 1);
        }
        else if (isOneOf (b, position, { "bext", "smpl", "inst", "INST", "cue " }))
        {
            if (content + length > b.size)
                return HeaderCheck::unreadable; // a buffer of the claimed length
        }
        else if (b.tagAt (position, "LIST"))
        {
            if (b.tagAt (content, "adtl"))
            {
                if (chunkEnd > b.size)
                    return HeaderCheck::unreadable;
                if (const auto check = checkAdtlList (b, content + 4, chunkEnd); check != HeaderCheck::fine)
                    return check;
            }
        }
        else if (isOneOf (b, position, { "axml", "iXML" }))
        {
            facts.xmlChunks.push_back (position);
        }
        else if (! isOneOf (b, position, { "acid", "Trkn" }) && chunkEnd <= content)
        {
            break; // the reader ends at an unknown chunk that doesn't move it on
        }

        position = juce::jmin (b.size, chunkEnd);
    }

    return dataBeforeFormat ? HeaderCheck::unreadable : HeaderCheck::fine;
}

// JUCE's AIFF cate reader skips four bytes, reads the rest of the chunk as text and then looks at up to
// three bytes at each tag position without checking that they are there: past an upper-case letter
// it reads on. An upper-case letter in the text's last two bytes is refused; real files pad their
// tags with zeros.
bool cateTextRunsOut (const HeaderBytes& b, juce::uint64 content, juce::uint32 length) noexcept
{
    const auto start = juce::jmin (b.size, content + 4);
    const auto available = b.size - start;
    const auto wanted = (juce::int64) length - 4; // negative: the reader takes everything left
    const auto size = wanted < 0 ? available : juce::jmin (available, (juce::uint64) wanted);

    for (auto i = size - juce::jmin<juce::uint64> (size, 2); i < size; ++i)
    {
        const auto c = static_cast<char> (b.byteAt (start + i));
        if (juce::CharacterFunctions::isLetterOrDigit (c)
            && juce::CharacterFunctions::isUpperCase (static_cast<juce::juce_wchar> (c)))
            return true;
    }
    return false;
}

// The smallest marker (id, position, empty name and its pad byte) and the smallest comment (time,
// marker id, empty text length) take 8 bytes each.
constexpr juce::int64 minMarkerBytes = 8;

// The same for JUCE 7's AIFF reader, where only the INST chunk is sized from its length, marker and
// comment counts are looped over whatever the chunk's length, and the cate text is read past its end.
// The rate of an AIFF COMM chunk as JUCE reads the 80-bit number: whole hertz, and nothing (the reader
// then refuses the file) for an exponent outside its range, which holds every rate below 2 Hz, at or
// above 2^30 Hz, negative or not finite.
std::optional<juce::uint32> aiffRate (const HeaderBytes& b, juce::uint64 at) noexcept
{
    const auto exponent = b.big16 (at);
    if (exponent < 0x4000 || exponent > 0x401c)
        return std::nullopt;
    return b.big32 (at + 2) >> (16414 - exponent);
}

HeaderCheck checkAiff (const HeaderBytes& b, HeaderFacts& facts) noexcept
{
    const auto end = (juce::int64) 8 + (juce::int32) b.big32 (4);
    juce::uint64 position = 12;
    bool gotVersion = false, gotData = false, gotType = false;

    while ((juce::int64) position < end && b.has (position, 8))
    {
        const auto length = b.big32 (position + 4);
        const auto content = position + 8;
        const auto chunkEnd = content + length;

        if (b.tagAt (position, "FVER"))
        {
            gotVersion = true;
            const auto version = b.big32 (content);
            if (version != 0 && version != 0xa2805140)
                break;
        }
        else if (b.tagAt (position, "COMM"))
        {
            gotType = true;
            const auto rate = aiffRate (b, content + 8);
            facts.format = { true, (juce::uint32) (juce::int32) (juce::int16) b.big16 (content),
                             rate.has_value() && *rate >= minDecodedRate && *rate <= maxDecodedRate };

            const auto exponent = (juce::uint32) b.little (content + 8, 1);
            if ((exponent & 0x80) != 0 || exponent <= 0x3f || exponent > 0x40
                || (exponent == 0x40 && b.little (content + 9, 1) > 0x1c))
                break;

            if (length > 18 && ! isOneOf (b, content + 18, { "NONE", "twos", "sowt", "fl32", "FL32" }))
                break;
        }
        else if (b.tagAt (position, "SSND"))
        {
            gotData = true;
        }
        else if (b.tagAt (position, "INST"))
        {
            if (chunkEnd > b.size)
                return HeaderCheck::unreadable; // a buffer of the claimed length
        }
        else if (isOneOf (b, position, { "MARK", "COMT" }))
        {
            // The reader loops over the chunk's count (up to 65535 entries, each of at least 8 bytes)
            // without looking at the chunk's length or the end of the bytes; a count the chunk can't
            // hold lets ten bytes cost it most of a second, and a file of such chunks hours.
            const auto present = (juce::int64) juce::jmin<juce::uint64> (length, b.size - juce::jmin (b.size, content));
            if ((juce::int64) b.big16 (content) * minMarkerBytes > present - 2)
                return HeaderCheck::unreadable;
        }
        else if (b.tagAt (position, "cate"))
        {
            if (cateTextRunsOut (b, content, length))
                return HeaderCheck::unreadable;
        }
        else if (! b.tagAt (position, "basc"))
        {
            if ((gotVersion && gotData && gotType) || content >= b.size)
                break;
        }

        position = juce::jmin (b.size, chunkEnd + (chunkEnd & 1));
    }

    return HeaderCheck::fine;
}

HeaderCheck checkHeaders (SampleBytes& source, HeaderFacts& facts)
{
    const HeaderBytes bytes { source, source.size() };

    if ((bytes.tagAt (0, "RIFF") || bytes.tagAt (0, "RF64")) && bytes.tagAt (8, "WAVE"))
        return checkWav (bytes, facts);

    if (bytes.tagAt (0, "FORM") && (bytes.tagAt (8, "AIFF") || bytes.tagAt (8, "AIFC")))
        return checkAiff (bytes, facts);

    return HeaderCheck::fine;
}

// The file's bytes as JUCE's readers get them, except that the tags of the WAV chunks whose text the
// reader would hand to JUCE 7's XML parser (axml, iXML), which is not safe on outside text, read as
// "acid": a chunk it reads a few fixed bytes of and then leaves at the same place. Nothing of the
// metadata is used, so the audio comes out the same.
// It reads the bytes where the readers ask for them, as JUCE's MemoryInputStream would serve them.
class MaskedInputStream : public juce::InputStream
{
public:
    MaskedInputStream (SampleBytes& bytesIn, std::vector<juce::uint64> tagPositions)
        : bytes (bytesIn), masked (std::move (tagPositions))
    {
    }

    juce::int64 getTotalLength() override { return (juce::int64) bytes.size(); }
    bool isExhausted() override { return position >= bytes.size(); }
    juce::int64 getPosition() override { return (juce::int64) position; }

    bool setPosition (juce::int64 newPosition) override
    {
        position = (juce::uint64) juce::jlimit ((juce::int64) 0, (juce::int64) bytes.size(), newPosition);
        return true;
    }

    void skipNextBytes (juce::int64 count) override
    {
        if (count > 0)
            setPosition (getPosition() + count);
    }

    int read (void* destination, int howMany) override
    {
        if (howMany <= 0 || position >= bytes.size())
            return 0;

        const auto start = position;
        const int got = (int) bytes.read (start, destination, (size_t) howMany);
        position += (juce::uint64) got;
        const auto end = start + (juce::uint64) juce::jmax (0, got);

        // The positions are in file order; only tags that end after `start` can overlap.
        for (auto it = std::lower_bound (masked.begin(), masked.end(), start >= 3 ? start - 3 : 0);
             it != masked.end() && *it < end; ++it)
            for (auto at = juce::jmax (*it, start); at < juce::jmin (*it + 4, end); ++at)
                static_cast<char*> (destination)[at - start] = "acid"[at - *it];

        return got;
    }

private:
    SampleBytes& bytes;
    juce::uint64 position = 0;
    const std::vector<juce::uint64> masked;
};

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
    MemorySampleBytes bytes (data, size);
    return decodeAudio (bytes, error);
}

DecodedAudio decodeAudio (SampleBytes& bytes, juce::String* error)
{
    const auto size = bytes.size();
    if (size == 0)
        return fail (error, "the audio file is empty");

    // From here on a read that failed would make any verdict one on bytes the file doesn't hold.
    const auto judged = [&bytes, error] (const char* text) {
        return fail (error, bytes.failed() ? unreadableFileText : text);
    };

    HeaderFacts facts;
    const auto check = checkHeaders (bytes, facts);
    switch (check)
    {
        case HeaderCheck::fine: break;
        case HeaderCheck::unreadable: return judged (notReadableText);
        case HeaderCheck::tooManyChannels: return judged (notMonoOrStereoText);
        case HeaderCheck::tooLong: return judged (tooLongText);
    }

    juce::AudioFormatManager formats;
    formats.registerFormat (new juce::WavAudioFormat(), true);
    formats.registerFormat (new juce::AiffAudioFormat(), false);

    std::unique_ptr<juce::AudioFormatReader> reader (
        formats.createReaderFor (std::make_unique<MaskedInputStream> (bytes, std::move (facts.xmlChunks))));

    if (reader == nullptr)
    {
        // The readers refuse a file whose channel count or rate they can't take; those are named.
        if (facts.format.seen && facts.format.channels != 1 && facts.format.channels != 2)
            return judged (notMonoOrStereoText);
        if (facts.format.seen && ! facts.format.rateUsable)
            return judged (rateText);
        return judged (notReadableText);
    }

    const auto channels = static_cast<int> (reader->numChannels);
    if (channels != 1 && channels != 2)
        return judged (notMonoOrStereoText);

    const auto frames = reader->lengthInSamples;
    if (frames < 1 || frames > maxDecodedFrames)
        return judged (tooLongText);

    const auto rate = reader->sampleRate;
    if (! std::isfinite (rate) || rate < minDecodedRate || rate > maxDecodedRate)
        return judged (rateText);

    // Sample sizes the readers can't convert would come back as silence.
    if (! isReadableSampleSize (reader->bitsPerSample))
        return judged (notReadableText);

    // The readers pad a short file with silence; a header that claims more frames than the bytes
    // can hold is a truncated or lying file, and it must not size the buffer.
    const auto bytesPerFrame = static_cast<juce::uint64> (channels) * (reader->bitsPerSample / 8);
    if (static_cast<juce::uint64> (frames) * bytesPerFrame > size)
        return judged ("the audio file couldn't be read to the end");

    // Only now, with the header judged, is the audio read.
    DecodedAudio decoded;

    try
    {
        decoded.audio.setSize (channels, static_cast<int> (frames));
    }
    catch (const std::bad_alloc&)
    {
        // Within the limits but more than this machine can hold right now.
        return fail (error, tooLongText);
    }

    decoded.audio.clear();

    if (! reader->read (decoded.audio.getArrayOfWritePointers(), channels, 0, static_cast<int> (frames)))
        return judged ("the audio file couldn't be read to the end");

    // The readers fill what they couldn't read with silence.
    if (bytes.failed())
        return fail (error, unreadableFileText);

    decoded.sampleRate = rate;
    decoded.ok = true;
    return decoded;
}

std::unique_ptr<PatchSource> makePatchSource (const juce::String& name,
                                              const juce::String& patchJson,
                                              const juce::MemoryBlock& audioBytes,
                                              juce::String* error)
{
    MemorySampleBytes bytes (audioBytes.getData(), audioBytes.getSize());
    return makePatchSource (name, patchJson, bytes, error);
}

std::unique_ptr<PatchSource> makePatchSource (const juce::String& name,
                                              const juce::String& patchJson,
                                              SampleBytes& audioBytes,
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
