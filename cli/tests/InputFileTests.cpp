/*
 * Builds WAV files byte by byte so that sizes, formats and chunk order can be forged, and takes
 * FLAC and AIFF bytes from the framework's own writers. The hostile-file test saves each byte set
 * as in.wav and renders it bypassed under a 16 MiB file-size limit. It then requires one of two
 * outcomes: a one-line refusal that leaves both folders untouched, or a render of exactly the
 * audio the file holds with at most a one-line note. The two reader tests open files directly
 * through openAudioInput and compare the samples read against the noise written, within each
 * format's quantization.
 */
#include "TestHelpers.h"

#include "cli/AudioInput.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>

namespace velmora::cli::test
{
namespace
{
    constexpr double rate = 48000.0;

    // Seeded with 11, so every call of the same size gives the same samples. Each sample lies in
    // -0.5 .. 0.5, which leaves integer formats clear of their clamp.
    juce::AudioBuffer<float> noise (int channels, int length)
    {
        juce::Random random (11);
        juce::AudioBuffer<float> b (channels, length);
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < length; ++i)
                b.setSample (ch, i, 0.5f * (random.nextFloat() * 2.0f - 1.0f));
        return b;
    }

    //==============================================================================
    // WAV files built byte by byte, so that every size field can lie.
    using Bytes = std::vector<char>;

    void append (Bytes& b, const void* data, size_t n)
    {
        b.insert (b.end(), static_cast<const char*> (data), static_cast<const char*> (data) + n);
    }

    // Writes the low numBytes bytes of value, least significant first, which packs 24-bit samples:
    // 0x123456 with 3 gives 56 34 12. Negative values pass through uint64 and keep their
    // two's-complement bytes, so -1 as 3 bytes gives ff ff ff.
    template <typename T>
    void appendLittleEndian (Bytes& b, T value, int numBytes = sizeof (T))
    {
        for (int i = 0; i < numBytes; ++i)
            b.push_back ((char) ((juce::uint64) value >> (8 * i)));
    }

    /** A chunk: its ID, a size (the real one unless given), the data, the pad byte. */
    Bytes chunk (const char* id, const Bytes& data, std::optional<juce::uint32> declaredSize = std::nullopt)
    {
        // The declared size covers only the data. The pad byte added for an odd size is not
        // counted, so a 7-byte LIST chunk declares 7 but takes 8 bytes after its header.
        Bytes b;
        append (b, id, 4);
        appendLittleEndian (b, declaredSize.value_or ((juce::uint32) data.size()));
        b.insert (b.end(), data.begin(), data.end());
        if (data.size() % 2 != 0)
            b.push_back (0);
        return b;
    }

    // In WAV format tags, 1 is integer PCM and 3 is IEEE float, so the defaults describe 32-bit
    // float. With extensible set, the tag moves inside a WAVE_FORMAT_EXTENSIBLE chunk whose outer
    // tag is 0xfffe.
    struct SampleFormat
    {
        int tag = 3, bits = 32;
        bool extensible = false;
    };

    // Fields follow the 16-byte fmt layout: tag, channels, rate, bytes per second, block align and
    // bits. Bytes per second is the rate times the block align, e.g. 48000 × (2 × 32 / 8) = 384000
    // for stereo float. A tagOverride of zero or more replaces the tag. The extensible tail
    // declares 22 more bytes: valid bits, a channel mask of 3 for two channels and 4 otherwise,
    // and a 16-byte subformat whose first two bytes are the sample tag.
    Bytes formatChunk (int channels, juce::uint32 sampleRate, SampleFormat f, int tagOverride = -1)
    {
        Bytes d;
        appendLittleEndian (d, (juce::uint16) (tagOverride >= 0 ? tagOverride : f.extensible ? 0xfffe : f.tag));
        appendLittleEndian (d, (juce::uint16) channels);
        appendLittleEndian (d, sampleRate);
        appendLittleEndian (d, (juce::uint32) (sampleRate * (juce::uint32) (channels * f.bits / 8)));
        appendLittleEndian (d, (juce::uint16) (channels * f.bits / 8));
        appendLittleEndian (d, (juce::uint16) f.bits);
        if (f.extensible)
        {
            appendLittleEndian (d, (juce::uint16) 22);
            appendLittleEndian (d, (juce::uint16) f.bits);
            appendLittleEndian (d, (juce::uint32) (channels == 2 ? 3 : 4));
            appendLittleEndian (d, (juce::uint16) f.tag);
            const unsigned char guidTail[] { 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71 };
            appendLittleEndian (d, (juce::uint16) 0);
            append (d, guidTail, sizeof (guidTail));
        }
        return chunk ("fmt ", d);
    }

