#include "cli/FlacInput.h"

#include <array>
#include <optional>
#include <vector>

namespace velmora::cli
{
namespace
{
    struct StreamInfo
    {
        int minBlock = 0, maxBlock = 0, channels = 0, bits = 0;
        juce::uint32 sampleRate = 0;
        juce::uint64 totalSamples = 0;
        juce::int64 totalSamplesOffset = 0;  // of the byte holding the count's top four bits
        juce::int64 framesStart = 0;         // where the metadata ends
    };

    std::vector<juce::uint8> readBytes (juce::InputStream& in, juce::int64 at, size_t n)
    {
        std::vector<juce::uint8> bytes (n);
        if (! in.setPosition (at) || in.read (bytes.data(), (int) n) != (int) n)
            throw BadInput { "read error" };
        return bytes;
    }

    /** The metadata blocks, each checked to lie inside the file; the first must be STREAMINFO. */
    StreamInfo readStreamInfo (juce::InputStream& in, juce::int64 streamStart, juce::int64 fileSize)
    {
        const auto damaged = BadInput { "damaged: its FLAC metadata runs past the end of the file" };
        StreamInfo info;
        auto at = streamStart + 4;
        for (bool first = true, last = false; ! last; first = false)
        {
            if (at + 4 > fileSize)
                throw damaged;
            const auto header = readBytes (in, at, 4);
            last = (header[0] & 0x80) != 0;
            const int type = header[0] & 0x7f;
            const auto length = (juce::int64) ((header[1] << 16) | (header[2] << 8) | header[3]);
            if (at + 4 + length > fileSize)
                throw damaged;
            if (first != (type == 0) || type == 127 || (type == 0 && length < 34))
                throw BadInput { "damaged: its FLAC stream information is missing or malformed" };
            if (type == 0)
            {
                const auto b = readBytes (in, at + 4, 18);
                info.minBlock = (b[0] << 8) | b[1];
                info.maxBlock = (b[2] << 8) | b[3];
                info.sampleRate = ((juce::uint32) b[10] << 12) | ((juce::uint32) b[11] << 4) | (juce::uint32) (b[12] >> 4);
                info.channels = ((b[12] >> 1) & 7) + 1;
                info.bits = (((b[12] & 1) << 4) | (b[13] >> 4)) + 1;
                info.totalSamples = ((juce::uint64) (b[13] & 0x0f) << 32) | ((juce::uint64) b[14] << 24)
                                    | ((juce::uint64) b[15] << 16) | ((juce::uint64) b[16] << 8) | b[17];
                info.totalSamplesOffset = at + 4 + 13;
            }
            at += 4 + length;
        }
        info.framesStart = at;
        return info;
    }

    juce::uint8 crc8 (const juce::uint8* data, size_t n)
    {
        juce::uint8 crc = 0;
        for (size_t i = 0; i < n; ++i)
        {
            crc ^= data[i];
            for (int bit = 0; bit < 8; ++bit)
                crc = (juce::uint8) ((crc & 0x80) != 0 ? (crc << 1) ^ 0x07 : crc << 1);
        }
        return crc;
    }

    juce::uint16 crc16 (const juce::uint8* data, size_t n)
    {
        juce::uint16 crc = 0;
        for (size_t i = 0; i < n; ++i)
        {
            crc ^= (juce::uint16) (data[i] << 8);
            for (int bit = 0; bit < 8; ++bit)
                crc = (juce::uint16) ((crc & 0x8000) != 0 ? (crc << 1) ^ 0x8005 : crc << 1);
        }
        return crc;
    }

    /** The samples up to the end of the frame whose header starts at p: none when these bytes are
        no frame header of this stream. */
    std::optional<juce::uint64> samplesThroughFrame (const juce::uint8* p, size_t available, const StreamInfo& info)
    {
        if (available < 6 || p[0] != 0xff || (p[1] & 0xfe) != 0xf8 || (p[3] & 1) != 0)
            return std::nullopt;
        const bool variable = (p[1] & 1) != 0;
        const int blockCode = p[2] >> 4, rateCode = p[2] & 15, channelCode = p[3] >> 4, sizeCode = (p[3] >> 1) & 7;
        static constexpr int sizeBits[] { 0, 8, 12, 0, 16, 20, 24, 32 };
        static constexpr juce::uint32 rates[] { 0, 88200, 176400, 192000, 8000, 16000, 22050, 24000, 32000, 44100, 48000, 96000 };
        if (blockCode == 0 || rateCode == 15 || channelCode > 10 || sizeCode == 3
            || (channelCode < 8 ? channelCode + 1 : 2) != info.channels
            || (sizeCode != 0 && sizeBits[sizeCode] != info.bits)
            || (rateCode > 0 && rateCode < 12 && rates[rateCode] != info.sampleRate))
            return std::nullopt;

        // The frame or sample number, coded as UTF-8 stretched to 36 bits.
        int ones = 0;
        while (ones < 8 && (p[4] & (0x80 >> ones)) != 0)
            ++ones;
        if (ones == 1 || ones == 8)
            return std::nullopt;
        const size_t more = ones == 0 ? 0 : (size_t) ones - 1;
        const size_t blockBytes = blockCode == 6 ? 1 : blockCode == 7 ? 2 : 0;
        const size_t rateBytes = rateCode == 12 ? 1 : (rateCode == 13 || rateCode == 14) ? 2 : 0;
        const size_t headerBytes = 5 + more + blockBytes + rateBytes;  // the checksum byte follows
        if (headerBytes + 1 > available || crc8 (p, headerBytes) != p[headerBytes])
            return std::nullopt;

        juce::uint64 number = p[4] & (0x7f >> ones);
        for (size_t i = 1; i <= more; ++i)
        {
            if ((p[4 + i] & 0xc0) != 0x80)
                return std::nullopt;
            number = (number << 6) | (p[4 + i] & 0x3f);
        }
        const auto* q = p + 5 + more;
        const juce::uint64 blockSize = blockCode == 1   ? 192
                                       : blockCode <= 5 ? 576u << (blockCode - 2)
                                       : blockCode == 6 ? (juce::uint64) q[0] + 1
                                       : blockCode == 7 ? (((juce::uint64) q[0] << 8) | q[1]) + 1
                                                        : 256u << (blockCode - 8);

        if (variable)
            return number + blockSize;
        if (info.minBlock != info.maxBlock || info.maxBlock == 0)
            return std::nullopt;  // a fixed-size stream whose size is not known
        return number * (juce::uint64) info.maxBlock + blockSize;
    }

