// Discriminative refinement of the two mixture models after EM: gradient
// ascent on the conditional log-likelihood of the frame labels under the
// scorer's own posterior, P(speech | x) = sigmoid(L_A(x) - L_B(x)) with equal
// priors (the logistic loss on L_A - L_B, also called maximum mutual
// information training). All parameters move: means, log-precisions (kept
// between a floor and a ceiling per feature) and the weights inside each
// group (a softmax above a small floor, so each group's weights still sum to
// 1). Full-batch Adam in double precision with exact log-sum-exp; the sums
// are taken over fixed chunks in a fixed order, so the result does not
// depend on the thread count.
#ifndef TUL_TOOLS_CLASSIFIER_LAB_MMI_REFINE_H
#define TUL_TOOLS_CLASSIFIER_LAB_MMI_REFINE_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "gmm_em.h"

namespace classifierlab {

struct RefineSet {
    std::vector<float> frames;   // n x 13
    std::vector<uint8_t> labels; // 1 speech
    std::vector<double> weights; // per frame, the loss weight
};

struct RefineOptions {
    int iterations = 0;
    double learningRate = 0.01;  // Adam step, in units of the parameterisation (std units, ln P, logits)
    double varianceFloor = 0.02; // fraction of the data's variance per feature: the precision ceiling
    double varianceCeiling = 4.0; // multiple of the data's variance: the precision floor
    double meanBound = 100.0;    // |mean| limit
    double weightFloor = 1e-3;   // every weight stays at least this
    int threads = 8;
    int reportEvery = 0;         // call `report` every this many iterations (0: never)
};

// Refines a and b in place. report(iteration, a, b) is called every
// reportEvery iterations (for validation printouts only; it never changes
// the result).
void refineMixtures(Mixture* a, Mixture* b, const RefineSet& data, const RefineOptions& options,
                    const std::function<void(int, const Mixture&, const Mixture&)>& report, std::string* log);

}  // namespace classifierlab

#endif
