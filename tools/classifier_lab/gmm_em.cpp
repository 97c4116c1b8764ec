/*
 * Fits a grouped mixture of diagonal Gaussians to rows of kDims features by
 * expectation-maximisation. Each restart seeds a mixture with two levels of k-means, then
 * alternates between gathering weighted statistics and re-estimating the Gaussians until the
 * likelihood settles, and the best restart is returned. Groups share the probability equally, and
 * weights sum to one within a group; component r of group g sits at g * perGroup + r throughout.
 * Work is cut into a fixed number of chunks, so the thread count does not alter the result.
 */
#include "gmm_em.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <thread>

namespace classifierlab {

// The splitmix64 generator: the state advances by a constant and the output is a mix of it.
// Unsigned overflow is part of the scheme, and equal seeds give equal sequences.
uint64_t Rng::next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Keeps the top 53 bits, as many as a double holds exactly, and scales by 2^-53. The result lies
// in [0, 1) and never reaches 1.
double Rng::uniform() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }

// n must not be zero. The remainder favours small values slightly, which is negligible while n is
// far below 2^64.
uint64_t Rng::below(uint64_t n) { return next() % n; }

// Taking 1 - uniform() gives a value in (0, 1], which keeps the logarithm finite. Each call uses
// up two draws.
double Rng::gaussian() {
    // Box-Muller with the maths library; only seeds the k-means split.
    const double u1 = 1.0 - uniform();
    const double u2 = uniform();
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
}

