// Distinct blocks are independent: eight blocks run at the same time on
// eight threads give, bit for bit, the outputs each gives alone on one
// thread. Run under ThreadSanitizer (the tsan preset) this also shows that
// the library shares no mutable state between blocks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "pipeline/scene.h"
#include "support/test_support.h"
#include "tul/tul.h"

namespace {

constexpr int kThreads = 8;
constexpr size_t kBlocks = 160;

struct Stream {
    scene::Scene scene;
    bool marker;
    bool bypassHalfway;
};

// Each stream differs: its own scene seed and SNR, marker on for some, a
// stretch with processing off for others.
std::vector<Stream> makeStreams() {
    std::vector<Stream> streams;
    for (int t = 0; t < kThreads; ++t) {
        streams.push_back({scene::makeScene(kBlocks * 256, 10.0 - 2.0 * t, true, 500 + static_cast<uint64_t>(t)),
                           t % 3 == 1, t % 4 == 2});
    }
    return streams;
}

uint64_t runStream(const Stream& s) {
    Instance* block = static_cast<Instance*>(std::malloc(kInstanceBytes));
    testsupport::Digest digest;
    if (tulInitialise(block) != STATUS_OK) return 0;
    if (s.marker) tulControl(block, TUL_CONTROL_MARKER, 1);
    std::vector<FramePair> frames(256);
    for (size_t j = 0; j < kBlocks; ++j) {
        if (s.bypassHalfway && j == kBlocks / 2) tulControl(block, TUL_CONTROL_PROCESSING, 0);
        if (s.bypassHalfway && j == kBlocks / 2 + 20) tulControl(block, TUL_CONTROL_PROCESSING, 1);
        for (size_t i = 0; i < 256; ++i) frames[i] = {s.scene.a[j * 256 + i], s.scene.b[j * 256 + i]};
        float* outputs[2] = {nullptr, nullptr};
        int16_t count = 0;
        if (tulPush(block, frames.data(), 256) != STATUS_OK || tulProcess(block, outputs, &count) != STATUS_OK) {
            std::free(block);
            return 0;
        }
        digest.add(outputs[0], 256);
        digest.add(outputs[1], 256);
    }
    tulRelease(block);
    std::free(block);
    return digest.value();
}

TEST(Threads, EightBlocksOnEightThreadsMatchTheirSingleThreadDigests) {
    const std::vector<Stream> streams = makeStreams();
    std::vector<uint64_t> alone(kThreads);
    for (int t = 0; t < kThreads; ++t) alone[t] = runStream(streams[t]);
    for (int t = 1; t < kThreads; ++t) ASSERT_NE(alone[t], alone[0]) << "the streams must differ";

    std::vector<uint64_t> together(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&streams, &together, t] { together[t] = runStream(streams[t]); });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_NE(alone[t], 0u) << t;
        EXPECT_EQ(together[t], alone[t]) << "thread " << t;
    }
}

}  // namespace
