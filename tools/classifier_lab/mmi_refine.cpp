/*
 * Turns both mixtures into one flat set of free parameters, climbs the gradient of the weighted
 * label log-probability, and writes the result back at the end. The arrays hold A's components
 * first, then B's, with feature j of component c at c * 13 + j. Each iteration expands the
 * parameters into means and precisions, sums the gradient over all frames, converts the weight
 * part to logits, takes an Adam step and clamps. The starting standard deviations and the
 * precision bounds are set before the first step and stay fixed during the iterations.
 */
#include "mmi_refine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <thread>

namespace classifierlab {

namespace {

// The chunk count also caps the thread count. Changing it regroups the floating-point sums, so
// results shift in the last digits.
constexpr int kChunks = 64;

struct Params {
    // Per component (A's then B's): mean in units of its starting standard
    // deviation, ln precision, and the logit of its weight inside the group.
    std::vector<double> u, s, a;
};

struct Layout {
    // Component c belongs to A when c < ka, otherwise to B at index c - ka. The group size comes
    // from A and serves both, so B must use the same one.
    size_t ka = 0, k = 0;       // components of A, of both
    int perGroup = 4;
    std::vector<double> scale;  // k x 13: starting standard deviation
    std::vector<double> lnPMin, lnPMax;  // per feature
};

// The weights of a group from its logits: floor + (1 - R floor) softmax.
void groupWeights(const double* logits, int r, double floor, double* w, double* soft) {
    // Subtracting the largest logit makes the biggest exponential exactly 1, so none can overflow
    // and the sum is at least 1.
    double top = logits[0];
    for (int i = 1; i < r; ++i) top = std::max(top, logits[i]);
    double sum = 0.0;
    for (int i = 0; i < r; ++i) sum += (soft[i] = std::exp(logits[i] - top));
    for (int i = 0; i < r; ++i) {
        soft[i] /= sum;
        // With R = 4 and a floor of 0.001, a softmax share of 0.25 gives 0.001 + 0.996 * 0.25 =
        // 0.25. The group sums to 4 * 0.001 + 0.996 = 1. This needs r * floor below 1.
        w[i] = floor + (1.0 - r * floor) * soft[i];
    }
}

struct Evaluated {
    std::vector<double> lnw, mean, precision, constant;  // constant: ln w - 0.5 sum ln(2 pi / P)
};

// Does the logs and exponentials that depend on the parameters alone once per iteration, so the
// frame loop only needs the quadratic term for each component.
Evaluated expand(const Params& p, const Layout& l, double floor) {
    Evaluated e;
    e.lnw.resize(l.k);
    e.mean.resize(l.k * kDims);
    e.precision.resize(l.k * kDims);
    e.constant.resize(l.k);
    std::vector<double> w(l.perGroup), soft(l.perGroup);
    for (size_t g = 0; g < l.k; g += l.perGroup) {
        groupWeights(&p.a[g], l.perGroup, floor, w.data(), soft.data());
        for (int r = 0; r < l.perGroup; ++r) e.lnw[g + r] = std::log(w[r]);
    }
    for (size_t c = 0; c < l.k; ++c) {
        double k = e.lnw[c];
        for (int j = 0; j < kDims; ++j) {
            const size_t i = c * kDims + j;
            e.mean[i] = p.u[i] * l.scale[i];
            e.precision[i] = std::exp(p.s[i]);
            k -= 0.5 * std::log(2.0 * M_PI / e.precision[i]);
        }
        e.constant[c] = k;
    }
    return e;
}

// Raw sums over frames, not yet divided by the total weight. The lnw part treats each ln w as
// free; the tie between the weights of a group is applied later, in refineMixtures.
struct Gradient {
    std::vector<double> u, s, lnw;
    double objective = 0.0;
    explicit Gradient(size_t k) : u(k * kDims, 0.0), s(k * kDims, 0.0), lnw(k, 0.0) {}
    void add(const Gradient& o) {
        for (size_t i = 0; i < u.size(); ++i) u[i] += o.u[i];
        for (size_t i = 0; i < s.size(); ++i) s[i] += o.s[i];
        for (size_t i = 0; i < lnw.size(); ++i) lnw[i] += o.lnw[i];
        objective += o.objective;
    }
};

// Needs n of at least 1. For two terms of -1000 a direct sum would underflow to ln 0; here top is
// -1000, the scaled sum is 2 and the result is about -999.31.
double logSumExp(const double* z, size_t n) {
    double top = z[0];
    for (size_t i = 1; i < n; ++i) top = std::max(top, z[i]);
    double sum = 0.0;
    for (size_t i = 0; i < n; ++i) sum += std::exp(z[i] - top);
    return top + std::log(sum);
}

// Objective (weighted mean log-probability of the labels) and its gradient
// with respect to u, s and ln w.
Gradient gradient(const Evaluated& e, const Layout& l, const RefineSet& data, int threads) {
    const size_t n = data.labels.size();
    std::vector<Gradient> parts(kChunks, Gradient(l.k));
    // Thread `first` takes every step-th chunk: with 8 threads, thread 3 does chunks 3, 11, 19 and
    // so on. Each chunk has its own Gradient and a single writer, so no lock is needed.
    auto run = [&](int first, int step) {
        std::vector<double> z(l.k), q(l.k * kDims);
        for (int c = first; c < kChunks; c += step) {
            Gradient& g = parts[c];
            // Neighbouring chunks share a bound, so each frame is counted once. With 100 frames,
            // chunk 0 holds frame 0 and chunk 1 holds frames 1 and 2; below 64 frames some chunks
            // are empty.
            for (size_t i = n * c / kChunks; i < n * (c + 1) / kChunks; ++i) {
                const float* x = &data.frames[i * kDims];
                for (size_t k = 0; k < l.k; ++k) {
                    double quad = 0.0;
                    for (int j = 0; j < kDims; ++j) {
                        const double d = x[j] - e.mean[k * kDims + j];
                        // The per-feature terms are kept because the log-precision gradient below
                        // needs them one by one.
                        quad += (q[k * kDims + j] = e.precision[k * kDims + j] * d * d);
                    }
                    z[k] = e.constant[k] - 0.5 * quad;
                }
                const double la = logSumExp(z.data(), l.ka), lb = logSumExp(z.data() + l.ka, l.k - l.ka);
                const double d = la - lb;
                const bool y = data.labels[i] != 0;
                // ln sigmoid(+-d), exactly.
                const double m = y ? d : -d;
                // The branch keeps the exponent at or below zero. At m = -1000, exp(-m) would
                // overflow to infinity, while the second form gives -1000.
                g.objective += data.weights[i] * (m >= 0 ? -std::log1p(std::exp(-m)) : m - std::log1p(std::exp(m)));
                const double sig = d >= 0 ? 1.0 / (1.0 + std::exp(-d)) : std::exp(d) / (1.0 + std::exp(d));
                // Derivative of the weighted objective with respect to d. A speech frame with d =
                // 0 contributes half its weight; one already scored with confidence contributes
                // almost nothing.
                const double r = data.weights[i] * ((y ? 1.0 : 0.0) - sig);
                for (size_t k = 0; k < l.k; ++k) {
                    // The component's share of its own mixture's likelihood, so the shares sum to
                    // 1 within A and within B. B takes the opposite sign because d is la - lb.
                    const double gamma = std::exp(z[k] - (k < l.ka ? la : lb));
                    const double ek = (k < l.ka ? r : -r) * gamma;
                    if (ek == 0.0) continue;
                    g.lnw[k] += ek;
                    for (int j = 0; j < kDims; ++j) {
                        const size_t idx = k * kDims + j;
                        // The factor scale appears because the mean is u * scale.
                        g.u[idx] += ek * e.precision[idx] * (x[j] - e.mean[idx]) * l.scale[idx];
                        // The 1 comes from the normalising constant and q from the quadratic term.
                        // They cancel when the frame lies one standard deviation from the mean;
                        // closer frames raise the precision, farther ones lower it, when ek is
                        // positive.
                        g.s[idx] += ek * 0.5 * (1.0 - q[idx]);
                    }
                }
            }
        }
    };
    const int t = std::max(1, std::min(threads, kChunks));
    std::vector<std::thread> pool;
    for (int i = 1; i < t; ++i) pool.emplace_back(run, i, t);
    run(0, t);
    for (std::thread& th : pool) th.join();
    Gradient total(l.k);
    // Added in chunk order after the join, not in the order the threads finish.
    for (const Gradient& g : parts) total.add(g);
    return total;
}

// Writes weight, mean and variance only; the group counts and logLikelihood of the targets keep
// their earlier values.
void store(const Params& p, const Layout& l, double floor, Mixture* a, Mixture* b) {
    const Evaluated e = expand(p, l, floor);
    for (size_t c = 0; c < l.k; ++c) {
        Gaussian& g = c < l.ka ? a->components[c] : b->components[c - l.ka];
        g.weight = std::exp(e.lnw[c]);
        for (int j = 0; j < kDims; ++j) {
            g.mean[j] = e.mean[c * kDims + j];
            g.variance[j] = 1.0 / e.precision[c * kDims + j];
        }
    }
}

}  // namespace

// With no iterations or no labels the mixtures and the log stay untouched. The label count sets
// the number of frames, so frames must hold 13 values and weights one value per label.
void refineMixtures(Mixture* a, Mixture* b, const RefineSet& data, const RefineOptions& o,
                    const std::function<void(int, const Mixture&, const Mixture&)>& report, std::string* log) {
    if (o.iterations <= 0 || data.labels.empty()) return;
    Layout l;
    l.ka = a->components.size();
    l.k = l.ka + b->components.size();
    l.perGroup = a->perGroup;
    // The data's variance per feature sets the precision bounds; the
    // starting precisions are always inside them.
    std::vector<double> mean(kDims, 0.0), var(kDims, 0.0);
    double total = 0.0;
    const size_t n = data.labels.size();
    for (size_t i = 0; i < n; ++i) {
        total += 1.0;
        for (int j = 0; j < kDims; ++j) mean[j] += data.frames[i * kDims + j];
    }
    for (int j = 0; j < kDims; ++j) mean[j] /= total;
    for (size_t i = 0; i < n; ++i) {
        for (int j = 0; j < kDims; ++j) {
            const double d = data.frames[i * kDims + j] - mean[j];
            var[j] += d * d;
        }
    }
    l.lnPMin.resize(kDims);
    l.lnPMax.resize(kDims);
    for (int j = 0; j < kDims; ++j) {
        var[j] /= total;
        // For a data variance of 1 and the default options, the precision may range from 1 / 4 =
        // 0.25 to 1 / 0.02 = 50.
        l.lnPMin[j] = -std::log(o.varianceCeiling * var[j]);
        l.lnPMax[j] = -std::log(o.varianceFloor * var[j]);
    }
    Params p;
    p.u.resize(l.k * kDims);
    p.s.resize(l.k * kDims);
    p.a.resize(l.k);
    l.scale.resize(l.k * kDims);
    for (size_t c = 0; c < l.k; ++c) {
        const Gaussian& g = c < l.ka ? a->components[c] : b->components[c - l.ka];
        // Inverts groupWeights, so the first expand reproduces the starting weights. The lower
        // limit of 1e-6 keeps the logarithm finite for a weight at or below the floor.
        const double soft = std::max((g.weight - o.weightFloor) / (1.0 - l.perGroup * o.weightFloor), 1e-6);
        p.a[c] = std::log(soft);
        for (int j = 0; j < kDims; ++j) {
            const size_t i = c * kDims + j;
            l.scale[i] = std::sqrt(g.variance[j]);
            p.u[i] = g.mean[j] / l.scale[i];
            p.s[i] = -std::log(g.variance[j]);
            // The bounds are shared by all components of both mixtures, so one start outside them
            // widens the range for everyone. Otherwise the first clamp would move that component.
            l.lnPMin[j] = std::min(l.lnPMin[j], p.s[i]);
            l.lnPMax[j] = std::max(l.lnPMax[j], p.s[i]);
        }
    }
    // Adam, full batch, fixed step.
    const double beta1 = 0.9, beta2 = 0.999, eps = 1e-8;
    Params m1{std::vector<double>(p.u.size(), 0.0), std::vector<double>(p.s.size(), 0.0),
              std::vector<double>(p.a.size(), 0.0)};
    Params m2 = m1;
    double sumWeights = 0.0;
    for (double w : data.weights) sumWeights += w;
    char line[160];
    for (int it = 1; it <= o.iterations; ++it) {
        const Evaluated e = expand(p, l, o.weightFloor);
        const Gradient g = gradient(e, l, data, o.threads);
        // Chain ln w to the logits of each group.
        std::vector<double> ga(l.k, 0.0), w(l.perGroup), soft(l.perGroup);
        for (size_t grp = 0; grp < l.k; grp += l.perGroup) {
            groupWeights(&p.a[grp], l.perGroup, o.weightFloor, w.data(), soft.data());
            for (int r = 0; r < l.perGroup; ++r) {
                double sum = 0.0;
                for (int k = 0; k < l.perGroup; ++k) {
                    // Derivative of share k with respect to logit r. Raising one logit lowers the
                    // other shares, so each logit gathers terms from the whole group.
                    const double dsoft = soft[k] * ((k == r ? 1.0 : 0.0) - soft[r]);
                    sum += g.lnw[grp + k] * (1.0 - l.perGroup * o.weightFloor) * dsoft / w[k];
                }
                ga[grp + r] = sum;
            }
        }
        // The objective was measured before this iteration's step, hence it - 1 in the printed
        // line.
        if (it == 1 || it % 25 == 0 || it == o.iterations) {
            std::snprintf(line, sizeof line, "  refine %4d: mean log-probability of the labels %.5f\n", it - 1,
                          g.objective / sumWeights);
            *log += line;
        }
        // Corrects for moments that start at zero. At the first step c1 is 0.1, which turns 0.1 *
        // gi back into gi, so a parameter moves by about learningRate whatever the gradient's
        // size.
        const double c1 = 1.0 - std::pow(beta1, it), c2 = 1.0 - std::pow(beta2, it);
        auto step = [&](std::vector<double>& x, const std::vector<double>& gr, std::vector<double>& mm,
                        std::vector<double>& vv) {
            for (size_t i = 0; i < x.size(); ++i) {
                const double gi = gr[i] / sumWeights;
                mm[i] = beta1 * mm[i] + (1.0 - beta1) * gi;
                vv[i] = beta2 * vv[i] + (1.0 - beta2) * gi * gi;
                x[i] += o.learningRate * (mm[i] / c1) / (std::sqrt(vv[i] / c2) + eps);
            }
        };
        step(p.u, g.u, m1.u, m2.u);
        step(p.s, g.s, m1.s, m2.s);
        step(p.a, ga, m1.a, m2.a);
        // Bounds: precisions between floor and ceiling, |mean| limited,
        // logits within 20 of each other's range.
        for (size_t c = 0; c < l.k; ++c) {
            for (int j = 0; j < kDims; ++j) {
                const size_t i = c * kDims + j;
                p.s[i] = std::min(l.lnPMax[j], std::max(l.lnPMin[j], p.s[i]));
                // The limit applies to the mean itself, so it is divided by the scale: with a
                // bound of 100 and a scale of 2, u stays within 50 of zero.
                p.u[i] = std::min(o.meanBound / l.scale[i], std::max(-o.meanBound / l.scale[i], p.u[i]));
            }
            p.a[c] = std::min(20.0, std::max(-20.0, p.a[c]));
        }
        if (o.reportEvery > 0 && it % o.reportEvery == 0 && report) {
            // The callback gets copies; a and b keep their starting values until the final store.
            Mixture ra = *a, rb = *b;
            store(p, l, o.weightFloor, &ra, &rb);
            report(it, ra, rb);
        }
    }
    store(p, l, o.weightFloor, a, b);
}

}  // namespace classifierlab
