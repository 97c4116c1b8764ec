// The plugins' adapter: the same output for every host block size, bit for
// bit equal at 16 kHz to the library fed as `tul enhance` feeds it, delayed
// by the reported latency; controls at block boundaries; any host rate.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "adapter.h"
#include "support/test_support.h"

namespace {

using tulplugin::Adapter;
using tulplugin::Controls;

struct Scene {
    std::vector<float> a, b;  // +-1 full scale, as hosts pass them
    int rate = 0;
};

// A recording of the bundled samples (16 kHz, 16-bit), as floats.
Scene readScene(const std::string& name) {
    Scene s;
    SF_INFO info{};
    SNDFILE* f = sf_open((std::string(TUL_SOURCE_DIR) + "/data/sample/" + name).c_str(), SFM_READ, &info);
    EXPECT_NE(f, nullptr) << name;
    if (f == nullptr) return s;
    std::vector<float> x(static_cast<size_t>(info.frames) * 2);
    sf_readf_float(f, x.data(), info.frames);
    sf_close(f);
    for (sf_count_t i = 0; i < info.frames; ++i) {
        s.a.push_back(x[2 * i]);
        s.b.push_back(x[2 * i + 1]);
    }
    s.rate = info.samplerate;
    return s;
}

// A synthetic two-channel signal at any rate: a chirp with noise.
Scene synthetic(int rate, double seconds) {
    Scene s;
    s.rate = rate;
    testsupport::Random random(7);
    const size_t n = static_cast<size_t>(rate * seconds);
    for (size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / rate;
        const float tone = static_cast<float>(0.2 * std::sin(2 * M_PI * (300 + 200 * t) * t));
        s.a.push_back(tone + 0.02f * random.gaussian());
        s.b.push_back(0.8f * tone + 0.02f * random.gaussian());
    }
    return s;
}

// The adapter's output for a scene in host calls of `block` frames.
std::vector<float> runAdapter(Adapter* adapter, const Scene& s, size_t block) {
    std::vector<float> out(s.a.size());
    for (size_t at = 0; at < s.a.size(); at += block) {
        const size_t n = std::min(block, s.a.size() - at);
        adapter->run(s.a.data() + at, s.b.data() + at, out.data() + at, static_cast<uint32_t>(n));
    }
    return out;
}

std::vector<float> runFresh(const Scene& s, size_t block, const Controls& controls = Controls(),
                            uint32_t* latency = nullptr, uint64_t* underflows = nullptr) {
    std::unique_ptr<Adapter> adapter(Adapter::create(s.rate, controls));
    EXPECT_NE(adapter, nullptr);
    if (!adapter) return {};
    std::vector<float> out = runAdapter(adapter.get(), s, block);
    if (latency != nullptr) *latency = adapter->latency();
    if (underflows != nullptr) *underflows = adapter->underflows();
    return out;
}

// The library fed as `tul enhance` feeds it at 16 kHz: samples x 32768, full
// blocks, the first call's output dropped, the output / 32768.
std::vector<float> libraryReference(const Scene& s, const Controls& c) {
    std::vector<double> storage(TUL_ENHANCED_INSTANCE_BYTES / sizeof(double) + 1);
    Instance* block = reinterpret_cast<Instance*>(storage.data());
    tulInitialise(block);
    tulControl(block, TUL_CONTROL_BLOCK_BYTES, static_cast<int>(TUL_ENHANCED_INSTANCE_BYTES));
    tulControl(block, TUL_CONTROL_PROFILE, c.enhanced ? 1 : 0);
    tulControl(block, TUL_CONTROL_MARKER, c.marker ? 1 : 0);
    tulControl(block, TUL_CONTROL_PROCESSING, c.bypass ? 0 : 1);
    std::vector<float> out;
    FramePair pairs[TUL_BLOCK_FRAMES];
    for (size_t at = 0; at + TUL_BLOCK_FRAMES <= s.a.size(); at += TUL_BLOCK_FRAMES) {
        for (int i = 0; i < TUL_BLOCK_FRAMES; ++i) {
            pairs[i].a = s.a[at + i] * 32768.0f;
            pairs[i].b = s.b[at + i] * 32768.0f;
        }
        float* outputs[2];
        int16_t count = 0;
        tulPush(block, pairs, TUL_BLOCK_FRAMES);
        tulProcess(block, outputs, &count);
        if (at > 0) {
            for (int i = 0; i < count; ++i) out.push_back(outputs[0][i] / 32768.0f);
        }
    }
    return out;
}

// Bit patterns equal over [0, count) of x from `from` and y from 0.
size_t firstDifference(const std::vector<float>& x, size_t from, const std::vector<float>& y, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (testsupport::bitsOf(x[from + i]) != testsupport::bitsOf(y[i])) return i;
    }
    return count;
}

