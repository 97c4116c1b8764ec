// The enhanced profile's speech detector (classifier/speech_detector.h) run
// from the library's stage functions on a scene: the features of every
// block, and the detector's scores for a given model. The trainer
// (tools/train_detector) fits the model on these features; the evaluation
// scores the library's own model the same way.
//
// The features of block n are those the enhanced profile computes after the
// process call of block n: its classifier, reference tracker and beamformer
// run stage by stage as the library runs them. The beamformer's adaptation
// is steered by the detector's probability of the block before, so the
// features depend on the model that steers: a trace is taken with one
// (`steering`; null: the mixture models' probability steers, as before the
// detector existed), and detectorScores with the same model gives the
// library's speechProb bit for bit (a test checks).
#ifndef TUL_TOOLS_EVALUATE_DETECTOR_STAGE_H
#define TUL_TOOLS_EVALUATE_DETECTOR_STAGE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "classifier/speech_detector.h"
#include "detectors.h"

namespace evaluate {

struct DetectorTrace {
    size_t blocks = 0;
    // kDetectorStageOne floats per block (zeros where the block was not processed).
    std::vector<float> features;
    std::vector<uint8_t> processed;  // per block: the pipeline ran (both channels carried energy)
    const float* block(size_t n) const { return features.data() + n * tul::kDetectorStageOne; }
};

// The enhanced profile over a scene, block by block as runBlocks feeds it.
DetectorTrace detectorTrace(const std::vector<float>& micA, const std::vector<float>& micB,
                            const tul::DetectorModel* steering);

// The detector's probability per block (its logit with logits set) with the
// model, the context started at the first processed block; a block that was
// not processed keeps the previous block's value (0 before the first).
std::vector<float> detectorScores(const DetectorTrace& trace, const tul::DetectorModel& model, bool logits = false);

}  // namespace evaluate

#endif
