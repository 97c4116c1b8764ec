// Speech detection on the evaluation scenes: the library's classifier in each
// profile beside WebRTC's voice-activity detector and a plain energy
// detector, scored block by block against one set of labels.
//
// Blocks: block n is the n-th 256-sample block pushed (samples 256 n ..
// 256 n + 255). Every detector gives block n a score from samples up to the
// end of block n (WebRTC: up to the end of the 10 ms frame holding it) and
// is judged on the 512-sample window that ends with block n, samples
// 256 n - 256 .. 256 n + 255: the window the classifier scores after the
// process call of block n. Block 0 (half of its window before the scene) is
// left out, and so is every block whose window reaches past the last full
// 10 ms frame of the scene.
//
// Label of block n: 1 when the reverberant speech at microphone A (the
// scene's speech component there, the signal every enhancement measure is
// scored against) has, in block n's window, an energy within 40 dB of its
// loudest window in the scene and a mean square above tools::kSpeechFloor
// (about -80 dBFS). Reverberant tails therefore count as speech until they
// fall 40 dB below the loudest window, for every detector alike.
//
// Detectors:
//   classifier, <profile>  the library's speech probability `speechProb`
//                          after the process call of block n, the library
//                          run through its entry points with the profile's
//                          control codes (both microphones pushed); in the
//                          enhanced profile's full form it is the speech
//                          detector's (classifier/speech_detector.h)
//   WebRTC VAD, <setting>  WebRTC audio processing's voice detection on
//                          microphone A (rounded to 16 bits), 10 ms frames,
//                          one run per likelihood setting; the score of
//                          block n is the share of the window's 512
//                          samples that lie in frames called voice (0..1)
//   energy, 3 s floor      10 log10((E_n + 1) / (F_n + 1)): E_n the energy
//                          (sum of squares, 16-bit sample units) of
//                          microphone A in block n's window, F_n the
//                          smallest E_m over the last 3 s, the 188 blocks
//                          m = n - 187 .. n (from block 1 while fewer
//                          have passed; block 0 has score 0)
//
// AUC: the area under the ROC of the scores against the labels (ties
// counted half, classifierlab::rocAuc), the blocks of every scene of a group
// pooled.
#ifndef TUL_TOOLS_EVALUATE_DETECTORS_H
#define TUL_TOOLS_EVALUATE_DETECTORS_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "detection_metrics.h"
#include "systems.h"

namespace evaluate {

constexpr size_t kDetectBlock = 256;
constexpr size_t kDetectWindow = 512;
constexpr size_t kFloorBlocks = 188;  // 3 s of 256-sample blocks at 16 kHz (187.5, rounded up)
constexpr double kLabelRangeDb = 40.0;

// Label per block (index n = block n) from the reverberant speech at
// microphone A; block 0's window starts 256 samples before the signal (zeros).
std::vector<uint8_t> blockLabels(const std::vector<float>& speechA);

// The energy detector's score per block (index n = block n) of microphone A.
std::vector<float> energyFloorScores(const std::vector<float>& micA);

// speechProb after each process call (index n = block n) of the library
// through its entry points, control codes set after initialisation; the
// scene padded with zeros to whole blocks, as the enhancement runs it.
std::vector<float> librarySpeechProb(const std::vector<float>& micA, const std::vector<float>& micB,
                                     const std::vector<std::pair<int, int>>& controls);

// Share of the window of block n (samples 256 n - 256 .. 256 n + 255) lying
// in 10 ms frames whose decision is 1; samples past the last decision count
// as 0.
float voicedShare(const std::vector<uint8_t>& frameDecisions, size_t block);
// WebRTC's voice detection on microphone A at likelihood setting 0..3 (very
// low .. high), the voiced share per block (index n = block n).
std::vector<float> webrtcVadScores(const std::vector<float>& micA, int setting);

// The blocks scored in a scene of `samples` samples: 1 .. count - 1.
size_t scoredBlockCount(size_t samples);

struct Detector {
    std::string key;    // file-name friendly
    std::string label;  // for tables and plots
    // The WebRTC settings: their index 0..3; -1 for the other detectors.
    int webrtcSetting = -1;
    // Score per block (index n = block n), at least scoredBlockCount long.
    std::function<std::vector<float>(const SceneSignals&)> score;
};

Detector classifierDetector(const Profile& profile);
Detector webrtcVadDetector(int setting);
Detector energyDetector();
// The detectors of a run: the classifier of each profile, WebRTC's four
// settings, the energy detector.
std::vector<Detector> detectors(const std::vector<Profile>& profiles);

// The scored blocks of one scene for one detector: (score, label) of blocks
// 1 .. scoredBlockCount - 1.
std::vector<classifierlab::Scored> scoreBlocks(const std::vector<float>& scores, const std::vector<uint8_t>& labels,
                                               size_t samples);

}  // namespace evaluate

#endif