namespace {

// Independent of the thread count on purpose: the grouping of floating-point sums, and so their
// rounding, stays the same on any machine.
constexpr int kChunks = 64;

// Runs body(chunk, begin, end) over kChunks fixed slices of [0, n) on up to
// `threads` threads; callers reduce per-chunk results in chunk order.
void forChunks(size_t n, int threads, const std::function<void(int, size_t, size_t)>& body) {
    auto run = [&](int first, int step) {
        // Each slice starts where the one before it ends, so every row is visited once. With n =
        // 100 the first slices are [0, 1), [1, 3) and [3, 4); with n below 64 some are empty.
        for (int c = first; c < kChunks; c += step) body(c, n * c / kChunks, n * (c + 1) / kChunks);
    };
    const int t = std::max(1, std::min(threads, kChunks));
    std::vector<std::thread> pool;
    for (int i = 1; i < t; ++i) pool.emplace_back(run, i, t);
    // The calling thread takes the first share itself, so t threads work with only t - 1 started.
    // The joins must come before the return, since the workers use body by reference.
    run(0, t);
    for (std::thread& th : pool) th.join();
}

// What the re-estimation needs from the data, with frames counted by fractional membership. The
// sums are flat arrays: dimension j of component c is at c * kDims + j.
struct Stats {
    std::vector<double> n, sx, sxx;  // per component: count, sums, sums of squares
    double logLikelihood = 0.0;
    explicit Stats(size_t k) : n(k, 0.0), sx(k * kDims, 0.0), sxx(k * kDims, 0.0) {}
    void add(const Stats& o) {
        for (size_t i = 0; i < n.size(); ++i) n[i] += o.n[i];
        for (size_t i = 0; i < sx.size(); ++i) sx[i] += o.sx[i];
        for (size_t i = 0; i < sxx.size(); ++i) sxx[i] += o.sxx[i];
        logLikelihood += o.logLikelihood;
    }
};

// Per component: ln((1/G) w) - 0.5 sum ln(2 pi var) and the precisions.
struct Prepared {
    std::vector<double> constant, precision;
};

// Gathers the terms that do not depend on the frame, so the inner loop is left with
// multiplications and additions. The variances must be positive, which the floor in initialise and
// maximisation ensures.
Prepared prepare(const Mixture& m) {
    Prepared p;
    const double logGroup = -std::log(static_cast<double>(m.groups));
    for (const Gaussian& g : m.components) {
        // The lower limit keeps the logarithm finite for a weight of zero.
        double c = logGroup + std::log(std::max(g.weight, 1e-300));
        for (int j = 0; j < kDims; ++j) {
            c -= 0.5 * std::log(2.0 * M_PI * g.variance[j]);
            p.precision.push_back(1.0 / g.variance[j]);
        }
        p.constant.push_back(c);
    }
    return p;
}

// The expectation step: splits each frame among the components by their posterior probability and
// adds up the weighted statistics and the log-likelihood.
Stats expectation(const Mixture& m, const std::vector<float>& frames, int threads) {
    const size_t k = m.components.size();
    const size_t n = frames.size() / kDims;
    const Prepared p = prepare(m);
    std::vector<Stats> parts(kChunks, Stats(k));
    forChunks(n, threads, [&](int chunk, size_t begin, size_t end) {
        // Each chunk has its own Stats, so the threads share nothing that they write.
        Stats& s = parts[chunk];
        std::vector<double> logp(k);
        for (size_t i = begin; i < end; ++i) {
            const float* x = &frames[i * kDims];
            double best = -std::numeric_limits<double>::infinity();
            for (size_t c = 0; c < k; ++c) {
                double q = 0.0;
                for (int j = 0; j < kDims; ++j) {
                    const double d = x[j] - m.components[c].mean[j];
                    q += p.precision[c * kDims + j] * d * d;
                }
                logp[c] = p.constant[c] - 0.5 * q;
                best = std::max(best, logp[c]);
            }
            double total = 0.0;
            for (size_t c = 0; c < k; ++c) {
                // Subtracting the largest term first avoids underflow. With log densities of -1000
                // and -1001 both exponentials would be 0; shifted, they are 1 and 0.368, and the
                // frame's log-likelihood is -1000 + ln 1.368, about -999.69.
                logp[c] = std::exp(logp[c] - best);
                total += logp[c];
            }
            s.logLikelihood += best + std::log(total);
            for (size_t c = 0; c < k; ++c) {
                const double r = logp[c] / total;
                // Components with practically no share of the frame skip the inner loop; the loss
                // is below 1e-12 of a frame each.
                if (r < 1e-12) continue;
                s.n[c] += r;
                for (int j = 0; j < kDims; ++j) {
                    s.sx[c * kDims + j] += r * x[j];
                    s.sxx[c * kDims + j] += r * x[j] * x[j];
                }
            }
        }
    });
    Stats all(k);
    // Reduced in chunk order, whichever thread finished first.
    for (const Stats& s : parts) all.add(s);
    return all;
}

// Variance per dimension about the mean, divided by n and not n - 1. At least one frame is
// required.
std::vector<double> dataVariance(const std::vector<float>& frames) {
    const size_t n = frames.size() / kDims;
    std::vector<double> mean(kDims, 0.0), var(kDims, 0.0);
    for (size_t i = 0; i < n; ++i) {
        for (int j = 0; j < kDims; ++j) mean[j] += frames[i * kDims + j];
    }
    for (double& v : mean) v /= static_cast<double>(n);
    for (size_t i = 0; i < n; ++i) {
        for (int j = 0; j < kDims; ++j) {
            const double d = frames[i * kDims + j] - mean[j];
            var[j] += d * d;
        }
    }
    for (double& v : var) v /= static_cast<double>(n);
    return var;
}

// k-means++ seeding and Lloyd iterations on the rows `index` of frames,
// distances scaled by 1/scale per dimension. Returns the cluster of each row.
std::vector<int> kMeans(const std::vector<float>& frames, const std::vector<size_t>& index, int k,
                        const std::vector<double>& scale, Rng& rng, int iterations) {
    const size_t n = index.size();
    auto dist = [&](size_t row, const std::vector<double>& centre) {
        double s = 0.0;
        for (int j = 0; j < kDims; ++j) {
            const double d = (frames[row * kDims + j] - centre[j]) / scale[j];
            s += d * d;
        }
        return s;
    };
    std::vector<std::vector<double>> centres;
    auto centreOf = [&](size_t row) {
        std::vector<double> c(kDims);
        for (int j = 0; j < kDims; ++j) c[j] = frames[row * kDims + j];
        return c;
    };
    // The first centre is drawn uniformly; the later ones favour rows far from the centres already
    // chosen.
    centres.push_back(centreOf(index[rng.below(n)]));
    std::vector<double> nearest(n, std::numeric_limits<double>::infinity());
    while (static_cast<int>(centres.size()) < k) {
        double total = 0.0;
        for (size_t i = 0; i < n; ++i) {
            // Only the newest centre can lower a row's distance to its nearest one, so the earlier
            // centres need not be tried again.
            nearest[i] = std::min(nearest[i], dist(index[i], centres.back()));
            total += nearest[i];
        }
        // Picks a row with probability proportional to its squared distance. With distances 1, 3,
        // 0 and a draw of 0.5 the target is 2; it falls to 1, then to -2, and row 1 is chosen. If
        // rounding leaves the target above zero, the last row stands.
        double target = rng.uniform() * total;
        size_t pick = n - 1;
        for (size_t i = 0; i < n; ++i) {
            target -= nearest[i];
            if (target <= 0.0) { pick = i; break; }
        }
        centres.push_back(centreOf(index[pick]));
    }
    std::vector<int> label(n, 0);
    for (int it = 0; it < iterations; ++it) {
        for (size_t i = 0; i < n; ++i) {
            double best = std::numeric_limits<double>::infinity();
            for (int c = 0; c < k; ++c) {
                const double d = dist(index[i], centres[c]);
                // The strict comparison gives a tie to the lower cluster number.
                if (d < best) { best = d; label[i] = c; }
            }
        }
        std::vector<std::vector<double>> sum(k, std::vector<double>(kDims, 0.0));
        std::vector<double> count(k, 0.0);
        for (size_t i = 0; i < n; ++i) {
            count[label[i]] += 1.0;
            for (int j = 0; j < kDims; ++j) sum[label[i]][j] += frames[index[i] * kDims + j];
        }
        for (int c = 0; c < k; ++c) {
            if (count[c] == 0.0) {
                centres[c] = centreOf(index[rng.below(n)]);  // revive an empty cluster
                continue;
            }
            for (int j = 0; j < kDims; ++j) centres[c][j] = sum[c][j] / count[c];
        }
    }
    // These are the assignments made in the last pass, before the centres moved once more; the
    // centres themselves are discarded.
    return label;
}

// Initial mixture: k-means into G clusters (the groups), then k-means of each
// cluster into R sub-clusters (the Gaussians of the group).
Mixture initialise(const std::vector<float>& frames, const EmOptions& o, const std::vector<double>& floor,
                   Rng& rng) {
    const size_t n = frames.size() / kDims;
    std::vector<double> scale(kDims);
    const std::vector<double> var = dataVariance(frames);
    // Dividing by the standard deviation stops dimensions with a wide range from dominating the
    // distance.
    for (int j = 0; j < kDims; ++j) scale[j] = std::sqrt(var[j]);
    // k-means on a subsample keeps the start cheap.
    std::vector<size_t> sample;
    const size_t want = std::min<size_t>(n, 40000);
    // Drawn with replacement, so a row can occur more than once, even when all n rows would fit.
    for (size_t i = 0; i < want; ++i) sample.push_back(static_cast<size_t>(rng.below(n)));
    const std::vector<int> top = kMeans(frames, sample, o.groups, scale, rng, 25);
    Mixture m;
    m.groups = o.groups;
    m.perGroup = o.perGroup;
    for (int g = 0; g < o.groups; ++g) {
        std::vector<size_t> members;
        for (size_t i = 0; i < sample.size(); ++i) {
            if (top[i] == g) members.push_back(sample[i]);
        }
        // At least four sampled rows per Gaussian are required, for example 16 when perGroup is 4.
        // Otherwise the group is split from the whole sample.
        if (members.size() < static_cast<size_t>(o.perGroup) * 4) members = sample;  // degenerate cluster
        const std::vector<int> sub = kMeans(frames, members, o.perGroup, scale, rng, 25);
        for (int r = 0; r < o.perGroup; ++r) {
            Gaussian gauss;
            double count = 0.0;
            double sx[kDims] = {}, sxx[kDims] = {};
            for (size_t i = 0; i < members.size(); ++i) {
                if (sub[i] != r) continue;
                count += 1.0;
                for (int j = 0; j < kDims; ++j) {
                    const double x = frames[members[i] * kDims + j];
                    sx[j] += x;
                    sxx[j] += x * x;
                }
            }
            // An empty sub-cluster would divide by zero; it starts instead with a count of 1, a
            // mean of 0 and the floor as its variance.
            count = std::max(count, 1.0);
            gauss.weight = count;
            for (int j = 0; j < kDims; ++j) {
                gauss.mean[j] = sx[j] / count;
                // The difference of the two means of squares can vanish or turn slightly negative
                // through rounding, and the floor keeps it usable as a divisor.
                gauss.variance[j] = std::max(sxx[j] / count - gauss.mean[j] * gauss.mean[j], floor[j]);
            }
            m.components.push_back(gauss);
        }
        // The weights are still row counts here and are scaled to sum to one within the group:
        // counts of 30 and 10 become 0.75 and 0.25.
        double total = 0.0;
        for (int r = 0; r < o.perGroup; ++r) total += m.components[g * o.perGroup + r].weight;
        for (int r = 0; r < o.perGroup; ++r) m.components[g * o.perGroup + r].weight /= total;
    }
    return m;
}

// The maximisation step: sets the means, variances and weights in place from the statistics. The
// variances are floored so that no Gaussian can collapse onto a few frames and drive the
// likelihood up without limit.
void maximisation(Mixture& m, const Stats& s, const std::vector<double>& floor) {
    const int k = static_cast<int>(m.components.size());
    for (int c = 0; c < k; ++c) {
        Gaussian& g = m.components[c];
        // Too little data to divide by, so the old mean and variance stay for now.
        if (s.n[c] < 1e-3) continue;  // revived below
        for (int j = 0; j < kDims; ++j) {
            g.mean[j] = s.sx[c * kDims + j] / s.n[c];
            const double v = s.sxx[c * kDims + j] / s.n[c] - g.mean[j] * g.mean[j];
            g.variance[j] = std::max(v, floor[j]);
        }
    }
    for (int g = 0; g < m.groups; ++g) {
        double total = 0.0;
        for (int r = 0; r < m.perGroup; ++r) total += s.n[g * m.perGroup + r];
        for (int r = 0; r < m.perGroup; ++r) {
            const int c = g * m.perGroup + r;
            // Normalised by the group's own total, so a group's share of the whole is not learned.
            // A group that received no frames falls back to equal weights.
            m.components[c].weight = total > 0.0 ? s.n[c] / total : 1.0 / m.perGroup;
        }
        // A Gaussian that lost all its frames takes half of the heaviest one
        // of its group, its mean moved by half a standard deviation.
        for (int r = 0; r < m.perGroup; ++r) {
            const int c = g * m.perGroup + r;
            if (m.components[c].weight > 1e-4) continue;
            int heaviest = g * m.perGroup;
            for (int q = 0; q < m.perGroup; ++q) {
                if (m.components[g * m.perGroup + q].weight > m.components[heaviest].weight) heaviest = g * m.perGroup + q;
            }
            Gaussian& h = m.components[heaviest];
            Gaussian& d = m.components[c];
            // The copy comes first so that both start with the same mean and variance. A heaviest
            // weight of 0.6 becomes 0.3 and 0.3, and the group's sum changes only by the tiny
            // weight that was overwritten.
            d = h;
            h.weight *= 0.5;
            d.weight = h.weight;
            for (int j = 0; j < kDims; ++j) {
                // The twins move in opposite directions, ending one standard deviation apart in
                // each dimension. Identical twins would receive identical shares of every frame
                // and never separate.
                const double step = 0.5 * std::sqrt(h.variance[j]) * (j % 2 == 0 ? 1.0 : -1.0);
                h.mean[j] += step;
                d.mean[j] -= step;
            }
        }
    }
}

}  // namespace

