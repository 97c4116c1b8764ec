// The evaluation of tul-eval-classifier (evaluation.cpp describes it); the
// tool's main reads the options.
#ifndef TUL_TOOLS_EVAL_CLASSIFIER_EVALUATION_H
#define TUL_TOOLS_EVAL_CLASSIFIER_EVALUATION_H

#include <cstdint>
#include <string>

namespace evalclassifier {

struct Options {
    int scenes = 40;  // per condition
    uint64_t seed = 7;
    int threads = 8;
    std::string dump;  // optional per-frame listing
};

// Builds the scenes, scores the classifier and the peer, prints the report
// on stdout. Returns the exit status (0, or 1 with a message).
int evaluate(const Options& options);

}  // namespace evalclassifier

#endif