const size_t kBlockSizes[] = {1, 17, 64, 256, 1000};

TEST(PluginAdapter, AtSixteenKilohertzEveryBlockSizeGivesTheLibraryOutputDelayedBy511) {
    const Scene s = readScene("scene_snr05.wav");
    ASSERT_EQ(s.rate, 16000);
    struct Case {
        const char* name;
        Controls controls;
    };
    Controls defaultProfile;
    defaultProfile.enhanced = false;
    Controls marker;
    marker.marker = true;
    const Case cases[] = {{"enhanced", Controls()}, {"default", defaultProfile}, {"marker", marker}};
    for (const Case& c : cases) {
        const std::vector<float> reference = libraryReference(s, c.controls);
        for (size_t block : kBlockSizes) {
            uint32_t latency = 0;
            uint64_t underflows = 0;
            const std::vector<float> out = runFresh(s, block, c.controls, &latency, &underflows);
            ASSERT_EQ(latency, 511u);
            EXPECT_EQ(underflows, 0u);
            for (size_t i = 0; i < latency; ++i) ASSERT_EQ(testsupport::bitsOf(out[i]), 0u) << "silence first, " << i;
            // Everything the host received after the latency: the enhanced
            // samples 0 .. N - 512.
            const size_t compared = s.a.size() - latency;
            ASSERT_LE(compared, reference.size());
            EXPECT_EQ(firstDifference(out, latency, reference, compared), compared)
                << c.name << ", host blocks of " << block;
        }
    }
}

TEST(PluginAdapter, AtOtherRatesEveryBlockSizeGivesTheSameOutput) {
    for (int rate : {8000, 11025, 44100, 48000, 96000}) {
        const Scene s = synthetic(rate, 3.0);
        uint32_t latency = 0;
        const std::vector<float> first = runFresh(s, kBlockSizes[0], Controls(), &latency);
        // Silence until the latency, then the signal (the resampler's ramp
        // starts right after it).
        for (size_t i = 0; i < latency; ++i) ASSERT_EQ(first[i], 0.0f) << rate << " Hz, frame " << i;
        double energy = 0;
        for (size_t i = latency; i < first.size(); ++i) energy += first[i] * first[i];
        EXPECT_GT(energy, 1.0) << rate;
        for (size_t block : kBlockSizes) {
            uint64_t underflows = 0;
            const std::vector<float> out = runFresh(s, block, Controls(), nullptr, &underflows);
            EXPECT_EQ(underflows, 0u) << rate << " Hz, blocks of " << block;
            EXPECT_EQ(firstDifference(out, 0, first, out.size()), out.size()) << rate << " Hz, blocks of " << block;
        }
    }
}

