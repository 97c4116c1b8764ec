/*
 * Scores a processed signal against its reference, from plain level ratios up to an
 * intelligibility measure. siSdr and pauseAttenuationDb pair sample n of one signal with sample n
 * + lag of the other, and bestSiSdr repeats siSdr over a range of lags. Hop-frame labels pick the
 * pauses for the attenuation and the speech for the input SNR. stoi resamples both signals, drops
 * quiet frames, turns the rest into band envelopes and averages their correlations over sliding
 * segments. No function keeps state between calls, and degenerate input such as silence is
 * reported through infinities, NaN or fixed values.
 */
#include "metrics.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>

#include "audio_io.h"
#include "dsp_util.h"

namespace tools {

double siSdr(const std::vector<float>& reference, const std::vector<float>& estimate, int lag) {
    // Pairs (reference[n], estimate[n + lag]) with both indices valid.
    const long first = std::max<long>(0, -lag);
    // With 1000 samples on both sides, lag 256 gives n = 0..743 and lag -3 gives n = 3..999, so
    // neither index leaves its vector.
    const long last = std::min<long>(static_cast<long>(reference.size()), static_cast<long>(estimate.size()) - lag);
    if (last - first < 2) return -std::numeric_limits<double>::infinity();
    double meanS = 0.0, meanE = 0.0;
    for (long n = first; n < last; ++n) {
        meanS += reference[static_cast<size_t>(n)];
        meanE += estimate[static_cast<size_t>(n + lag)];
    }
    meanS /= static_cast<double>(last - first);
    meanE /= static_cast<double>(last - first);
    double ss = 0.0, se = 0.0, ee = 0.0;
    for (long n = first; n < last; ++n) {
        // Removing the means over the overlap keeps a constant offset in either signal from
        // counting as signal or as error.
        const double s = reference[static_cast<size_t>(n)] - meanS;
        const double e = estimate[static_cast<size_t>(n + lag)] - meanE;
        ss += s * s;
        se += s * e;
        ee += e * e;
    }
    if (ss <= 0.0) return -std::numeric_limits<double>::infinity();
    // |alpha s|^2 = se^2/ss; |e - alpha s|^2 = ee - se^2/ss.
    const double target = se * se / ss;
    // Rounding can push ee slightly below target for a near-perfect copy, and a negative residual
    // would break the logarithm.
    const double residual = std::max(0.0, ee - target);
    if (target <= 0.0) return -200.0;
    // A ratio of 1e-20 is exactly 200 dB, so this test also catches a zero residual before the
    // division.
    if (residual <= target * 1e-20) return 200.0;
    return std::min(200.0, 10.0 * std::log10(target / residual));
}

double bestSiSdr(const std::vector<float>& reference, const std::vector<float>& estimate, int minLag, int maxLag,
                 int* bestLag) {
    double best = -std::numeric_limits<double>::infinity();
    int at = minLag;
    for (int lag = minLag; lag <= maxLag; ++lag) {
        const double v = siSdr(reference, estimate, lag);
        // The strict comparison keeps the smallest lag on a tie. If no lag yields a finite score,
        // the result is minus infinity and the reported lag stays minLag.
        if (v > best) {
            best = v;
            at = lag;
        }
    }
    if (bestLag != nullptr) *bestLag = at;
    return best;
}

double pauseAttenuationDb(const std::vector<float>& micA, const std::vector<float>& output,
                          const std::vector<uint8_t>& labels, int lag, int hop, size_t skipSamples) {
    double in = 0.0, out = 0.0;
    for (size_t i = 0; i < labels.size(); ++i) {
        if (labels[i]) continue;
        for (size_t n = i * static_cast<size_t>(hop); n < (i + 1) * static_cast<size_t>(hop); ++n) {
            const long m = static_cast<long>(n) + lag;
            // The skip applies to single samples: with skipSamples = 300 and hop = 256, frame 1
            // still counts from sample 300 on. Both energies cover the same pairs, so no division
            // by a count is needed.
            if (n < skipSamples || n >= micA.size() || m < 0 || m >= static_cast<long>(output.size())) continue;
            in += static_cast<double>(micA[n]) * micA[n];
            out += static_cast<double>(output[static_cast<size_t>(m)]) * output[static_cast<size_t>(m)];
        }
    }
    // Without input energy in the pauses there is nothing to compare, so 0 dB is returned. The
    // floor on the output energy keeps the ratio finite for a fully muted output.
    if (in <= 0.0) return 0.0;
    return 10.0 * std::log10(in / std::max(out, 1e-30));
}

double inputSnrDb(const std::vector<float>& speech, const std::vector<float>& noise,
                  const std::vector<uint8_t>& labels, int hop) {
    double s = 0.0;
    size_t count = 0;
    for (size_t n = 0; n < speech.size(); ++n) {
        const size_t i = n / static_cast<size_t>(hop);
        // Samples past the last labelled frame count as not speech.
        if (i < labels.size() && labels[i]) {
            s += static_cast<double>(speech[n]) * speech[n];
            ++count;
        }
    }
    const double noisePower = meanSquare(noise.data(), noise.size());
    // Missing speech is tested first, so silence against silence gives minus infinity, not plus
    // infinity.
    if (count == 0 || s <= 0.0) return -std::numeric_limits<double>::infinity();
    if (noisePower <= 0.0) return std::numeric_limits<double>::infinity();
    return 10.0 * std::log10(s / static_cast<double>(count) / noisePower);
}

std::vector<float> alignOutput(const std::vector<float>& output, int lag) {
    std::vector<float> out(output.size(), 0.0f);
    // The length is kept: five samples with lag 2 give output[2..4] followed by two zeros. A lag
    // at or beyond the size leaves only zeros.
    for (size_t n = 0; n + static_cast<size_t>(lag) < output.size(); ++n) out[n] = output[n + static_cast<size_t>(lag)];
    return out;
}

namespace {

// STOI constants of the published method.
constexpr int kStoiRate = 10000;
constexpr int kFrame = 256;
constexpr int kFft = 512;
constexpr int kBands = 15;
constexpr double kLowestCentre = 150.0;
constexpr int kSegment = 30;  // frames of 12.8 ms hop: 384 ms
constexpr double kBeta = -15.0;
constexpr double kRange = 40.0;

// MATLAB's hanning(N): 0.5 (1 - cos(2 pi n / (N + 1))), n = 1..N.
std::vector<double> hanning(int n) {
    std::vector<double> w(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) w[static_cast<size_t>(i)] = 0.5 * (1.0 - std::cos(2.0 * M_PI * (i + 1) / (n + 1)));
    return w;
}

// Drops the same frames from both signals, judged by x alone, so that they stay aligned. y must be
// at least as long as x, because it is read at x's frame positions.
void removeSilentFrames(std::vector<double>* x, std::vector<double>* y) {
    const std::vector<double> w = hanning(kFrame);
    const int hop = kFrame / 2;
    const long len = static_cast<long>(x->size());
    std::vector<long> starts;
    // The bound is strict: 256 samples give no frame, 257 give one and 385 give two.
    for (long s = 0; s < len - kFrame; s += hop) starts.push_back(s);
    if (starts.empty()) {
        x->clear();
        y->clear();
        return;
    }
    std::vector<double> energy(starts.size());
    double loudest = -std::numeric_limits<double>::infinity();
    for (size_t j = 0; j < starts.size(); ++j) {
        double e = 0.0;
        for (int i = 0; i < kFrame; ++i) {
            const double v = (*x)[static_cast<size_t>(starts[j] + i)] * w[static_cast<size_t>(i)];
            e += v * v;
        }
        // The tiny offset keeps log10 finite for a frame of zeros. If the whole signal is zero,
        // every frame equals the loudest one and all are kept.
        energy[j] = 20.0 * std::log10(std::sqrt(e) / std::sqrt(static_cast<double>(kFrame)) + 1e-300);
        loudest = std::max(loudest, energy[j]);
    }
    std::vector<double> xs(x->size(), 0.0), ys(y->size(), 0.0);
    size_t count = 0;
    long end = 0;
    for (size_t j = 0; j < starts.size(); ++j) {
        if (energy[j] - loudest + kRange <= 0.0) continue;
        // Kept frames are overlap-added at consecutive hop positions, closing the gaps: if frame 1
        // is dropped, frame 2 lands at sample 128. count never exceeds j, so the write stays
        // within the buffer.
        const long out = starts[count];
        for (int i = 0; i < kFrame; ++i) {
            xs[static_cast<size_t>(out + i)] += (*x)[static_cast<size_t>(starts[j] + i)] * w[static_cast<size_t>(i)];
            ys[static_cast<size_t>(out + i)] += (*y)[static_cast<size_t>(starts[j] + i)] * w[static_cast<size_t>(i)];
        }
        end = out + kFrame;
        ++count;
    }
    xs.resize(static_cast<size_t>(end));
    ys.resize(static_cast<size_t>(end));
    *x = std::move(xs);
    *y = std::move(ys);
}

// 1/3-octave band magnitudes per frame: bands[frame][band].
std::vector<std::vector<double>> bandEnvelopes(const std::vector<double>& x) {
    // Band edges snapped to the nearest bin as in the published code.
    int lo[kBands], hi[kBands];
    for (int b = 0; b < kBands; ++b) {
        // An edge is the geometric mean of neighbouring band centres. Band 0 runs from 133.6 to
        // 168.4 Hz, which snaps to bins 7 and 9.
        const double fl = std::sqrt(std::pow(2.0, b / 3.0) * kLowestCentre * std::pow(2.0, (b - 1) / 3.0) * kLowestCentre);
        const double fr = std::sqrt(std::pow(2.0, b / 3.0) * kLowestCentre * std::pow(2.0, (b + 1) / 3.0) * kLowestCentre);
        auto nearest = [](double f) {
            int best = 0;
            double bestErr = std::numeric_limits<double>::infinity();
            for (int k = 0; k <= kFft / 2; ++k) {
                const double err = std::fabs(k * static_cast<double>(kStoiRate) / kFft - f);
                if (err < bestErr) {
                    bestErr = err;
                    best = k;
                }
            }
            return best;
        };
        lo[b] = nearest(fl);
        hi[b] = nearest(fr);
    }
    const std::vector<double> w = hanning(kFrame);
    std::vector<std::vector<double>> out;
    std::vector<std::complex<double>> frame(kFft);
    const long len = static_cast<long>(x.size());
    for (long s = 0; s < len - kFrame; s += kFrame / 2) {
        for (int i = 0; i < kFft; ++i) {
            frame[static_cast<size_t>(i)] = i < kFrame ? x[static_cast<size_t>(s + i)] * w[static_cast<size_t>(i)] : 0.0;
        }
        fft(&frame, false);
        std::vector<double> bands(kBands, 0.0);
        for (int b = 0; b < kBands; ++b) {
            double e = 0.0;
            // The upper bin is excluded because it is the lower edge of the next band. Band 0
            // therefore sums bins 7 and 8.
            for (int k = lo[b]; k < hi[b]; ++k) e += std::norm(frame[static_cast<size_t>(k)]);
            bands[static_cast<size_t>(b)] = std::sqrt(e);
        }
        out.push_back(bands);
    }
    return out;
}

}  // namespace

double stoi(const std::vector<float>& clean, const std::vector<float>& processed, int rate) {
    const size_t n = std::min(clean.size(), processed.size());
    std::vector<float> c(clean.begin(), clean.begin() + static_cast<long>(n));
    std::vector<float> p(processed.begin(), processed.begin() + static_cast<long>(n));
    c = resample(c, rate, kStoiRate);
    p = resample(p, rate, kStoiRate);
    const size_t m = std::min(c.size(), p.size());
    std::vector<double> x(c.begin(), c.begin() + static_cast<long>(m));
    std::vector<double> y(p.begin(), p.begin() + static_cast<long>(m));
    removeSilentFrames(&x, &y);
    const auto X = bandEnvelopes(x);
    const auto Y = bandEnvelopes(y);
    // After silence removal, k kept frames yield k - 1 envelopes because of the strict frame
    // bound, so 31 kept frames are the minimum for one segment. X and Y have equal frame counts
    // since both signals were cut to the same length.
    if (X.size() < static_cast<size_t>(kSegment)) return std::numeric_limits<double>::quiet_NaN();
    // For -15 dB this is 1 + 10^0.75 = 6.62.
    const double clip = 1.0 + std::pow(10.0, -kBeta / 20.0);
    double sum = 0.0;
    size_t terms = 0;
    // Segments advance by one frame, so 32 frames give three overlapping segments of 30.
    for (size_t end = kSegment; end <= X.size(); ++end) {
        for (int b = 0; b < kBands; ++b) {
            double xs[kSegment], ys[kSegment];
            double ex = 0.0, ey = 0.0;
            for (int t = 0; t < kSegment; ++t) {
                xs[t] = X[end - kSegment + static_cast<size_t>(t)][static_cast<size_t>(b)];
                ys[t] = Y[end - kSegment + static_cast<size_t>(t)][static_cast<size_t>(b)];
                ex += xs[t] * xs[t];
                ey += ys[t] * ys[t];
            }
            const double alpha = ey > 0.0 ? std::sqrt(ex / ey) : 0.0;
            double mx = 0.0, my = 0.0;
            for (int t = 0; t < kSegment; ++t) {
                // alpha first brings the processed band to the energy of the clean one, so overall
                // gain does not matter. The clip then bounds how far one badly degraded frame can
                // pull the correlation down; it limits from above only.
                ys[t] = std::min(ys[t] * alpha, xs[t] * clip);
                mx += xs[t];
                my += ys[t];
            }
            mx /= kSegment;
            my /= kSegment;
            double sxy = 0.0, sxx = 0.0, syy = 0.0;
            for (int t = 0; t < kSegment; ++t) {
                const double a = xs[t] - mx, bb = ys[t] - my;
                sxy += a * bb;
                sxx += a * a;
                syy += bb * bb;
            }
            const double denom = std::sqrt(sxx) * std::sqrt(syy);
            // The published code divides by (norm + eps); an all-constant
            // envelope contributes 0.
            sum += denom > 0.0 ? sxy / (denom + 2.2204e-16) : 0.0;
            ++terms;
        }
    }
    return sum / static_cast<double>(terms);
}

}  // namespace tools