    /** The sample count the last frame confirms, when the file ends with a whole frame that
        passes its checksum; none otherwise. */
    std::optional<juce::uint64> countFromLastFrame (juce::InputStream& in, const StreamInfo& info, juce::int64 fileSize)
    {
        auto end = fileSize;
        if (end - 128 >= info.framesStart)
        {
            const auto tail = readBytes (in, end - 128, 3);
            if (tail[0] == 'T' && tail[1] == 'A' && tail[2] == 'G')
                end -= 128;  // an ID3v1 tag
        }
        constexpr juce::int64 window = 1 << 20;
        const auto from = std::max (info.framesStart, end - window);
        if (end - from < 8)
            return std::nullopt;
        const auto bytes = readBytes (in, from, (size_t) (end - from));
        const size_t n = bytes.size();
        for (size_t i = n - 2; i-- > 0;)
        {
            if (const auto total = samplesThroughFrame (bytes.data() + i, n - i, info))
            {
                const auto stored = (juce::uint16) ((bytes[n - 2] << 8) | bytes[n - 1]);
                if (crc16 (bytes.data() + i, n - 2 - i) == stored)
                    return total;
                return std::nullopt;
            }
        }
        return std::nullopt;
    }

    /** The file as it is, but for a few bytes read as other values. */
    class PatchedStream : public juce::InputStream
    {
    public:
        PatchedStream (std::unique_ptr<juce::InputStream> s, juce::int64 at, std::vector<juce::uint8> bytes)
            : source (std::move (s)), patchStart (at), patch (std::move (bytes))
        {
        }

        juce::int64 getTotalLength() override { return source->getTotalLength(); }
        bool isExhausted() override { return source->isExhausted(); }
        juce::int64 getPosition() override { return source->getPosition(); }
        bool setPosition (juce::int64 p) override { return source->setPosition (p); }

        int read (void* dest, int numBytes) override
        {
            const auto start = source->getPosition();
            const int got = source->read (dest, numBytes);
            for (size_t i = 0; i < patch.size(); ++i)
                if (const auto at = patchStart + (juce::int64) i; at >= start && at < start + got)
                    static_cast<juce::uint8*> (dest)[at - start] = patch[i];
            return got;
        }

    private:
        std::unique_ptr<juce::InputStream> source;
        juce::int64 patchStart;
        std::vector<juce::uint8> patch;
    };
} // namespace

FlacInput openFlac (const juce::File& file, juce::int64 streamStart, juce::int64 fileSize)
{
    auto in = file.createInputStream();
    if (in == nullptr)
        throw BadInput { "cannot open it" };
    const auto info = readStreamInfo (*in, streamStart, fileSize);
    if (info.sampleRate == 0)
        throw BadInput { "no usable audio in it" };

    FlacInput result;
    result.declaredSamples = (juce::int64) info.totalSamples;
    const bool confirmed = info.totalSamples > 0 && countFromLastFrame (*in, info, fileSize).value_or (0) == info.totalSamples;

    std::unique_ptr<juce::InputStream> stream = std::move (in);
    stream->setPosition (0);
    if (info.totalSamples > 0 && ! confirmed)
    {
        // With no count in its header the decoder counts the frames itself, once, as it opens.
        auto b13 = readBytes (*stream, info.totalSamplesOffset, 1)[0];
        stream->setPosition (0);
        stream = std::make_unique<PatchedStream> (std::move (stream), info.totalSamplesOffset,
                                                  std::vector<juce::uint8> { (juce::uint8) (b13 & 0xf0), 0, 0, 0, 0 });
    }

    juce::FlacAudioFormat flac;
    result.reader.reset (flac.createReaderFor (stream.get(), false));
    if (result.reader == nullptr)
        throw BadInput { "damaged: its FLAC stream cannot be decoded" };
    stream.release();
    if (confirmed)
        result.reader->lengthInSamples = (juce::int64) info.totalSamples;  // the framework keeps only 32 bits of it
    return result;
}
} // namespace velmora::cli
