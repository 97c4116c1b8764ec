/*
 * Scores a system's output against the clean speech and the input of a scene. sceneReference
 * gathers pointers to the scene's signals and has scoreInput fill the baseline values; scoreOutput
 * then finds the output's lag and subtracts those baselines. The reference owns nothing, so its
 * scene must outlive it. forEachInParallel is independent of this and spreads indexed work over
 * threads.
 */
#include "scoring.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <limits>
#include <thread>

#include "corpus.h"
#include "dsp_util.h"
#include "metrics.h"

namespace evaluate {

Reference sceneReference(const tools::Scene& scene) {
    Reference ref;
    ref.speechA = &scene.speechA;
    ref.micA = &scene.micA;
    ref.labels = &scene.labels;
    scoreInput(&ref);
    return ref;
}

// Threads draw the next index from a shared atomic counter, so uneven work balances itself and no
// index is given out twice. The call returns after all threads have ended. Work for different
// indices runs at the same time and must not share unguarded state; an exception leaving it ends
// the program.
void forEachInParallel(size_t count, int threads, const std::function<void(size_t)>& work) {
    std::atomic<size_t> next{0};
    auto worker = [&]() {
        for (;;) {
            const size_t i = next++;
            if (i >= count) return;
            work(i);
        }
    };
    int n = threads > 0 ? threads : static_cast<int>(std::thread::hardware_concurrency());
    // The processor count may be reported as 0, hence the lower bound of 1. With count 0 the
    // single thread returns at once.
    n = std::max(1, std::min(n, static_cast<int>(count)));
    std::vector<std::thread> pool;
    for (int t = 0; t < n; ++t) pool.emplace_back(worker);
    for (std::thread& t : pool) t.join();
}

void scoreInput(Reference* r) {
    // Lag 0, as both signals belong to the same microphone.
    r->siSdrInput = tools::siSdr(*r->speechA, *r->micA, 0);
    r->stoiInput = tools::stoi(*r->speechA, *r->micA, tools::kCorpusRate);
}

int correlationLag(const std::vector<float>& reference, const std::vector<float>& estimate, int maxLag) {
    const size_t n = std::max(reference.size(), estimate.size());
    // Zero padding keeps negative lags, which wrap to the end of the circular result, out of
    // 0..maxLag. For 16000 samples and a maximum of 1024, at least 17025 points are needed.
    const size_t size = tools::nextPow2(n + static_cast<size_t>(maxLag) + 1);
    std::vector<std::complex<double>> r(size), e(size);
    for (size_t i = 0; i < reference.size(); ++i) r[i] = reference[i];
    for (size_t i = 0; i < estimate.size(); ++i) e[i] = estimate[i];
    tools::fft(&r, false);
    tools::fft(&e, false);
    // sum_n e[n + lag] r[n] is the inverse transform of E conj(R) at lag.
    for (size_t k = 0; k < size; ++k) e[k] = tools::multiply(e[k], std::conj(r[k]));
    tools::fft(&e, true);
    int best = 0;
    double bestValue = -std::numeric_limits<double>::infinity();
    for (int lag = 0; lag <= maxLag; ++lag) {
        const double v = e[static_cast<size_t>(lag)].real();
        // The strict comparison keeps the smallest lag on a tie, so a silent output gives 0.
        if (v > bestValue) {
            bestValue = v;
            best = lag;
        }
    }
    return best;
}

double speechLsd(const std::vector<float>& reference, const std::vector<float>& estimate,
                 const std::vector<uint8_t>& labels, int lag) {
    constexpr int kFrame = 512;
    std::vector<double> window(kFrame);
    double windowEnergy = 0.0;
    for (int i = 0; i < kFrame; ++i) {
        window[static_cast<size_t>(i)] = 0.5 - 0.5 * std::cos(2.0 * M_PI * i / kFrame);
        windowEnergy += window[static_cast<size_t>(i)] * window[static_cast<size_t>(i)];
    }
    // Added to both powers, it makes two silent bins differ by 0 dB. A reference at 99 times the
    // floor against silence gives 20 dB.
    const double floorPower = windowEnergy;  // unit-variance white noise
    std::vector<std::complex<double>> x(kFrame), y(kFrame);
    double sum = 0.0;
    size_t frames = 0;
    for (size_t f = 0; f < labels.size(); ++f) {
        if (labels[f] == 0) continue;
        const size_t start = f * 256;
        for (int i = 0; i < kFrame; ++i) {
            const size_t n = start + static_cast<size_t>(i);
            // Signed, so that a negative lag reads zeros before the start.
            const long m = static_cast<long>(n) + lag;
            const double a = n < reference.size() ? reference[n] : 0.0;
            const double b = m >= 0 && m < static_cast<long>(estimate.size()) ? estimate[static_cast<size_t>(m)] : 0.0;
            x[static_cast<size_t>(i)] = a * window[static_cast<size_t>(i)];
            y[static_cast<size_t>(i)] = b * window[static_cast<size_t>(i)];
        }
        tools::fft(&x, false);
        tools::fft(&y, false);
        double d2 = 0.0;
        for (int k = 1; k <= kFrame / 2; ++k) {
            const double d = 10.0 * std::log10((std::norm(x[static_cast<size_t>(k)]) + floorPower) /
                                               (std::norm(y[static_cast<size_t>(k)]) + floorPower));
            d2 += d * d;
        }
        sum += std::sqrt(d2 / (kFrame / 2));
        ++frames;
    }
    // Without labelled frames the result is 0, the same as for a perfect match.
    return frames > 0 ? sum / static_cast<double>(frames) : 0.0;
}

Scores scoreOutput(const Reference& r, const std::vector<float>& output) {
    Scores s;
    const int coarse = correlationLag(*r.speechA, output, kMaxLag);
    // This also sets the lag that the measures below need, so it must come first. A coarse lag of
    // 1 searches 0..3.
    s.siSdr = tools::bestSiSdr(*r.speechA, output, std::max(0, coarse - 2), std::min(kMaxLag, coarse + 2), &s.lag);
    s.siSdrImprovement = s.siSdr - r.siSdrInput;
    s.stoi = tools::stoi(*r.speechA, tools::alignOutput(output, s.lag), tools::kCorpusRate);
    s.stoiChange = s.stoi - r.stoiInput;
    s.pauseAttenuation = tools::pauseAttenuationDb(*r.micA, output, *r.labels, s.lag, 256, kPauseSkip);
    s.speechLsd = speechLsd(*r.speechA, output, *r.labels, s.lag);
    return s;
}

}  // namespace evaluate
