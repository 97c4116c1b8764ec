#include "audio_io.h"

#include <sndfile.h>
#include <soxr.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

extern char** environ;

namespace tools {

namespace {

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

// ffmpeg decodes to 32-bit float mono at the file's own rate, streamed as
// WAV so that the header tells the rate.
bool decodeWithFfmpeg(const std::string& path, std::vector<float>* mono, int* rate, std::string* error) {
    const std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-vn",
                                           "-ac", "1", "-c:a", "pcm_f32le", "-f", "wav", "pipe:1"};
    std::string bytes;
    const int status = runCapture(argv, &bytes);
    if (status == -1) {
        *error = "cannot run ffmpeg (apt-get install ffmpeg) to decode " + path;
        return false;
    }
    if (status != 0 || bytes.size() < 44) {
        *error = "ffmpeg could not decode " + path;
        return false;
    }
    // Walk the RIFF chunks: the streamed header carries unknown sizes, so
    // the data chunk runs to the end of the output.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
    auto u32 = [&](size_t at) {
        return static_cast<uint32_t>(p[at]) | static_cast<uint32_t>(p[at + 1]) << 8 |
               static_cast<uint32_t>(p[at + 2]) << 16 | static_cast<uint32_t>(p[at + 3]) << 24;
    };
    if (std::memcmp(p, "RIFF", 4) != 0 || std::memcmp(p + 8, "WAVE", 4) != 0) {
        *error = "unexpected ffmpeg output for " + path;
        return false;
    }
    size_t at = 12;
    int channels = 0;
    *rate = 0;
    while (at + 8 <= bytes.size()) {
        const uint32_t size = u32(at + 4);
        if (std::memcmp(p + at, "fmt ", 4) == 0 && at + 16 <= bytes.size()) {
            channels = p[at + 10] | p[at + 11] << 8;
            *rate = static_cast<int>(u32(at + 12));
        } else if (std::memcmp(p + at, "data", 4) == 0) {
            if (channels != 1 || *rate <= 0) break;
            const size_t begin = at + 8;
            size_t count = (bytes.size() - begin) / 4;
            if (size != 0xFFFFFFFFu && size / 4 < count) count = size / 4;
            mono->resize(count);
            std::memcpy(mono->data(), p + begin, count * 4);
            for (float& x : *mono) x *= 32768.0f;
            return true;
        }
        at += 8 + size + (size & 1u);
    }
    *error = "unexpected ffmpeg output for " + path;
    return false;
}

bool decodeWithSndfile(const std::string& path, std::vector<float>* mono, int* rate, std::string* error) {
    std::vector<float> interleaved;
    int channels = 0;
    if (!readWav(path, &interleaved, &channels, rate, error)) return false;
    const size_t frames = interleaved.size() / static_cast<size_t>(channels);
    mono->assign(frames, 0.0f);
    for (size_t n = 0; n < frames; ++n) {
        double sum = 0.0;
        for (int c = 0; c < channels; ++c) sum += interleaved[n * channels + c];
        (*mono)[n] = static_cast<float>(sum / channels);
    }
    return true;
}

}  // namespace

int runCapture(const std::vector<std::string>& argv, std::string* output) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    if (rc != 0) {
        close(pipeFds[0]);
        return -1;
    }
    output->clear();
    char buffer[65536];
    for (;;) {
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
    return 128;
}

std::vector<float> resample(const std::vector<float>& in, int fromRate, int toRate) {
    if (fromRate == toRate || in.empty()) return in;
    const double ratio = static_cast<double>(toRate) / fromRate;
    std::vector<float> out(static_cast<size_t>(std::ceil(in.size() * ratio)) + 16);
    size_t done = 0;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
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
    if (!hasSuffix(path, ".g722") && !hasSuffix(path, ".opus")) ok = decodeWithSndfile(path, &mono, &fileRate, &why);
    if (!ok) {
        std::string ffmpegWhy;
        ok = decodeWithFfmpeg(path, &mono, &fileRate, &ffmpegWhy);
        if (!ok) {
            *error = why.empty() ? ffmpegWhy : why + "; " + ffmpegWhy;
            return false;
        }
    }
    if (nativeRate != nullptr) *nativeRate = fileRate;
    *out = resample(mono, fileRate, rate);
    return true;
}

bool readWav(const std::string& path, std::vector<float>* interleaved, int* channels, int* rate,
             std::string* error) {
    SF_INFO info;
    std::memset(&info, 0, sizeof info);
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        *error = "cannot read " + path + ": " + sf_strerror(nullptr);
        return false;
    }
    // libsndfile normalises to +-1; integer files come back exactly in
    // their own steps after the scaling below.
    interleaved->assign(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels), 0.0f);
    const sf_count_t got = sf_readf_float(file, interleaved->data(), info.frames);
    sf_close(file);
    interleaved->resize(static_cast<size_t>(got) * static_cast<size_t>(info.channels));
    for (float& x : *interleaved) x *= 32768.0f;
    *channels = info.channels;
    *rate = info.samplerate;
    return true;
}

bool writeWav(const std::string& path, const std::vector<float>& interleaved, int channels, int rate,
              std::string* error) {
    SF_INFO info;
    std::memset(&info, 0, sizeof info);
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) {
        *error = "cannot write " + path + ": " + sf_strerror(nullptr);
        return false;
    }
    std::vector<short> pcm(interleaved.size());
    for (size_t i = 0; i < interleaved.size(); ++i) {
        double r = std::nearbyint(static_cast<double>(interleaved[i]));
        if (r != r) r = 0.0;
        pcm[i] = static_cast<short>(r > 32767.0 ? 32767.0 : (r < -32768.0 ? -32768.0 : r));
    }
    const sf_count_t frames = static_cast<sf_count_t>(interleaved.size() / static_cast<size_t>(channels));
    const sf_count_t wrote = sf_writef_short(file, pcm.data(), frames);
    sf_close(file);
    if (wrote != frames) {
        *error = "short write to " + path;
        return false;
    }
    return true;
}

}  // namespace tools
