// MFCC front end on channel A: mean removal, first-order pre-emphasis, a
// 512-point Hamming window, the forward transform, 24 triangular mel bands,
// table-driven natural logarithms, a 12 x 24 DCT-II plus an unweighted sum
// for c0, and a sine lifter on c1..c12.
#include "classifier/classifier.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "dsp/convert.h"
#include "dsp/fft.h"
#include "dsp/frame_geometry.h"
#include "dsp/kernels.h"
#include "tables/constant_tables.h"

namespace tul {

namespace {

constexpr float kFrameMeanScale = 0.00195312f;   // 0x3AFFFFD5, just below 1/512
constexpr float kLn1024 = 6.931472f;             // 0x40DDCE9E
constexpr float kCepstralScale = 0.28867513f;    // 1/sqrt(12), 0x3E93CD3A
constexpr int kBands = 24;

}  // namespace

void preEmphasis(float* x, float a, int n) {
    // Backwards, so every x[i - 1] still holds its old value when used.
    for (int i = n - 1; i >= 1; --i) x[i] = x[i] - x[i - 1] * a;
    x[0] = x[0] * (1.0f - a);
}

void melBandLog(const float* spectrum, float* bandLog) {
    const ClassifierTables& t = kTables.classifier;
    float e[kBands];
    for (float& v : e) v = 0.0f;

    // Bins 1 and 2 lie on the rising edge of band 0 only; their share for
    // the band below it does not exist.
    const float p1 = spectrum[2] * spectrum[2] + spectrum[3] * spectrum[3];
    const float p2 = spectrum[4] * spectrum[4] + spectrum[5] * spectrum[5];
    e[0] = (1.0f - static_cast<float>(t.melWeight[1]) * kQ15) * p1;
    e[0] = e[0] + (1.0f - static_cast<float>(t.melWeight[2]) * kQ15) * p2;

    // Every other bin splits its power between band b (rising edge) and
    // band b - 1 (falling edge). Bins of index 24 lie above band 23's peak:
    // their rising-edge share belongs to no band.
    // The two bands a bin feeds are held in registers (falling, rising) while
    // consecutive bins share their index, and written back when it changes:
    // every band still gets its shares in bin order.
#if defined(__SSE2__)
    // Where the compiler has vector lanes, each bin's power and falling-edge
    // share first, four bins at a time (the same operations per bin), then
    // the sums in bin order below.
    float power[kBins];
    float share[kBins];
    {
        const __m128 q15 = _mm_set1_ps(kQ15);
        for (int k = 0; k < kBins; k += 4) {
            const __m128 a = _mm_loadu_ps(spectrum + 2 * k), b = _mm_loadu_ps(spectrum + 2 * k + 4);
            const __m128 re = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
            const __m128 im = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
            const __m128 pk = _mm_add_ps(_mm_mul_ps(re, re), _mm_mul_ps(im, im));
            _mm_storeu_ps(power + k, pk);
            _mm_storeu_ps(share + k, _mm_mul_ps(_mm_mul_ps(_mm_loadu_ps(t.melWeightFloat + k), pk), q15));
        }
    }
#endif
    int band = t.melBandIndex[3];
    float falling = e[band - 1];
    float rising = band < kBands ? e[band] : 0.0f;
    for (int k = 3; k < kBins; ++k) {
#if defined(__SSE2__)
        const float p = power[k];
        const float g = share[k];
#else
        const float re = spectrum[2 * k];
        const float im = spectrum[2 * k + 1];
        const float p = re * re + im * im;
        const float g = (t.melWeightFloat[k] * p) * kQ15;
#endif
        const int bk = t.melBandIndex[k];
        if (bk != band) {
            e[band - 1] = falling;
            if (band < kBands) e[band] = rising;
            band = bk;
            falling = e[band - 1];
            rising = band < kBands ? e[band] : 0.0f;
        }
        if (band < kBands) rising = rising + (p - g);
        falling = falling + g;
    }
    e[band - 1] = falling;
    if (band < kBands) e[band] = rising;

    // ln E = ln(E / 1024) + ln 1024, so the kernel's 32-bit argument covers
    // energies up to 2^42. Energies of 1 or less give 0; NaN takes the
    // logarithm branch and lands on the clamp.
    for (int b = 0; b < kBands; ++b) {
        const float energy = e[b];
        if (energy > 1.0f || energy != energy) {
            float x = energy * 0.0009765625f;
            if (!(x < 4294967296.0f)) x = 4294967296.0f;
            bandLog[b] = lnScaled(floatToU32(x), 0) + kLn1024;
        } else {
            bandLog[b] = 0.0f;
        }
    }
}

void cepstrum(const float* bandLog, float* c) {
    const float* dct = kTables.classifier.dctMatrixFloat;  // the Q15 integers as floats
    for (int i = 0; i < 12; ++i) {
        float s = 0.0f;
        for (int j = 0; j < kBands; ++j) {
            s = s + (bandLog[j] * dct[i * kBands + j]) * kQ15;
        }
        c[i] = s * kCepstralScale;
    }
}

void cepstrumC0(const float* bandLog, float* c) {
    float s = 0.0f;
    for (int j = 0; j < kBands; ++j) s = s + bandLog[j];
    c[12] = s * kCepstralScale;
}

void applyLifter(float* c) {
    const float* lifter = kTables.classifier.lifterTable;
    for (int i = 0; i < 12; ++i) c[i] = c[i] * lifter[i];
}

int mfccFrame(ClassifierState* state, const float* ring, int32_t ringPos, float* scratch) {
    float* frame = state->frame;

    // The last 512 samples, oldest first: the ring read from ringPos on, in
    // two contiguous copies; then their sum in order.
    const int32_t p = ringPos & (kFftSize - 1);
    std::memcpy(frame, ring + p, static_cast<size_t>(kFftSize - p) * sizeof(float));
    std::memcpy(frame + (kFftSize - p), ring, static_cast<size_t>(p) * sizeof(float));
    float sum = 0.0f;
    for (int i = 0; i < kFftSize; ++i) sum = sum + frame[i];
    const float mean = sum * kFrameMeanScale;
    const float* half = kTables.classifier.hammingHalfFloat;  // the Q15 integers as floats

#if defined(__SSE2__)
    // Where the compiler has vector lanes, each step is its own loop (the
    // mean and the window vectorise).
    for (int i = 0; i < kFftSize; ++i) frame[i] = frame[i] - mean;
    // The pre-emphasis as preEmphasis(frame, 0.97, 512) does it, four
    // samples at a time from the end: each group reads its samples and the
    // ones before them before any of those is replaced.
    {
        const __m128 a = _mm_set1_ps(0.97f);
        for (int i = kFftSize - 4; i >= 4; i -= 4) {
            const __m128 x = _mm_loadu_ps(frame + i), before = _mm_loadu_ps(frame + i - 1);
            _mm_storeu_ps(frame + i, _mm_sub_ps(x, _mm_mul_ps(before, a)));
        }
        for (int i = 3; i >= 1; --i) frame[i] = frame[i] - frame[i - 1] * 0.97f;
        frame[0] = frame[0] * (1.0f - 0.97f);
    }
    // Hamming window (stored as its first half, read forwards in the first
    // half of the frame and backwards in the second) and the even/odd split
    // the transform takes as input.
    for (int k = 0; k < kFftSize / 4; ++k) {
        scratch[k] = (frame[2 * k] * half[2 * k]) * kQ15;
        scratch[kSplitOddOffset + k] = (frame[2 * k + 1] * half[2 * k + 1]) * kQ15;
    }
    for (int k = kFftSize / 4; k < kFftSize / 2; ++k) {
        scratch[k] = (frame[2 * k] * half[kFftSize - 1 - 2 * k]) * kQ15;
        scratch[kSplitOddOffset + k] = (frame[2 * k + 1] * half[kFftSize - 2 - 2 * k]) * kQ15;
    }
#else
    // Scalar targets, in one forward pass: the mean removed, the pre-emphasis (as
    // preEmphasis(frame, 0.97, 512) does it: each sample less 0.97 times the
    // sample before it, both without the mean; the first one scaled by
    // 1 - 0.97), the Hamming window (stored as its first half, read forwards
    // in the first half of the frame and backwards in the second) and the
    // even/odd split the transform takes as input. The frame keeps the
    // emphasised samples.
    const float a = 0.97f;
    const float oneMinusA = 1.0f - a;
    float prev;  // the sample before, without the mean
    {
        const float d0 = frame[0] - mean;
        const float y0 = d0 * oneMinusA;
        const float d1 = frame[1] - mean;
        const float y1 = d1 - d0 * a;
        prev = d1;
        frame[0] = y0;
        frame[1] = y1;
        scratch[0] = (y0 * half[0]) * kQ15;
        scratch[kSplitOddOffset] = (y1 * half[1]) * kQ15;
    }
    for (int k = 1; k < kFftSize / 4; ++k) {
        const float d0 = frame[2 * k] - mean;
        const float y0 = d0 - prev * a;
        const float d1 = frame[2 * k + 1] - mean;
        const float y1 = d1 - d0 * a;
        prev = d1;
        frame[2 * k] = y0;
        frame[2 * k + 1] = y1;
        scratch[k] = (y0 * half[2 * k]) * kQ15;
        scratch[kSplitOddOffset + k] = (y1 * half[2 * k + 1]) * kQ15;
    }
    for (int k = kFftSize / 4; k < kFftSize / 2; ++k) {
        const float d0 = frame[2 * k] - mean;
        const float y0 = d0 - prev * a;
        const float d1 = frame[2 * k + 1] - mean;
        const float y1 = d1 - d0 * a;
        prev = d1;
        frame[2 * k] = y0;
        frame[2 * k + 1] = y1;
        scratch[k] = (y0 * half[kFftSize - 1 - 2 * k]) * kQ15;
        scratch[kSplitOddOffset + k] = (y1 * half[kFftSize - 2 - 2 * k]) * kQ15;
    }
#endif

    float* spectrum = state->spectrum;
    std::memset(spectrum, 0, kHalfSpectrumFloats * sizeof(float));
    realFftForward(scratch, spectrum);

    melBandLog(spectrum, state->bandLog);
    cepstrum(state->bandLog, state->features);
    cepstrumC0(state->bandLog, state->features);
    applyLifter(state->features);
    return 0;
}

}  // namespace tul
