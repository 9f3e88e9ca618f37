/*
 * Picks the output format from the target's extension and the --bits choice, then builds a writer
 * into the pending output's stream. WAV at 16 or 24 bits, or as 32-bit float, goes through the
 * framework's WAV writer. Every other case goes through a libsndfile writer. That writer takes
 * float samples, interleaves them, and either hands them on as floats (float formats and Ogg
 * Vorbis) or rounds them to the stored integer width itself. libsndfile reaches the stream only
 * through StreamIo's callbacks, which keep the furthest position written as the file's length.
 * Dither adds per-channel triangular noise with a fixed seed, so two renders of one input dither
 * alike.
 */
#include "cli/AudioOutput.h"

#include <sndfile.h>

#include <cmath>

namespace velmora::cli
{
namespace
{
    /** libsndfile's writes, through the output's own stream, so a failed write is remembered
        and reported like any other and the file still lands only on commit. */
    struct StreamIo
    {
        juce::OutputStream& stream;
        // The furthest byte any write reached, not the current position, so seeking back to patch
        // a header never shrinks the length libsndfile sees.
        juce::int64 length = 0;

        static StreamIo& of (void* user) { return *static_cast<StreamIo*> (user); }

        static sf_count_t fileLength (void* user) { return of (user).length; }
        static sf_count_t tell (void* user) { return of (user).stream.getPosition(); }
        static sf_count_t read (void*, sf_count_t, void*) { return 0; } // never asked for when writing

        static sf_count_t seek (sf_count_t offset, int whence, void* user)
        {
            auto& io = of (user);
            // SEEK_SET counts from 0, SEEK_CUR from the stream's position, SEEK_END from the
            // tracked length: with length 1000, seek (-8, SEEK_END) lands on 992.
            const auto base = whence == SEEK_CUR ? io.stream.getPosition() : whence == SEEK_END ? io.length : 0;
            // A negative target, or one the stream cannot reach, returns -1, which libsndfile
            // takes as a failed seek.
            if (base + offset < 0 || ! io.stream.setPosition (base + offset))
                return -1;
            return base + offset;
        }

        static sf_count_t write (const void* data, sf_count_t n, void* user)
        {
            auto& io = of (user);
            // A failed stream write reports no bytes written, so libsndfile sees a short write and
            // the frame count in write() comes up short.
            if (! io.stream.write (data, (size_t) n))
                return 0;
            // Rewriting the header keeps the length: after 1000 bytes, seeking to 4 and writing 4
            // bytes leaves the position at 8 but the length at 1000.
            io.length = std::max (io.length, io.stream.getPosition());
            return n;
        }
    };

    class SndfileWriter : public juce::AudioFormatWriter
    {
    public:
        // The base writer gets the stream pointer and, as the framework's writers do, deletes it
        // after this destructor has closed libsndfile; io only refers to it. Ogg's zero bits are
        // reported as 16.
        SndfileWriter (std::unique_ptr<juce::OutputStream> stream, int sfFormat, const OutputFormat& f, double rate,
                       int channels)
            : juce::AudioFormatWriter (stream.get(), "audio file", rate, (unsigned int) channels,
                                       (unsigned int) std::max (f.bits, 16)),
              io { *stream.release() }, format (f)
        {
            // Makes the framework hand over float channel pointers disguised as int pointers;
            // write() casts them back.
            usesFloatingPointData = true;
            SF_VIRTUAL_IO vio { StreamIo::fileLength, StreamIo::seek, StreamIo::read, StreamIo::write, StreamIo::tell };
            SF_INFO info {};
            info.samplerate = (int) rate;
            info.channels = channels;
            info.format = sfFormat;
            // On failure the error holds libsndfile's last message; createAudioWriter throws it,
            // since a constructor here never throws.
            file = sf_open_virtual (&vio, SFM_WRITE, &info, &io);
            if (file == nullptr)
                error = juce::String::fromUTF8 (sf_strerror (nullptr)).trim();
        }

        ~SndfileWriter() override
        {
            if (file != nullptr)
                sf_close (file); // completes the header, before the stream goes
        }

        juce::String error;

        // Interleaves the planar input frame by frame; a missing channel pointer is written as
        // silence.
        bool write (const int** samples, int numSamples) override
        {
            if (file == nullptr)
                return false;
            const int channels = (int) numChannels;
            auto** in = reinterpret_cast<const float**> (samples);
            sf_count_t written = 0;
            if (format.floatingPoint || format.container == OutputFormat::Container::ogg)
            {
                // One slot per sample of every channel: 512 frames of 2 channels fill 1024 floats,
                // sample i of channel ch at i * 2 + ch.
                floats.resize ((size_t) (numSamples * channels));
                for (int ch = 0; ch < channels; ++ch)
                    for (int i = 0; i < numSamples; ++i)
                        floats[(size_t) (i * channels + ch)] = in[ch] != nullptr ? in[ch][i] : 0.0f;
                written = sf_writef_float (file, floats.data(), numSamples);
            }
            else
            {
                // Rounded to the stored width here, then placed at the top of the 32 bits
                // libsndfile takes integers in, so nothing is rounded twice.
                const double scale = std::ldexp (1.0, format.bits - 1);
                // At 24 bits the scale is 8388608 and the shift 8: 0.5 becomes 4194304, stored as
                // 0x40000000.
                const int shift = 32 - format.bits;
                ints.resize ((size_t) (numSamples * channels));
                for (int ch = 0; ch < channels; ++ch)
                    for (int i = 0; i < numSamples; ++i)
                    {
                        const double v = in[ch] != nullptr ? (double) in[ch][i] : 0.0;
                        // Clamping to scale - 1 keeps full-scale positive in range: 1.0 at 24 bits
                        // becomes 8388607, not 8388608.
                        const auto q = (juce::int64) std::llround (juce::jlimit (-scale, scale - 1.0, v * scale));
                        // Shifting as unsigned 64 bits avoids shifting a negative value; the
                        // 32-bit cast keeps the two's-complement pattern.
                        ints[(size_t) (i * channels + ch)] = (int) (juce::uint32) ((juce::uint64) q << shift);
                    }
                written = sf_writef_int (file, ints.data(), numSamples);
            }
            // Anything short of every frame, such as a failed stream write, counts as failure.
            return written == numSamples;
        }

