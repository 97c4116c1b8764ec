/*
 * Moves audio between files, memory and other sampling rates as floats in the 16-bit numeric
 * range. loadMono tries libsndfile through readWav and averages the channels, falls back to an
 * ffmpeg child process whose captured WAV bytes are parsed from memory, and then resamples to the
 * wanted rate. readAll is the shared read loop of both decoding routes, so both yield the same
 * scale. writeWav goes the other way, through a temporary file that is renamed at the end.
 * Functions that can fail report through a false or -1 result, and the decoders and the writer
 * also fill *error.
 */
#include "audio_io.h"

#include "sound_source.h"

#include <sndfile.h>
#include <soxr.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace tools {

namespace {

// Only the characters of s are folded to lower case, so suffix itself must be given in lower case:
// "A.OPUS" matches ".opus", but no string could match ".OPUS". The folding covers A-Z alone and
// does not depend on the locale.
bool hasSuffix(const std::string& s, const char* suffix) {
    const size_t n = std::strlen(suffix);
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; ++i) {
        const char c = s[s.size() - n + i];
        const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        if (lower != suffix[i]) return false;
    }
    return true;
}

// A byte buffer read through libsndfile's virtual I/O.
struct MemoryFile {
    // Borrowed, not owned: the string must stay alive and unchanged until the SNDFILE reading from
    // it is closed.
    const std::string* bytes;
    sf_count_t at;
};

sf_count_t memoryLength(void* user) { return static_cast<sf_count_t>(static_cast<MemoryFile*>(user)->bytes->size()); }

// Clamps the target to 0..size rather than failing. memoryRead relies on this: with the position
// never past the end, size - at cannot be negative and the memcpy stays inside the buffer.
sf_count_t memorySeek(sf_count_t offset, int whence, void* user) {
    MemoryFile* m = static_cast<MemoryFile*>(user);
    const sf_count_t size = static_cast<sf_count_t>(m->bytes->size());
    sf_count_t to = whence == SEEK_SET ? offset : whence == SEEK_CUR ? m->at + offset : size + offset;
    if (to < 0) to = 0;
    if (to > size) to = size;
    m->at = to;
    return to;
}

sf_count_t memoryRead(void* out, sf_count_t count, void* user) {
    MemoryFile* m = static_cast<MemoryFile*>(user);
    const sf_count_t size = static_cast<sf_count_t>(m->bytes->size());
    // A read near the end is cut short: with 100 bytes, position 90 and count 20, n is 10. At the
    // end n is 0, which tells libsndfile that the data is over.
    const sf_count_t n = count < size - m->at ? count : size - m->at;
    std::memcpy(out, m->bytes->data() + m->at, static_cast<size_t>(n));
    m->at += n;
    return n;
}

// Fills the write slot of SF_VIRTUAL_IO; the one file opened through these callbacks is opened
// with SFM_READ.
sf_count_t memoryWrite(const void*, sf_count_t, void*) { return 0; }

sf_count_t memoryTell(void* user) { return static_cast<MemoryFile*>(user)->at; }

// Reads an opened file to its end, in chunks (a pipe tells no length),
// scaled to the 16-bit range.
bool readAll(SNDFILE* file, const SF_INFO& info, std::vector<float>* interleaved) {
    interleaved->clear();
    if (info.channels < 1) return false;
    const size_t chunk = 4096;
    std::vector<float> buffer(chunk * static_cast<size_t>(info.channels));
    for (;;) {
        // Counts are in frames, not samples: a stereo read that returns 4096 has filled 8192
        // floats, hence got * info.channels below. The last chunk may be shorter, and 0 ends the
        // loop.
        const sf_count_t got = sf_readf_float(file, buffer.data(), static_cast<sf_count_t>(chunk));
        if (got <= 0) break;
        interleaved->insert(interleaved->end(), buffer.begin(),
                            buffer.begin() + static_cast<std::ptrdiff_t>(got * info.channels));
    }
    // Normalised reads give +-1 full scale for every sample format; integer
    // samples come back exactly in their own steps after this scaling.
    for (float& x : *interleaved) x *= 32768.0f;
    return true;
}

