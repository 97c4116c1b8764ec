/*
 * Provides the numeric tools for building and measuring signals: transforms, convolution, random
 * numbers, fractional delays and mean power. The convolution rests on the FFT, the power-of-two
 * sizing and the plain complex product, and turns to direct summation when one input is short. The
 * generator keeps its state in the object, including a spare normal value, so a sequence depends
 * on which calls are made and in what order.
 */
#include "dsp_util.h"

#include <cmath>

namespace tools {

std::complex<double> multiply(const std::complex<double>& a, const std::complex<double>& b) {
    return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

void fft(std::vector<std::complex<double>>* data, bool inverse) {
    std::vector<std::complex<double>>& a = *data;
    const size_t n = a.size();
    // Bit-reversal reordering. j is i with its bits mirrored, advanced by carrying from the top
    // bit down: for n = 8 it runs 4, 2, 6, 1 and so on. The test i < j swaps each pair once;
    // without it the second visit would undo the first.
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    // Twiddles of the largest stage; stage len uses every (n/len)-th one,
    // copied out so the butterflies read them in order.
    std::vector<double> wr(n / 2), wi(n / 2), sr(n / 2), si(n / 2);
    const double sign = inverse ? 2.0 : -2.0;
    for (size_t k = 0; k < n / 2; ++k) {
        wr[k] = std::cos(sign * M_PI * static_cast<double>(k) / static_cast<double>(n));
        wi[k] = std::sin(sign * M_PI * static_cast<double>(k) / static_cast<double>(n));
    }
    // std::complex guarantees this layout: element i has its real part at 2i and its imaginary
    // part at 2i + 1.
    double* d = reinterpret_cast<double*>(a.data());
    for (size_t len = 2; len <= n; len <<= 1) {
        const size_t half = len / 2;
        const size_t stride = n / len;
        for (size_t k = 0; k < half; ++k) {
            sr[k] = wr[k * stride];
            si[k] = wi[k * stride];
        }
        for (size_t i = 0; i < n; i += len) {
            double* lo = d + 2 * i;
            double* hi = d + 2 * (i + half);
            for (size_t k = 0; k < half; ++k) {
                const double xr = hi[2 * k] * sr[k] - hi[2 * k + 1] * si[k];
                const double xi = hi[2 * k] * si[k] + hi[2 * k + 1] * sr[k];
                hi[2 * k] = lo[2 * k] - xr;
                hi[2 * k + 1] = lo[2 * k + 1] - xi;
                lo[2 * k] += xr;
                lo[2 * k + 1] += xi;
            }
        }
    }
    if (inverse) {
        for (auto& x : a) x /= static_cast<double>(n);
    }
}

// A power of two is returned unchanged, and 0 gives 1.
size_t nextPow2(size_t n) {
    size_t p = 1;
    while (p < n) p <<= 1;
    return p;
}

std::vector<float> convolve(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.empty() || b.empty()) return {};
    const size_t outSize = a.size() + b.size() - 1;
    std::vector<float> out(outSize, 0.0f);
    if (std::min(a.size(), b.size()) < 64) {
        for (size_t i = 0; i < a.size(); ++i) {
            for (size_t j = 0; j < b.size(); ++j) out[i + j] += a[i] * b[j];
        }
        return out;
    }
    // Overlap-add with blocks of the longer signal.
    const std::vector<float>& longer = a.size() >= b.size() ? a : b;
    const std::vector<float>& shorter = a.size() >= b.size() ? b : a;
    const size_t n = nextPow2(std::max<size_t>(2 * shorter.size(), 4096));
    // A block and the shorter signal together fill exactly n outputs, so the circular convolution
    // does not wrap. With 1000 taps, n = 4096 and block = 3097, and 3097 + 999 = 4096.
    const size_t block = n - shorter.size() + 1;
    std::vector<std::complex<double>> hs(n);
    for (size_t i = 0; i < shorter.size(); ++i) hs[i] = shorter[i];
    fft(&hs, false);
    std::vector<std::complex<double>> xs(n);
    for (size_t start = 0; start < longer.size(); start += block) {
        const size_t len = std::min(block, longer.size() - start);
        // xs still holds the previous block's output, so the part beyond len must be zeroed each
        // time.
        for (size_t i = 0; i < n; ++i) xs[i] = i < len ? longer[start + i] : 0.0;
        fft(&xs, false);
        for (size_t i = 0; i < n; ++i) xs[i] = multiply(xs[i], hs[i]);
        fft(&xs, true);
        for (size_t i = 0; i < n && start + i < outSize; ++i) {
            // Adding matters: the last shorter.size() - 1 outputs of a full block overlap the
            // start of the next.
            out[start + i] += static_cast<float>(xs[i].real());
        }
    }
    return out;
}

namespace {
uint64_t splitmix(uint64_t* x) {
    uint64_t z = (*x += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}
// k must lie in 1 to 63, since shifting a 64-bit value by 64 is undefined.
uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
}  // namespace

Rng::Rng(uint64_t seed) {
    uint64_t x = seed;
    // The generator would stay at zero forever from an all-zero state. splitmix maps distinct
    // counters to distinct words, so at most one of the four can be zero, whatever the seed.
    for (auto& s : s_) s = splitmix(&x);
}

uint64_t Rng::next() {
    const uint64_t result = rotl(s_[1] * 5, 7) * 9;
    const uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = rotl(s_[3], 45);
    return result;
}

// Keeps the top 53 bits, as many as a double holds exactly, and scales by 2^-53, so 1.0 is not
// reached.
double Rng::uniform() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }

double Rng::uniform(double lo, double hi) { return lo + (hi - lo) * uniform(); }

double Rng::gaussian() {
    if (haveSpare_) {
        haveSpare_ = false;
        return spare_;
    }
    // Zero is redrawn because its logarithm is infinite.
    double u = 0.0;
    while (u <= 0.0) u = uniform();
    const double v = uniform();
    const double r = std::sqrt(-2.0 * std::log(u));
    // Each pair of uniforms yields two normals; the second is kept for the next call, which then
    // draws nothing.
    spare_ = r * std::sin(2.0 * M_PI * v);
    haveSpare_ = true;
    return r * std::cos(2.0 * M_PI * v);
}

// For n = 0 no draw is used up, so the sequence does not advance.
uint64_t Rng::below(uint64_t n) { return n == 0 ? 0 : next() % n; }

void addFractionalImpulse(std::vector<float>* h, double delay, double gain, int taps) {
    const long centre = static_cast<long>(std::floor(delay));
    // For delay 10.3 and 64 taps, n runs from -21 to 42, and the negative positions are dropped
    // below.
    const long first = centre - taps / 2 + 1;
    for (long n = first; n < first + taps; ++n) {
        if (n < 0 || n >= static_cast<long>(h->size())) continue;
        const double t = static_cast<double>(n) - delay;
        // At t = 0 the quotient would be 0 / 0, so its limit of 1 is used.
        const double sinc = std::fabs(t) < 1e-12 ? 1.0 : std::sin(M_PI * t) / (M_PI * t);
        // Hann window over +-taps/2 around the exact delay.
        const double w = 0.5 * (1.0 + std::cos(2.0 * M_PI * t / taps));
        if (std::fabs(t) >= taps / 2.0) continue;
        (*h)[static_cast<size_t>(n)] += static_cast<float>(gain * sinc * w);
    }
}

double meanSquare(const float* x, size_t n) {
    // Empty input counts as silence instead of dividing by zero, which normaliseRms relies on.
    if (n == 0) return 0.0;
    double s = 0.0;
    for (size_t i = 0; i < n; ++i) s += static_cast<double>(x[i]) * x[i];
    return s / static_cast<double>(n);
}

}  // namespace tools
