// Streaming audio for `tul enhance`: a reader that delivers the two chosen
// microphones at 16 kHz in the library's scale, and a writer that resamples
// to the output rate, converts to the output format and hands it to an
// output file that appears only once complete (output_file.h). Memory stays
// constant for any length.
#ifndef TUL_TOOLS_TUL_AUDIO_STREAM_H
#define TUL_TOOLS_TUL_AUDIO_STREAM_H

#include <sndfile.h>
#include <soxr.h>

#include <cstdint>
#include <string>
#include <vector>

#include "output_file.h"
#include "sound_source.h"
#include "tul/tul.h"

namespace cli {

constexpr int kLibraryRate = 16000;
constexpr int kMinRate = 8000;
constexpr int kMaxRate = 192000;

// libsndfile's container for an extension or a format name ("wav", "flac",
// "ogg", "opus", ...); 0 when unknown. *subtype receives a default subtype.
int formatFromName(const std::string& name, int* subtype);
// The container for an output path's extension; 0 when unknown.
int formatFromPath(const std::string& path, int* subtype);
// A subtype name ("pcm16", "pcm24", "pcm32", "u8", "s8", "float", "double",
// "ulaw", "alaw", "vorbis", "opus"); 0 when unknown.
int subtypeFromName(const std::string& name);
// The usual extension of a container ("wav", "flac", ...).
std::string extensionOf(int format);
// The names accepted by formatFromName and subtypeFromName, for help texts.
const char* formatNames();
const char* subtypeNames();

// The layout of headerless samples (raw PCM, little-endian): a libsndfile
// subtype (SF_FORMAT_PCM_16, SF_FORMAT_FLOAT, ...), 0 for a file with a
// header, which tells its own layout.
struct RawLayout {
    int subtype = 0;
    int rate = kLibraryRate;
    int channels = 2;
};

class InputStream {
public:
    InputStream() = default;
    InputStream(const InputStream&) = delete;
    InputStream& operator=(const InputStream&) = delete;
    ~InputStream();

    // Opens a file ("-": standard input) once, and takes channels a and b
    // (0-based) as microphones A and B. Pipes, FIFOs and devices are read
    // as a stream, every format as from a file (sound_source.h). Refuses rates outside 8-192 kHz and
    // missing channels; *warning receives a note when the header disagrees
    // with the file's size.
    bool open(const std::string& path, const RawLayout& raw, int a, int b, std::string* error,
              std::string* warning);
    int rate() const { return info_.samplerate; }
    int channels() const { return info_.channels; }
    // Frames at the file's rate as the header tells (-1 for a pipe).
    int64_t declaredFrames() const { return seekable_ ? static_cast<int64_t>(info_.frames) : -1; }
    // For a pipe: a note when the stream ended before (or after) the length
    // its header gives; empty otherwise. Call at the end.
    std::string lengthNote() const;
    // A note when the input held samples no valid recording holds: not
    // finite (NaN, infinity) or beyond full scale (a float file); with their
    // count and time spans. Empty otherwise. Call at the end.
    std::string sampleNote() const;
    // Frames read so far, at the file's rate.
    int64_t framesRead() const { return framesRead_; }
    // Fills up to `count` frame pairs at 16 kHz; returns how many (fewer only
    // at the end), or -1 with a message on a read or resampling failure.
    int read(FramePair* out, int count, std::string* error);

private:
    bool fill(std::string* error);

    tools::SoundSource source_;
    SNDFILE* file_ = nullptr;
    SF_INFO info_{};
    bool seekable_ = false;
    int chunk_ = 0;  // frames per read
    int64_t skip_ = 0;  // frames still to drop at the start (an MP3 decoder's delay)
    // Frames holding a non-finite or out-of-range sample on either
    // microphone: counts, the first spans and the last.
    struct BadSpans {
        int64_t nonFinite = 0, outOfRange = 0;
        int64_t spans = 0;
        int64_t firstStart[3] = {0, 0, 0}, firstEnd[3] = {0, 0, 0};
        int64_t lastStart = -1, lastEnd = -1;
        void add(int64_t frame, int64_t mergeGap);
    } bad_;
    int a_ = 0, b_ = 1;
    soxr_t resampler_ = nullptr;
    bool ended_ = false;    // the file is read to its end
    bool flushed_ = false;  // and the resampler emptied
    int64_t framesRead_ = 0;
    std::vector<float> raw_;    // one chunk, all channels
    std::vector<float> pairs_;  // the two microphones, interleaved
    std::vector<float> ready_;  // frames at 16 kHz, interleaved A, B
    size_t readyAt_ = 0;        // floats of ready_ already handed out
    std::string path_;
};

class OutputStream {
public:
    OutputStream() = default;
    OutputStream(const OutputStream&) = delete;
    OutputStream& operator=(const OutputStream&) = delete;
    ~OutputStream();  // abandons an uncommitted output

    // Prepares a mono output at `rate` Hz in libsndfile's `format` (container
    // | subtype). A regular file (new or existing) appears only once
    // complete (output_file.h). WAV and raw samples to "-" or another target
    // that cannot be rewound (a pipe, a FIFO, a device) are streamed: each
    // block goes out as soon as it is made, WAV under a header of unknown
    // length. Other formats to such targets are spooled and copied out on
    // commit.
    // wideBand: a resampler that keeps 99 % of the band (the output marker
    // lies close to 8 kHz).
    bool open(const std::string& target, int format, int rate, bool wideBand, std::string* error);
    // Appends samples at 16 kHz in the library's scale.
    bool write(const float* samples, int count, std::string* error);
    // The number of frames the output must have at its own rate once
    // complete (padded with zeros or cut); -1 keeps what the resampler gives.
    // May grow while writing: no frame beyond it is written until commit.
    void setLength(int64_t frames) { length_ = frames; }
    // Completes the file and renames it (or copies it out).
    bool commit(std::string* error);
    void abandon();
    // Frames written at the output's rate.
    int64_t written() const { return written_; }

private:
    bool put(const float* samples, size_t count, std::string* error);
    bool emit(const float* samples, size_t count, std::string* error);

    static sf_count_t streamLength(void* user);
    static sf_count_t streamSeek(sf_count_t offset, int whence, void* user);
    static sf_count_t streamRead(void* out, sf_count_t count, void* user);
    static sf_count_t streamWrite(const void* data, sf_count_t count, void* user);
    static sf_count_t streamTell(void* user);
    std::string streamName() const;

    SNDFILE* file_ = nullptr;
    AtomicFile atomic_;
    int streamFd_ = -1;  // a stream target written as it goes, or -1
    bool ownStreamFd_ = false;
    int streamFailed_ = 0;  // errno of a failed write to it
    int64_t streamBytes_ = 0;
    int subtype_ = 0;
    std::string target_;
    soxr_t resampler_ = nullptr;
    int64_t length_ = -1;
    int64_t written_ = 0;
    std::vector<float> held_;  // resampled frames beyond the known length
    std::vector<float> converted_;
    std::vector<float> resampled_;
    std::vector<int> ints_;
    std::vector<short> shorts_;
};

}  // namespace cli

#endif
