// Expectation-maximisation for the classifier's mixture layout: G groups of
// R diagonal-covariance Gaussians over 13 features. The scorer adds the
// group totals without group weights, so the model it evaluates is
//   p(x) = sum over g of (1/G) sum over r of w[g][r] N(x; mu, 1/P)
// up to the factor G common to both models; this EM fits exactly that
// model: the group weights stay equal and only the weights inside each group
// are learnt (they sum to 1 per group).
#ifndef TUL_TOOLS_CLASSIFIER_LAB_GMM_EM_H
#define TUL_TOOLS_CLASSIFIER_LAB_GMM_EM_H

#include <cstdint>
#include <string>
#include <vector>

namespace classifierlab {

constexpr int kDims = 13;

struct Gaussian {
    double weight = 0.0;  // within its group
    double mean[kDims] = {};
    double variance[kDims] = {};
};

struct Mixture {
    int groups = 0;
    int perGroup = 0;
    std::vector<Gaussian> components;  // group after group
    double logLikelihood = 0.0;        // mean per frame on the training data
};

struct EmOptions {
    int groups = 4;
    int perGroup = 4;
    int restarts = 4;
    int maxIterations = 80;
    double tolerance = 1e-6;       // relative change of the mean log-likelihood
    double varianceFloor = 0.02;   // fraction of the data's variance per dimension
    uint64_t seed = 1;
    int threads = 8;
};

// frames: n x 13, row after row. Deterministic for a given seed, whatever the
// thread count (the sums are taken over fixed chunks in a fixed order).
Mixture fitMixture(const std::vector<float>& frames, const EmOptions& options, std::string* log);

// Mean log-likelihood per frame of the scored model (natural log, without
// the factor G).
double meanLogLikelihood(const Mixture& m, const std::vector<float>& frames, int threads);

// A deterministic random source independent of the standard library's
// distributions (splitmix64).
class Rng {
public:
    explicit Rng(uint64_t seed) : state_(seed) {}
    uint64_t next();
    double uniform();            // [0, 1)
    uint64_t below(uint64_t n);  // 0..n-1
    double gaussian();

private:
    uint64_t state_;
};

}  // namespace classifierlab

#endif
