/*
 * Opens FLAC files for the render. readStreamInfo walks the metadata blocks and decodes
 * STREAMINFO. countFromLastFrame scans the file's tail for the last frame to confirm the declared
 * sample count, and FlacReader decodes frames with libFLAC into floats. openFlac runs these in
 * that order; when the tail does not confirm the header, it has the reader decode every frame once
 * to learn the real length. The reader caches one decoded frame, decodes sequentially and seeks
 * only when a read jumps elsewhere.
 */
#include "cli/FlacInput.h"

#include <FLAC/stream_decoder.h>

#include <array>
#include <optional>
#include <vector>

namespace velmora::cli
{
namespace
{
    struct StreamInfo
    {
        // Equal, nonzero minBlock and maxBlock mark a fixed-size stream, whose frame numbers can
        // be turned into sample counts.
        int minBlock = 0, maxBlock = 0, channels = 0, bits = 0;
        juce::uint32 sampleRate = 0;
        juce::uint64 totalSamples = 0;
        juce::int64 framesStart = 0; // where the metadata ends
    };

    std::vector<juce::uint8> readBytes (juce::InputStream& in, juce::int64 at, size_t n)
    {
        std::vector<juce::uint8> bytes (n);
        // A failed seek and a short read both end the open with BadInput.
        if (! in.setPosition (at) || in.read (bytes.data(), (int) n) != (int) n)
            throw BadInput { "read error" };
        return bytes;
    }

    /** The metadata blocks, each checked to lie inside the file; the first must be STREAMINFO. */
    StreamInfo readStreamInfo (juce::InputStream& in, juce::int64 streamStart, juce::int64 fileSize)
    {
        const auto damaged = BadInput { "damaged: its FLAC metadata runs past the end of the file" };
        StreamInfo info;
        // Skips the four-byte stream marker. Each block header is one byte holding the last-block
        // flag and the type, then a 24-bit big-endian length.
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
            // STREAMINFO (type 0) must be the first block and appear nowhere else. Type 127 is
            // invalid in FLAC, and STREAMINFO holds at least 34 bytes.
            if (first != (type == 0) || type == 127 || (type == 0 && length < 34))
                throw BadInput { "damaged: its FLAC stream information is missing or malformed" };
            if (type == 0)
            {
                // Only the first 18 bytes are needed; bytes 4 to 9 are skipped. The fields are
                // packed across byte boundaries: 48000 Hz is stored as 0x0BB80, with b[10] = 0x0B,
                // b[11] = 0xB8 and the top nibble of b[12] = 0, giving 0xB000 | 0xB80 | 0.
                const auto b = readBytes (in, at + 4, 18);
                info.minBlock = (b[0] << 8) | b[1];
                info.maxBlock = (b[2] << 8) | b[3];
                info.sampleRate = ((juce::uint32) b[10] << 12) | ((juce::uint32) b[11] << 4)
                                  | (juce::uint32) (b[12] >> 4);
                // Channels and bits are stored minus one: stereo is coded 1, 16-bit as 15.
                info.channels = ((b[12] >> 1) & 7) + 1;
                info.bits = (((b[12] & 1) << 4) | (b[13] >> 4)) + 1;
                // A 36-bit count, where 0 means the header does not say.
                info.totalSamples = ((juce::uint64) (b[13] & 0x0f) << 32) | ((juce::uint64) b[14] << 24)
                                    | ((juce::uint64) b[15] << 16) | ((juce::uint64) b[16] << 8) | b[17];
            }
            at += 4 + length;
        }
        // The first byte after the last metadata block, where the frames begin.
        info.framesStart = at;
        return info;
    }

    // FLAC's frame header checksum: CRC-8 with polynomial 0x07, starting at 0, most significant
    // bit first.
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

    // FLAC's frame footer checksum: CRC-16 with polynomial 0x8005, starting at 0, taken over the
    // whole frame up to its last two bytes.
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
        // A frame needs the 14-bit sync code with its reserved zero bit, and a zero reserved bit
        // at the end of byte 3; anything else cannot start a frame.
        if (available < 6 || p[0] != 0xff || (p[1] & 0xfe) != 0xf8 || (p[3] & 1) != 0)
            return std::nullopt;
        const bool variable = (p[1] & 1) != 0;
        const int blockCode = p[2] >> 4, rateCode = p[2] & 15, channelCode = p[3] >> 4, sizeCode = (p[3] >> 1) & 7;
        static constexpr int sizeBits[] { 0, 8, 12, 0, 16, 20, 24, 32 };
        static constexpr juce::uint32 rates[] { 0,     88200, 176400, 192000, 8000,  16000,
                                                22050, 24000, 32000,  44100,  48000, 96000 };
        // Reserved codes are refused. A header that disagrees with STREAMINFO on channels, sample
        // size or a coded rate is taken for audio data that merely looks like a sync code. Channel
        // codes 8 to 10 are stereo modes, hence 2 channels. Rate codes 12 to 14 carry the rate in
        // extra bytes and are not compared.
        if (blockCode == 0 || rateCode == 15 || channelCode > 10 || sizeCode == 3
            || (channelCode < 8 ? channelCode + 1 : 2) != info.channels
            || (sizeCode != 0 && sizeBits[sizeCode] != info.bits)
            || (rateCode > 0 && rateCode < 12 && rates[rateCode] != info.sampleRate))
            return std::nullopt;

