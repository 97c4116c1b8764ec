/*
 * Brings recordings in as pairs of float samples at the library's rate and sends mono results out
 * in the chosen format. On input, open settles layout, channels and resampling; read then copies
 * pairs from a buffer that fill refreshes until the source and the resampler are both empty. On
 * output, write passes samples through the optional resampler to put, which holds back what
 * exceeds the set length, and emit converts them to the file's encoding. commit must come last: it
 * drains, pads and closes, and a regular file takes its final name there. Without it, abandon
 * drops the output.
 */
#include "audio_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "audio_io.h"
#include "sound_source.h"

namespace cli {

namespace {

// Frames per read from a seekable file; a stream uses the smaller chunk worked out in
// InputStream::open.
constexpr int kChunkFrames = 4096;

// Touches A-Z alone, so the result does not depend on the locale and other bytes pass unchanged.
std::string lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

// One row type for both tables below; the subtype table leaves format at 0, which its lookup never
// reads.
struct FormatName {
    const char* name;
    int format;
    int subtype;
};

// The subtype here is the default for a container named without one. Order matters: extensionOf
// returns the first row whose container matches, so the preferred spelling (ogg, aiff) must stand
// before its aliases.
const FormatName kFormats[] = {
    {"wav", SF_FORMAT_WAV, SF_FORMAT_PCM_16},   {"flac", SF_FORMAT_FLAC, SF_FORMAT_PCM_16},
    {"ogg", SF_FORMAT_OGG, SF_FORMAT_VORBIS},   {"oga", SF_FORMAT_OGG, SF_FORMAT_VORBIS},
    {"opus", SF_FORMAT_OGG, SF_FORMAT_OPUS},    {"aiff", SF_FORMAT_AIFF, SF_FORMAT_PCM_16},
    {"aif", SF_FORMAT_AIFF, SF_FORMAT_PCM_16},  {"au", SF_FORMAT_AU, SF_FORMAT_PCM_16},
    {"caf", SF_FORMAT_CAF, SF_FORMAT_PCM_16},   {"w64", SF_FORMAT_W64, SF_FORMAT_PCM_16},
    {"rf64", SF_FORMAT_RF64, SF_FORMAT_PCM_16}, {"mp3", SF_FORMAT_MPEG, SF_FORMAT_MPEG_LAYER_III},
    {"raw", SF_FORMAT_RAW, SF_FORMAT_PCM_16},
};

// No subtype here is 0, which lets subtypeFromName return 0 for an unknown name.
const FormatName kSubtypes[] = {
    {"pcm16", 0, SF_FORMAT_PCM_16}, {"s16", 0, SF_FORMAT_PCM_16},    {"pcm24", 0, SF_FORMAT_PCM_24},
    {"s24", 0, SF_FORMAT_PCM_24},   {"pcm32", 0, SF_FORMAT_PCM_32},  {"s32", 0, SF_FORMAT_PCM_32},
    {"u8", 0, SF_FORMAT_PCM_U8},    {"s8", 0, SF_FORMAT_PCM_S8},     {"float", 0, SF_FORMAT_FLOAT},
    {"f32", 0, SF_FORMAT_FLOAT},    {"double", 0, SF_FORMAT_DOUBLE}, {"f64", 0, SF_FORMAT_DOUBLE},
    {"ulaw", 0, SF_FORMAT_ULAW},    {"alaw", 0, SF_FORMAT_ALAW},     {"vorbis", 0, SF_FORMAT_VORBIS},
    {"opus", 0, SF_FORMAT_OPUS},
};

// Rounded to nearest (halves away from zero), saturated; NaN gives 0.
int64_t roundSaturated(double x, double low, double high) {
    // NaN fails every comparison, so the clamp below would let it through to an integer cast that
    // is undefined for it.
    if (x != x) return 0;
    // Adding or subtracting a half by sign keeps halves symmetric: 2.5 gives floor(3.0) = 3, and
    // -2.5 gives ceil(-3.0) = -3.
    const double r = x < 0.0 ? std::ceil(x - 0.5) : std::floor(x + 0.5);
    // The clamp comes before the cast, so infinities and huge values also end at a bound instead
    // of overflowing.
    return static_cast<int64_t>(r < low ? low : (r > high ? high : r));
}

// Cuts at the last slash, so that a dot in a directory name is not taken for the start of an
// extension.
std::string baseOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// errno wins over libsndfile's text because it names the system's reason, such as a full disk.
// This needs errno cleared before the write, as emit does; otherwise an old error would be
// reported.
std::string writeFailure(SNDFILE* file) {
    if (errno != 0) return std::strerror(errno);
    return file != nullptr ? sf_strerror(file) : "write failed";
}

}  // namespace

// Returns 0 for an unknown name and then leaves *subtype as it was. Case does not matter.
int formatFromName(const std::string& name, int* subtype) {
    const std::string n = lower(name);
    for (const FormatName& f : kFormats) {
        if (n == f.name) {
            *subtype = f.subtype;
            return f.format;
        }
    }
    return 0;
}

int formatFromPath(const std::string& path, int* subtype) {
    const std::string base = baseOf(path);
    const size_t dot = base.rfind('.');
    // A leading dot marks a hidden file, not an extension: ".wav" gives 0, while "take.WAV" gives
    // WAV. A trailing dot leaves an empty name, which matches no row.
    if (dot == std::string::npos || dot == 0) return 0;
    return formatFromName(base.substr(dot + 1), subtype);
}

// Returns 0 for an unknown name; aliases such as s16 and pcm16 give the same subtype.
int subtypeFromName(const std::string& name) {
    const std::string n = lower(name);
    for (const FormatName& f : kSubtypes) {
        if (n == f.name) return f.subtype;
    }
    return 0;
}

std::string extensionOf(int format) {
    const int major = format & SF_FORMAT_TYPEMASK;
    // Opus shares the Ogg container with Vorbis, so the container alone would find "ogg" in the
    // table; the subtype must be looked at first.
    if (major == SF_FORMAT_OGG && (format & SF_FORMAT_SUBMASK) == SF_FORMAT_OPUS) return "opus";
    for (const FormatName& f : kFormats) {
        if (f.format == major) return f.name;
    }
    return "wav";
}

// These two lists are written by hand and leave out aliases (oga, aif, s16, f32 and the like); a
// new table row needs its name added here too.
const char* formatNames() { return "wav, flac, ogg, opus, aiff, au, caf, w64, rf64, mp3, raw"; }
const char* subtypeNames() { return "pcm16, pcm24, pcm32, u8, s8, float, double, ulaw, alaw, vorbis, opus"; }

namespace {

// write may take only part of the data, as pipes often do, so the loop goes on from the first byte
// not yet taken. On failure errno holds the reason, which the callers read.
bool writeAll(int fd, const void* data, size_t count) {
    const char* p = static_cast<const char*>(data);
    size_t done = 0;
    while (done < count) {
        const ssize_t put = ::write(fd, p + done, count - done);
        // A signal arrived before any byte was written: nothing is lost, so try again.
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            // A return of 0 sets no errno; without this the caller would report a stale or empty
            // reason.
            if (put == 0) errno = EIO;
            return false;
        }
        done += static_cast<size_t>(put);
    }
    return true;
}

// The delay an MP3 decoder puts before the samples, when the file does not
// say it. An encoder-delay tag (the Xing/Info frame that LAME and ffmpeg
// write) lets the decoder remove both delays itself: nothing to do. Without
// it the stream starts late by the encoder's delay plus the decoder's 529
// samples: 1105 for LAME, the encoder nearly every MP3 comes from. *skip
// receives that, and the note says what was assumed.
std::string mp3Delay(const std::string& head, int64_t* skip) {
    *skip = 0;
    size_t frame = 0;
    // An ID3v2 tag may precede the audio. Its size is stored as four bytes of 7 bits each and
    // excludes the 10-byte header: size bytes 0, 0, 2, 1 mean 2 * 128 + 1 = 257, so the audio
    // starts at byte 267.
    if (head.size() >= 10 && head.compare(0, 3, "ID3") == 0) {
        frame = 10 + ((static_cast<size_t>(head[6] & 0x7F) << 21) | (static_cast<size_t>(head[7] & 0x7F) << 14) |
                      (static_cast<size_t>(head[8] & 0x7F) << 7) | static_cast<size_t>(head[9] & 0x7F));
    }
    // The tag reaches past the bytes at hand, so the first frame cannot be examined and no delay
    // is assumed. The test also keeps substr within range.
    if (frame >= head.size()) return "";
    const std::string first = head.substr(frame, 200);
    if (first.find("Xing") != std::string::npos || first.find("Info") != std::string::npos) return "";
    *skip = 1105;
    return "an MP3 without an encoder-delay tag: its first 1105 samples are dropped (the delays of a LAME "
           "encoder and of the decoder), so that the output lines up with the original; another encoder's delay "
           "would differ";
}

// A pipe, a FIFO, a device or a socket: a target that cannot be rewound.
bool isStreamTarget(const std::string& target) {
    struct stat st;
    // Descriptor 1 itself is examined, so standard output redirected to a regular file does not
    // count as a stream.
    if (target == "-") return fstat(1, &st) == 0 && !S_ISREG(st.st_mode);
    // A path that does not exist yet fails stat and is therefore treated as an ordinary file to
    // create.
    return stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

// A mono WAV header whose sizes say "unknown length" (0xFFFFFFFF), as
// streaming writers put it on a pipe; readers take the samples to the end
// of the stream.
std::string streamedWavHeader(int subtype, int rate) {
    // The defaults describe 16-bit PCM, which is also what a subtype without a case below gets.
    int tag = 1, bits = 16;
    switch (subtype) {
        case SF_FORMAT_PCM_U8: bits = 8; break;
        case SF_FORMAT_PCM_24: bits = 24; break;
        case SF_FORMAT_PCM_32: bits = 32; break;
        case SF_FORMAT_FLOAT: tag = 3; bits = 32; break;
        case SF_FORMAT_DOUBLE: tag = 3; bits = 64; break;
        case SF_FORMAT_ULAW: tag = 7; bits = 8; break;
        case SF_FORMAT_ALAW: tag = 6; bits = 8; break;
        default: break;
    }
    std::string h;
    // Bytes are put out lowest first by shifting, so the header is little-endian on any host.
    auto u32 = [&h](uint32_t v) {
        for (int i = 0; i < 4; ++i) h += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    auto u16 = [&h](uint32_t v) {
        for (int i = 0; i < 2; ++i) h += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    const uint32_t bytes = static_cast<uint32_t>(bits / 8);
    h += "RIFF";
    u32(0xFFFFFFFFu);
    h += "WAVEfmt ";
    u32(16);
    u16(static_cast<uint32_t>(tag));
    u16(1);
    u32(static_cast<uint32_t>(rate));
    // With one channel, bytes per second is the rate times the sample size: 16000 Hz at 16 bits
    // gives 32000. For the same reason the frame size that follows is just the sample size.
    u32(static_cast<uint32_t>(rate) * bytes);
    u16(bytes);
    u16(static_cast<uint32_t>(bits));
    h += "data";
    u32(0xFFFFFFFFu);
    return h;
}

}  // namespace

// These callbacks let libsndfile write to a target that cannot seek. Length and position are both
// the count of sample bytes sent so far; the WAV header goes out directly and is not counted.
sf_count_t OutputStream::streamLength(void* user) { return static_cast<OutputStream*>(user)->streamBytes_; }
// The requested position is ignored: the stream can stand nowhere but at its end.
sf_count_t OutputStream::streamSeek(sf_count_t, int, void* user) { return static_cast<OutputStream*>(user)->streamBytes_; }
sf_count_t OutputStream::streamRead(void*, sf_count_t, void*) { return 0; }
sf_count_t OutputStream::streamTell(void* user) { return static_cast<OutputStream*>(user)->streamBytes_; }
sf_count_t OutputStream::streamWrite(const void* data, sf_count_t count, void* user) {
    OutputStream* self = static_cast<OutputStream*>(user);
    // After the first failure nothing more is sent, so streamFailed_ keeps the errno of the
    // original cause for commit to report.
    if (self->streamFailed_ != 0) return 0;
    if (!writeAll(self->streamFd_, data, static_cast<size_t>(count))) {
        self->streamFailed_ = errno;
        return 0;
    }
    self->streamBytes_ += count;
    return count;
}

std::string OutputStream::streamName() const { return target_ == "-" ? std::string("standard output") : target_; }

// ---------------------------------------------------------------- input

InputStream::~InputStream() {
    // file_ was obtained from source_ and is not closed here.
    if (resampler_ != nullptr) soxr_delete(resampler_);
}

// a and b are channel indices from 0; a negative a means none were chosen, and then the file must
// have exactly two channels. On false, *error says why; *warning is set only when there is
// something to tell.
bool InputStream::open(const std::string& path, const RawLayout& raw, int a, int b, std::string* error,
                       std::string* warning) {
    path_ = path == "-" ? std::string("standard input") : path;
    // libsndfile takes format 0 as "find out from the header"; only headerless raw samples need
    // the fields filled in beforehand.
    std::memset(&info_, 0, sizeof info_);
    // Raw samples: as told, else (a name ending in .raw) 16-bit, two
    // channels at 16 kHz.
    const bool rawName = path.size() > 4 && path.compare(path.size() - 4, 4, ".raw") == 0;
    // An explicit layout wins over the file name, so raw samples can come from a pipe or from a
    // file of any name.
    if (raw.subtype != 0 || rawName) {
        const RawLayout layout = raw.subtype != 0 ? raw : RawLayout{SF_FORMAT_PCM_16, kLibraryRate, 2};
        info_.format = SF_FORMAT_RAW | layout.subtype | SF_ENDIAN_LITTLE;
        // A single byte has no byte order, so 8-bit PCM goes without the endian flag.
        if (layout.subtype == SF_FORMAT_PCM_U8 || layout.subtype == SF_FORMAT_PCM_S8) {
            info_.format = SF_FORMAT_RAW | layout.subtype;
        }
        info_.samplerate = layout.rate;
        info_.channels = layout.channels;
    }
    if (!source_.open(path, &info_, error)) return false;
    file_ = source_.file();
    seekable_ = source_.seekable();
    // Must precede the chunk and resampler set-up below, which computes with this rate.
    if (info_.samplerate < kMinRate || info_.samplerate > kMaxRate) {
        *error = path_ + ": sample rate " + std::to_string(info_.samplerate) + " Hz is outside " +
                 std::to_string(kMinRate) + "-" + std::to_string(kMaxRate) + " Hz (a damaged header?)";
        return false;
    }
    if (a < 0) {
        if (info_.channels != 2) {
            *error =
                path_ + ": need two channels (microphone A, microphone B), found " + std::to_string(info_.channels);
            if (info_.channels > 2) *error += "; choose the microphones with --channels A,B";
            return false;
        }
        a = 0;
        b = 1;
    } else if (a >= info_.channels || b >= info_.channels) {
        *error = path_ + " has " + std::to_string(info_.channels) + " channels (counted from 1); --channels names channel " +
                 std::to_string((a >= info_.channels ? a : b) + 1);
        return false;
    }
    a_ = a;
    b_ = b;
    // libsndfile's reading notes flag chunk sizes that disagree with the file.
    char log[8192];
    sf_command(file_, SFC_GET_LOG_INFO, log, sizeof log);
    // Only for a seekable input, whose true size is known; lengthNote covers a stream once it has
    // ended.
    if (seekable_ && std::strstr(log, "should be") != nullptr) {
        std::string lines;
        // Walks the log line by line and joins the matching lines with "; ". The last line may
        // lack a newline, which ends the loop.
        for (const char* line = log; *line != '\0';) {
            const char* end = std::strchr(line, '\n');
            const std::string text(line, end != nullptr ? static_cast<size_t>(end - line) : std::strlen(line));
            if (text.find("should be") != std::string::npos) lines += (lines.empty() ? "" : "; ") + text;
            if (end == nullptr) break;
            line = end + 1;
        }
        *warning = path_ + ": the header disagrees with the file's size (" + lines + "); reading the " +
                   std::to_string(static_cast<long long>(info_.frames)) + " frames present";
    }
    if ((info_.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG) {
        // skip_ counts frames at the file's own rate, since fill drops them before resampling.
        const std::string note = mp3Delay(source_.leadingBytes(16384), &skip_);
        if (!note.empty()) *warning = path_ + ": " + note;
    }
    // Samples as floats of +-1 full scale whatever the sample format (the
    // default of libsndfile), scaled below to the library's 16-bit range.
    sf_command(file_, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
    // When the rates agree resampler_ stays null, which fill takes as "pass the pairs straight
    // on".
    if (info_.samplerate != kLibraryRate) {
        soxr_error_t failed = nullptr;
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        // Two interleaved channels in one resampler: both microphones get the same delay and stay
        // aligned with each other.
        resampler_ = soxr_create(info_.samplerate, kLibraryRate, 2, &failed, &io, &quality, nullptr);
        if (failed) {
            *error = std::string("cannot resample: ") + failed;
            return false;
        }
    }
    // A stream is read a block at a time, so that each block is processed
    // as soon as it has arrived (a live stream); a file in larger chunks.
    chunk_ = seekable_ ? kChunkFrames : (TUL_BLOCK_FRAMES * info_.samplerate + kLibraryRate - 1) / kLibraryRate;
    raw_.resize(static_cast<size_t>(chunk_) * static_cast<size_t>(info_.channels));
    return true;
}

// Replaces the used-up ready_ with the next batch of pairs. True with an empty ready_ is normal,
// as when a chunk falls wholly within the MP3 delay or the resampler is still holding its input;
// read calls again until flushed_ is set.
bool InputStream::fill(std::string* error) {
    ready_.clear();
    readyAt_ = 0;
    if (!ended_) {
        const sf_count_t got = sf_readf_float(file_, raw_.data(), chunk_);
        if (got < 0 || sf_error(file_) != SF_ERR_NO_ERROR) {
            *error = "cannot read " + path_ + ": " + sf_strerror(file_);
            return false;
        }
        // Only an empty read marks the end; a short one is processed like any other.
        if (got == 0) ended_ = true;
        framesRead_ += got;
        // The start of an MP3 that only its decoder's delay fills.
        sf_count_t from = 0;
        // The delay may span several reads: 1105 frames in chunks of 441 go as 441, 441 and 223,
        // while a chunk of 4096 loses them at once and keeps 2991.
        if (skip_ > 0) {
            from = skip_ < got ? skip_ : got;
            skip_ -= from;
        }
        const size_t kept = static_cast<size_t>(got - from);
        pairs_.resize(2 * kept);
        const size_t channels = static_cast<size_t>(info_.channels);
        // The position in the file of the first frame kept. framesRead_ already includes this
        // chunk, so got is taken off again; dropped frames still count, which keeps reported times
        // true to the file.
        const int64_t firstFrame = framesRead_ - got + from;
        for (size_t n = 0; n < kept; ++n) {
            const size_t at = (n + static_cast<size_t>(from)) * channels;
            const float xa = raw_[at + static_cast<size_t>(a_)], xb = raw_[at + static_cast<size_t>(b_)];
            // Full scale 1.0 becomes 32768, so 0.5 becomes 16384.
            pairs_[2 * n] = xa * 32768.0f;
            pairs_[2 * n + 1] = xb * 32768.0f;
            // Full scale is +-1 here: beyond it only a float file goes.
            const bool finite = std::isfinite(xa) && std::isfinite(xb);
            // A frame counts once, as non-finite if either microphone is. Its samples go on
            // unchanged; they are only noted.
            if (!finite || std::fabs(xa) > 1.0f || std::fabs(xb) > 1.0f) {
                (finite ? bad_.outOfRange : bad_.nonFinite) += 1;
                // Bad frames up to 10 ms apart are reported as one span.
                bad_.add(firstFrame + static_cast<int64_t>(n), info_.samplerate / 100);
            }
        }
        if (resampler_ == nullptr) {
            // Swapping rather than copying lets the two buffers trade their storage on each call.
            ready_.swap(pairs_);
            if (ended_) flushed_ = true;
            return true;
        }
        // At the end of input control falls through to the drain below instead of returning.
        if (!ended_) {
            size_t taken = 0;
            const size_t frames = kept;
            // soxr may accept only part of the input in one call; used says how far to advance.
            while (taken < frames) {
                // The expected output plus some slack: 4096 frames at 48000 Hz give 1365 + 64 =
                // 1429. ready_ grows by this much and is then cut to what was really made.
                const size_t room = (frames - taken) * kLibraryRate / static_cast<size_t>(info_.samplerate) + 64;
                const size_t at = ready_.size();
                ready_.resize(at + 2 * room);
                size_t used = 0, made = 0;
                const soxr_error_t failed = soxr_process(resampler_, pairs_.data() + 2 * taken, frames - taken, &used,
                                                         ready_.data() + at, room, &made);
                if (failed) {
                    *error = std::string("resampling failed: ") + failed;
                    return false;
                }
                ready_.resize(at + 2 * made);
                taken += used;
            }
            return true;
        }
    }
    // The end: drain what the resampler still holds.
    if (resampler_ != nullptr && !flushed_) {
        for (;;) {
            const size_t room = 4096;
            const size_t at = ready_.size();
            ready_.resize(at + 2 * room);
            size_t made = 0;
            // Null input tells soxr that no more will come; it then gives out its remainder over
            // as many calls as needed, until one makes nothing.
            const soxr_error_t failed = soxr_process(resampler_, nullptr, 0, nullptr, ready_.data() + at, room, &made);
            if (failed) {
                *error = std::string("resampling failed: ") + failed;
                return false;
            }
            ready_.resize(at + 2 * made);
            if (made == 0) break;
        }
    }
    flushed_ = true;
    return true;
}

// Expects frames in ascending order; a negative lastEnd means no span yet, and ends are exclusive.
// With a gap of 441, bad frames 1000 and 1442 share the span 1000-1443 (1442 <= 1001 + 441),
// whereas 1443 would have opened a second one.
void InputStream::BadSpans::add(int64_t frame, int64_t mergeGap) {
    if (lastEnd >= 0 && frame <= lastEnd + mergeGap) {
        lastEnd = frame + 1;
    } else {
        lastStart = frame;
        lastEnd = frame + 1;
        ++spans;
    }
    // While the current span is among the first three its slot is rewritten each time, so it
    // follows the span's growth; later spans leave the slots alone.
    if (spans <= 3) {
        firstStart[spans - 1] = lastStart;
        firstEnd[spans - 1] = lastEnd;
    }
}

// Returns an empty string when no bad frame was met. Covers what has been read so far, so it is
// complete once the input has ended.
std::string InputStream::sampleNote() const {
    if (bad_.spans == 0) return "";
    // Spans are counted in frames at the file's rate, hence that rate gives seconds; as a double
    // it avoids integer division.
    const double rate = info_.samplerate;
    std::string text = path_ + " holds ";
    if (bad_.nonFinite > 0) text += std::to_string(static_cast<long long>(bad_.nonFinite)) + " frames with non-finite samples (NaN or infinity)";
    if (bad_.nonFinite > 0 && bad_.outOfRange > 0) text += " and ";
    if (bad_.outOfRange > 0) text += std::to_string(static_cast<long long>(bad_.outOfRange)) + " frames with samples beyond full scale";
    text += ", which no valid recording holds (the output near them may be damaged), at";
    char span[64];
    const int64_t shown = bad_.spans < 3 ? bad_.spans : 3;
    for (int64_t i = 0; i < shown; ++i) {
        std::snprintf(span, sizeof span, "%s %.3f-%.3f s", i > 0 ? "," : "", bad_.firstStart[i] / rate,
                      bad_.firstEnd[i] / rate);
        text += span;
    }
    if (bad_.spans > 3) {
        std::snprintf(span, sizeof span, " and %lld more spans up to %.3f s", static_cast<long long>(bad_.spans - 3),
                      bad_.lastEnd / rate);
        text += span;
    }
    return text;
}

// Compares the header's frame count with the frames read, so it means something only after read
// has reached the end.
std::string InputStream::lengthNote() const {
    // Streaming writers that cannot know the length put the largest sizes
    // in the header: those promise nothing.
    const int64_t claimed = static_cast<int64_t>(info_.frames);
    // The threshold assumes 4-byte samples: for two channels 0x7F000000 / 8 = 266338304 frames,
    // and a header claiming that many or more is taken as "length unknown".
    const int64_t unknown = 0x7F000000LL / (4LL * (info_.channels > 0 ? info_.channels : 1));
    if (seekable_ || claimed <= 0 || claimed >= unknown || claimed == framesRead_) return "";
    return path_ + " ended after " + std::to_string(static_cast<long long>(framesRead_)) +
           " frames; its header gives " + std::to_string(static_cast<long long>(claimed));
}

// Returns count pairs except at the end of the input, where it returns fewer and then 0. On
// failure it returns -1, even if some pairs were already copied to out.
int InputStream::read(FramePair* out, int count, std::string* error) {
    int done = 0;
    while (done < count) {
        // readyAt_ counts floats, two to a pair. An empty buffer is refilled until fill delivers
        // something or reports the end.
        if (readyAt_ >= ready_.size()) {
            if (flushed_) break;
            if (!fill(error)) return -1;
            continue;
        }
        const size_t have = (ready_.size() - readyAt_) / 2;
        const size_t take = have < static_cast<size_t>(count - done) ? have : static_cast<size_t>(count - done);
        for (size_t i = 0; i < take; ++i) {
            out[done + static_cast<int>(i)].a = ready_[readyAt_ + 2 * i];
            out[done + static_cast<int>(i)].b = ready_[readyAt_ + 2 * i + 1];
        }
        readyAt_ += 2 * take;
        done += static_cast<int>(take);
    }
    return done;
}

// ---------------------------------------------------------------- output

OutputStream::~OutputStream() { abandon(); }

bool OutputStream::open(const std::string& target, int format, int rate, bool wideBand, std::string* error) {
    target_ = target;
    subtype_ = format & SF_FORMAT_SUBMASK;
    const int container = format & SF_FORMAT_TYPEMASK;
    SF_INFO info;
    std::memset(&info, 0, sizeof info);
    info.samplerate = rate;
    info.channels = 1;
    info.format = format;
    // WAV and raw samples to a pipe, a FIFO or a device go out as they are
    // made (a live stream); everything else appears once complete.
    streamFd_ = -1;
    if ((container == SF_FORMAT_WAV || container == SF_FORMAT_RAW) && isStreamTarget(target)) {
        // Without O_CREAT or O_TRUNC: the target is known to exist and is not a regular file.
        streamFd_ = target == "-" ? 1 : ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
        // Standard output belongs to the process, so only a descriptor opened here is closed
        // later.
        ownStreamFd_ = target != "-";
        if (streamFd_ < 0) {
            *error = "cannot write " + target + ": " + std::strerror(errno);
            return false;
        }
        if (container == SF_FORMAT_WAV) {
            const std::string header = streamedWavHeader(subtype_, rate);
            if (!writeAll(streamFd_, header.data(), header.size())) {
                *error = "cannot write " + streamName() + ": " + std::strerror(errno);
                abandon();
                return false;
            }
        }
        // The samples in the same encoding as the container's, through
        // libsndfile's raw writer straight onto the stream.
        info.format = SF_FORMAT_RAW | subtype_ | SF_ENDIAN_LITTLE;
        if (container == SF_FORMAT_WAV && subtype_ == SF_FORMAT_PCM_U8) info.format = SF_FORMAT_RAW | SF_FORMAT_PCM_U8;
        SF_VIRTUAL_IO io{streamLength, streamSeek, streamRead, streamWrite, streamTell};
        // The callbacks receive this pointer on every write, so the object must stay at the same
        // address while the file is open.
        file_ = sf_open_virtual(&io, SFM_WRITE, &info, this);
    } else {
        if (!atomic_.open(target, error)) return false;
        // SF_FALSE leaves the descriptor open in sf_close; atomic_ owns it and still has to finish
        // the file after that.
        file_ = sf_open_fd(atomic_.fd(), SFM_WRITE, &info, SF_FALSE);
    }
    if (file_ == nullptr) {
        *error = "cannot write " + target + ": " + sf_strerror(nullptr);
        abandon();
        return false;
    }
    const bool lossy =
        subtype_ == SF_FORMAT_VORBIS || subtype_ == SF_FORMAT_OPUS || subtype_ == SF_FORMAT_MPEG_LAYER_III;
    // These encoders get floats that emit does not limit, unlike the PCM branches, which saturate
    // the samples themselves.
    if (lossy) sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    if (rate != kLibraryRate) {
        soxr_error_t failed = nullptr;
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t quality = tools::resamplerQuality(wideBand);
        resampler_ = soxr_create(kLibraryRate, rate, 1, &failed, &io, &quality, nullptr);
        if (failed) {
            *error = std::string("cannot resample: ") + failed;
            abandon();
            return false;
        }
    }
    return true;
}

bool OutputStream::emit(const float* x, size_t count, std::string* error) {
    if (count == 0) return true;
    // Clears any older error, so that writeFailure reports only what this write caused.
    errno = 0;
    sf_count_t wrote = 0;
    const sf_count_t n = static_cast<sf_count_t>(count);
    if (subtype_ == SF_FORMAT_PCM_24 || subtype_ == SF_FORMAT_PCM_32) {
        // 32-bit words: 24-bit samples in the top three bytes.
        ints_.resize(count);
        // A sample of 1.5 becomes 384 in 24 bits, then 98304 once moved up a byte; the 32-bit path
        // reaches 98304 directly. Saturation comes before that move, so 32768 ends at 8388607 and
        // the product still fits an int.
        for (size_t i = 0; i < count; ++i) {
            ints_[i] =
                subtype_ == SF_FORMAT_PCM_24
                    ? static_cast<int>(roundSaturated(static_cast<double>(x[i]) * 256.0, -8388608.0, 8388607.0) * 256)
                    : static_cast<int>(
                          roundSaturated(static_cast<double>(x[i]) * 65536.0, -2147483648.0, 2147483647.0));
        }
        wrote = sf_writef_int(file_, ints_.data(), n);
    } else if (subtype_ == SF_FORMAT_FLOAT || subtype_ == SF_FORMAT_DOUBLE || subtype_ == SF_FORMAT_VORBIS ||
               subtype_ == SF_FORMAT_OPUS || subtype_ == SF_FORMAT_MPEG_LAYER_III) {
        converted_.resize(count);
        for (size_t i = 0; i < count; ++i) converted_[i] = x[i] / 32768.0f;
        wrote = sf_writef_float(file_, converted_.data(), n);
    } else {
        // The remaining subtypes, 8-bit and companded ones included, are handed over as 16-bit
        // samples for libsndfile to convert.
        shorts_.resize(count);
        for (size_t i = 0; i < count; ++i) shorts_[i] = tools::toPcm16(x[i]);
        wrote = sf_writef_short(file_, shorts_.data(), n);
    }
    if (wrote != n) {
        *error = "cannot write " + target_ + ": " + writeFailure(file_);
        return false;
    }
    // Counted at the output's rate and only after success; put and commit measure the remaining
    // length against it.
    written_ += n;
    return true;
}

// A negative length_ means no limit. Otherwise samples beyond it wait in held_: with length_ 1000,
// written_ 900 and 160 new samples, 100 go out and 60 stay, to follow on a later call if length_
// has grown by then.
bool OutputStream::put(const float* x, size_t count, std::string* error) {
    if (length_ < 0) return emit(x, count, error);
    held_.insert(held_.end(), x, x + count);
    const int64_t room = length_ - written_;
    const size_t now =
        room <= 0 ? 0 : (static_cast<int64_t>(held_.size()) < room ? held_.size() : static_cast<size_t>(room));
    if (!emit(held_.data(), now, error)) return false;
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(now));
    return true;
}

bool OutputStream::write(const float* samples, int count, std::string* error) {
    if (resampler_ == nullptr) return put(samples, static_cast<size_t>(count), error);
    size_t taken = 0;
    const size_t frames = static_cast<size_t>(count);
    while (taken < frames) {
        size_t used = 0, made = 0;
        // Room for 13 output frames per input frame plus slack. Should it fill up, used falls
        // short of the input and the loop carries on with the rest.
        resampled_.resize((frames - taken) * 13 + 64);
        const soxr_error_t failed = soxr_process(resampler_, samples + taken, frames - taken, &used, resampled_.data(),
                                                 resampled_.size(), &made);
        if (failed) {
            *error = std::string("resampling failed: ") + failed;
            return false;
        }
        if (!put(resampled_.data(), made, error)) return false;
        taken += used;
    }
    return true;
}

// The steps depend on their order: the resampler's tail must be out before the missing length is
// known, and the sound file must be closed, which completes its header, before atomic_ commits it.
bool OutputStream::commit(std::string* error) {
    if (resampler_ != nullptr) {
        for (;;) {
            size_t made = 0;
            resampled_.resize(4096);
            const soxr_error_t failed =
                soxr_process(resampler_, nullptr, 0, nullptr, resampled_.data(), resampled_.size(), &made);
            if (failed) {
                *error = std::string("resampling failed: ") + failed;
                return false;
            }
            if (made == 0) break;
            if (!put(resampled_.data(), made, error)) return false;
        }
    }
    // Samples still held keep their place in front, and zeros fill up to length_. The empty put
    // then sends them out.
    if (length_ >= 0 && written_ < length_) {
        // Shorter than the input (the resampler's last partial step): pad.
        held_.resize(static_cast<size_t>(length_ - written_), 0.0f);
        if (!put(nullptr, 0, error)) return false;
    }
    sf_write_sync(file_);
    std::string why;
    // Read before sf_close, after which the handle can no longer be asked.
    if (sf_error(file_) != SF_ERR_NO_ERROR) why = sf_strerror(file_);
    if (sf_close(file_) != 0 && why.empty()) why = "cannot complete the file";
    file_ = nullptr;
    // streamWrite can only report a short count to libsndfile; the system's reason is kept in
    // streamFailed_.
    if (why.empty() && streamFd_ >= 0 && streamFailed_ != 0) why = std::strerror(streamFailed_);
    if (!why.empty()) {
        *error = "cannot write " + (streamFd_ >= 0 ? streamName() : atomic_.name()) + ": " + why;
        abandon();
        return false;
    }
    if (streamFd_ >= 0) {
        // close can be the first to report a failed write, so its result counts. The descriptor is
        // forgotten right after, or abandon would close it a second time.
        const bool closed = !ownStreamFd_ || close(streamFd_) == 0;
        streamFd_ = -1;
        ownStreamFd_ = false;
        if (!closed) {
            *error = "cannot write " + target_ + ": " + std::strerror(errno);
            abandon();
            return false;
        }
        // Here just to release the resampler: the file and the descriptor are already closed.
        abandon();
        return true;
    }
    if (!atomic_.commit(error)) {
        abandon();
        return false;
    }
    return true;
}

// Can be called repeatedly and after a partial open, since each handle is cleared once released.
// sf_close goes first because it may still write through the descriptor.
void OutputStream::abandon() {
    if (file_ != nullptr) sf_close(file_);
    file_ = nullptr;
    if (ownStreamFd_ && streamFd_ >= 0) close(streamFd_);
    streamFd_ = -1;
    ownStreamFd_ = false;
    atomic_.abandon();
    if (resampler_ != nullptr) soxr_delete(resampler_);
    resampler_ = nullptr;
}

}  // namespace cli