// Runs a full expectation step and keeps only the likelihood, divided by the number of frames.
double meanLogLikelihood(const Mixture& m, const std::vector<float>& frames, int threads) {
    return expectation(m, frames, threads).logLikelihood / static_cast<double>(frames.size() / kDims);
}

Mixture fitMixture(const std::vector<float>& frames, const EmOptions& o, std::string* log) {
    const size_t n = frames.size() / kDims;
    const std::vector<double> var = dataVariance(frames);
    std::vector<double> floor(kDims);
    // The floor follows the spread of the data in each dimension, with an absolute minimum for
    // dimensions that hardly vary.
    for (int j = 0; j < kDims; ++j) floor[j] = std::max(o.varianceFloor * var[j], 1e-4);
    Mixture best;
    best.logLikelihood = -std::numeric_limits<double>::infinity();
    for (int restart = 0; restart < o.restarts; ++restart) {
        // Each restart has its own generator, so its outcome does not depend on how many draws the
        // earlier ones made.
        Rng rng(o.seed * 1000003ull + static_cast<uint64_t>(restart));
        Mixture m = initialise(frames, o, floor, rng);
        double previous = -std::numeric_limits<double>::infinity();
        int it = 0;
        for (; it < o.maxIterations; ++it) {
            const Stats s = expectation(m, frames, o.threads);
            // This value belongs to the mixture as it was before the update on the next line.
            const double ll = s.logLikelihood / static_cast<double>(n);
            maximisation(m, s, floor);
            // The tolerance is relative: at a mean of -20 and a tolerance of 1e-5, a change below
            // 2e-4 ends the loop. The first pass cannot end it, because previous is still minus
            // infinity.
            if (std::fabs(ll - previous) < o.tolerance * std::fabs(ll)) {
                previous = ll;
                break;
            }
            previous = ll;
        }
        // Measured again because the last update came after the last likelihood, and the restarts
        // must be compared by the mixtures they actually return.
        m.logLikelihood = meanLogLikelihood(m, frames, o.threads);
        char line[160];
        std::snprintf(line, sizeof line, "  restart %d: %d iterations, mean log-likelihood %.5f\n", restart, it,
                      m.logLikelihood);
        if (log) *log += line;
        // On a tie the earlier restart is kept.
        if (m.logLikelihood > best.logLikelihood) best = m;
    }
    return best;
}

}  // namespace classifierlab