        // The frame or sample number, coded as UTF-8 stretched to 36 bits.
        int ones = 0;
        while (ones < 8 && (p[4] & (0x80 >> ones)) != 0)
            ++ones;
        // A lone leading one marks a continuation byte, and eight ones no valid lead byte. Seven
        // ones mean six more bytes: the 36-bit case.
        if (ones == 1 || ones == 8)
            return std::nullopt;
        const size_t more = ones == 0 ? 0 : (size_t) ones - 1;
        const size_t blockBytes = blockCode == 6 ? 1 : blockCode == 7 ? 2 : 0;
        const size_t rateBytes = rateCode == 12 ? 1 : (rateCode == 13 || rateCode == 14) ? 2 : 0;
        const size_t headerBytes = 5 + more + blockBytes + rateBytes; // the checksum byte follows
        // The CRC-8 is checked before the number bytes are trusted, so a false sync rarely gets
        // further.
        if (headerBytes + 1 > available || crc8 (p, headerBytes) != p[headerBytes])
            return std::nullopt;

        // The lead byte keeps the bits below its marker: 7 bits with no leading ones, 5 with two,
        // none with seven.
        juce::uint64 number = p[4] & (0x7f >> ones);
        for (size_t i = 1; i <= more; ++i)
        {
            if ((p[4 + i] & 0xc0) != 0x80)
                return std::nullopt;
            number = (number << 6) | (p[4 + i] & 0x3f);
        }
        const auto* q = p + 5 + more;
        // Codes 2 to 5 give 576 to 4608 and codes 8 to 15 give 256 to 32768. Codes 6 and 7 read
        // the size, stored minus one, from the bytes after the number.
        const juce::uint64 blockSize = blockCode == 1   ? 192
                                       : blockCode <= 5 ? 576u << (blockCode - 2)
                                       : blockCode == 6 ? (juce::uint64) q[0] + 1
                                       : blockCode == 7 ? (((juce::uint64) q[0] << 8) | q[1]) + 1
                                                        : 256u << (blockCode - 8);

