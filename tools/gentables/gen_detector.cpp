// The enhanced profile's speech detector: the weights of its two logistic
// stages as trained by tools/train_detector (data/speech_detector.txt).
#include <cstdio>
#include <cstdlib>

#include "emit.h"

namespace gentables {

void emitDetector(const std::string& dir, const std::string& dataDir) {
    constexpr size_t kStageOne = 1 + 36;
    constexpr size_t kStageTwo = 1 + 42;
    const std::vector<double> values = readNumbers(dataDir + "/speech_detector.txt");
    if (values.size() != kStageOne + kStageTwo) {
        std::fprintf(stderr, "gentables: speech_detector.txt holds %zu numbers, expected %zu\n", values.size(),
                     kStageOne + kStageTwo);
        std::exit(1);
    }
    Fragment out(dir, "detector_tables.inc", "speech detector weights from data/speech_detector.txt");
    // The file holds each weight as the decimal of a float: converting back
    // gives that float exactly.
    out.floats("DetectorStageOne", std::vector<float>(values.begin(), values.begin() + kStageOne));
    out.floats("DetectorStageTwo", std::vector<float>(values.begin() + kStageOne, values.end()));
}

}  // namespace gentables
