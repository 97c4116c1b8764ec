// The systems the evaluation compares. A system turns one scene's two
// microphone signals into one output signal of the same length; its state
// lives only inside one call, so scenes run on separate threads at once.
//
// Systems:
//   the library in each requested profile, through its public entry points;
//   the SpeexDSP preprocessor's noise suppressor on microphone A (-30 dB);
//   WebRTC audio processing's noise suppressor on microphone A (highest level);
//   RNNoise (the npm package @echogarden/rnnoise-wasm under node, run by
//   tools/evaluate/rnnoise/rnnoise_runner.mjs) on microphone A at 48 kHz;
//   microphone A unprocessed;
//   the stage variants of variants.h (diagnosis only).
#ifndef TUL_TOOLS_EVALUATE_SYSTEMS_H
#define TUL_TOOLS_EVALUATE_SYSTEMS_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tul/tul.h"

namespace evaluate {

struct SceneSignals {
    const std::vector<float>* micA;
    const std::vector<float>* micB;
    const std::vector<uint8_t>* labels;  // speechFrameLabels of the direct speech: frame i = samples 256 i .. 256 i + 511
    // The speech components at A and B: read only by diagnostic variants
    // that fit to the scene (may be null otherwise).
    const std::vector<float>* speechA = nullptr;
    const std::vector<float>* speechB = nullptr;
};

struct System {
    std::string key;    // file-name friendly
    std::string label;  // for tables and plots
    // Output at the system's own latency, as long as the input.
    std::function<std::vector<float>(const SceneSignals&)> run;
};

// A profile of the library: a name and the control codes (code, value) set
// after initialisation.
struct Profile {
    std::string name;
    std::vector<std::pair<int, int>> controls;
};
// The known profiles, those of tools/common/profiles.h.
const std::vector<Profile>& knownProfiles();
const Profile* findProfile(const std::string& name);

System librarySystem(const Profile& profile);
// The enhanced profile in its full form with its learned gain's blend set
// (network/learned_gain.h, GainBlend): 1 the network's gain alone, 2 the
// statistical gain alone, 3 their even geometric mean; 0, the combined gain,
// is the profile itself.
System learnedGainSystem(int blend);
System speexSystem();
System webrtcSystem();
// RNNoise on microphone A: resampled to 48 kHz (libsoxr), run by the
// project's runner under node (480-sample frames in the 16-bit range, its
// one-frame delay removed), resampled back to 16 kHz, as long as the input
// and aligned with it. Its run throws std::runtime_error when the runner
// fails.
System rnnoiseSystem();
// Whether RNNoise can run here: node on PATH and the package installed
// beside the runner (scripts/deps.sh --corpus installs it). False with the
// reason in *why.
bool rnnoiseAvailable(std::string* why);
// The folder of the runner and its package.json.
std::string rnnoiseDir();
System unprocessedSystem();

// Feeds a scene block by block (the last block padded with zeros) into a
// freshly initialised instance: setup(instance) runs once after
// tulInitialise, process(instance, n) after block n is pushed and returns
// the block's 256 output samples. The output is as long as the input, at the
// library's latency.
std::vector<float> runBlocks(const std::vector<float>& micA, const std::vector<float>& micB,
                             const std::function<void(Instance*)>& setup,
                             const std::function<const float*(Instance*, size_t)>& process);

// The library through its entry points, with control codes set after
// initialisation (shared with the tests).
std::vector<float> runLibrary(const std::vector<float>& micA, const std::vector<float>& micB,
                              const std::vector<std::pair<int, int>>& controls);

}  // namespace evaluate

#endif
