// Training scenes of the learned gain and their dump.
//
// Scenes of the reference device (tools/common/scene.h) with the training
// talkers only (every talker of tools/common/corpus.h but kEvalTalkers), in
// turn; the noise kinds in turn, more than the evaluation's four:
//   babble     three babble sources of other training talkers, diffuse babble
//   music      a music recording (first 70 %), diffuse pink
//   appliance  pink and hum sources, diffuse brown
//   office     clicks and babble sources, diffuse pink
//   white, pink, brown, hum, clicks   that noise from one or two sources,
//              diffuse pink (white: diffuse white)
//   effects    a short sound effect (the training half of the effect files),
//              diffuse pink
//   mixed      music and babble sources, diffuse brown
// with the input SNR drawn from -6..22 dB, the speech level from -40..-14
// dBFS, the diffuse share from 0.1..0.5 and the room, distance and pauses
// drawn per scene, all from the seed. Synthetic noises use seeds of their own
// (never the evaluation set's).
//
// Each scene runs through the library's enhanced profile with its room, block
// by block; after each block the features the library computed (the room's
// learned-gain features) are taken as they are, and the target is the band
// Wiener gain at microphone A: S / (S + N) of the reverberant speech and the
// noise at A over the block window (sine window, the library's band shares),
// with the band's mixture power at A for the loss weight.
#ifndef TUL_TOOLS_TRAIN_GAIN_GAIN_SCENES_H
#define TUL_TOOLS_TRAIN_GAIN_GAIN_SCENES_H

#include <cstdint>
#include <string>
#include <vector>

namespace traingain {

constexpr int kDumpFeatures = 258;
constexpr int kDumpBands = 32;
constexpr int kNoiseKinds = 11;
const char* noiseKindLabel(int kind);

struct DumpOptions {
    int scenes = 1920;
    uint64_t seed = 1001;
    int threads = 6;
    double speechSeconds = 6.0;
};

// One scene's rows: per block the features, the target gains and the band
// mixture powers.
struct SceneRows {
    std::string talker;
    int kind = 0;
    double snrDb = 0.0;
    int blocks = 0;
    std::vector<float> features;  // blocks x kDumpFeatures
    std::vector<float> target;    // blocks x kDumpBands
    std::vector<float> energy;    // blocks x kDumpBands
};

// Builds and runs every scene; false with a message when the material is
// missing or a talker is an evaluation talker.
bool dumpScenes(const DumpOptions& options, std::vector<SceneRows>* rows, std::vector<std::string>* talkers,
                std::string* error);

// The file train_gain.py reads: "TULGAIN1", int32 features, bands, talkers,
// scenes; the talker names (int32 length, bytes); per scene int32 talker
// index, kind, blocks, float32 SNR, then the rows (features, target, energy
// per block). Little-endian.
bool writeDump(const std::string& path, const std::vector<SceneRows>& rows, const std::vector<std::string>& talkers,
               std::string* error);

}  // namespace traingain

#endif