        // A variable-size stream numbers the frame's first sample, so the frame ends at number +
        // blockSize.
        if (variable)
            return number + blockSize;
        if (info.minBlock != info.maxBlock || info.maxBlock == 0)
            return std::nullopt; // a fixed-size stream whose size is not known
        // A fixed-size stream numbers its frames: frame 99 of 4096-sample blocks, itself holding
        // 1000 samples, ends at 99 × 4096 + 1000 = 406504.
        return number * (juce::uint64) info.maxBlock + blockSize;
    }

    /** The sample count the last frame confirms, when the file ends with a whole frame that
        passes its checksum; none otherwise. */
    std::optional<juce::uint64> countFromLastFrame (juce::InputStream& in, const StreamInfo& info, juce::int64 fileSize)
    {
        auto end = fileSize;
        // An ID3v1 tag is the final 128 bytes and starts with TAG; it is left out of the scan, but
        // only when it lies past the first frame.
        if (end - 128 >= info.framesStart)
        {
            const auto tail = readBytes (in, end - 128, 3);
            if (tail[0] == 'T' && tail[1] == 'A' && tail[2] == 'G')
                end -= 128; // an ID3v1 tag
        }
        // Only the last MiB is read, and never before the first frame. When the last frame's
        // header falls outside that window, the count goes unconfirmed and the frames get counted.
        constexpr juce::int64 window = 1 << 20;
        const auto from = std::max (info.framesStart, end - window);
        if (end - from < 8)
            return std::nullopt;
        const auto bytes = readBytes (in, from, (size_t) (end - from));
        const size_t n = bytes.size();
        // Scans backwards, so the first header found is the last frame's. Its CRC-16 must match
        // the file's final two bytes; on a mismatch the count stays unconfirmed, and no earlier
        // header is tried.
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

    /** Decodes with the system's libFLAC, frame by frame, each checked against the stream
        information before its samples are used: a frame of another channel count or sample size
        (the framework's reader indexes past the decoder's buffers on one) ends the reading. */
    class FlacReader : public ExplainingReader
    {
    public:
        // The base gets no stream, because libFLAC opens the file by its path.
        // usesFloatingPointData makes readSamples write floats into the buffers it is given.
        // lengthInSamples starts as the declared count, and openFlac may replace it with the
        // counted one.
        FlacReader (const juce::File& file, const StreamInfo& i)
            : ExplainingReader (nullptr, "FLAC file"), info (i), decoderOwner (FLAC__stream_decoder_new()),
              decoder (decoderOwner.get())
        {
            sampleRate = info.sampleRate;
            numChannels = (unsigned int) info.channels;
            bitsPerSample = (unsigned int) info.bits;
            usesFloatingPointData = true;
            lengthInSamples = (juce::int64) info.totalSamples;
            // Processing the metadata leaves the decoder at the first frame, where nextSample = 0
            // expects it.
            if (decoder == nullptr
                || FLAC__stream_decoder_init_file (decoder, file.getFullPathName().toRawUTF8(), writeCallback, nullptr,
                                                   errorCallback, this)
                       != FLAC__STREAM_DECODER_INIT_STATUS_OK
                || ! FLAC__stream_decoder_process_until_end_of_metadata (decoder) || ! decodable())
                throw BadInput { "damaged: its FLAC stream cannot be decoded" };
        }

        /** Decodes every frame once, counting what they hold; then starts again from the top. */
        juce::int64 countSamples()
        {
            // While counting, useFrame only adds up block sizes and copies nothing.
            counting = true;
            // Frame by frame, exactly as the render will read them.
            while (FLAC__stream_decoder_process_single (decoder) && ! badFrame
                   && FLAC__stream_decoder_get_state (decoder) < FLAC__STREAM_DECODER_END_OF_STREAM)
            {
            }
            counting = false;
            if (badFrame)
                throw BadInput { "damaged: a FLAC frame does not match the stream information" };
            if (! decodable())
                throw BadInput { "damaged: its FLAC stream cannot be decoded" };
            // Rewinds to the first frame so the render reads from the top; without this, reads
            // would resume after the last frame.
            if (! FLAC__stream_decoder_reset (decoder)
                || ! FLAC__stream_decoder_process_until_end_of_metadata (decoder))
                throw BadInput { "damaged: its FLAC stream cannot be decoded" };
            nextSample = 0;
            return counted;
        }

        bool readSamples (int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                          juce::int64 startSampleInFile, int numSamples) override
        {
            // The buffers hold floats, as usesFloatingPointData announces. Each pass does one of
            // three things: it zero-fills past the end, copies from the cached frame, or decodes
            // the frame that holds the next sample.
            auto* const* dest = reinterpret_cast<float* const*> (destSamples);
            for (int done = 0; done < numSamples;)
            {
                const auto at = startSampleInFile + done;
                const int offset = startOffsetInDestBuffer + done;
                // Past the length the reader reports, the rest of the request becomes zeros and
                // the read succeeds.
                if (at >= lengthInSamples)
                {
                    for (int ch = 0; ch < numDestChannels; ++ch)
                        if (dest[ch] != nullptr)
                            std::fill (dest[ch] + offset, dest[ch] + startOffsetInDestBuffer + numSamples, 0.0f);
                    return true;
                }
                if (at >= frameStart && at < frameStart + frameLength)
                {
                    // For example, a cached frame of 4096 samples starting at 8192, asked for 1000
                    // samples at 12000, copies 288 from index 3808; the next pass then decodes the
                    // frame from 12288.
                    const int n = (int) std::min<juce::int64> (numSamples - done, frameStart + frameLength - at);
                    for (int ch = 0; ch < numDestChannels; ++ch)
                        if (dest[ch] != nullptr)
                            std::copy_n (frame.getReadPointer (ch, (int) (at - frameStart)), n, dest[ch] + offset);
                    done += n;
                    continue;
                }
                if (! decodeFrameAt (at))
                    return false;
            }
            return true;
        }

    private:
        /** False once the decoder gave up (on metadata it cannot parse, say): no frame will come. */
        bool decodable() const
        {
            return FLAC__stream_decoder_get_state (decoder) <= FLAC__STREAM_DECODER_END_OF_STREAM;
        }

        bool decodeFrameAt (juce::int64 at)
        {
            const auto before = frameStart;
            // useFrame appends after frameLength, so zeroing it makes the new frame replace the
            // cached one.
            frameLength = 0;
            // Reading on from the previous frame needs no seek.
            if (at == nextSample)
            {
                frameStart = nextSample;
                FLAC__stream_decoder_process_single (decoder);
            }
            else
            {
                // After a seek the decoder delivers the frame from the sample asked for on.
                frameStart = at;
                if (! FLAC__stream_decoder_seek_absolute (decoder, (FLAC__uint64) at))
                    FLAC__stream_decoder_flush (decoder);
            }
            // A mismatched frame, or no samples at all, fails the read and leaves the reason in
            // failure for the caller.
            if (badFrame || frameLength == 0)
            {
                // A damaged stream whose last frame still names the full length.
                failure = badFrame ? juce::String ("damaged: a FLAC frame does not match the stream information")
                                   : "damaged: its FLAC frames end after " + juce::String (at) + " of the "
                                         + juce::String (lengthInSamples) + " samples its header declares";
                frameStart = before;
                return false;
            }
            // The next sequential read starts where this frame ended.
            nextSample = frameStart + frameLength;
            return true;
        }

        FLAC__StreamDecoderWriteStatus useFrame (const FLAC__Frame& f, const FLAC__int32* const* buffer)
        {
            // Checked for every frame, counting or not, before its samples are touched. The abort
            // stops the decoder, and badFrame tells the caller why.
            if ((int) f.header.channels != info.channels || (int) f.header.bits_per_sample != info.bits)
            {
                badFrame = true;
                return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
            }
            const int n = (int) f.header.blocksize;
            if (counting)
            {
                counted += n;
                return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
            }
            // One call into the decoder can hand over more than one frame (a damaged one, then the
            // next): they follow each other.
            const int from = (int) frameLength;
            // keepExistingContent preserves the frames already appended in this call, and
            // avoidReallocating reuses a buffer that is already large enough.
            frame.setSize (info.channels, from + n, true, false, true);
            // Full-scale integers map to ±1: for 16 bits the scale is 1/32768, so -32768 becomes
            // -1.0.
            const float scale = 1.0f / (float) (1ll << (info.bits - 1));
            for (int ch = 0; ch < info.channels; ++ch)
            {
                auto* d = frame.getWritePointer (ch, from);
                for (int i = 0; i < n; ++i)
                    d[i] = (float) buffer[ch][i] * scale;
            }
            frameLength += n;
            return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
        }

        static FLAC__StreamDecoderWriteStatus writeCallback (const FLAC__StreamDecoder*, const FLAC__Frame* f,
                                                             const FLAC__int32* const buffer[], void* self)
        {
            // self is the this passed to FLAC__stream_decoder_init_file.
            return static_cast<FlacReader*> (self)->useFrame (*f, buffer);
        }

        // Lost sync and bad checksums: the decoder finds the next frame by itself, as players do.
        static void errorCallback (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}

        struct DeleteDecoder
        {
            void operator() (FLAC__StreamDecoder* d) const { FLAC__stream_decoder_delete (d); }
        };

        StreamInfo info;
        // Declared before decoder, which is initialised from it, so this member order must stay.
        std::unique_ptr<FLAC__StreamDecoder, DeleteDecoder> decoderOwner; // deleted even when the constructor throws
        FLAC__StreamDecoder* decoder;
        juce::AudioBuffer<float> frame;
        juce::int64 frameStart = 0, frameLength = 0, nextSample = 0, counted = 0;
        bool counting = false, badFrame = false;
    };
} // namespace

FlacInput openFlac (const juce::File& file, juce::int64 streamStart, juce::int64 fileSize)
{
    StreamInfo info;
    bool confirmed = false;
    {
        // This stream is destroyed at the end of the block, before libFLAC opens the file again.
        auto in = file.createInputStream();
        if (in == nullptr)
            throw BadInput { "cannot open it" };
        info = readStreamInfo (*in, streamStart, fileSize);
        if (info.sampleRate == 0)
            throw BadInput { "no usable audio in it" };
        // value_or(0) makes a missing confirmation fail the comparison. A declared count of zero
        // is never confirmed, so its frames are always counted.
        confirmed = info.totalSamples > 0 && countFromLastFrame (*in, info, fileSize).value_or (0) == info.totalSamples;
    }

    FlacInput result;
    result.declaredSamples = (juce::int64) info.totalSamples;
    auto reader = std::make_unique<FlacReader> (file, info);
    if (! confirmed)
        reader->lengthInSamples = reader->countSamples();
    result.reader = std::move (reader);
    return result;
}
} // namespace velmora::cli
