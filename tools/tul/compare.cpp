// tul compare: objective measures of an enhanced recording against the clean
// speech, with an optional pass threshold.
//
//   tul compare CLEAN ENHANCED [--noisy NOISY] [--min-sisdr DB] [--min-stoi X]
//
// CLEAN is the speech alone as the reference microphone receives it,
// ENHANCED the output to judge, NOISY (optional) the unprocessed microphone A
// signal (channel 1 of a two-channel file). All are read at 16 kHz (other
// rates are resampled, channels averaged except for NOISY). The enhanced
// signal is aligned to the clean one by the lag (within +-1024 samples) that
// maximises SI-SDR. Reports SI-SDR and STOI, and with NOISY also their input
// values, the improvement and the attenuation in speech pauses (frames the
// clean speech's energy labels as silent). Exit status 0 when every given
// threshold is met, 1 when one is missed, 2 on errors.
#include "compare.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "audio_io.h"
#include "corpus.h"
#include "metrics.h"

namespace cli {

namespace {

constexpr int kRate = 16000;
constexpr int kMaxLag = 1024;

bool parseNumber(const char* text, double* value) {
    char* end = nullptr;
    *value = std::strtod(text, &end);
    return end != text && *end == '\0' && std::isfinite(*value);
}

// Channel 1 of a recording at 16 kHz.
bool loadFirstChannel(const std::string& path, std::vector<float>* out, std::string* error) {
    std::vector<float> interleaved;
    int channels = 0, rate = 0;
    if (!tools::readWav(path, &interleaved, &channels, &rate, error)) return false;
    if (rate != kRate || channels < 1) {
        // Resampling needs one channel: take channel 1 and bring it to 16 kHz.
        std::vector<float> mono;
        if (!tools::loadMono(path, kRate, &mono, error)) return false;
        if (channels > 1) {
            *error = path + ": a multi-channel NOISY file must be at 16000 Hz";
            return false;
        }
        *out = mono;
        return true;
    }
    out->resize(interleaved.size() / static_cast<size_t>(channels));
    for (size_t i = 0; i < out->size(); ++i) (*out)[i] = interleaved[i * static_cast<size_t>(channels)];
    return true;
}

// The signal shifted back by `lag` samples (lag > 0: the signal is late).
std::vector<float> shifted(const std::vector<float>& x, int lag, size_t length) {
    std::vector<float> y(length, 0.0f);
    for (size_t n = 0; n < length; ++n) {
        const long m = static_cast<long>(n) + lag;
        if (m >= 0 && static_cast<size_t>(m) < x.size()) y[n] = x[static_cast<size_t>(m)];
    }
    return y;
}

}  // namespace

int compareCommand(int argc, char** argv) {
    std::vector<const char*> paths;
    const char* noisyPath = nullptr;
    bool haveSiSdr = false, haveStoi = false;
    double minSiSdr = 0.0, minStoi = 0.0;
    for (int i = 0; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        if (std::strcmp(argv[i], "--noisy") == 0 && hasValue) {
            noisyPath = argv[++i];
        } else if (std::strcmp(argv[i], "--min-sisdr") == 0 && hasValue) {
            if (!parseNumber(argv[++i], &minSiSdr)) {
                std::fprintf(stderr, "tul compare: --min-sisdr needs a number, got %s\n", argv[i]);
                return 2;
            }
            haveSiSdr = true;
        } else if (std::strcmp(argv[i], "--min-stoi") == 0 && hasValue) {
            if (!parseNumber(argv[++i], &minStoi)) {
                std::fprintf(stderr, "tul compare: --min-stoi needs a number, got %s\n", argv[i]);
                return 2;
            }
            haveStoi = true;
        } else if (argv[i][0] == '-') {
            std::fprintf(stderr, "tul compare: unknown or incomplete option %s\n", argv[i]);
            return 2;
        } else {
            paths.push_back(argv[i]);
        }
    }
    if (paths.size() != 2) {
        std::fprintf(stderr,
                     "usage: tul compare CLEAN ENHANCED [--noisy NOISY] [--min-sisdr DB] [--min-stoi X]\n");
        return 2;
    }
    std::string error;
    std::vector<float> clean, enhanced, noisy;
    if (!tools::loadMono(paths[0], kRate, &clean, &error) || !tools::loadMono(paths[1], kRate, &enhanced, &error) ||
        (noisyPath != nullptr && !loadFirstChannel(noisyPath, &noisy, &error))) {
        std::fprintf(stderr, "tul compare: %s\n", error.c_str());
        return 2;
    }
    if (clean.size() < static_cast<size_t>(kRate / 2)) {
        std::fprintf(stderr, "tul compare: %s is shorter than 0.5 s\n", paths[0]);
        return 2;
    }

    int lag = 0;
    const double siSdrOut = tools::bestSiSdr(clean, enhanced, -kMaxLag, kMaxLag, &lag);
    const std::vector<float> aligned = shifted(enhanced, lag, clean.size());
    const double stoiOut = tools::stoi(clean, aligned, kRate);
    std::printf("enhanced  SI-SDR %7.2f dB   STOI %.3f   (aligned with a lag of %d samples)\n", siSdrOut, stoiOut,
                lag);
    if (noisyPath != nullptr) {
        int noisyLag = 0;
        const double siSdrIn = tools::bestSiSdr(clean, noisy, -kMaxLag, kMaxLag, &noisyLag);
        const std::vector<float> noisyAligned = shifted(noisy, noisyLag, clean.size());
        const double stoiIn = tools::stoi(clean, noisyAligned, kRate);
        const std::vector<uint8_t> labels = tools::speechFrameLabels(clean);
        const double attenuation = tools::pauseAttenuationDb(noisyAligned, enhanced, labels, lag);
        std::printf("noisy     SI-SDR %7.2f dB   STOI %.3f\n", siSdrIn, stoiIn);
        std::printf("change    SI-SDR %+7.2f dB   STOI %+.3f   pause attenuation %.2f dB\n", siSdrOut - siSdrIn,
                    stoiOut - stoiIn, attenuation);
    }
    bool pass = true;
    if (haveSiSdr && !(siSdrOut >= minSiSdr)) {
        std::printf("FAIL: SI-SDR %.2f dB is below %.2f dB\n", siSdrOut, minSiSdr);
        pass = false;
    }
    if (haveStoi && !(stoiOut >= minStoi)) {
        std::printf("FAIL: STOI %.3f is below %.3f\n", stoiOut, minStoi);
        pass = false;
    }
    if (pass && (haveSiSdr || haveStoi)) std::printf("PASS\n");
    return pass ? 0 : 1;
}

}  // namespace cli