// ffmpeg decodes to 32-bit float mono at the file's own rate, streamed as
// WAV so that the header tells the rate (its sizes are unknown, and
// libsndfile then reads the data to the end of the stream).
bool decodeWithFfmpeg(const std::string& path, std::vector<float>* mono, int* rate, std::string* error) {
    const std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-vn",
                                           "-ac", "1", "-c:a", "pcm_f32le", "-f", "wav", "pipe:1"};
    std::string bytes;
    const int status = runCapture(argv, &bytes);
    if (status == -1) {
        *error = "cannot run ffmpeg (apt-get install ffmpeg) to decode " + path;
        return false;
    }
    // Output shorter than 44 bytes counts as a failed decode even when the status is 0, before
    // libsndfile gets to see it.
    if (status != 0 || bytes.size() < 44) {
        *error = "ffmpeg could not decode " + path;
        return false;
    }
    // libsndfile keeps the pointer to memory, which in turn points at bytes, so both must outlive
    // the sf_close below.
    MemoryFile memory{&bytes, 0};
    SF_VIRTUAL_IO io{memoryLength, memorySeek, memoryRead, memoryWrite, memoryTell};
    SF_INFO info;
    // libsndfile expects the format field to be zero when opening for reading; it then detects the
    // format itself and fills in the rest.
    std::memset(&info, 0, sizeof info);
    SNDFILE* file = sf_open_virtual(&io, SFM_READ, &info, &memory);
    if (file == nullptr || info.channels != 1 || info.samplerate <= 0) {
        if (file != nullptr) sf_close(file);
        *error = "unexpected ffmpeg output for " + path;
        return false;
    }
    readAll(file, info, mono);
    sf_close(file);
    *rate = info.samplerate;
    return true;
}

bool decodeWithSndfile(const std::string& path, std::vector<float>* mono, int* rate, std::string* error) {
    std::vector<float> interleaved;
    int channels = 0;
    // On success readWav guarantees at least one channel, so the divisions by channels below
    // cannot be by zero.
    if (!readWav(path, &interleaved, &channels, rate, error)) return false;
    const size_t frames = interleaved.size() / static_cast<size_t>(channels);
    mono->assign(frames, 0.0f);
    for (size_t n = 0; n < frames; ++n) {
        // Summed in double and divided by the channel count, so that the mix keeps the range of
        // its channels: a stereo frame of 100 and 300 becomes 200.
        double sum = 0.0;
        for (int c = 0; c < channels; ++c) sum += interleaved[n * channels + c];
        (*mono)[n] = static_cast<float>(sum / channels);
    }
    return true;
}

}  // namespace

soxr_quality_spec_t resamplerQuality(bool wideBand) {
    if (!wideBand) return soxr_quality_spec(SOXR_HQ, 0);
    soxr_quality_spec_t q = soxr_quality_spec(SOXR_VHQ, 0);
    // The passband end is a fraction of the lower rate's Nyquist frequency: with 16 kHz as the
    // lower rate, 0.99 keeps content up to 7920 Hz.
    q.passband_end = kWideBandPassband;
    return q;
}

