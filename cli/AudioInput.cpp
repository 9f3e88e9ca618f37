#include "cli/AudioInput.h"

#include "cli/FlacInput.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace velmora::cli
{
namespace
{
    constexpr juce::uint32 unknownSize32 = 0xffffffff; // what a streaming encoder writes

    juce::String chunkName (const char* id)
    {
        juce::String s;
        for (int i = 0; i < 4; ++i)
            s << (id[i] >= ' ' && id[i] <= '~' ? juce::String::charToString ((juce::juce_wchar) id[i])
                                               : juce::String ("?"));
        return "'" + s + "'";
    }

    struct WavLayout
    {
        int formatTag = 0, channels = 0, bitsPerSample = 0;
        juce::uint32 sampleRate = 0;
        bool haveFormat = false, haveData = false, sizeUnknown = false;
        juce::int64 dataStart = 0, dataBytes = 0, declaredBytes = 0;

        int bytesPerFrame() const { return channels * (bitsPerSample / 8); }
    };

    struct ChunkHeader
    {
        char id[4];
        juce::uint32 size;
    };

    ChunkHeader readChunkHeader (juce::InputStream& in)
    {
        ChunkHeader h {};
        if (in.read (h.id, 4) != 4)
            throw BadInput { "read error" };
        h.size = (juce::uint32) in.readInt();
        return h;
    }

    void readFormat (juce::InputStream& in, juce::uint32 size, WavLayout& layout)
    {
        if (size < 16)
            throw BadInput { "damaged: its format chunk is too short" };
        layout.formatTag = (juce::uint16) in.readShort();
        layout.channels = (juce::uint16) in.readShort();
        layout.sampleRate = (juce::uint32) in.readInt();
        in.skipNextBytes (6); // byte rate and frame size: derived from the rest
        layout.bitsPerSample = (juce::uint16) in.readShort();
        layout.haveFormat = true;
        if (layout.formatTag == 0xfffe && size >= 40)
        {
            // WAVE_FORMAT_EXTENSIBLE: the real tag heads a GUID whose other bytes are fixed.
            in.skipNextBytes (8);
            std::array<juce::uint8, 16> guid {};
            in.read (guid.data(), 16);
            static constexpr juce::uint8 tail[] { 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                  0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71 };
            if (std::memcmp (guid.data() + 2, tail, sizeof (tail)) == 0)
                layout.formatTag = guid[0] | (guid[1] << 8);
        }
    }

    /** Walks the chunk table, checking every chunk against the file's real size before anything
        of it is read. */
    WavLayout readWavLayout (juce::InputStream& in, juce::int64 fileSize)
    {
        WavLayout layout;
        const auto riff = readChunkHeader (in);
        const bool rf64 = std::memcmp (riff.id, "RF64", 4) == 0;
        in.skipNextBytes (4); // "WAVE"
        juce::int64 riffEnd = fileSize, rf64DataBytes = -1;
        if (! rf64 && riff.size != 0 && riff.size != unknownSize32)
            riffEnd = std::min (fileSize, (juce::int64) riff.size + 8);
        const bool riffSizeUnknown = riff.size == 0 || riff.size == unknownSize32;

        for (juce::int64 at = 12; at + 8 <= riffEnd;)
        {
            in.setPosition (at);
            const auto chunk = readChunkHeader (in);
            const auto body = at + 8;
            auto size = (juce::int64) chunk.size;
            if (rf64 && std::memcmp (chunk.id, "ds64", 4) == 0 && size >= 28 && body + 28 <= fileSize)
            {
                in.skipNextBytes (8); // the RIFF size
                rf64DataBytes = in.readInt64();
            }
            if (std::memcmp (chunk.id, "data", 4) == 0)
            {
                if (rf64 && chunk.size == unknownSize32)
                    size = rf64DataBytes;
                layout.haveData = true;
                layout.dataStart = body;
                layout.sizeUnknown = size < 0 || (! rf64 && chunk.size == unknownSize32)
                                     || (size == 0 && riffSizeUnknown && body < fileSize);
                layout.declaredBytes = size;
                layout.dataBytes = layout.sizeUnknown ? fileSize - body : std::min (size, fileSize - body);
                if (layout.sizeUnknown || body + size > fileSize)
                    break; // the audio runs to the end of the file
            }
            else if (body + size > fileSize)
            {
                // A cut in what follows the audio leaves the audio whole.
                if (layout.haveFormat && layout.haveData)
                    break;
                throw BadInput { "damaged: its " + chunkName (chunk.id) + " chunk claims " + juce::String (size)
                                 + " bytes, more than the file holds" };
            }
            else if (std::memcmp (chunk.id, "fmt ", 4) == 0)
            {
                readFormat (in, chunk.size, layout);
            }
            at = body + size + (size & 1);
        }

        if (! layout.haveFormat)
            throw BadInput { "damaged: it has no format chunk" };
        if (! layout.haveData)
            throw BadInput { "no audio data in it" };
        return layout;
    }

    void checkWavFormat (const WavLayout& layout)
    {
        const bool pcm = layout.formatTag == 1
                         && (layout.bitsPerSample == 8 || layout.bitsPerSample == 16 || layout.bitsPerSample == 24
                             || layout.bitsPerSample == 32);
        const bool ieeeFloat = layout.formatTag == 3 && (layout.bitsPerSample == 32 || layout.bitsPerSample == 64);
        if (! pcm && ! ieeeFloat)
            throw BadInput { "its sample format (WAV format tag " + juce::String::toHexString (layout.formatTag) + ", "
                             + juce::String (layout.bitsPerSample)
                             + " bits) is not read; the renderer reads 8-, 16-, 24- and 32-bit integer and 32- and "
                               "64-bit float WAV files" };
    }

    /** Reads the frames the chunk table found, converting each sample to float directly. */
    class WavReader : public ExplainingReader
    {
    public:
        WavReader (juce::InputStream* in, const WavLayout& l)
            : ExplainingReader (in, "WAV file"), layout (l), frameBytes (l.bytesPerFrame())
        {
            sampleRate = layout.sampleRate;
            numChannels = (unsigned int) layout.channels;
            bitsPerSample = (unsigned int) layout.bitsPerSample;
            usesFloatingPointData = true;
            lengthInSamples = frameBytes > 0 ? layout.dataBytes / frameBytes : 0;
        }

        bool readSamples (int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                          juce::int64 startSampleInFile, int numSamples) override
        {
            auto* const* dest = reinterpret_cast<float* const*> (destSamples);
            const int available = (int) std::clamp<juce::int64> (lengthInSamples - startSampleInFile, 0, numSamples);
            for (int ch = 0; ch < numDestChannels; ++ch)
                if (dest[ch] != nullptr)
                    std::fill (dest[ch] + startOffsetInDestBuffer + available,
                               dest[ch] + startOffsetInDestBuffer + numSamples, 0.0f);

            if (bytes.empty())
                bytes.resize ((size_t) std::max (frameBytes, 1 << 16));
            for (int done = 0; done < available;)
            {
                const int n = std::min (available - done, std::max (1, (int) bytes.size() / frameBytes));
                const auto position = layout.dataStart + (startSampleInFile + done) * frameBytes;
                if (! input->setPosition (position) || input->read (bytes.data(), n * frameBytes) != n * frameBytes)
                {
                    failure = "it ended early: was it changed while the render ran?";
                    return false;
                }
                convert (dest, std::min (numDestChannels, layout.channels), startOffsetInDestBuffer + done, n);
                done += n;
            }
            return true;
        }

    private:
        template <typename Sample>
        void convertWith (float* const* dest, int channels, int offset, int frames, Sample sample)
        {
            const int width = layout.bitsPerSample / 8;
            for (int ch = 0; ch < channels; ++ch)
                if (auto* d = dest[ch])
                    for (int i = 0; i < frames; ++i)
                        d[offset + i] = sample (bytes.data() + (size_t) (i * frameBytes + ch * width));
        }

        void convert (float* const* dest, int channels, int offset, int frames)
        {
            using juce::ByteOrder;
            if (layout.formatTag == 3 && layout.bitsPerSample == 64)
                convertWith (dest, channels, offset, frames,
                             [] (const char* p)
                             {
                                 const auto bits = ByteOrder::littleEndianInt64 (p);
                                 double v;
                                 std::memcpy (&v, &bits, sizeof (v));
                                 return (float) v;
                             });
            else if (layout.formatTag == 3)
                convertWith (dest, channels, offset, frames,
                             [] (const char* p)
                             {
                                 const auto bits = ByteOrder::littleEndianInt (p);
                                 float v;
                                 std::memcpy (&v, &bits, sizeof (v));
                                 return v;
                             });
            else if (layout.bitsPerSample == 8)
                convertWith (dest, channels, offset, frames,
                             [] (const char* p) { return ((int) (juce::uint8) *p - 128) * (1.0f / 128.0f); });
            else if (layout.bitsPerSample == 16)
                convertWith (dest, channels, offset, frames,
                             [] (const char* p)
                             { return (float) (juce::int16) ByteOrder::littleEndianShort (p) * (1.0f / 32768.0f); });
            else if (layout.bitsPerSample == 24)
                convertWith (dest, channels, offset, frames,
                             [] (const char* p)
                             { return (float) ByteOrder::littleEndian24Bit (p) * (1.0f / 8388608.0f); });
            else
                convertWith (
                    dest, channels, offset, frames,
                    [] (const char* p)
                    { return (float) ((double) (juce::int32) ByteOrder::littleEndianInt (p) * (1.0 / 2147483648.0)); });
        }

        WavLayout layout;
        int frameBytes;
        std::vector<char> bytes;
    };

    juce::String cutShortNote (const juce::String& role, juce::int64 declared, juce::int64 held, double rate)
    {
        return role + (held < declared ? " is cut short" : " is longer than it says") + ": its header declares "
               + juce::String (declared) + " samples but the file holds " + juce::String (held) + " ("
               + juce::String ((double) held / rate, 2) + " s); only those are rendered";
    }

    /** Where the FLAC stream starts, after any ID3v2 tag; -1 when this is no FLAC file. */
    juce::int64 findFlacStream (juce::InputStream& in, const std::array<char, 12>& head, juce::int64 fileSize)
    {
        if (std::memcmp (head.data(), "fLaC", 4) == 0)
            return 0;
        if (std::memcmp (head.data(), "ID3", 3) != 0)
            return -1;
        // Ten bytes of tag header, the last four a 28-bit size; a footer flag adds ten more.
        const auto size = ((head[6] & 0x7f) << 21) | ((head[7] & 0x7f) << 14) | ((head[8] & 0x7f) << 7)
                          | (head[9] & 0x7f);
        const auto at = 10 + (juce::int64) size + ((head[5] & 0x10) != 0 ? 10 : 0);
        char magic[4] {};
        if (at + 4 <= fileSize && in.setPosition (at) && in.read (magic, 4) == 4 && std::memcmp (magic, "fLaC", 4) == 0)
            return at;
        return -1;
    }

    AudioInput openWav (std::unique_ptr<juce::InputStream> in, juce::int64 fileSize, const juce::String& role)
    {
        in->setPosition (0);
        const auto layout = readWavLayout (*in, fileSize);
        checkWavFormat (layout);
        AudioInput result;
        if (const auto frame = layout.bytesPerFrame();
            frame > 0 && ! layout.sizeUnknown && layout.dataBytes < layout.declaredBytes)
            result.notes.add (cutShortNote (role, layout.declaredBytes / frame, layout.dataBytes / frame,
                                            std::max (1u, layout.sampleRate)));
        result.reader = std::make_unique<WavReader> (in.release(), layout);
        return result;
    }

    AudioInput openByContent (const juce::File& file, juce::int64 fileSize, const juce::String& role)
    {
        auto in = file.createInputStream();
        if (in == nullptr)
            throw BadInput { "cannot open it" };
        std::array<char, 12> head {};
        in->read (head.data(), (int) head.size());

        if ((std::memcmp (head.data(), "RIFF", 4) == 0 || std::memcmp (head.data(), "RF64", 4) == 0)
            && std::memcmp (head.data() + 8, "WAVE", 4) == 0)
            return openWav (std::move (in), fileSize, role);

        if (const auto flacStart = findFlacStream (*in, head, fileSize); flacStart >= 0)
        {
            in.reset();
            AudioInput result;
            auto flac = openFlac (file, flacStart, fileSize);
            const auto held = flac.reader->lengthInSamples;
            if (flac.declaredSamples > 0 && flac.declaredSamples != held && flac.reader->sampleRate > 0)
                result.notes.add (cutShortNote (role, flac.declaredSamples, held, flac.reader->sampleRate));
            result.reader = std::move (flac.reader);
            return result;
        }

        // The framework reads more formats, but trusts their headers as it did those of WAV files.
        if (std::memcmp (head.data(), "FORM", 4) == 0)
            throw BadInput { "it is an AIFF file, not a WAV or FLAC file" };
        if (std::memcmp (head.data(), "OggS", 4) == 0)
            throw BadInput { "it is an Ogg file, not a WAV or FLAC file" };
        throw BadInput { "not a WAV or FLAC file" };
    }
} // namespace

juce::String describeReadFailure (const juce::AudioFormatReader& reader)
{
    if (auto* explaining = dynamic_cast<const ExplainingReader*> (&reader);
        explaining != nullptr && explaining->failure.isNotEmpty())
        return explaining->failure;
    return "read error";
}

AudioInput openAudioInput (const juce::File& file, const juce::String& what, const juce::String& role)
{
    auto fail = [&] (const juce::String& why) { return CliError ("cannot read " + what + quoted (file) + ": " + why); };
    struct stat info
    {
    };
    if (::stat (file.getFullPathName().toStdString().c_str(), &info) != 0)
        throw fail (errno == ENOENT ? juce::String ("no such file") : juce::String::fromUTF8 (std::strerror (errno)));
    if (S_ISDIR (info.st_mode))
        throw fail ("it is a folder");
    // Its real size is what every length in it is checked against, so it must have one.
    if (! S_ISREG (info.st_mode))
        throw fail ("it is not a regular file");
    if (! file.hasReadAccess())
        throw fail ("permission denied");

    AudioInput result;
    try
    {
        result = openByContent (file, (juce::int64) info.st_size, role);
    }
    catch (const BadInput& e)
    {
        throw fail (e.why);
    }

    auto& reader = *result.reader;
    if (reader.numChannels == 0 || ! (reader.sampleRate > 0.0) || reader.lengthInSamples < 0)
        throw fail ("no usable audio in it");
    if (reader.numChannels > (unsigned int) maxInputChannels)
        throw fail ("it has " + juce::String (reader.numChannels) + " channels; the renderer reads at most "
                    + juce::String (maxInputChannels));
    if (reader.sampleRate > maxInputSampleRate)
        throw fail ("its sample rate of " + juce::String ((juce::int64) reader.sampleRate) + " Hz is above the "
                    + juce::String ((int) maxInputSampleRate) + " Hz the renderer handles");
    return result;
}
} // namespace velmora::cli
