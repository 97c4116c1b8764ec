// The 512-point real FFT pair (src/dsp/fft.cpp) against two peers in the same
// run: FFTW's single-precision r2c/c2r (plans made with FFTW_MEASURE outside
// the timed loop) and KissFFT's real transform (kiss_fftr / kiss_fftri).
// Every pair benchmark starts from the same contiguous 512-sample frame and
// ends with 512 samples: forward, then inverse of that spectrum. For tul the
// time includes splitting the frame into even and odd samples, which its
// forward transform takes as input. A summary prints the time ratios.
//
//   build/host/bench/fft_bench [--benchmark_repetitions=5 ...]
#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <kiss_fftr.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "dsp/fft.h"
#include "interface/instance.h"

namespace {

std::vector<float> testFrame() {
    std::vector<float> x(512);
    uint32_t s = 12345u;
    for (float& v : x) {
        s = s * 1664525u + 1013904223u;
        v = static_cast<float>(static_cast<int32_t>(s >> 16) - 32768);
    }
    return x;
}

struct TulPair {
    TulPair() : block(new Instance), frame(testFrame()) {}
    std::unique_ptr<Instance> block;
    std::vector<float> frame;
    alignas(16) float split[520];
    alignas(16) float spectrum[514];
    alignas(16) float out[512];
    void forward() {
        for (int n = 0; n < 256; ++n) {
            split[n] = frame[2 * n];
            split[260 + n] = frame[2 * n + 1];
        }
        tul::realFftForward(split, spectrum);
    }
    void inverse() { tul::realFftInverse(spectrum, out, block->specA, block->gain); }
};

void BM_TulForward(benchmark::State& state) {
    TulPair t;
    for (auto _ : state) {
        t.forward();
        benchmark::DoNotOptimize(t.spectrum);
        benchmark::ClobberMemory();
    }
}

void BM_TulInverse(benchmark::State& state) {
    TulPair t;
    t.forward();
    for (auto _ : state) {
        t.inverse();
        benchmark::DoNotOptimize(t.out);
        benchmark::ClobberMemory();
    }
}

void BM_TulPair(benchmark::State& state) {
    TulPair t;
    for (auto _ : state) {
        t.forward();
        t.inverse();
        benchmark::DoNotOptimize(t.out);
        benchmark::ClobberMemory();
    }
}

// The 256-point halves alone (two of each per pair).
void BM_TulHalfForward(benchmark::State& state) {
    TulPair t;
    alignas(16) float out[258];
    for (auto _ : state) {
        tul::halfFftForward(t.frame.data(), out);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
}

void BM_TulHalfInverse(benchmark::State& state) {
    TulPair t;
    alignas(16) float spectrum[258], work[258], out[256];
    tul::halfFftForward(t.frame.data(), spectrum);
    for (auto _ : state) {
        for (int i = 0; i < 257; ++i) work[i] = spectrum[i];  // the pass works in place
        tul::halfFftInverse(work, out);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
}

void BM_FftwPair(benchmark::State& state) {
    float* in = fftwf_alloc_real(512);
    float* out = fftwf_alloc_real(512);
    fftwf_complex* spectrum = fftwf_alloc_complex(257);
    fftwf_plan fwd = fftwf_plan_dft_r2c_1d(512, in, spectrum, FFTW_MEASURE);
    fftwf_plan inv = fftwf_plan_dft_c2r_1d(512, spectrum, out, FFTW_MEASURE);
    const std::vector<float> frame = testFrame();
    for (auto _ : state) {
        for (int n = 0; n < 512; ++n) in[n] = frame[n];
        fftwf_execute(fwd);
        fftwf_execute(inv);  // c2r may overwrite spectrum; it is recomputed each time
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    fftwf_destroy_plan(fwd);
    fftwf_destroy_plan(inv);
    fftwf_free(spectrum);
    fftwf_free(out);
    fftwf_free(in);
}

void BM_KissPair(benchmark::State& state) {
    kiss_fftr_cfg fwd = kiss_fftr_alloc(512, 0, nullptr, nullptr);
    kiss_fftr_cfg inv = kiss_fftr_alloc(512, 1, nullptr, nullptr);
    std::vector<float> frame = testFrame(), out(512);
    std::vector<kiss_fft_cpx> spectrum(257);
    for (auto _ : state) {
        kiss_fftr(fwd, frame.data(), spectrum.data());
        kiss_fftri(inv, spectrum.data(), out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    kiss_fftr_free(fwd);
    kiss_fftr_free(inv);
}

BENCHMARK(BM_TulForward);
BENCHMARK(BM_TulInverse);
BENCHMARK(BM_TulPair);
BENCHMARK(BM_TulHalfForward);
BENCHMARK(BM_TulHalfInverse);
BENCHMARK(BM_FftwPair);
BENCHMARK(BM_KissPair);

// Console output as usual, plus the ratios of the pair times at the end.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    SummaryReporter() : ConsoleReporter(isatty(1) ? OO_ColorTabular : OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.run_type == Run::RT_Iteration && !r.error_occurred) {
                const std::string name = r.benchmark_name();
                best_[name] = best_.count(name) ? std::min(best_[name], r.GetAdjustedRealTime())
                                                : r.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const double tul = get("BM_TulPair"), fftw = get("BM_FftwPair"), kiss = get("BM_KissPair");
        if (tul > 0 && fftw > 0 && kiss > 0) {
            std::printf("\nforward + inverse, best of the runs (ns): tul %.1f, FFTW %.1f, KissFFT %.1f\n",
                        tul, fftw, kiss);
            std::printf("tul / FFTW = %.2f (goal <= 2), tul / KissFFT = %.2f (goal < 1)\n", tul / fftw,
                        tul / kiss);
        }
    }

private:
    double get(const char* name) const {
        auto it = best_.find(name);
        return it == best_.end() ? 0.0 : it->second;
    }
    std::map<std::string, double> best_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