// Blocks until the child closes its output and exits. argv must hold at least the program name,
// because args[0] is what gets looked up.
int runCapture(const std::vector<std::string>& argv, std::string* output) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    // The program's own messages stay out of ours: its status tells.
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The close actions run after the dup2, in the order added, so the child keeps the pipe only
    // as its standard output.
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
    std::vector<char*> args;
    // The pointers borrow the strings of argv, which outlives the spawn call; the array must end
    // with a null pointer.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to give up its own write end, or the read loop below would never see end of
    // file after the child exits.
    close(pipeFds[1]);
    if (rc != 0) {
        close(pipeFds[0]);
        return -1;
    }
    output->clear();
    char buffer[65536];
    for (;;) {
        // The pipe is drained before waitpid: a child with more output than the pipe holds would
        // block on writing and never exit if it were waited for first.
        const ssize_t got = read(pipeFds[0], buffer, sizeof buffer);
        if (got > 0) {
            output->append(buffer, static_cast<size_t>(got));
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    close(pipeFds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    if (WIFEXITED(status)) {
        // posix_spawnp reports a missing program as exit status 127.
        return WEXITSTATUS(status) == 127 ? -1 : WEXITSTATUS(status);
    }
    // Reached when the child did not exit normally, such as when a signal ended it. Callers see a
    // nonzero, nonnegative status: a program that ran and failed, not one that could not start.
    return 128;
}

std::vector<float> resample(const std::vector<float>& in, int fromRate, int toRate, bool wideBand) {
    if (fromRate == toRate || in.empty()) return in;
    const double ratio = static_cast<double>(toRate) / fromRate;
    // Room for the expected length rounded up plus 16 samples of slack; 100 samples from 8000 to
    // 16000 Hz get 216. The resize below then trims to the count soxr reports in done.
    std::vector<float> out(static_cast<size_t>(std::ceil(in.size() * ratio)) + 16);
    size_t done = 0;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = resamplerQuality(wideBand);
    soxr_oneshot(fromRate, toRate, 1, in.data(), in.size(), nullptr, out.data(), out.size(), &done,
                 &io, &quality, nullptr);
    out.resize(done);
    return out;
}

bool loadMono(const std::string& path, int rate, std::vector<float>* out, std::string* error,
              int* nativeRate) {
    std::vector<float> mono;
    int fileRate = 0;
    std::string why;
    bool ok = false;
    // G.722 and Opus skip libsndfile, which leaves why empty; the error messages below use that to
    // tell whether libsndfile was tried.
    if (!hasSuffix(path, ".g722") && !hasSuffix(path, ".opus")) ok = decodeWithSndfile(path, &mono, &fileRate, &why);
    // ffmpeg is asked only about a file that exists and that libsndfile
    // does not read; one message tells what failed.
    if (!ok && (path == "-" || access(path.c_str(), R_OK) != 0)) {
        *error = why.empty() ? "cannot read " + path + ": " + std::strerror(errno) : why;
        return false;
    }
    // Standard input never gets here, since "-" has already returned above; what libsndfile
    // consumed from it could not be read again.
    if (!ok) {
        std::string ffmpegWhy;
        ok = decodeWithFfmpeg(path, &mono, &fileRate, &ffmpegWhy);
        if (!ok) {
            *error = why.empty() ? ffmpegWhy : why + " (nor could ffmpeg decode it)";
            return false;
        }
    }
    // This is the rate before resampling, so a caller can recognise a narrowband source even
    // though *out is at the requested rate.
    if (nativeRate != nullptr) *nativeRate = fileRate;
    *out = resample(mono, fileRate, rate);
    return true;
}

bool readWav(const std::string& path, std::vector<float>* interleaved, int* channels, int* rate,
             std::string* error) {
    // Opened once; pipes and FIFOs read as files do (sound_source.h).
    SoundSource source;
    SF_INFO info;
    std::memset(&info, 0, sizeof info);
    if (!source.open(path, &info, error)) return false;
    if (info.channels < 1) {
        *error = source.name() + " holds no channels";
        return false;
    }
    readAll(source.file(), info, interleaved);
    *channels = info.channels;
    *rate = info.samplerate;
    return true;
}

bool writeWav(const std::string& path, const std::vector<float>& interleaved, int channels, int rate,
              std::string* error) {
    // Also guards the division by channels that gives the frame count below.
    if (channels < 1) {
        *error = "cannot write " + path + ": no channels";
        return false;
    }
    std::vector<short> pcm(interleaved.size());
    for (size_t i = 0; i < interleaved.size(); ++i) {
        // nearbyint follows the current rounding mode, by default half to even: 2.5 becomes 2,
        // whereas toPcm16 gives 3. NaN becomes 0 and the range is clipped before the cast, because
        // converting an out-of-range value to short is undefined.
        double r = std::nearbyint(static_cast<double>(interleaved[i]));
        if (r != r) r = 0.0;
        pcm[i] = static_cast<short>(r > 32767.0 ? 32767.0 : (r < -32768.0 ? -32768.0 : r));
    }
    // Written under a temporary name beside the target and renamed only when
    // complete, so that a failure (a full disk) leaves no partial file.
    std::string temporary = path + ".XXXXXX";
    const int fd = mkstemp(&temporary[0]);
    if (fd < 0) {
        *error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    // umask can only be read by setting it, so it is set and put straight back. mkstemp creates
    // the file for its owner alone; this gives it the usual mode instead, 0644 under a umask of
    // 022.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    SF_INFO info;
    std::memset(&info, 0, sizeof info);
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    // SF_FALSE leaves the descriptor with this function, so that it can still be synced after
    // sf_close has finished the header.
    SNDFILE* file = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
    if (file == nullptr) {
        *error = "cannot write " + path + ": " + sf_strerror(nullptr);
        close(fd);
        unlink(temporary.c_str());
        return false;
    }
    const sf_count_t frames = static_cast<sf_count_t>(interleaved.size() / static_cast<size_t>(channels));
    // Holds the first failure and doubles as the success flag: later steps do not overwrite it,
    // but both closes run regardless so that nothing leaks.
    std::string why;
    if (sf_writef_short(file, pcm.data(), frames) != frames || sf_error(file) != 0) {
        why = errno != 0 ? std::strerror(errno) : sf_strerror(file);
    }
    sf_write_sync(file);
    if (why.empty() && sf_error(file) != 0) why = sf_strerror(file);
    if (sf_close(file) != 0 && why.empty()) why = "the header could not be written";
    // The data is forced to disk before the rename, so the final name is not given to a file whose
    // contents are still unwritten.
    if (why.empty() && fsync(fd) != 0) why = std::strerror(errno);
    if (close(fd) != 0 && why.empty()) why = std::strerror(errno);
    if (why.empty() && rename(temporary.c_str(), path.c_str()) != 0) why = std::strerror(errno);
    if (!why.empty()) {
        *error = "cannot write " + path + ": " + why;
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace tools
