// The training procedure of tul-train-gmm (training.cpp describes it); the
// tool's main reads the options.
#ifndef TUL_TOOLS_TRAIN_GMM_TRAINING_H
#define TUL_TOOLS_TRAIN_GMM_TRAINING_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace traingmm {

struct Options {
    std::string out;  // the models file (required)
    uint64_t seed = 1;
    int threads = 8;
    size_t maxFrames = 200000;  // per model, subsampled for EM
    double quietShare = 1.0 / 6.0;  // share of speech scenes without added noise
    double minLocalSnrDb = -5.0;  // speech frames below this local SNR train neither model
    bool groupsByCondition = true;  // else one 16-Gaussian EM with a two-level k-means start
    int babble = 0;  // 0: babble scenes train both models; 1: their non-speech frames train neither; 2: no babble
    double variance = 0.02;  // variance floor, fraction of the data's variance
    int restarts = 4;
    double priorNats = 0.0;  // added to every speech record's ln w after the fit (the models' implied prior)
    int validate = 0;  // scenes per condition of held-out training talkers (0: off)
    int fold = 1;
    double strongRangeDb = 20.0;  // speech frames further below the scene's loudest train neither model
    int edge = 0;  // frames within this many hops of a label change train neither model
    int refine = 100;  // iterations of the discriminative refinement after EM (0: off)
    double refineRate = 0.01;  // its Adam step
    size_t refineFrames = 20000;  // frames per class and condition group it uses
    int refineReport = 0;  // with --validate: print the validation AUC every this many iterations
    bool enhanced = false;  // --profile enhanced: the enhanced profile's models (training.cpp)
};

// Trains both models and writes them to options.out; command is recorded in
// the file's header. Returns the exit status (0, or 1 with a message).
int train(const Options& options, const std::string& command);

}  // namespace traingmm

#endif
