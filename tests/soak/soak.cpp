// Soak run: a long stream of two-microphone audio through one block, checking
// that no output sample is ever non-finite and that the processing time per
// block does not drift (denormal creep, growing state).
//
//   tul_soak [--seconds N] [--hostile-every M] [--max-drift R]
//
// The stream cycles through four simulated scenes of 30 s (different talkers'
// seeds and SNRs) at a gain that changes on every pass, so no two passes are
// the same; with --hostile-every M a bad block (NaN, infinities, 1e20, full-
// scale square, in turn) replaces one block every M seconds. The CPU time of
// the push and process calls is summed per 10 s of audio; the run fails if
// the median of the last third of those chunks exceeds the median of the
// first third by more than the factor R (default 1.25).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <vector>

#include "pipeline/scene.h"
#include "tul/tul.h"

namespace {

double cpuSeconds() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

void makeHostile(std::vector<FramePair>& frames, int kind) {
    const float inf = std::numeric_limits<float>::infinity();
    switch (kind % 4) {
        case 0:
            for (FramePair& f : frames) f = {std::numeric_limits<float>::quiet_NaN(), 0.0f};
            break;
        case 1:
            frames[100].a = inf;
            frames[101].b = -inf;
            break;
        case 2:
            frames[7].a = 1e20f;
            break;
        default:
            for (size_t i = 0; i < frames.size(); ++i) {
                const float v = (i / 8) % 2 ? 32767.0f : -32768.0f;
                frames[i] = {v, v};
            }
            break;
    }
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 3600.0;
    double hostileEvery = 0.0;
    double maxDrift = 1.25;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--seconds") == 0) {
            seconds = std::atof(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--hostile-every") == 0) {
            hostileEvery = std::atof(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--max-drift") == 0) {
            maxDrift = std::atof(argv[i + 1]);
        } else {
            std::fprintf(stderr, "usage: %s [--seconds N] [--hostile-every M] [--max-drift R]\n", argv[0]);
            return 2;
        }
    }
    std::vector<scene::Scene> scenes;
    for (int s = 0; s < 4; ++s) scenes.push_back(scene::makeScene(30 * 16000, 0.0 + 5.0 * s, true, 9000 + s));
    const size_t blocksPerScene = scenes[0].a.size() / 256;
    const size_t totalBlocks = static_cast<size_t>(seconds * 16000.0 / 256.0);
    const size_t chunkBlocks = 625;  // 10 s
    const size_t hostileBlocks = hostileEvery > 0.0 ? static_cast<size_t>(hostileEvery * 16000.0 / 256.0) : 0;

    Instance* block = static_cast<Instance*>(std::malloc(kInstanceBytes));
    if (block == nullptr || tulInitialise(block) != STATUS_OK) return 1;
    std::vector<FramePair> frames(256);
    std::vector<double> chunks;
    double chunkTime = 0.0;
    size_t nonFinite = 0, hostileCount = 0;
    float peak = 0.0f;
    for (size_t j = 0; j < totalBlocks; ++j) {
        const size_t pass = j / blocksPerScene;
        const scene::Scene& s = scenes[pass % 4];
        const size_t at = (j % blocksPerScene) * 256;
        const float gain = 0.25f + 0.25f * static_cast<float>(pass % 7);
        for (size_t i = 0; i < 256; ++i) frames[i] = {gain * s.a[at + i], gain * s.b[at + i]};
        if (hostileBlocks > 0 && j % hostileBlocks == hostileBlocks - 1) makeHostile(frames, static_cast<int>(hostileCount++));
        float* outputs[2] = {nullptr, nullptr};
        int16_t count = 0;
        const double t0 = cpuSeconds();
        if (tulPush(block, frames.data(), 256) != STATUS_OK || tulProcess(block, outputs, &count) != STATUS_OK) {
            std::fprintf(stderr, "call failed at block %zu\n", j);
            return 1;
        }
        chunkTime += cpuSeconds() - t0;
        for (int n = 0; n < count; ++n) {
            if (!std::isfinite(outputs[0][n])) {
                ++nonFinite;
            } else {
                peak = std::max(peak, std::fabs(outputs[0][n]));
            }
        }
        if ((j + 1) % chunkBlocks == 0) {
            chunks.push_back(chunkTime / static_cast<double>(chunkBlocks));
            chunkTime = 0.0;
        }
    }
    std::free(block);
    const size_t third = chunks.size() / 3;
    const double first = median(std::vector<double>(chunks.begin(), chunks.begin() + static_cast<long>(third)));
    const double last = median(std::vector<double>(chunks.end() - static_cast<long>(third), chunks.end()));
    const double drift = first > 0.0 ? last / first : 1.0;
    std::printf("soak: %.0f s of audio (%zu blocks), %zu hostile blocks, %zu non-finite output samples, peak %.1f\n",
                static_cast<double>(totalBlocks) * 256.0 / 16000.0, totalBlocks, hostileCount, nonFinite,
                static_cast<double>(peak));
    std::printf("soak: CPU per block %.2f us (first third) -> %.2f us (last third), ratio %.3f (limit %.2f)\n",
                first * 1e6, last * 1e6, drift, maxDrift);
    if (nonFinite != 0) return 1;
    if (third > 0 && drift > maxDrift) return 1;
    return 0;
}
