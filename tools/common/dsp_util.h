// Small signal helpers for the host tools (double precision, not the
// library's arithmetic): a radix-2 complex FFT, FFT convolution, a
// deterministic random generator and windowed-sinc fractional delays.
#ifndef TUL_TOOLS_COMMON_DSP_UTIL_H
#define TUL_TOOLS_COMMON_DSP_UTIL_H

#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tools {

// In-place iterative radix-2 FFT; size must be a power of two. Forward is
// X[k] = sum x[n] e^(-i 2 pi k n / N); the inverse includes the 1/N.
void fft(std::vector<std::complex<double>>* data, bool inverse);

size_t nextPow2(size_t n);

// a * b without the infinity checks of std::complex's operator*.
std::complex<double> multiply(const std::complex<double>& a, const std::complex<double>& b);

// Linear convolution (FFT based for long inputs); result size a + b - 1.
std::vector<float> convolve(const std::vector<float>& a, const std::vector<float>& b);

// splitmix64 / xoshiro256**: the same sequence on every platform.
class Rng {
public:
    explicit Rng(uint64_t seed);
    uint64_t next();
    double uniform();                     // [0, 1)
    double uniform(double lo, double hi); // [lo, hi)
    double gaussian();                    // standard normal (Box-Muller)
    uint64_t below(uint64_t n);           // 0..n-1

private:
    uint64_t s_[4];
    bool haveSpare_ = false;
    double spare_ = 0.0;
};

// Adds gain * delta(t - delay) to h (delay in samples, fractional) as a
// Hann-windowed sinc of `taps` taps centred on the delay; taps falling
// outside h are dropped.
void addFractionalImpulse(std::vector<float>* h, double delay, double gain, int taps = 64);

double meanSquare(const float* x, size_t n);

}  // namespace tools

#endif
