/*
 * Provides repeatable inputs and bit-exact digests of outputs. Every random draw advances the same
 * 64-bit state, so adding or removing one draw shifts all later values.
 */
#include "support/test_support.h"

#include <cstdio>

namespace testsupport {

uint64_t Random::next() {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return state_ * 0x2545F4914F6CDD1Dull;
}

// The top 24 bits fit a float exactly, so the largest result is 1 - 2^-24 and never rounds up to
// 1.
float Random::uniform() { return static_cast<float>(next() >> 40) * (1.0f / 16777216.0f); }

float Random::uniform(float lo, float hi) { return lo + (hi - lo) * uniform(); }

float Random::gaussian() {
    // Uses twelve draws per value, and the result cannot leave -6..6.
    float s = 0.0f;
    for (int i = 0; i < 12; ++i) s = s + uniform();
    return s - 6.0f;
}

void Digest::add(const void* bytes, size_t count) {
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    for (size_t i = 0; i < count; ++i) {
        hash_ ^= p[i];
        hash_ *= 0x100000001b3ull;
    }
}

void Digest::add(const float* values, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const uint32_t u = bitsOf(values[i]);
        // Bytes are fed lowest first whatever the host's byte order. Working on bits also makes
        // 0.0 and -0.0 digest differently.
        const unsigned char b[4] = {static_cast<unsigned char>(u), static_cast<unsigned char>(u >> 8),
                                    static_cast<unsigned char>(u >> 16), static_cast<unsigned char>(u >> 24)};
        add(b, 4);
    }
}

std::string Digest::hex() const {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash_));
    return text;
}

bool pushAndProcess(Instance* in, const std::vector<std::vector<FramePair>>& blocks, std::vector<float>* out) {
    for (const std::vector<FramePair>& frames : blocks) {
        if (tulPush(in, frames.data(), static_cast<int16_t>(frames.size())) != STATUS_OK) return false;
        float* outputs[2] = {nullptr, nullptr};
        int16_t count = 0;
        if (tulProcess(in, outputs, &count) != STATUS_OK) return false;
        // Appended before the next call; after a failure, *out keeps the samples of the earlier
        // blocks.
        out->insert(out->end(), outputs[0], outputs[0] + count);
    }
    return true;
}

}  // namespace testsupport
