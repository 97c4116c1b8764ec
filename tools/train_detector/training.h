// Training of the enhanced profile's speech detector (classifier/
// speech_detector.h) on device scenes of the TRAINING talkers only, with many
// kinds of noise and levels:
//   scenes   tools/common/scene.h rooms of the reference device; a third of
//            them the evaluation set's four noise constructions (babble of
//            other training talkers, the first 70 % of the music, appliance,
//            office), the rest one or two point sources drawn from every
//            category of the classifier lab's training noise bank (white,
//            pink, brown, hum, clicks, babble, music, short effects, each
//            from its training part) over a diffuse white, pink or brown
//            noise; input SNR -6..22 dB, speech level -40..-16 dBFS, lead-in
//            1..2.5 s, all drawn from the seed;
//   labels   evaluate::blockLabels of the reverberant speech at A, the labels
//            the evaluation scores against;
//   passes   the library steers the beamformer's adaptation by the
//            detector's probability of the block before, so the features
//            depend on the model: a first fit on features measured with the
//            mixture models' probability steering, a second (the result) on
//            the same scenes measured with the first model steering;
//   fit      stage one, then stage two on stage one's context, each an
//            L2-regularised logistic regression by Newton's method (IRLS) in
//            double precision on standardised features, sums in block
//            order; the weights brought back to the raw features and rounded
//            to float. Same seed and options, same bytes on every run.
#ifndef TUL_TOOLS_TRAIN_DETECTOR_TRAINING_H
#define TUL_TOOLS_TRAIN_DETECTOR_TRAINING_H

#include <cstdint>
#include <string>
#include <vector>

#include "classifier/speech_detector.h"

namespace traindetector {

struct Options {
    int scenes = 480;
    uint64_t seed = 1001;
    int threads = 0;
    double l2 = 1.0;       // on the standardised weights
    int iterations = 30;   // Newton steps at most per stage
    int validate = 0;      // scenes of another seed (training talkers) scored after the fit
    int heldOut = 0;       // scenes of the held-out talkers with the noise bank's other part, scored after the fit
};

// One scene's features and labels: stage-one features per scored block.
struct SceneData {
    std::string talker, noise;
    double snrDb = 0.0;
    std::vector<float> features;   // kDetectorStageOne per block, blocks 0..
    std::vector<uint8_t> processed;
    std::vector<uint8_t> labels;   // per block
    size_t first = 1, end = 0;     // the scored blocks first .. end - 1
    // Held-out scenes only: the peers' scores per block (energy over a 3 s
    // minimum, WebRTC's voice detection at its very low setting).
    std::vector<float> energy, webrtc;
};

// A logistic regression y ~ sigmoid(b + w . x) by Newton's method: rows of
// `dims` features, weighted L2 penalty l2 on w (not b) after standardising
// each feature to unit variance; returns b then w in the raw features' units.
std::vector<double> fitLogistic(const std::vector<float>& rows, const std::vector<uint8_t>& labels, size_t dims,
                                double l2, int iterations, std::string* log);

// The scenes of a seed. heldOut: the same kinds of scene from the held-out
// evaluation talkers (babble of the other held-out talkers) with the other
// part of every noise (the last 30 % of the recordings, the other short
// files, other synthetic seeds), for a check of the model on noises and
// talkers it never saw; such scenes never reach a fit.
// steering: the model whose probability steers the beamformer's
// adaptation while the features are measured (detector_stage.h), null for
// the mixture models' probability.
bool buildTrainingData(const Options& o, uint64_t seed, int count, const tul::DetectorModel* steering,
                       std::vector<SceneData>* scenes, std::string* error, bool heldOut = false);

// Fits both stages on the scenes.
tul::DetectorModel train(const Options& o, const std::vector<SceneData>& scenes, std::string* log);

// The data file (gentables reads it): a header naming the tool, the command
// and the data, then stage one's and stage two's weights, one per line.
std::string modelFile(const tul::DetectorModel& model, const std::string& command, const std::string& about);

// AUC of the model's probabilities on the scenes, pooled, and per SNR band
// (-6..2.5, 2.5..12.5, 12.5..22) and noise; Markdown lines.
// With peers, also the energy detector's and WebRTC's AUC per group (the
// held-out scenes carry their scores), and the 5 and 95 % points of the
// per-scene AUC.
std::string validationReport(const tul::DetectorModel& model, const std::vector<SceneData>& scenes,
                             bool peers = false);

}  // namespace traindetector

#endif