    // Interleaves frame by frame. Integers are scaled by 2^(bits-1), clamped to -scale .. scale-1
    // and rounded, so 0.5 at 16 bits gives 16384 and 1.0 would give 32767. 8-bit samples are
    // unsigned, so 128 is added and -1.0 becomes 0. Float samples are stored as raw IEEE bit
    // patterns, as doubles at 64 bits and as floats otherwise.
    Bytes samples (const juce::AudioBuffer<float>& audio, SampleFormat f)
    {
        Bytes d;
        for (int i = 0; i < audio.getNumSamples(); ++i)
            for (int ch = 0; ch < audio.getNumChannels(); ++ch)
            {
                const double v = audio.getSample (ch, i);
                auto integer = [&] (double scale)
                { return (juce::int64) std::lround (juce::jlimit (-scale, scale - 1.0, v * scale)); };
                if (f.tag == 3 && f.bits == 64)
                {
                    juce::uint64 bits;
                    std::memcpy (&bits, &v, 8);
                    appendLittleEndian (d, bits);
                }
                else if (f.tag == 3)
                {
                    const float x = (float) v;
                    juce::uint32 bits;
                    std::memcpy (&bits, &x, 4);
                    appendLittleEndian (d, bits);
                }
                else if (f.bits == 8)
                    d.push_back ((char) (integer (128.0) + 128));
                else
                    appendLittleEndian (d, integer (std::ldexp (1.0, f.bits - 1)), f.bits / 8);
            }
        return d;
    }

    // The declared RIFF size defaults to everything after the size field, "WAVE" included. The id
    // parameter lets RF64 reuse the same layout.
    Bytes riff (const std::vector<Bytes>& chunks, std::optional<juce::uint32> declaredSize = std::nullopt,
                const char* id = "RIFF")
    {
        Bytes body;
        append (body, "WAVE", 4);
        for (const auto& c : chunks)
            body.insert (body.end(), c.begin(), c.end());
        Bytes b;
        append (b, id, 4);
        appendLittleEndian (b, declaredSize.value_or ((juce::uint32) body.size()));
        b.insert (b.end(), body.begin(), body.end());
        return b;
    }

    // A well-formed WAV: one format chunk, then one data chunk, in 32-bit float unless f says
    // otherwise.
    Bytes wav (const juce::AudioBuffer<float>& audio, SampleFormat f = {})
    {
        return riff (
            { formatChunk (audio.getNumChannels(), (juce::uint32) rate, f), chunk ("data", samples (audio, f)) });
    }

    void save (const juce::File& file, const Bytes& bytes)
    {
        ASSERT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));
    }

    // EXPECT_TRUE rather than ASSERT_TRUE, so a failed load is reported and returns an empty
    // Bytes.
    Bytes load (const juce::File& file)
    {
        juce::MemoryBlock block;
        EXPECT_TRUE (file.loadFileAsData (block)) << file.getFullPathName();
        return Bytes (static_cast<const char*> (block.getData()),
                      static_cast<const char*> (block.getData()) + block.getSize());
    }

    /** A FLAC file of `audio` (24-bit, as the framework writes it). */
    Bytes flac (const juce::AudioBuffer<float>& audio, const juce::File& scratch)
    {
        writeAudio (scratch, audio, rate, FileKind::flac, 24);
        auto bytes = load (scratch);
        scratch.deleteFile();
        return bytes;
    }

    // The inner scope destroys the writer, which finishes the file, before its bytes are loaded.
    // On success createWriterFor owns the stream, hence the release; on failure the unique_ptr
    // still deletes it. Samples are 16-bit.
    Bytes aiff (const juce::AudioBuffer<float>& audio, const juce::File& scratch)
    {
        {
            auto stream = std::make_unique<juce::FileOutputStream> (scratch);
            std::unique_ptr<juce::AudioFormatWriter> writer (juce::AiffAudioFormat().createWriterFor (
                stream.get(), rate, (unsigned int) audio.getNumChannels(), 16, {}, 0));
            EXPECT_NE (writer, nullptr);
            if (writer == nullptr)
                return {};
            stream.release();
            writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
        }
        auto bytes = load (scratch);
        scratch.deleteFile();
        return bytes;
    }

    /** The STREAMINFO sample count, 36 bits from byte 21 on. */
    void setFlacSampleCount (Bytes& b, juce::uint64 count)
    {
        // In FLAC's stream information, byte 21 holds bits-per-sample bits in its high nibble,
        // which is kept, and count bits 32..35 in its low nibble. Bytes 22..25 take bits 31..0,
        // most significant first. For 2^35 the low nibble becomes 8 and bytes 22..25 become zero.
        b[21] = (char) ((b[21] & 0xf0) | (int) ((count >> 32) & 0x0f));
        for (int i = 0; i < 4; ++i)
            b[22 + (size_t) i] = (char) (count >> (24 - 8 * i));
    }

    // The largest absolute sample difference over a's channels and the first length frames. b
    // needs at least that many channels and frames.
    float worstDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int length)
    {
        float worst = 0.0f;
        for (int ch = 0; ch < a.getNumChannels(); ++ch)
            for (int i = 0; i < length; ++i)
                worst = std::max (worst, std::abs (a.getSample (ch, i) - b.getSample (ch, i)));
        return worst;
    }
} // namespace

