// SI-SDR, pause attenuation, input SNR and STOI on cases with known answers.
#include <gtest/gtest.h>

#include <cmath>

#include "metrics.h"
#include "corpus.h"
#include "synthetic_speech.h"

namespace {

std::vector<float> whiteNoise(size_t n, uint64_t seed, double rms) {
    tools::Rng rng(seed);
    std::vector<float> x(n);
    for (float& v : x) v = static_cast<float>(rms * rng.gaussian());
    return x;
}

TEST(SiSdr, ScaledCopyIsPerfectAndNoiseIsHopeless) {
    const std::vector<float> s = syntheticSpeech(2.0, 1);
    std::vector<float> scaled(s.size());
    for (size_t i = 0; i < s.size(); ++i) scaled[i] = 0.37f * s[i];
    EXPECT_GT(tools::siSdr(s, scaled), 100.0);
    EXPECT_LT(tools::siSdr(s, whiteNoise(s.size(), 2, 3000.0)), -20.0);
}

TEST(SiSdr, AddedNoiseAtAKnownRatio) {
    const std::vector<float> s = syntheticSpeech(3.0, 3);
    const double power = tools::meanSquare(s.data(), s.size());
    const double ratios[] = {-5.0, 0.0, 10.0, 25.0};
    for (double ratio : ratios) {
        std::vector<float> e = whiteNoise(s.size(), 4, std::sqrt(power / std::pow(10.0, ratio / 10.0)));
        for (size_t i = 0; i < s.size(); ++i) e[i] += s[i];
        // Independent noise: SI-SDR equals the SNR up to the chance
        // correlation of the two signals.
        EXPECT_NEAR(tools::siSdr(s, e), ratio, 0.15) << ratio;
    }
}

TEST(SiSdr, BestLagFindsTheLibraryDelay) {
    const std::vector<float> s = syntheticSpeech(2.0, 5);
    const int lags[] = {0, 3, 256, 259};
    for (int lag : lags) {
        std::vector<float> delayed(s.size() + static_cast<size_t>(lag), 0.0f);
        for (size_t i = 0; i < s.size(); ++i) delayed[i + static_cast<size_t>(lag)] = 0.5f * s[i];
        int found = -1;
        const double best = tools::bestSiSdr(s, delayed, lag - 8, lag + 8, &found);
        EXPECT_EQ(found, lag);
        EXPECT_GT(best, 100.0);
        // One sample off is far worse.
        EXPECT_LT(tools::siSdr(s, delayed, lag + 1), 20.0);
    }
}

TEST(PauseAttenuation, MeasuresTheGainInPausesOnly) {
    const size_t n = 16000 * 3;
    const std::vector<float> micA = whiteNoise(n, 6, 1000.0);
    // One label per 256-sample frame, the last (partial) frame included.
    std::vector<uint8_t> labels((n + 255) / 256, 0);
    for (size_t i = 60; i < 120; ++i) labels[i] = 1;
    // Output one block late, 20 dB down in the pauses, untouched in speech.
    std::vector<float> out(n + 256, 0.0f);
    for (size_t t = 0; t < n; ++t) out[t + 256] = labels[t / 256] ? micA[t] : 0.1f * micA[t];
    EXPECT_NEAR(tools::pauseAttenuationDb(micA, out, labels), 20.0, 1e-6);
    // With the wrong lag the measure no longer lines up.
    EXPECT_LT(tools::pauseAttenuationDb(micA, out, labels, 0), 19.0);
    EXPECT_NEAR(tools::pauseAttenuationDb(micA, tools::alignOutput(out), labels, 0), 20.0, 1e-6);
}

TEST(InputSnr, SpeechPowerOverActiveFramesAgainstAllNoise) {
    const size_t n = 256 * 100;
    std::vector<float> speech(n, 0.0f);
    std::vector<uint8_t> labels(100, 0);
    for (size_t i = 20; i < 40; ++i) {
        labels[i] = 1;
        for (size_t t = i * 256; t < (i + 1) * 256; ++t) speech[t] = (t % 2) ? 100.0f : -100.0f;
    }
    const std::vector<float> noise(n, 10.0f);
    EXPECT_NEAR(tools::inputSnrDb(speech, noise, labels), 20.0, 1e-9);
}

TEST(Stoi, IdentityAndOrderBySnr) {
    const std::vector<float> s = syntheticSpeech(4.0, 7);
    EXPECT_GT(tools::stoi(s, s, 16000), 0.999);
    const double power = tools::meanSquare(s.data(), s.size());
    double previous = tools::stoi(s, whiteNoise(s.size(), 9, 1000.0), 16000);
    const double snrs[] = {-10.0, -5.0, 0.0, 10.0, 20.0};
    for (double snr : snrs) {
        std::vector<float> e = whiteNoise(s.size(), 8, std::sqrt(power / std::pow(10.0, snr / 10.0)));
        for (size_t i = 0; i < s.size(); ++i) e[i] += s[i];
        const double d = tools::stoi(s, e, 16000);
        EXPECT_GT(d, previous) << snr;
        EXPECT_LT(d, 1.0);
        previous = d;
    }
    // Noise alone scores below every noisy copy (not 0: the clipping step
    // makes any signal follow the clean envelope where that is quiet).
    EXPECT_LT(tools::stoi(s, whiteNoise(s.size(), 9, 1000.0), 16000), 0.5);
}

TEST(Stoi, InsensitiveToOverallGainAndSilentStretches) {
    std::vector<float> s = syntheticSpeech(3.0, 10);
    std::vector<float> e = s;
    tools::Rng rng(11);
    for (float& v : e) v = static_cast<float>(0.3 * v + 30.0 * rng.gaussian());
    const double base = tools::stoi(s, e, 16000);
    // A second of digital silence in both: the frames are removed.
    std::vector<float> s2(s.begin(), s.begin() + 24000), e2(e.begin(), e.begin() + 24000);
    s2.insert(s2.end(), 16000, 0.0f);
    e2.insert(e2.end(), 16000, 0.0f);
    s2.insert(s2.end(), s.begin() + 24000, s.end());
    e2.insert(e2.end(), e.begin() + 24000, e.end());
    EXPECT_NEAR(tools::stoi(s2, e2, 16000), base, 0.02);
    for (float& v : e) v *= 4.0f;
    EXPECT_NEAR(tools::stoi(s, e, 16000), base, 1e-6);
}

TEST(SpeechFrameLabels, SyntheticBurst) {
    // Silence, a burst at samples 8000..11999, a tail 50 dB down, silence.
    std::vector<float> x(16000 * 2, 0.0f);
    for (size_t n = 8000; n < 12000; ++n) x[n] = (n % 16 < 8) ? 1000.0f : -1000.0f;
    for (size_t n = 12000; n < 20000; ++n) x[n] = (n % 16 < 8) ? 3.2f : -3.2f;
    const std::vector<uint8_t> labels = tools::speechFrameLabels(x);
    ASSERT_EQ(labels.size(), x.size() / 256);
    // Frame i covers [256 i, 256 i + 512): frames 30..46 touch the burst.
    for (size_t i = 0; i < labels.size(); ++i) {
        EXPECT_EQ(labels[i], i >= 30 && i <= 46 ? 1 : 0) << "frame " << i;
    }
    // A frame that holds only 32 burst samples (-12 dB) is still speech;
    // the 40 dB range decides, not the burst's share.
    std::vector<float> y(4096, 0.0f);
    for (size_t n = 1024; n < 2048; ++n) y[n] = 500.0f;
    const std::vector<uint8_t> l2 = tools::speechFrameLabels(y);
    EXPECT_EQ(l2[1], 0);
    EXPECT_EQ(l2[2], 0);
    EXPECT_EQ(l2[3], 1);
    EXPECT_EQ(l2[7], 1);
    EXPECT_EQ(l2[8], 0);
    // Below the absolute floor nothing is speech, however it varies.
    std::vector<float> quiet(8000, 0.0f);
    for (size_t n = 3000; n < 4000; ++n) quiet[n] = 2.0f;
    for (uint8_t l : tools::speechFrameLabels(quiet)) EXPECT_EQ(l, 0);
}

}  // namespace
