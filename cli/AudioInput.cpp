#include "cli/AudioInput.h"

#include <sndfile.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::cli
{
namespace
{
    /** Why an input file cannot be read; the caller adds which file it was. */
    struct BadInput
    {
        juce::String why;
    };

    // A failed open leaves its reason in libsndfile's one global slot, so opens take turns.
    std::mutex& openLock()
    {
        static std::mutex lock;
        return lock;
    }

    struct CloseSndfile
    {
        void operator() (SNDFILE* f) const { sf_close (f); }
    };
    using SndfileHandle = std::unique_ptr<SNDFILE, CloseSndfile>;

    /** A frame takes at least this fraction of a byte in any format libsndfile reads (a FLAC
        frame of a few bytes can stand for 65535 constant samples); a longer claim is counted. */
    constexpr juce::int64 maxFramesPerByte = 16384;

    juce::String systemError (int errorNumber) { return juce::String::fromUTF8 (std::strerror (errorNumber)); }

    /** libsndfile's reason, without the "Error : " some of its messages start with. */
    juce::String libsndfileError (SNDFILE* f)
    {
        const auto text = juce::String::fromUTF8 (sf_strerror (f)).trim();
        return text.startsWith ("Error : ") ? text.substring (8) : text;
    }

    SndfileHandle openSndfile (const std::string& path, SF_INFO& info)
    {
        const int fd = ::open (path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            throw BadInput { systemError (errno) };
        // Opened before it is checked, so that what is checked is what is read.
        struct stat st
        {
        };
        if (::fstat (fd, &st) != 0 || ! S_ISREG (st.st_mode))
        {
            ::close (fd);
            throw BadInput { "it is not a regular file" };
        }
        const std::lock_guard<std::mutex> lock (openLock());
        info = {};
        SndfileHandle f (sf_open_fd (fd, SFM_READ, &info, SF_TRUE));
        if (f == nullptr)
        {
            if (sf_error (nullptr) == SF_ERR_UNRECOGNISED_FORMAT)
                throw BadInput { "not an audio file the renderer reads (WAV, RF64, W64, AIFF, AIFC, FLAC, Ogg Vorbis, "
                                 "Opus, MP3, CAF)" };
            throw BadInput { "damaged or unsupported: " + libsndfileError (nullptr) };
        }
        return f;
    }

    int bitsOf (int format)
    {
        switch (format & SF_FORMAT_SUBMASK)
        {
            case SF_FORMAT_PCM_S8:
            case SF_FORMAT_PCM_U8: return 8;
            case SF_FORMAT_PCM_16: return 16;
            case SF_FORMAT_PCM_24: return 24;
            case SF_FORMAT_PCM_32:
            case SF_FORMAT_FLOAT: return 32;
            case SF_FORMAT_DOUBLE: return 64;
            default: return 0; // coded: no fixed width
        }
    }

    juce::String cutShortNote (const juce::String& role, juce::int64 declared, juce::int64 held, double rate)
    {
        return role + " is cut short: its header declares " + juce::String (declared) + " samples but the file holds "
               + juce::String (held) + " (" + juce::String ((double) held / rate, 2) + " s); only those are rendered";
    }

    /** What a container's header declared before libsndfile cut it to the file: libsndfile says so
        only in its log. -1 when it declared no more than the file holds, or an unknown size. */
    juce::int64 declaredFramesFromLog (SNDFILE* f, const SF_INFO& info)
    {
        std::array<char, 16384> log {};
        sf_command (f, SFC_GET_LOG_INFO, log.data(), (int) log.size() - 1);
        const std::string text (log.data());
        std::smatch m;
        static const std::regex dataSize ("\\ndata : (\\d+) \\(should be \\d+\\)");
        static const std::regex commFrames ("Frame count read from 'COMM' chunk \\((\\d+)\\)");
        static const std::regex ds64Frames ("does not match value from 'ds64' chunk of (\\d+)");
        const int width = bitsOf (info.format) / 8;
        if (std::regex_search (text, m, dataSize) && width > 0)
        {
            const auto bytes = std::stoll (m[1]);
            // The size a streaming encoder writes before it knows the real one.
            if (bytes == 0xffffffffll)
                return -1;
            return bytes / (width * info.channels);
        }
        if (std::regex_search (text, m, commFrames) || std::regex_search (text, m, ds64Frames))
            return std::stoll (m[1]);
        return -1;
    }

    /** Reads through libsndfile, converting to float there. A stream that stops decoding before
        its end (a damaged frame) is opened again past the damage, which reads as silence. */
    class SndfileReader : public juce::AudioFormatReader
    {
    public:
        SndfileReader (const std::string& p, juce::int64 fileSize)
            : juce::AudioFormatReader (nullptr, "audio file"), path (p)
        {
            SF_INFO info {};
            handle = openSndfile (path, info);
            sampleRate = info.samplerate;
            numChannels = (unsigned int) std::max (0, info.channels);
            bitsPerSample = (unsigned int) bitsOf (info.format);
            usesFloatingPointData = true;
            if (info.channels <= 0 || info.channels > maxInputChannels || info.samplerate <= 0)
                return; // refused by the caller, before anything is read

            declaredFrames = declaredFramesFromLog (handle.get(), info);
            lengthInSamples = info.frames;
            const bool known = info.frames >= 0 && info.frames != SF_COUNT_MAX;
            const bool plausible = known && info.frames <= fileSize * maxFramesPerByte;
            if (! plausible || (info.frames > 0 && ! decodesAt (info.frames - 1)))
            {
                // The header's length is not what the file holds: count what it does.
                if (known)
                    declaredFrames = info.frames;
                lengthInSamples = countFrames (plausible ? info.frames : fileSize * maxFramesPerByte);
                if (lengthInSamples == 0 && firstError.isNotEmpty())
                    throw BadInput { "damaged: none of its audio decodes (" + firstError + ")" };
            }
            // An MP3 file's length is an estimate from its bit rate unless a tag gives it: no declaration.
            if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG)
                declaredFrames = -1;
            if (! restart())
                throw BadInput { "damaged: " + failure };
        }

        juce::int64 declaredFrames = -1; // as the header declared it, when the file holds less

        juce::String failure; // set when a read fails

        bool readSamples (int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                          juce::int64 startSampleInFile, int numSamples) override
        {
            auto* const* dest = reinterpret_cast<float* const*> (destSamples);
            const int channels = (int) numChannels;
            for (int done = 0; done < numSamples;)
            {
                const auto at = startSampleInFile + done;
                const int offset = startOffsetInDestBuffer + done;
                const int wanted = (int) std::clamp<juce::int64> (lengthInSamples - at, 0, numSamples - done);
                if (wanted == 0 || at < 0)
                {
                    clear (dest, numDestChannels, offset, numSamples - done);
                    return true;
                }
                if (at < silentUntil)
                {
                    const int n = (int) std::min<juce::int64> (wanted, silentUntil - at);
                    clear (dest, numDestChannels, offset, n);
                    done += n;
                    continue;
                }
                if (at != position && ! seekTo (at))
                {
                    if (! skipDamage (at))
                        return false;
                    continue;
                }
                const int n = std::min (wanted, blockFrames);
                interleaved.resize ((size_t) (blockFrames * channels));
                const auto got = (int) std::max<sf_count_t> (0, sf_readf_float (handle.get(), interleaved.data(), n));
                for (int ch = 0; ch < numDestChannels; ++ch)
                    if (auto* d = dest[ch])
                    {
                        if (ch >= channels)
                            std::fill (d + offset, d + offset + got, 0.0f);
                        else
                            for (int i = 0; i < got; ++i)
                                d[offset + i] = interleaved[(size_t) (i * channels + ch)];
                    }
                position += got;
                done += got;
                if (got < n && ! skipDamage (position))
                    return false;
            }
            return true;
        }

    private:
        static constexpr int blockFrames = 4096;

        static void clear (float* const* dest, int numDestChannels, int offset, int n)
        {
            for (int ch = 0; ch < numDestChannels; ++ch)
                if (dest[ch] != nullptr)
                    std::fill (dest[ch] + offset, dest[ch] + offset + n, 0.0f);
        }

        bool restart()
        {
            try
            {
                SF_INFO info {};
                handle = openSndfile (path, info);
                position = 0;
                return true;
            }
            catch (const BadInput& e)
            {
                failure = e.why;
                return false;
            }
        }

        bool seekTo (juce::int64 at)
        {
            if (sf_seek (handle.get(), at, SEEK_SET) == at)
            {
                position = at;
                return true;
            }
            // A failed seek can leave a decoder stopped for good: start it again.
            restart();
            return false;
        }

        bool decodesAt (juce::int64 at)
        {
            std::vector<float> frame ((size_t) numChannels);
            return seekTo (at) && sf_readf_float (handle.get(), frame.data(), 1) == 1;
        }

        /** The first frame from `at` on that decodes, found by doubling steps and then halving them;
            each try starts the decoder again, as a stopped one stays stopped. -1 when none does
            before `end`. */
        juce::int64 nextDecodable (juce::int64 at, juce::int64 end)
        {
            juce::int64 bad = at, good = -1;
            for (juce::int64 step = 64; good < 0 && bad < end - 1; step *= 2)
            {
                const auto probe = std::min (end - 1, at + step);
                if (restart() && decodesAt (probe))
                    good = probe;
                else
                    bad = probe;
            }
            while (good >= 0 && good - bad > 1)
            {
                const auto middle = bad + (good - bad) / 2;
                (restart() && decodesAt (middle) ? good : bad) = middle;
            }
            return good;
        }

        /** Marks the frames from `at` to the next that decodes as silence. */
        bool skipDamage (juce::int64 at)
        {
            const auto next = nextDecodable (at, lengthInSamples);
            if (next < 0)
            {
                failure = "damaged: it stops decoding after " + juce::String (at) + " of its "
                          + juce::String (lengthInSamples) + " samples";
                return false;
            }
            silentUntil = next;
            return restart() && seekTo (next);
        }

        /** Decodes the whole stream once; damaged stretches count as silence. */
        juce::int64 countFrames (juce::int64 end)
        {
            juce::int64 counted = 0;
            if (! restart())
                return 0;
            interleaved.resize ((size_t) (blockFrames * (int) numChannels));
            for (;;)
            {
                const auto got = sf_readf_float (handle.get(), interleaved.data(), blockFrames);
                if (got > 0)
                {
                    counted += got;
                    continue;
                }
                if (sf_error (handle.get()) == SF_ERR_NO_ERROR)
                    return counted;
                if (firstError.isEmpty())
                    firstError = libsndfileError (handle.get());
                const auto next = nextDecodable (counted, end);
                if (next < 0 || ! restart() || ! seekTo (next))
                    return counted;
                counted = next;
            }
        }

        std::string path;
        SndfileHandle handle;
        juce::int64 position = 0, silentUntil = 0;
        std::vector<float> interleaved;
        juce::String firstError; // of the count, as libsndfile words it
    };
} // namespace

juce::String describeReadFailure (const juce::AudioFormatReader& reader)
{
    if (auto* r = dynamic_cast<const SndfileReader*> (&reader); r != nullptr && r->failure.isNotEmpty())
        return r->failure;
    return "read error";
}

AudioInput openAudioInput (const juce::File& file, const juce::String& what, const juce::String& role)
{
    auto fail = [&] (const juce::String& why) { return CliError ("cannot read " + what + quoted (file) + ": " + why); };
    const auto path = file.getFullPathName().toStdString();
    struct stat info
    {
    };
    if (::stat (path.c_str(), &info) != 0)
        throw fail (errno == ENOENT ? juce::String ("no such file") : systemError (errno));
    if (S_ISDIR (info.st_mode))
        throw fail ("it is a folder");
    // Its real size is what every length in it is checked against, so it must have one.
    if (! S_ISREG (info.st_mode))
        throw fail ("it is not a regular file");
    if (::access (path.c_str(), R_OK) != 0)
        throw fail ("permission denied");

    AudioInput result;
    try
    {
        auto reader = std::make_unique<SndfileReader> (path, (juce::int64) info.st_size);
        if (reader->numChannels > (unsigned int) maxInputChannels)
            throw fail ("it has " + juce::String (reader->numChannels) + " channels; the renderer reads at most "
                        + juce::String (maxInputChannels));
        if (reader->numChannels == 0 || ! (reader->sampleRate > 0.0) || reader->lengthInSamples < 0)
            throw fail ("no usable audio in it");
        if (reader->sampleRate > maxInputSampleRate)
            throw fail ("its sample rate of " + juce::String ((juce::int64) reader->sampleRate) + " Hz is above the "
                        + juce::String ((int) maxInputSampleRate) + " Hz the renderer handles");
        if (reader->declaredFrames > reader->lengthInSamples)
            result.notes.add (cutShortNote (role, reader->declaredFrames, reader->lengthInSamples, reader->sampleRate));
        result.reader = std::move (reader);
    }
    catch (const BadInput& e)
    {
        throw fail (e.why);
    }
    return result;
}
} // namespace velmora::cli
