// Scores of one system's output on one scene, each after latency
// compensation: the output is shifted by the lag at which it best matches
// the speech component at microphone A (cross-correlation over 0..kMaxLag
// samples, refined by the SI-SDR over +-2 samples), and every measure uses
// that lag.
//
//   SI-SDR improvement  SI-SDR of the output minus that of microphone A,
//                       both against the reverberant speech at A
//   STOI change         STOI of the output minus that of microphone A
//   pause attenuation   power of microphone A over that of the output in the
//                       hops without speech, after the first second
//   speech LSD          log-spectral distance to the speech at A over the
//                       frames labelled speech (512-sample Hann frames, hop
//                       256, bins 1..256, powers floored at a unit-variance
//                       white noise, about -90 dB of full scale)
#ifndef TUL_TOOLS_EVALUATE_SCORING_H
#define TUL_TOOLS_EVALUATE_SCORING_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "scene.h"

namespace evaluate {

constexpr int kMaxLag = 1024;
constexpr size_t kPauseSkip = 16000;  // samples: the first second adapts

struct Reference {
    const std::vector<float>* speechA;
    const std::vector<float>* micA;
    const std::vector<uint8_t>* labels;  // frame i: samples 256 i .. 256 i + 511
    double siSdrInput = 0.0;
    double stoiInput = 0.0;
};

// Fills the input-side scores of a reference.
void scoreInput(Reference* reference);

// The reference of a scene (the speech and the signal at microphone A, the
// labels), its input-side scores filled; it points into the scene.
Reference sceneReference(const tools::Scene& scene);

// work(0) .. work(count - 1), each once, on `threads` threads (0: one per
// processor), never more threads than indices and at least one.
void forEachInParallel(size_t count, int threads, const std::function<void(size_t)>& work);

struct Scores {
    int lag = 0;
    double siSdr = 0.0;
    double siSdrImprovement = 0.0;
    double stoi = 0.0;
    double stoiChange = 0.0;
    double pauseAttenuation = 0.0;
    double speechLsd = 0.0;
};

Scores scoreOutput(const Reference& reference, const std::vector<float>& output);

// The lag (0..maxLag) of the largest cross-correlation of estimate[n + lag]
// with reference[n].
int correlationLag(const std::vector<float>& reference, const std::vector<float>& estimate, int maxLag);

// Mean log-spectral distance in dB of estimate[n + lag] against reference[n]
// over the frames labelled 1 (frame i: samples 256 i .. 256 i + 511).
double speechLsd(const std::vector<float>& reference, const std::vector<float>& estimate,
                 const std::vector<uint8_t>& labels, int lag);

}  // namespace evaluate

#endif
