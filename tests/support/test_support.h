// Helpers shared by the tests: deterministic random numbers, digests of float
// arrays by bit pattern, float bit access, and a stream of blocks through the
// entry points.
#ifndef TUL_TESTS_SUPPORT_H
#define TUL_TESTS_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tul/tul.h"

namespace testsupport {

inline uint32_t bitsOf(float x) {
    uint32_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}

inline float floatFromBits(uint32_t u) {
    float x;
    std::memcpy(&x, &u, sizeof x);
    return x;
}

// xorshift64*: the same sequence on every platform.
class Random {
public:
    explicit Random(uint64_t seed) : state_(seed ? seed : 0x9E3779B97F4A7C15ull) {}
    uint64_t next();
    // Uniform in [0, 1), 24 random bits.
    float uniform();
    // Uniform in [lo, hi).
    float uniform(float lo, float hi);
    // Approximately standard normal (sum of 12 uniforms minus 6).
    float gaussian();

private:
    uint64_t state_;
};

// FNV-1a 64-bit digest over bit patterns; feed several arrays in turn.
class Digest {
public:
    void add(const float* values, size_t count);
    void add(const void* bytes, size_t count);
    uint64_t value() const { return hash_; }
    std::string hex() const;

private:
    uint64_t hash_ = 0xcbf29ce484222325ull;
};

// Pushes and processes each block (256 frame pairs) in turn, appending each
// call's 256 output samples to *out; false at the first call that does not
// return STATUS_OK.
bool pushAndProcess(Instance* in, const std::vector<std::vector<FramePair>>& blocks, std::vector<float>* out);

}  // namespace testsupport

#endif
