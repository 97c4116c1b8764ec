// Runs the library's own classifier over a 16 kHz recording the way the
// block driver does, and builds the labelled scenes that training and
// evaluation share.
#ifndef TUL_TOOLS_CLASSIFIER_LAB_CLASSIFIER_RUN_H
#define TUL_TOOLS_CLASSIFIER_LAB_CLASSIFIER_RUN_H

#include <cstdint>
#include <vector>

namespace classifierlab {

struct BlockResult {
    int block;          // hop index n: the window is samples 256 n - 256 .. 256 n + 255
    float features[13]; // normalised features, as the scorer sees them
    float speechProb;
};

// A fresh initialised Instance per call; every full 256-sample hop is pushed
// (both channels the same signal), and the classifier stages run whenever
// the driver would run the pipeline (both block energies positive).
// enhanced: the enhanced profile's classifier (control code 4): its slow c0
// normalisation and its models.
std::vector<BlockResult> runClassifier(const std::vector<float>& samples, bool enhanced = false);

}  // namespace classifierlab

#endif
