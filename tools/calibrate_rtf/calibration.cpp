// tul-calibrate-rtf: estimates the relative transfer function H_k = B/A of a
// microphone pair, k = 0..255, as the least-squares fit of B to A over
// speech-active frames:
//
//   H_k = sum B_k conj(A_k) / sum |A_k|^2
//
// with the library's own analysis (SineWindow times 2^-15, 512-point frames,
// tul::realFftForward), frames every 256 samples.
//
// Simulation (default): speech of the training talkers through the reference
// device (tools/common/scene.h) in --rooms rooms, speech only; the checked-in
// calibration is
//   tul-calibrate-rtf --out data/initial_rtf.txt --seed 1 --rooms 64 --seconds 20
// Real device: two-channel recordings of speech (A then B, any rate), frames
// within --active-db of the loudest frame of channel A:
//   tul-calibrate-rtf --out my_rtf.txt --recording talk1.wav --recording talk2.wav
#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "calibration.h"

#include "audio_io.h"
#include "corpus.h"
#include "dsp/fft.h"
#include "scene.h"
#include "tables/constant_tables.h"

namespace calibratertf {

namespace {

// Bins 0..255 of the 257 that a 512-point real transform yields. Every table and loop over
// frequency here uses this size, while the spectrum buffers hold 514 floats.
constexpr int kBins = 256;

// Sufficient statistics of the fit: cross is the sum of B conj(A), power of |A|^2, powerB of
// |B|^2. H needs only the first two, but powerB lets the leakage be worked out later without going
// back to the frames.
struct Sums {
    std::complex<double> cross[kBins];
    double power[kBins] = {};
    double powerB[kBins] = {};
    size_t frames = 0;
    // Pooling adds the raw sums, not the finished ratios, so loud and long parts weigh more and
    // the result equals one fit over all the frames, up to rounding.
    void add(const Sums& o) {
        for (int k = 0; k < kBins; ++k) {
            cross[k] += o.cross[k];
            power[k] += o.power[k];
            powerB[k] += o.powerB[k];
        }
        frames += o.frames;
    }
};

// The library's analysis of one 512-sample frame starting at x.
void analyse(const float* x, float* spectrum) {
    // The input layout is split by parity: even samples go to 0..255, odd ones to 260..515, with a
    // gap of four between them. For instance x[0] lands at 0, x[1] at 260, x[510] at 255 and
    // x[511] at 515.
    float input[516];
    for (int n = 0; n < 512; ++n) {
        const float windowed = (x[n] * static_cast<float>(tul::kTables.synthesis.sineWindow[n])) * (1.0f / 32768.0f);
        if (n % 2 == 0) {
            input[n / 2] = windowed;
        } else {
            input[260 + (n - 1) / 2] = windowed;
        }
    }
    // The loop never writes the gap, and the array starts uninitialised, so these four entries
    // must be cleared before the transform.
    input[256] = input[257] = input[258] = input[259] = 0.0f;
    tul::realFftForward(input, spectrum);
}

// Label i stands for samples 256 i .. 256 i + 511 of both channels, so the labels must have been
// made with the same hop and frame length. The loop ends at the last full frame of the shorter
// channel: 1000 samples give frames 0 and 1, as frame 2 would need 1024.
Sums accumulate(const std::vector<float>& a, const std::vector<float>& b, const std::vector<uint8_t>& labels) {
    Sums s;
    float specA[514], specB[514];
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < labels.size() && i * 256 + 512 <= n; ++i) {
        if (!labels[i]) continue;
        analyse(&a[i * 256], specA);
        analyse(&b[i * 256], specB);
        for (int k = 0; k < kBins; ++k) {
            const std::complex<double> A(specA[2 * k], specA[2 * k + 1]);
            const std::complex<double> B(specB[2 * k], specB[2 * k + 1]);
            // The conjugate belongs on A: dividing by |A|^2 then leaves B/A, with the phase of B
            // relative to A. Swapping the two would flip the sign of every phase.
            s.cross[k] += B * std::conj(A);
            s.power[k] += std::norm(A);
            s.powerB[k] += std::norm(B);
        }
        ++s.frames;
    }
    return s;
}

// Speech leakage of the blocking branch B - H A, dB relative to B, over bins lo..hi.
double leakageDb(const Sums& s, const std::vector<std::complex<double>>& h, int lo, int hi) {
    double residual = 0.0, total = 0.0;
    for (int k = lo; k <= hi; ++k) {
        // sum |B - H A|^2 = Pbb - 2 Re(conj(H) Sba) + |H|^2 Paa
        residual += s.powerB[k] - 2.0 * std::real(std::conj(h[k]) * s.cross[k]) + std::norm(h[k]) * s.power[k];
        total += s.powerB[k];
    }
    // Cancellation can leave a residual of zero or slightly below through rounding, and the floor
    // keeps the logarithm finite.
    return 10.0 * std::log10(std::max(residual, 1e-30) / total);
}

// A pure lead of B over A: constant magnitude and a phase that grows linearly with k. A lead of
// one sample would turn bin 128 by 2 pi 128 / 512, a quarter of a circle.
std::complex<double> directPath(int k) {
    return tools::kDirectMagnitude * std::polar(1.0, 2.0 * M_PI * k * tools::kDirectLeadSamples / 512.0);
}

}  // namespace