// Resampler and block boundaries line up in patterns that recur only after
// tens of seconds (at 44.1 kHz the worst comes 43 s in): a long run one
// frame at a time, the finest a host can call, must never find the output
// unready.
TEST(PluginAdapter, TheLatencyCoversAMinuteOfSingleFrameCalls) {
    for (int rate : {11025, 44100}) {
        std::unique_ptr<Adapter> adapter(Adapter::create(rate, Controls()));
        ASSERT_NE(adapter, nullptr);
        float x = 0.25f, y = 0.0f;
        for (long i = 0; i < 60L * rate; ++i) adapter->run(&x, &x, &y, 1);
        EXPECT_EQ(adapter->underflows(), 0u) << rate;
    }
}

TEST(PluginAdapter, BypassGivesMicrophoneADelayedByTheLatency) {
    const Scene s = readScene("scene_snr00.wav");
    Controls bypass;
    bypass.bypass = true;
    uint32_t latency = 0;
    const std::vector<float> out = runFresh(s, 17, bypass, &latency);
    const size_t compared = s.a.size() - latency;
    EXPECT_EQ(firstDifference(out, latency, s.a, compared), compared);
}

TEST(PluginAdapter, ControlsTakeEffectAtTheNextBlockBoundary) {
    const Scene s = readScene("scene_snr10.wav");
    // Switched to the default profile 100 frames into block 40, and exactly
    // at its start: the same output (block 40 is the first with the new
    // setting either way).
    auto switched = [&](size_t at) {
        std::unique_ptr<Adapter> adapter(Adapter::create(16000, Controls()));
        std::vector<float> out(s.a.size());
        adapter->run(s.a.data(), s.b.data(), out.data(), static_cast<uint32_t>(at));
        Controls c;
        c.enhanced = false;
        adapter->setControls(c);
        adapter->run(s.a.data() + at, s.b.data() + at, out.data() + at, static_cast<uint32_t>(s.a.size() - at));
        return out;
    };
    const std::vector<float> mid = switched(40 * 256 + 100);
    const std::vector<float> boundary = switched(40 * 256);
    EXPECT_EQ(firstDifference(mid, 0, boundary, mid.size()), mid.size());
    // And the switch did change the output from the enhanced profile's.
    const std::vector<float> enhanced = runFresh(s, 256);
    EXPECT_LT(firstDifference(mid, 0, enhanced, mid.size()), mid.size());
}

TEST(PluginAdapter, ResetStartsOverAndTheOutputMayShareTheInputBuffer) {
    for (int rate : {16000, 48000}) {
        const Scene s = synthetic(rate, 1.5);
        std::unique_ptr<Adapter> adapter(Adapter::create(rate, Controls()));
        runAdapter(adapter.get(), s, 300);
        ASSERT_TRUE(adapter->reset());
        const std::vector<float> again = runAdapter(adapter.get(), s, 300);
        const std::vector<float> fresh = runFresh(s, 300);
        EXPECT_EQ(firstDifference(again, 0, fresh, fresh.size()), fresh.size()) << rate;
        // In place: the output written over microphone A's buffer.
        std::unique_ptr<Adapter> inPlace(Adapter::create(rate, Controls()));
        std::vector<float> a = s.a;
        for (size_t at = 0; at < a.size(); at += 100) {
            const uint32_t n = static_cast<uint32_t>(std::min<size_t>(100, a.size() - at));
            inPlace->run(a.data() + at, s.b.data() + at, a.data() + at, n);
        }
        EXPECT_EQ(firstDifference(a, 0, fresh, fresh.size()), fresh.size()) << rate;
    }
}

TEST(PluginAdapter, RatesOutsideEightTo192KilohertzAreRefused) {
    for (double rate : {0.0, 7999.0, 192001.0, -16000.0, std::nan("")}) {
        EXPECT_EQ(Adapter::create(rate, Controls()), nullptr) << rate;
    }
    for (double rate : {8000.0, 22050.0, 192000.0}) {
        std::unique_ptr<Adapter> adapter(Adapter::create(rate, Controls()));
        EXPECT_NE(adapter, nullptr) << rate;
    }
}

}  // namespace
