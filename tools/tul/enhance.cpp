// tul enhance: a two-channel recording in, the enhanced mono recording out.
#include "enhance.h"

#include <sndfile.h>
#include <soxr.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "tul/tul.h"

namespace cli {

std::vector<float> enhance(const std::vector<float>& interleaved, const EnhanceOptions& options) {
    const size_t frames = interleaved.size() / 2;
    std::unique_ptr<double[]> storage(new double[kInstanceBytes / sizeof(double) + 1]);
    Instance* block = reinterpret_cast<Instance*>(storage.get());
    tulInitialise(block);
    if (options.marker) tulControl(block, TUL_CONTROL_MARKER, 1);
    if (options.bypass) tulControl(block, TUL_CONTROL_PROCESSING, 0);

    std::vector<float> out;
    out.reserve(frames + TUL_BLOCK_FRAMES);
    FramePair pairs[TUL_BLOCK_FRAMES];
    // One extra block flushes the last input block out (the output is one
    // block late); it carries a negligible constant, since a block without
    // energy would not be processed.
    const size_t blocks = (frames + TUL_BLOCK_FRAMES - 1) / TUL_BLOCK_FRAMES + 1;
    for (size_t n = 0; n < blocks; ++n) {
        for (int i = 0; i < TUL_BLOCK_FRAMES; ++i) {
            const size_t t = n * TUL_BLOCK_FRAMES + static_cast<size_t>(i);
            if (t < frames) {
                pairs[i].a = interleaved[2 * t];
                pairs[i].b = interleaved[2 * t + 1];
            } else {
                pairs[i].a = pairs[i].b = n + 1 == blocks ? 1e-3f : 0.0f;
            }
        }
        float* outputs[2];
        int16_t count = 0;
        tulPush(block, pairs, TUL_BLOCK_FRAMES);
        tulProcess(block, outputs, &count);
        if (n > 0) out.insert(out.end(), outputs[0], outputs[0] + count);
    }
    tulRelease(block);
    out.resize(frames);
    return out;
}

namespace {

bool readStereo16k(const char* path, std::vector<float>* interleaved, std::string* error) {
    SF_INFO info;
    std::memset(&info, 0, sizeof info);
    SNDFILE* file = std::strcmp(path, "-") == 0 ? sf_open_fd(0, SFM_READ, &info, SF_FALSE)
                                                 : sf_open(path, SFM_READ, &info);
    if (file == nullptr) {
        *error = std::string("cannot read ") + path + ": " + sf_strerror(nullptr);
        return false;
    }
    if (info.channels != 2) {
        *error = std::string(path) + ": need two channels (microphone A, microphone B), found " +
                 std::to_string(info.channels);
        sf_close(file);
        return false;
    }
    // Samples as floats in the numeric range of 16-bit PCM.
    sf_command(file, SFC_SET_NORM_FLOAT, nullptr, SF_FALSE);
    std::vector<float> data;
    std::vector<float> chunk(2 * 4096);
    for (;;) {
        const sf_count_t got = sf_readf_float(file, chunk.data(), 4096);
        if (got <= 0) break;
        data.insert(data.end(), chunk.begin(), chunk.begin() + 2 * got);
    }
    const int rate = info.samplerate;
    sf_close(file);
    if (rate == 16000) {
        *interleaved = std::move(data);
        return true;
    }
    // The library's tables are laid out for 16 kHz: resample.
    const size_t inFrames = data.size() / 2;
    const size_t outFrames = static_cast<size_t>(static_cast<double>(inFrames) * 16000.0 / rate) + 16;
    interleaved->assign(2 * outFrames, 0.0f);
    size_t done = 0;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    const soxr_error_t failed = soxr_oneshot(rate, 16000, 2, data.data(), inFrames, nullptr, interleaved->data(),
                                             outFrames, &done, &io, &quality, nullptr);
    if (failed) {
        *error = std::string("resampling failed: ") + failed;
        return false;
    }
    interleaved->resize(2 * done);
    std::fprintf(stderr, "tul: resampled %s from %d Hz to 16000 Hz\n", path, rate);
    return true;
}

// 16-bit PCM, rounded and clipped.
int16_t toPcm16(float x) {
    const float r = x < 0.0f ? x - 0.5f : x + 0.5f;
    if (!(r > -32768.0f)) return x != x ? 0 : -32768;
    if (r >= 32767.0f) return 32767;
    return static_cast<int16_t>(r);
}

void putLe(std::vector<unsigned char>* out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out->push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// A pipe cannot be rewound to patch a header, but the whole output is known
// by now: write the WAV file in one go, to a file or to standard output.
bool writeMono16k(const char* path, const std::vector<float>& samples, std::string* error) {
    const uint32_t dataBytes = static_cast<uint32_t>(samples.size() * 2);
    std::vector<unsigned char> wav;
    wav.reserve(44 + dataBytes);
    const char* riff = "RIFF";
    wav.insert(wav.end(), riff, riff + 4);
    putLe(&wav, 36 + dataBytes, 4);
    const char* fmt = "WAVEfmt ";
    wav.insert(wav.end(), fmt, fmt + 8);
    putLe(&wav, 16, 4);
    putLe(&wav, 1, 2);          // PCM
    putLe(&wav, 1, 2);          // mono
    putLe(&wav, 16000, 4);
    putLe(&wav, 32000, 4);      // bytes per second
    putLe(&wav, 2, 2);          // block align
    putLe(&wav, 16, 2);         // bits
    const char* data = "data";
    wav.insert(wav.end(), data, data + 4);
    putLe(&wav, dataBytes, 4);
    for (float x : samples) putLe(&wav, static_cast<uint16_t>(toPcm16(x)), 2);

    const bool toStdout = std::strcmp(path, "-") == 0;
    std::FILE* file = toStdout ? stdout : std::fopen(path, "wb");
    if (file == nullptr) {
        *error = std::string("cannot write ") + path + ": " + std::strerror(errno);
        return false;
    }
    const bool ok = std::fwrite(wav.data(), 1, wav.size(), file) == wav.size() &&
                    (toStdout ? std::fflush(file) == 0 : std::fclose(file) == 0);
    if (!ok) *error = std::string("write failed: ") + path + ": " + std::strerror(errno);
    return ok;
}

}  // namespace

int enhanceCommand(int argc, char** argv) {
    EnhanceOptions options;
    std::vector<const char*> paths;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--marker") == 0) {
            options.marker = true;
        } else if (std::strcmp(argv[i], "--bypass") == 0) {
            options.bypass = true;
        } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
            std::fprintf(stderr, "tul enhance: unknown option %s\n", argv[i]);
            return 2;
        } else {
            paths.push_back(argv[i]);
        }
    }
    if (paths.size() != 2) {
        std::fprintf(stderr, "usage: tul enhance INPUT OUTPUT [--marker] [--bypass]   (- for stdin/stdout)\n");
        return 2;
    }
    std::string error;
    std::vector<float> input;
    if (!readStereo16k(paths[0], &input, &error)) {
        std::fprintf(stderr, "tul enhance: %s\n", error.c_str());
        return 1;
    }
    const std::vector<float> output = enhance(input, options);
    if (!writeMono16k(paths[1], output, &error)) {
        std::fprintf(stderr, "tul enhance: %s\n", error.c_str());
        return 1;
    }
    if (std::strcmp(paths[1], "-") != 0) {
        std::fprintf(stderr, "tul: wrote %s (%zu samples at 16000 Hz)\n", paths[1], output.size());
    }
    return 0;
}

}  // namespace cli