    private:
        StreamIo io;
        OutputFormat format;
        SNDFILE* file = nullptr;
        std::vector<float> floats;
        std::vector<int> ints;
    };

    // Ogg is always Vorbis; any width other than 16 or 24 maps to 32-bit PCM.
    int sndfileFormat (const OutputFormat& f)
    {
        using C = OutputFormat::Container;
        if (f.container == C::ogg)
            return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
        const int major = f.container == C::flac   ? SF_FORMAT_FLAC
                          : f.container == C::aiff ? SF_FORMAT_AIFF
                                                   : SF_FORMAT_WAV;
        const int sub = f.floatingPoint ? SF_FORMAT_FLOAT
                        : f.bits == 16  ? SF_FORMAT_PCM_16
                        : f.bits == 24  ? SF_FORMAT_PCM_24
                                        : SF_FORMAT_PCM_32;
        return major | sub;
    }
} // namespace

// FLAC is never reported as float, since chooseOutputFormat only sets floatingPoint at 32 bits,
// which FLAC refuses.
juce::String OutputFormat::describe() const
{
    switch (container)
    {
        case Container::ogg: return "Ogg Vorbis";
        case Container::flac: return juce::String (bits) + "-bit FLAC";
        case Container::aiff:
            return floatingPoint ? juce::String ("32-bit float AIFF") : juce::String (bits) + "-bit AIFF";
        case Container::wav: break;
    }
    return floatingPoint ? juce::String ("32-bit float WAV") : juce::String (bits) + "-bit WAV";
}

// A .flac target without --bits becomes 24-bit; a .wav with 24 bits and floatingPoint stays 24-bit
// integer, since float applies only at 32.
OutputFormat chooseOutputFormat (const juce::File& target, int bits, bool floatingPoint, bool bitsGiven)
{
    auto fail = [&] (const juce::String& why) { return CliError ("cannot write " + quoted (target) + ": " + why); };
    using C = OutputFormat::Container;
    OutputFormat f;
    if (target.hasFileExtension (".wav;.wave"))
        f.container = C::wav;
    else if (target.hasFileExtension (".flac"))
        f.container = C::flac;
    else if (target.hasFileExtension (".aif;.aiff;.aifc"))
        f.container = C::aiff;
    else if (target.hasFileExtension (".ogg;.oga"))
        f.container = C::ogg;
    else
        throw fail ("the output's format is chosen by its name: .wav, .flac, .aiff or .ogg");

    // Ogg ignores the bits and float arguments unless --bits was given, which is refused.
    if (f.container == C::ogg)
    {
        if (bitsGiven)
            throw fail ("Ogg Vorbis stores no bit depth; leave out --bits");
        f.bits = 0;
        f.floatingPoint = false;
        return f;
    }
    if (f.container == C::flac)
    {
        if (! bitsGiven)
            bits = 24;
        else if (bits == 32)
            throw fail ("FLAC holds 16- or 24-bit samples; choose --bits 16 or 24");
    }
    f.bits = bits;
    f.floatingPoint = bits == 32 && floatingPoint;
    return f;
}

// 32-bit integer WAV, FLAC, AIFF and Ogg all take the libsndfile path.
std::unique_ptr<juce::AudioFormatWriter> createAudioWriter (PendingOutput& output, const OutputFormat& format,
                                                            double sampleRate, int channels)
{
    auto fail = [&] (const juce::String& why)
    { return CliError ("cannot write " + quoted (output.getTarget()) + ": " + why); };
    // The framework's WAV writer keeps WAV files byte for byte as they were; it has no 32-bit integers.
    if (format.container == OutputFormat::Container::wav && (format.bits != 32 || format.floatingPoint))
    {
        std::unique_ptr<juce::AudioFormatWriter> writer (juce::WavAudioFormat().createWriterFor (
            output.createStream().release(), sampleRate, (unsigned int) channels, format.bits, {}, 0));
        if (writer == nullptr)
            throw fail ("no WAV writer for this format");
        return writer;
    }
    auto writer = std::make_unique<SndfileWriter> (output.createStream(), sndfileFormat (format), format, sampleRate,
                                                   channels);
    if (writer->error.isNotEmpty())
        throw fail (writer->error);
    return writer;
}

//==============================================================================
Dither::Dither (int channels)
{
    // Each channel gets its own generator with a fixed seed offset by its index, so the noise
    // repeats from run to run but differs between channels.
    for (int ch = 0; ch < channels; ++ch)
        noise.emplace_back (0x5eed + ch);
}

void Dither::apply (juce::AudioBuffer<float>& audio, int start, int numSamples)
{
    // One least-significant step of a 16-bit sample at full scale 1.0.
    constexpr float step = 1.0f / 32768.0f;
    // Channels beyond the count given at construction are left undithered.
    for (int ch = 0; ch < audio.getNumChannels() && ch < (int) noise.size(); ++ch)
    {
        auto& r = noise[(size_t) ch];
        auto* d = audio.getWritePointer (ch, start);
        for (int i = 0; i < numSamples; ++i)
            d[i] += (r.nextFloat() - r.nextFloat()) * step;
    }
}
} // namespace velmora::cli