int calibrate(const Options& o, const std::string& command) {
    const uint64_t seed = o.seed;
    const int rooms = o.rooms;
    const double seconds = o.seconds;
    const double activeDb = o.activeDb;
    const std::vector<std::string>& recordings = o.recordings;
    const std::string& out = o.out;
    // One entry per recording or room. They stay separate until the end because the spread column
    // compares each part's own estimate with the pooled one.
    std::vector<Sums> parts;
    std::string data;
    if (!recordings.empty()) {
        for (const std::string& path : recordings) {
            std::vector<float> interleaved;
            int channels = 0, rate = 0;
            std::string error;
            // Any unreadable or non-stereo recording ends the whole run, before the output file is
            // opened.
            if (!tools::readWav(path, &interleaved, &channels, &rate, &error)) {
                std::fprintf(stderr, "tul-calibrate-rtf: %s\n", error.c_str());
                return 1;
            }
            if (channels != 2) {
                std::fprintf(stderr, "tul-calibrate-rtf: %s has %d channels, expected 2 (A, B)\n", path.c_str(),
                             channels);
                return 1;
            }
            std::vector<float> a(interleaved.size() / 2), b(interleaved.size() / 2);
            for (size_t n = 0; n < a.size(); ++n) {
                a[n] = interleaved[2 * n];
                b[n] = interleaved[2 * n + 1];
            }
            // Resampling comes before the framing because the hop of 256 and the length of 512
            // count samples at kCorpusRate. Both channels go through the same conversion, which
            // keeps them aligned with each other.
            a = tools::resample(a, rate, tools::kCorpusRate);
            b = tools::resample(b, rate, tools::kCorpusRate);
            // Channel A alone decides which frames count, and the level limit is taken per
            // recording, so a quiet recording is not shut out by a louder one.
            parts.push_back(accumulate(a, b, tools::speechFrameLabels(a, 256, 512, activeDb)));
            std::printf("%s: %zu active frames\n", path.c_str(), parts.back().frames);
        }
        data = "recordings " + std::to_string(recordings.size()) + " file(s), frames within " +
               std::to_string(static_cast<int>(activeDb)) + " dB of the loudest";
    } else {
        std::string error;
        const std::vector<tools::Utterance> train = tools::loadSpeech(tools::Split::Train, &error);
        // Stopping here also guarantees at least one talker below, which the random draw over
        // talkers.size() relies on.
        if (train.empty()) {
            std::fprintf(stderr, "tul-calibrate-rtf: %s\n", error.empty() ? "no training speech" : error.c_str());
            return 1;
        }
        std::vector<std::string> talkers;
        // Talkers are listed in order of first appearance, so the same corpus order and seed give
        // the same draw.
        for (const tools::Utterance& u : train) {
            if (std::find(talkers.begin(), talkers.end(), u.talker) == talkers.end()) talkers.push_back(u.talker);
        }
        // Room r: talker drawn from the training talkers, speech only.
        parts.resize(static_cast<size_t>(rooms));
        // Hands out room numbers: each fetch-and-increment gives a room to exactly one thread. The
        // vector of parts already has its final size, so the threads write to distinct slots
        // without a lock.
        std::atomic<int> next(0);
        std::vector<std::thread> pool;
        // hardware_concurrency may return 0 when the count is unknown; the result is held to 1..8.
        const unsigned threads = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
        for (unsigned t = 0; t < threads; ++t) {
            pool.emplace_back([&] {
                for (int r = next++; r < rooms; r = next++) {
                    // Both seeds depend on the room number and not on the thread, so the thread
                    // count does not change a room's scene. With seed 1, room 5 uses 1000008 here
                    // and 7924 for the scene.
                    tools::Rng rng(seed * 1000003ull + static_cast<uint64_t>(r));
                    const std::string& talker = talkers[rng.below(talkers.size())];
                    tools::SceneSetup plan;
                    plan.seed = seed * 7919ull + static_cast<uint64_t>(r);
                    plan.withNoise = false;
                    plan.leadInSeconds = 0.2;
                    const auto utterances = tools::pickUtterances(train, talker, seconds, plan.seed);
                    const tools::Scene s = tools::makeScene(plan, utterances, {});
                    // The simulation can choose frames by s.directA, while the sums still use the
                    // two microphone signals; a recording has only its channel A to go by.
                    std::vector<uint8_t> labels = tools::speechFrameLabels(s.directA, 256, 512, activeDb);
                    parts[static_cast<size_t>(r)] = accumulate(s.micA, s.micB, labels);
                }
            });
        }
        // All threads must have finished before the parts are read.
        for (auto& th : pool) th.join();
        data = "simulated speech of the training talkers, " + std::to_string(rooms) + " rooms x " +
               std::to_string(static_cast<int>(seconds)) + " s, speech only, frames within " +
               std::to_string(static_cast<int>(activeDb)) + " dB of the loudest";
    }

    Sums total;
    // Adding in index order, not in order of completion, keeps the floating-point rounding the
    // same from run to run.
    for (const Sums& p : parts) total.add(p);
    if (total.frames == 0) {
        std::fprintf(stderr, "tul-calibrate-rtf: no speech-active frames\n");
        return 1;
    }
    std::vector<std::complex<double>> h(kBins), model(kBins);
    for (int k = 0; k < kBins; ++k) {
        // A bin in which A had no energy gets zero instead of a division by zero.
        h[k] = total.power[k] > 0.0 ? total.cross[k] / total.power[k] : std::complex<double>(0.0, 0.0);
        model[k] = directPath(k);
    }

    // Residuals: leakage of speech through the blocking branch with the
    // calibrated H and with the direct-path model, and the spread of the
    // per-part estimates around the pooled one.
    const int bands[][2] = {{2, 15}, {16, 63}, {64, 127}, {128, 205}, {206, 255}};
    std::printf("%zu active frames in %zu part(s)\n", total.frames, parts.size());
    std::printf("bins      leakage(cal)  leakage(direct)  |H| mean  spread(parts)\n");
    for (const auto& band : bands) {
        double mag = 0.0, spread = 0.0;
        int count = 0;
        for (int k = band[0]; k <= band[1]; ++k) {
            mag += std::abs(h[k]);
            for (const Sums& p : parts) {
                // A part without energy in this bin has no estimate of its own and is left out of
                // the count too.
                if (p.power[k] <= 0.0) continue;
                spread += std::norm(p.cross[k] / p.power[k] - h[k]);
                ++count;
            }
        }
        // The spread is the root mean square of |H_part - H| over pairs of bin and part, each pair
        // weighing the same; a single part gives 0. Since the calibrated H minimises the residual
        // in each bin, its leakage should not exceed that of the direct-path model.
        std::printf("%3d..%3d  %8.2f dB   %8.2f dB     %.4f    %.4f\n", band[0], band[1],
                    leakageDb(total, h, band[0], band[1]), leakageDb(total, model, band[0], band[1]),
                    mag / (band[1] - band[0] + 1), std::sqrt(spread / std::max(1, count)));
    }

    // The file is opened only now, so a failure in the estimation leaves an existing calibration
    // untouched.
    std::FILE* f = std::fopen(out.c_str(), "w");
    if (f == nullptr) {
        std::fprintf(stderr, "tul-calibrate-rtf: cannot write %s\n", out.c_str());
        return 1;
    }
    std::fprintf(f, "# Relative transfer function H_k = B/A of the microphone pair, bins k = 0..255 (31.25 Hz).\n");
    std::fprintf(f, "# tool: tul-calibrate-rtf (tools/calibrate_rtf): sum B conj(A) / sum |A|^2 over speech-active\n");
    std::fprintf(f, "#       frames, library analysis (SineWindow 2^-15, realFftForward), hop 256\n");
    std::fprintf(f, "# command: %s\n", command.c_str());
    if (recordings.empty()) {
        std::fprintf(f, "# seed: %llu\n", static_cast<unsigned long long>(seed));
    } else {
        std::fprintf(f, "# seed: none (recordings)\n");
    }
    std::fprintf(f, "# data: %s; %zu frames\n", data.c_str(), total.frames);
    std::fprintf(f, "# columns: bin, real part, imaginary part\n");
    for (int k = 0; k < kBins; ++k) std::fprintf(f, "%d %.9f %.9f\n", k, h[k].real(), h[k].imag());
    // Buffered data may reach the disk only in fclose, so a full disk can show up there first; its
    // result has to be checked before success is reported.
    if (std::ferror(f) != 0 || std::fclose(f) != 0) {
        std::fprintf(stderr, "tul-calibrate-rtf: cannot write %s\n", out.c_str());
        return 1;
    }
    std::printf("wrote %s\n", out.c_str());
    return 0;
}

}  // namespace calibratertf
