// The block analysis reads the ring in contiguous runs: from every start
// position, aligned or not, its spectrum and powers are those of the frame
// read sample by sample from that position, windowed and transformed.
#include <gtest/gtest.h>

#include <vector>

#include "beamformer_fixture.h"
#include "interface/binding.h"

namespace {

using bftest::Bench;
using bftest::sameBits;

TEST(BeamformerAnalysis, EveryStartPositionReadsTheFrameInRingOrder) {
    testsupport::Random random(77);
    for (int32_t start : {0, 1, 2, 3, 7, 100, 255, 256, 257, 384, 505, 510, 511}) {
        SCOPED_TRACE(start);
        Bench t;
        for (int i = 0; i < 512; ++i) {
            t.instance->ringA[i] = random.gaussian() * 3000.0f;
            t.instance->ringB[i] = random.gaussian() * 3000.0f;
        }
        tul::BeamformerArrays io = tul::beamformerArrays(t.instance);
        io.ringPos = start;
        tul::beamformerAnalyse(t.state, io);

        std::vector<float> frame(512);
        for (int n = 0; n < 512; ++n) frame[n] = t.instance->ringA[(start + n) % 512];
        std::vector<float> want(514, 0.0f);
        bftest::analyseFrame(frame.data(), want.data());
        for (int i = 0; i < 514; ++i) ASSERT_TRUE(sameBits(t.state->spectrumA[i], want[i])) << i;
        for (int k = 0; k < 256; ++k) {
            const float p = want[2 * k] * want[2 * k] + want[2 * k + 1] * want[2 * k + 1];
            ASSERT_TRUE(sameBits(t.state->power[k], p)) << k;
        }
    }
}

}  // namespace
