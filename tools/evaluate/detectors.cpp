/*
 * Puts the library's speech probability, the WebRTC decisions and a plain energy measure into one
 * form, so that they can be compared block by block. Each Detector carries a score function that
 * takes a scene's signals and returns one value per block; scoreBlocks then pairs such values with
 * the labels. The window of block n runs from one block before its start to its end, and scores
 * and labels must keep to that alignment.
 */
#include "detectors.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <memory>

#include "audio_io.h"
#include "scenes.h"
#include "webrtc_peer.h"

// The one place where the evaluation reads the library's speech probability
// out of the Instance after a process call.
#include "interface/instance.h"

namespace evaluate {

std::vector<uint8_t> blockLabels(const std::vector<float>& speechA) {
    // The window of block n is the labeller's frame n of the signal with 256
    // zeros in front.
    return classifierlab::windowLabels(speechA, kLabelRangeDb);
}

std::vector<float> energyFloorScores(const std::vector<float>& micA) {
    // Rounded down, so the last window ends inside the signal and the sum below never reads past
    // micA.
    const size_t blocks = micA.size() / kDetectBlock;
    std::vector<float> scores(blocks, 0.0f);
    // Sliding minimum over the last kFloorBlocks window energies: indices of
    // increasing energies, the oldest first.
    std::vector<double> energy(blocks, 0.0);
    // Energies rise from front to back, so the front is the minimum of the window. After energies
    // 9, 4, 6 it holds the blocks of 4 and 6: the 9 can never be the minimum again once a later,
    // smaller value is in.
    std::deque<size_t> minima;
    // Block 0's window is only half inside the signal: it has score 0 and
    // takes no part in the floor.
    for (size_t n = 1; n < blocks; ++n) {
        const size_t begin = n * kDetectBlock - kDetectBlock;
        const size_t end = n * kDetectBlock + kDetectBlock;
        double e = 0.0;
        for (size_t i = begin; i < end; ++i) e += static_cast<double>(micA[i]) * micA[i];
        energy[n] = e;
        while (!minima.empty() && energy[minima.back()] >= e) minima.pop_back();
        minima.push_back(n);
        while (minima.front() + kFloorBlocks <= n) minima.pop_front();
        // Block n itself is in the queue, so the queue is not empty and the floor is at most e:
        // scores do not go below 0.
        const double floorEnergy = energy[minima.front()];
        // The added 1 keeps the logarithm finite for digital silence. An energy of 999 over a
        // floor of 9 gives 10 log10(1000 / 10) = 20 dB.
        scores[n] = static_cast<float>(10.0 * std::log10((e + 1.0) / (floorEnergy + 1.0)));
    }
    return scores;
}

std::vector<float> librarySpeechProb(const std::vector<float>& micA, const std::vector<float>& micB,
                                     const std::vector<std::pair<int, int>>& controls) {
    const size_t frames = micA.size();
    // Allocated as doubles to give the Instance suitable alignment; the extra element covers a
    // byte count that 8 does not divide.
    std::unique_ptr<double[]> storage(new double[TUL_ENHANCED_INSTANCE_BYTES / sizeof(double) + 1]);
    Instance* block = reinterpret_cast<Instance*>(storage.get());
    tulInitialise(block);
    for (const auto& c : controls) tulControl(block, c.first, c.second);
    // Rounded up, with zeros filling the last block, so this can return one score more than the
    // other detectors. micB is read up to the length of micA and must be at least as long.
    const size_t blocks = (frames + kDetectBlock - 1) / kDetectBlock;
    std::vector<float> probs(blocks, 0.0f);
    FramePair pairs[kDetectBlock];
    for (size_t n = 0; n < blocks; ++n) {
        for (size_t i = 0; i < kDetectBlock; ++i) {
            const size_t t = n * kDetectBlock + i;
            pairs[i].a = t < frames ? micA[t] : 0.0f;
            pairs[i].b = t < frames ? micB[t] : 0.0f;
        }
        float* outputs[2];
        int16_t count = 0;
        tulPush(block, pairs, static_cast<int16_t>(kDetectBlock));
        tulProcess(block, outputs, &count);
        // Read after each process call, as the next one may overwrite it; the audio outputs are
        // not used.
        probs[n] = block->speechProb;
    }
    tulRelease(block);
    return probs;
}

float voicedShare(const std::vector<uint8_t>& frameDecisions, size_t block) {
    const size_t frame = static_cast<size_t>(webrtcpeer::kPeerFrame);
    // Block 0 has no block before it, and the unsigned subtraction would wrap. Its divisor stays
    // the full window, so with 256-sample blocks and a 512-sample window its share is at most 0.5.
    const size_t begin = block == 0 ? 0 : block * kDetectBlock - kDetectBlock;
    const size_t end = block * kDetectBlock + kDetectBlock;
    size_t voiced = 0;
    for (size_t s = begin; s < end; ++s) {
        const size_t f = s / frame;
        // Samples beyond the last decision count as unvoiced. If a frame had 160 samples, block 1
        // would cover frames 0 to 2 and 32 samples of frame 3; frame 3 alone voiced would give 32
        // / 512 = 0.0625.
        voiced += f < frameDecisions.size() && frameDecisions[f] != 0 ? 1 : 0;
    }
    return static_cast<float>(voiced) / static_cast<float>(kDetectWindow);
}

std::vector<float> webrtcVadScores(const std::vector<float>& micA, int setting) {
    std::vector<int16_t> pcm(micA.size());
    for (size_t i = 0; i < micA.size(); ++i) pcm[i] = tools::toPcm16(micA[i]);
    const std::vector<uint8_t> decisions = webrtcpeer::peerDecisions(pcm, setting);
    const size_t blocks = micA.size() / kDetectBlock;
    std::vector<float> scores(blocks, 0.0f);
    for (size_t n = 0; n < blocks; ++n) scores[n] = voicedShare(decisions, n);
    return scores;
}

size_t scoredBlockCount(size_t samples) {
    const size_t frame = static_cast<size_t>(webrtcpeer::kPeerFrame);
    // Cuts to whole peer frames first, so every counted block has a decision for all its samples.
    // With frames of 160 and blocks of 256, 1000 samples give 960, then 3 blocks.
    return (samples / frame) * frame / kDetectBlock;
}

Detector classifierDetector(const Profile& profile) {
    Detector d;
    d.key = "classifier-" + profile.name;
    // The enhanced profile's speech probability comes from its speech
    // detector (classifier/speech_detector.h) once its room is declared, as
    // the evaluation runs it; the default profile's from the classifier.
    const bool detector = std::find(profile.controls.begin(), profile.controls.end(),
                                    std::pair<int, int>(TUL_CONTROL_BLOCK_BYTES, static_cast<int>(TUL_ENHANCED_INSTANCE_BYTES))) !=
                              profile.controls.end() &&
                          std::find(profile.controls.begin(), profile.controls.end(), std::pair<int, int>(TUL_CONTROL_PROFILE, 1)) !=
                              profile.controls.end();
    d.label = std::string(detector ? "tul speech detector, " : "tul classifier, ") + profile.name + " profile";
    // Copied so that the lambda owns its controls and stays valid after the profile is gone.
    const std::vector<std::pair<int, int>> controls = profile.controls;
    d.score = [controls](const SceneSignals& in) { return librarySpeechProb(*in.micA, *in.micB, controls); };
    return d;
}

Detector webrtcVadDetector(int setting) {
    Detector d;
    // Indexed by setting, which must lie in 0..kPeerSettings - 1; the order has to match
    // kPeerSettingNames.
    static const char* const keys[webrtcpeer::kPeerSettings] = {"very-low", "low", "moderate", "high"};
    d.key = std::string("webrtc-vad-") + keys[setting];
    d.label = std::string("WebRTC VAD, ") + webrtcpeer::kPeerSettingNames[setting] + " likelihood";
    d.webrtcSetting = setting;
    d.score = [setting](const SceneSignals& in) { return webrtcVadScores(*in.micA, setting); };
    return d;
}

Detector energyDetector() {
    Detector d;
    d.key = "energy-3s-floor";
    d.label = "energy over a 3 s minimum";
    d.score = [](const SceneSignals& in) { return energyFloorScores(*in.micA); };
    return d;
}

std::vector<Detector> detectors(const std::vector<Profile>& profiles) {
    std::vector<Detector> out;
    for (const Profile& p : profiles) out.push_back(classifierDetector(p));
    for (int s = 0; s < webrtcpeer::kPeerSettings; ++s) out.push_back(webrtcVadDetector(s));
    out.push_back(energyDetector());
    return out;
}

std::vector<classifierlab::Scored> scoreBlocks(const std::vector<float>& scores, const std::vector<uint8_t>& labels,
                                               size_t samples) {
    // The shortest of the three bounds the loop, since the detectors round their block counts
    // differently. Block 0 is left out because half its window lies before the signal: a count of
    // 3 yields the pairs of blocks 1 and 2.
    const size_t count = std::min({scoredBlockCount(samples), scores.size(), labels.size()});
    std::vector<classifierlab::Scored> out;
    for (size_t n = 1; n < count; ++n) out.push_back({scores[n], labels[n]});
    return out;
}

}  // namespace evaluate