//==============================================================================
TEST (RenderInputs, HostileFilesAreRefusedInOneLineOrRenderWhatTheyHold)
{
    TempFolder tmp, home;
    const auto& dir = tmp.folder;
    // 24000 frames are 0.5 s at 48 kHz, the length quoted in the cut-short notes.
    const int length = 24000;
    const auto audio = noise (2, length);
    const SampleFormat float32;
    const auto fmt = formatChunk (2, (juce::uint32) rate, float32);
    const auto data = samples (audio, float32);
    const auto flacBytes = flac (audio, dir.getChildFile ("scratch.flac"));
    // Checks that the bytes begin with FLAC's marker before the forgeries below write into them at
    // fixed offsets.
    ASSERT_EQ (flacBytes[0], 'f');

    struct Case
    {
        const char* what;
        Bytes bytes;
        const char* message; // the one line of a refusal, or the note of a render (none: nullptr)
        int minFrames = -1; // -1: refused; else the frames rendered, at least this many ...
        int maxFrames = -1; // ... and at most this many
        bool sameAudio = true; // the frames rendered are the audio written
    };
    // The stereo float WAV with a forged data size and an optional RIFF size, truncated to
    // keepBytes. SIZE_MAX keeps the whole file.
    auto withDataSize =
        [&] (juce::uint32 declared, size_t keepBytes, std::optional<juce::uint32> riffSize = std::nullopt)
    {
        auto b = riff ({ fmt, chunk ("data", data, declared) }, riffSize);
        b.resize (std::min (b.size(), keepBytes));
        return b;
    };
    auto forgedFlac = [&] (juce::uint64 count)
    {
        auto b = flacBytes;
        setFlacSampleCount (b, count);
        return b;
    };
    // 7 << 1 is 0x0e, and the mask 0xf1 keeps the sample-rate and bits-per-sample bits on either
    // side of the three channel bits.
    auto flacDeclaringEightChannels = [&]
    {
        auto b = flacBytes;
        b[20] = (char) ((b[20] & 0xf1) | (7 << 1)); // STREAMINFO: channels - 1, three bits
        return b;
    };
    // Inverts every bit of the middle byte, which lies among the audio frames far past the 42
    // header bytes. The render keeps its full length but not the same samples.
    auto damagedFlac = [&]
    {
        auto b = flacBytes;
        b[b.size() / 2] = (char) ~b[b.size() / 2];
        return b;
    };
    // Keeps the leading fraction of the bytes. For 0.6 the case accepts between 6000 and 14400
    // frames.
    auto cutFlac = [&] (double fraction)
    { return Bytes (flacBytes.begin(), flacBytes.begin() + (long) (fraction * (double) flacBytes.size())); };
    auto flacMetadataPastEnd = [&]
    {
        // A padding block after the stream information, claiming 16 MiB.
        Bytes b (flacBytes.begin(), flacBytes.begin() + 42);
        // The 42 bytes are the marker, one 4-byte block header and the 34-byte stream information.
        // FLAC marks the last metadata block with the header's top bit, so clearing it at byte 4
        // lets the inserted block be parsed.
        b[4] = (char) (b[4] & 0x7f);
        const unsigned char padding[] { 0x81, 0xff, 0xff, 0xff, 0, 0, 0, 0 };
        append (b, padding, sizeof (padding));
        b.insert (b.end(), flacBytes.begin() + 42, flacBytes.end());
        return b;
    };
    // The data chunk holds 65535 × 4 × 2 bytes, two frames of 32-bit samples.
    Bytes manyChannels = riff (
        { formatChunk (65535, (juce::uint32) rate, float32), chunk ("data", Bytes (65535 * 4 * 2)) });
    const int wholeCut = 2 * (length / 5); // 40 % of the audio

    // In the truncations, the 44-byte header is 12 bytes of RIFF, 24 of fmt and 8 of data header,
    // and each stereo float frame is 8 bytes. So 44 + 9600 × 8 keeps 9600 frames, 0.20 s, while
    // the data size still declares 24000. Five more bytes end inside a frame and still render
    // 9600. Cases without frame counts must be refused.
    const Case cases[] {
        { "streaming WAV: both sizes unknown", withDataSize (0xffffffff, SIZE_MAX, 0xffffffff), nullptr, length,
          length },
        { "audio cut short", withDataSize ((juce::uint32) data.size(), 44 + (size_t) wholeCut * 8),
          "the input is cut short: its header declares 24000 samples but the file holds 9600 (0.20 s); only those are rendered",
          wholeCut, wholeCut },
        { "cut inside a frame", withDataSize ((juce::uint32) data.size(), 44 + (size_t) wholeCut * 8 + 5),
          "the input is cut short", wholeCut, wholeCut },
        { "data size of 2 GB", withDataSize (0x7ffffff0, SIZE_MAX), "the input is cut short", length, length },
        { "chunk before the audio claims 2 GB",
          riff ({ chunk ("bext", Bytes (100, 'x'), 0x7ffffff0), fmt, chunk ("data", data) }),
          "No 'data' chunk marker" },
        { "chunk after the audio cut short",
          riff ({ fmt, chunk ("data", data), chunk ("LIST", Bytes (10, 'x'), 5000) }), nullptr, length, length },
        { "no audio chunk", riff ({ fmt, chunk ("LIST", Bytes (10, 'x')) }), "No 'data' chunk marker" },
        { "no format chunk", riff ({ chunk ("data", data) }), "No 'data' chunk marker" },
        { "format after the audio", riff ({ chunk ("data", data), fmt }), "No 'data' chunk marker" },
        { "format chunk too short", riff ({ chunk ("fmt ", Bytes (12)), chunk ("data", data) }), "Short 'fmt ' chunk" },
        { "65535 channels", manyChannels, "Too many channels" },
        { "no channels", riff ({ formatChunk (0, (juce::uint32) rate, float32), chunk ("data", data) }),
          "Channel count is zero" },
        { "sample rate of 2 GHz", riff ({ formatChunk (2, 2000000000u, float32), chunk ("data", data) }),
          "its sample rate of 2000000000 Hz is above the 768000 Hz the renderer handles" },
        { "ADPCM", riff ({ formatChunk (2, (juce::uint32) rate, { 2, 4 }), chunk ("data", data) }),
          "Malformed 'fmt ' chunk" },
        { "64-bit float", wav (audio, { 3, 64 }), nullptr, length, length },
        { "FLAC named .wav", flacBytes, nullptr, length, length },
        { "FLAC declaring 100 times its length", forgedFlac ((juce::uint64) length * 100),
          "the input is cut short: its header declares 2400000 samples but the file holds 24000 (0.50 s)", length,
          length },
        { "FLAC declaring 2^35 samples", forgedFlac (1ull << 35), "the input is cut short", length, length },
        { "FLAC with a damaged frame", damagedFlac(), nullptr, length, length, false },
        { "FLAC cut short", cutFlac (0.6), "the input is cut short: its header declares 24000 samples", length / 4,
          (int) (0.6 * length) },
        { "FLAC metadata past the end", flacMetadataPastEnd(),
          "damaged or unsupported: unknown error in flac decoder" },
        { "FLAC of stereo frames declaring eight channels", flacDeclaringEightChannels(),
          "damaged: none of its audio decodes (flac channel changed mid stream" },
        { "AIFF file", aiff (audio, dir.getChildFile ("scratch.aiff")), nullptr, length, length, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto input = dir.getChildFile ("in.wav");
        save (input, c.bytes);
        const auto before = snapshot (dir);

        // A limit on file sizes turns a render of a length that was never there into a quick failure.
        RunSetup setup;
        setup.fileSizeLimit = 16 << 20;
        setup.home = home.folder;
        const auto r = runRender ({ "in.wav", "-o", "out.wav", "--set", "bypass=1" }, dir, setup);

        // Refused or rendered, the input must stay byte for byte as saved.
        EXPECT_TRUE (load (input) == c.bytes);
        if (c.minFrames < 0)
        {
            EXPECT_EQ (r.exitCode, 1);
            EXPECT_EQ (r.out, "");
            // rfind at 0 tests that stderr starts with the prefix naming the input's full path.
            EXPECT_EQ (r.err.rfind ("velmora-render: cannot read '" + input.getFullPathName().toStdString() + "': ", 0),
                       0u)
                << r.err;
            EXPECT_EQ (std::count (r.err.begin(), r.err.end(), '\n'), 1) << r.err;
            EXPECT_NE (r.err.find (c.message), std::string::npos) << r.err;
            EXPECT_EQ (snapshot (dir), before);
            EXPECT_EQ (snapshot (home.folder), "");
            continue;
        }

        EXPECT_EQ (r.exitCode, 0) << r.err;
        if (r.exitCode != 0)
            continue;
        // A clean input renders with nothing on stderr. A forged one may render, but only with
        // exactly one note line that starts with the expected text.
        if (c.message == nullptr)
            EXPECT_EQ (r.err, "");
        else
            EXPECT_TRUE (r.err.rfind (std::string ("velmora-render: note: ") + c.message, 0) == 0
                         && std::count (r.err.begin(), r.err.end(), '\n') == 1)
                << r.err;
        // Apart from the new out.wav, the folder must be as it was.
        EXPECT_EQ (snapshot (dir, { "out.wav" }), before);
        EXPECT_EQ (snapshot (home.folder), "");

        // Bypassed, the output is the audio the file really holds, sample for sample.
        const auto out = readAudio (dir.getChildFile ("out.wav")).audio;
        EXPECT_GE (out.getNumSamples(), c.minFrames);
        EXPECT_LE (out.getNumSamples(), c.maxFrames);
        EXPECT_EQ (out.getNumChannels(), 2);
        // The damaged FLAC and the 16-bit AIFF are checked only for length and channels. A 16-bit
        // sample can be off by half of 1/32768, about 1.5e-5, which is above the 1e-6 allowed
        // here.
        if (out.getNumChannels() == 2 && c.sameAudio)
        {
            EXPECT_LT (worstDifference (out, audio, std::min (out.getNumSamples(), length)), 1.0e-6f);
        }
        // Removing out.wav keeps it out of the next case's before-snapshot.
        dir.getChildFile ("out.wav").deleteFile();
    }
}

//==============================================================================
TEST (RenderInputs, EveryWavSampleFormatIsReadAsWritten)
{
    TempFolder tmp;
    const auto file = tmp.folder.getChildFile ("in.wav");
    struct Case
    {
        const char* what;
        int channels;
        SampleFormat format;
        float tolerance;
        // Turns audio and a format into file bytes. Plain cases use wav; two cases forge the
        // layout around the same samples.
        std::function<Bytes (const juce::AudioBuffer<float>&, SampleFormat)> build;
    };
    auto plain = [] (const juce::AudioBuffer<float>& a, SampleFormat f) { return wav (a, f); };
    // Integer tolerances are one step of 1/2^(bits-1): 1/128 at 8 bits and 1/32768 at 16. Float
    // formats must match exactly, because the floats are stored bit for bit.
    const Case cases[] {
        { "8-bit", 1, { 1, 8 }, 1.0f / 128.0f, plain },
        { "16-bit", 2, { 1, 16 }, 1.0f / 32768.0f, plain },
        { "24-bit", 2, { 1, 24 }, 1.0e-6f, plain },
        { "32-bit integer", 1, { 1, 32 }, 1.0e-7f, plain },
        { "32-bit float", 2, { 3, 32 }, 0.0f, plain },
        { "64-bit float", 2, { 3, 64 }, 0.0f, plain },
        { "extensible 24-bit", 2, { 1, 24, true }, 1.0e-6f, plain },
        { "extensible float", 1, { 3, 32, true }, 0.0f, plain },
        { "three channels", 3, { 1, 16 }, 1.0f / 32768.0f, plain },
        { "odd-sized chunk before the format",
          2,
          { 3, 32 },
          0.0f,
          [] (const juce::AudioBuffer<float>& a, SampleFormat f)
          {
              // The 7-byte LIST chunk is padded to 8, so the reader must skip the pad byte to find
              // the format chunk.
              return riff ({ chunk ("LIST", Bytes (7, 'x')), formatChunk (a.getNumChannels(), (juce::uint32) rate, f),
                             chunk ("data", samples (a, f)) });
          } },
        { "RF64",
          2,
          { 3, 32 },
          0.0f,
          [] (const juce::AudioBuffer<float>& a, SampleFormat f)
          {
              // RF64 sets the 32-bit RIFF and data sizes to 0xffffffff and carries 64-bit sizes in
              // ds64, in the order RIFF size, data size and frame count, followed by a 32-bit
              // table length. Here the RIFF size is 0 and only the data size and the count are
              // real.
              const auto d = samples (a, f);
              Bytes ds64;
              appendLittleEndian (ds64, (juce::uint64) 0);
              appendLittleEndian (ds64, (juce::uint64) d.size());
              appendLittleEndian (ds64, (juce::uint64) a.getNumSamples());
              appendLittleEndian (ds64, (juce::uint32) 0);
              return riff ({ chunk ("ds64", ds64), formatChunk (a.getNumChannels(), (juce::uint32) rate, f),
                             chunk ("data", d, 0xffffffff) },
                           0xffffffff, "RF64");
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto audio = noise (c.channels, 1000);
        save (file, c.build (audio, c.format));
        const auto opened = openAudioInput (file, "", "the input");
        EXPECT_TRUE (opened.notes.isEmpty()) << opened.notes.joinIntoString ("; ");
        auto& reader = *opened.reader;
        ASSERT_EQ ((int) reader.numChannels, c.channels);
        ASSERT_EQ (reader.lengthInSamples, 1000);
        EXPECT_EQ (reader.sampleRate, rate);

        // The cleared buffer has 200 frames beyond the audio, so the zero check at the end sees
        // only what the reader wrote there.
        juce::AudioBuffer<float> read (c.channels, 1200);
        read.clear();
        std::vector<float*> channels;
        for (int ch = 0; ch < c.channels; ++ch)
            channels.push_back (read.getWritePointer (ch));
        // Read in two pieces that do not line up with anything, the second running past the end.
        ASSERT_TRUE (reader.read (channels.data(), c.channels, 0, 333));
        for (auto& p : channels)
            p += 333;
        // 333 + 867 = 1200 frames, 200 past the 1000 written. The read must still succeed and fill
        // those frames with zeros.
        ASSERT_TRUE (reader.read (channels.data(), c.channels, 333, 867));
        EXPECT_LE (worstDifference (read, audio, 1000), c.tolerance);
        EXPECT_EQ (read.getMagnitude (1000, 200), 0.0f);
    }
}

TEST (RenderInputs, FlacLengthIsTakenFromTheFileWhateverItsName)
{
    TempFolder tmp;
    struct Case
    {
        const char* what;
        int channels, length;
        const char* name;
    };
    // Lengths on and off the encoder's block size, so the last frame is whole or partial.
    const Case cases[] {
        { "stereo", 2, 24000, "a.flac" },
        { "mono, one short block", 1, 100, "b.flac" },
        { "a whole number of blocks", 2, 8192, "c.wav" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // c.wav holds FLAC as well, so the format must be found from the content, not the
        // extension.
        const auto file = tmp.folder.getChildFile (c.name);
        const auto audio = noise (c.channels, c.length);
        writeAudio (file, audio, rate, FileKind::flac, 24);
        const auto opened = openAudioInput (file, "", "the input");
        EXPECT_TRUE (opened.notes.isEmpty()) << opened.notes.joinIntoString ("; ");
        // The length must be exact whether the last frame is whole or partial.
        EXPECT_EQ (opened.reader->lengthInSamples, c.length);
        juce::AudioBuffer<float> read (c.channels, c.length);
        // The last two arguments ask for the reader's left channel, and for its right channel only
        // when the file is stereo.
        ASSERT_TRUE (opened.reader->read (&read, 0, c.length, 0, true, c.channels > 1));
        EXPECT_LT (worstDifference (read, audio, c.length), 1.0e-6f);
    }
}
} // namespace velmora::cli::test
