// End to end: the library enhances two-microphone speech. A simulated scene
// (scene.h) at input SNRs of 0, 5 and 10 dB runs from initialisation through
// the public entry points; the output, one block late, is compared with the
// speech component at microphone A.
#include <gtest/gtest.h>

#include <cstdio>

#include "enhancement_metrics.h"
#include "scene.h"
#include "tables/constant_tables.h"

namespace {

constexpr size_t kSceneLength = 8 * 16000;

// Until the generator has written the device calibration the table holds
// zeros, and the beamformer has nothing to block speech with.
bool calibrated() {
    for (int16_t v : tul::kTables.beamformer.initialRtf) {
        if (v != 0) return true;
    }
    return false;
}

void report(const char* name, const enhancement::Figures& f) {
    std::printf("[ figures  ] %-8s SI-SDR in %6.2f dB  out %6.2f dB  improvement %6.2f dB  "
                "pause attenuation %6.2f dB  speech level %+6.2f dB\n",
                name, f.siSdrIn, f.siSdrOut, f.improvement(), f.attenuation, f.speechLevel);
}

TEST(Enhancement, ImprovesSpeechInNoiseFromAnotherDirection) {
    if (!calibrated()) GTEST_SKIP() << "the initial transfer function is not calibrated yet";
    const double snrs[] = {0.0, 5.0, 10.0};
    double sum = 0.0;
    for (double snr : snrs) {
        SCOPED_TRACE(snr);
        const scene::Scene s = scene::makeScene(kSceneLength, snr, true, 1000 + static_cast<uint64_t>(snr));
        const std::vector<float> y = enhancement::process(s.a, s.b);
        const enhancement::Figures f = enhancement::measure(s.a, y, s.speechA, scene::kLeadIn);
        char name[16];
        std::snprintf(name, sizeof name, "%2.0f dB", snr);
        report(name, f);
        EXPECT_GE(f.improvement(), 6.0);
        EXPECT_GE(f.attenuation, 15.0);
        sum += f.improvement();
    }
    EXPECT_GE(sum / 3.0, 8.0);
}

TEST(Enhancement, SpeechAloneComesThroughWithoutALargeLoss) {
    if (!calibrated()) GTEST_SKIP() << "the initial transfer function is not calibrated yet";
    const scene::Scene s = scene::makeScene(kSceneLength, 0.0, false, 2000);
    const std::vector<float> y = enhancement::process(s.a, s.b);
    const enhancement::Figures f = enhancement::measure(s.a, y, s.speechA, scene::kLeadIn);
    report("clean", f);
    EXPECT_GE(f.siSdrOut, 15.0);
    EXPECT_GE(f.speechLevel, -3.0);
    EXPECT_LE(f.speechLevel, 1.0);
}

}  // namespace
