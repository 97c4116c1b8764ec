// The simulated device and rooms (image-source method): direct-path delay and
// magnitude of H = B/A measured from the simulated responses, the sign
// convention of the transform, the decay time of the rooms, and the SNR and
// make-up of a scene.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>

#include "metrics.h"
#include "scene.h"
#include "synthetic_speech.h"

namespace {

using tools::Room;
using tools::Vec3;

// Takes the 512-point transform, zero-padding shorter responses and cutting longer ones. At 16 kHz
// bin k lies at k * 31.25 Hz, so bin 200 is 6250 Hz.
std::vector<std::complex<double>> dft512(const std::vector<float>& h) {
    std::vector<std::complex<double>> x(512);
    for (size_t i = 0; i < 512 && i < h.size(); ++i) x[i] = h[i];
    tools::fft(&x, false);
    return x;
}

// One seed drives both the room and the placement of the device in it; distance runs from the
// talker to the midpoint between the microphones.
struct DirectCase {
    uint64_t seed;
    double distance;
};

// The expected lead and magnitude are the same for all five cases, so the placement has to give B
// the same lead at each distance, and gainB has to even out a level difference that changes with
// distance.
TEST(DeviceGeometry, DirectPathLeadAndMagnitudeFromTheImpulseResponses) {
    const DirectCase cases[] = {{1, 0.3}, {2, 0.45}, {3, 0.6}, {4, 0.37}, {5, 0.52}};
    for (const DirectCase& c : cases) {
        tools::Rng rng(c.seed);
        const Room room = tools::randomRoom(&rng);
        const tools::Device d = tools::placeDevice(room, c.distance, &rng);
        const Vec3 centre = {(d.micA.x + d.micB.x) / 2, (d.micA.y + d.micB.y) / 2, (d.micA.z + d.micB.z) / 2};
        EXPECT_NEAR(tools::distance(d.talker, centre), c.distance, 1e-9);
        EXPECT_NEAR(tools::distance(d.micA, d.micB), 0.06, 1e-12);
        std::vector<float> b = tools::roomImpulseResponse(room, d.talker, d.micB, 16000, 512, 0);
        // The response carries no microphone sensitivity, so gainB is applied here. B is nearer
        // the talker and receives more; a gain below 1 brings |B/A| back to about 1. Delay common
        // to both responses cancels in the quotient.
        for (float& v : b) v = static_cast<float>(v * d.gainB);
        const auto A = dft512(tools::roomImpulseResponse(room, d.talker, d.micA, 16000, 512, 0));
        const auto B = dft512(b);
        // Phase slope by least squares over bins 1..200 of the unwrapped
        // phase of H: the lead of B in samples is slope * 512 / (2 pi).
        double sumK = 0, sumP = 0, sumKK = 0, sumKP = 0, unwrapped = 0, previous = 0;
        int count = 0;
        for (int k = 1; k <= 200; ++k) {
            const std::complex<double> h = B[k] / A[k];
            EXPECT_NEAR(std::abs(h), 1.0014, 2e-4) << "bin " << k;
            // arg() returns values within +-180 degrees, but at 1.68 degrees per bin the phase
            // passes 180 near bin 108 and reaches about 336 at bin 200. Steps between neighbouring
            // bins are far below pi, so adding or removing whole turns is unambiguous.
            double p = std::arg(h);
            while (p - previous > M_PI) p -= 2 * M_PI;
            while (p - previous < -M_PI) p += 2 * M_PI;
            // The unwrapped value is kept, so the next bin is compared with the continuous phase
            // and not with the raw angle.
            previous = p;
            unwrapped = p;
            sumK += k, sumP += unwrapped, sumKK += k * k, sumKP += k * unwrapped;
            ++count;
        }
        // This is the slope of a line with a free intercept, so a constant phase offset would not
        // show here. About 0.0293 rad per bin times 512 / (2 pi) gives 2.388 samples.
        const double slope = (count * sumKP - sumK * sumP) / (count * sumKK - sumK * sumK);
        EXPECT_NEAR(slope * 512.0 / (2 * M_PI), 2.388, 0.002) << "seed " << c.seed;
        // B leads A: with X[k] = sum x[n] e^(-i 2 pi k n / 512) the phase of H
        // grows by +1.68 degrees per bin.
        EXPECT_NEAR(slope * 180.0 / M_PI, 1.68, 0.005);
        // Bin 1 checks the phase itself: together with the slope it puts the line through zero at
        // bin 0. A transform with the opposite sign would give -1.68.
        EXPECT_NEAR(std::arg(B[1] / A[1]) * 180.0 / M_PI, 1.68, 0.01);
        // Sensitivity of B: about -0.7 to -1.5 dB for these distances.
        EXPECT_LT(d.gainB, 0.93);
        EXPECT_GT(d.gainB, 0.83);
    }
}

// With reflections included, the strongest sample must still be the direct arrival.
TEST(DeviceGeometry, FullResponsesKeepTheDirectPathFirst) {
    tools::Rng rng(9);
    const Room room = tools::randomRoom(&rng);
    const tools::Device d = tools::placeDevice(room, 0.4, &rng);
    const std::vector<float> h = tools::roomImpulseResponse(room, d.talker, d.micA, 16000, 4000);
    size_t peak = 0;
    for (size_t i = 1; i < h.size(); ++i) {
        // Compares magnitudes, since a peak may be negative; the strict comparison keeps the
        // earliest of equal peaks.
        if (std::fabs(h[i]) > std::fabs(h[peak])) peak = i;
    }
    // Travel time in samples plus the lead-in that the response starts with.
    const double expected = tools::distance(d.talker, d.micA) * 16000.0 / tools::kSpeedOfSound + tools::kRirLeadIn;
    EXPECT_NEAR(static_cast<double>(peak), expected, 1.0);
    // The response may begin somewhat ahead of its peak, but must be exactly zero more than 66
    // samples before the arrival. Adding 66 to i avoids the unsigned wrap that subtracting it from
    // a small expected value would cause.
    for (size_t i = 0; i + 66 < static_cast<size_t>(expected); ++i) ASSERT_EQ(h[i], 0.0f) << i;
}

struct RoomCase {
    double lx, ly, lz, rt60;
};

TEST(RoomSimulation, DecayTimeMatchesTheRequest) {
    const RoomCase cases[] = {{3.5, 3.0, 2.5, 0.2}, {5.0, 4.0, 3.0, 0.4}, {8.0, 6.0, 3.5, 0.6},
                              {3.6, 5.8, 2.6, 0.6}, {7.5, 3.2, 3.4, 0.25}};
    for (const RoomCase& c : cases) {
        Room room;
        room.size[0] = c.lx;
        room.size[1] = c.ly;
        room.size[2] = c.lz;
        room.rt60 = c.rt60;
        // A source and receiver 2 m or more apart, as for the noise sources.
        const Vec3 source = {0.25 * c.lx, 0.3 * c.ly, 1.5};
        const Vec3 mic = {0.7 * c.lx, 0.65 * c.ly, 1.0};
        ASSERT_GT(tools::distance(source, mic), 1.5);
        // The response lasts 1.2 times the requested decay time, about 7680 samples for 0.4 s. An
        // ideal decay has dropped 72 dB by then, so the cut-off tail hardly affects the measured
        // slope.
        const std::vector<float> h =
            tools::roomImpulseResponse(room, source, mic, 16000, static_cast<size_t>(1.2 * c.rt60 * 16000));
        std::vector<double> energy(h.size());
        for (size_t i = 0; i < h.size(); ++i) energy[i] = static_cast<double>(h[i]) * h[i];
        // The step of 1/16000 s per energy value puts the result in seconds, comparable with rt60.
        const double measured = tools::schroederT20(energy, 1.0 / 16000);
        EXPECT_NEAR(measured, c.rt60, 0.1 * c.rt60) << c.lx << " x " << c.ly << " x " << c.lz;
        // Eyring's coefficient alone would make the rooms ring longer.
        EXPECT_LT(tools::reflectionCoefficient(room), tools::eyringReflectionCoefficient(room));
    }
}

// The SNR is recomputed from the separate speech and noise signals and the labels, so it checks
// the scaling independently of the value the scene reports in snrDb.
TEST(Scene, InputSnrAtMicrophoneAEqualsTheRequest) {
    const std::vector<std::vector<float>> speech = {syntheticSpeech(1.5, 1), syntheticSpeech(1.2, 2)};
    const std::vector<std::vector<float>> noise = {tools::synthNoise(tools::NoiseKind::Pink, 3, 16000 * 8),
                                                   tools::synthNoise(tools::NoiseKind::White, 4, 16000 * 8)};
    const double snrs[] = {-5.0, 7.5, 20.0};
    for (int sources = 1; sources <= 2; ++sources) {
        for (double snr : snrs) {
            tools::SceneSetup plan;
            plan.seed = 11 + static_cast<uint64_t>(sources);
            plan.snrDb = snr;
            plan.pointSources = sources;
            const tools::Scene s = tools::makeScene(plan, speech, noise);
            EXPECT_NEAR(tools::inputSnrDb(s.speechA, s.noiseA, s.labels), snr, 1e-3);
            EXPECT_NEAR(s.snrDb, snr, 1e-3);
            ASSERT_EQ(s.micA.size(), s.speechA.size());
            // The stride of 97 shares no factor with the 256-sample frame, so the checked samples
            // fall at varying positions within the frames.
            for (size_t n = 0; n < s.micA.size(); n += 97) {
                ASSERT_FLOAT_EQ(s.micA[n], s.speechA[n] + s.noiseA[n]);
                ASSERT_FLOAT_EQ(s.micB[n], s.speechB[n] + s.noiseB[n]);
            }
        }
    }
}

TEST(Scene, LeadInHoldsNoiseOnlyAndSpeechFollows) {
    const std::vector<std::vector<float>> speech = {syntheticSpeech(2.0, 5)};
    const std::vector<std::vector<float>> noise = {tools::synthNoise(tools::NoiseKind::Brown, 6, 16000 * 6)};
    tools::SceneSetup plan;
    plan.seed = 21;
    const tools::Scene s = tools::makeScene(plan, speech, noise);
    // Frames wholly inside the first 2 s (plus the few ms the direct path takes).
    const size_t leadFrames = (2 * 16000 - 512) / 256;
    // leadFrames is 123. A label covers 512 samples, so the last frame checked, 122, ends at
    // sample 31743, short of the 32000 where the lead-in ends.
    for (size_t i = 0; i < leadFrames; ++i) ASSERT_EQ(s.labels[i], 0) << i;
    EXPECT_LT(tools::meanSquare(s.speechA.data(), 2 * 16000 - 512), 1e-6);
    EXPECT_GT(tools::meanSquare(s.noiseA.data(), 2 * 16000), 1.0);
    size_t active = 0;
    // Labels are 0 or 1, so their sum counts speech frames; more than 40 frames means over 0.64 s
    // at 256 samples each.
    for (uint8_t l : s.labels) active += l;
    EXPECT_GT(active, 40u);
}

TEST(Scene, DeterministicFromTheSeed) {
    const std::vector<std::vector<float>> speech = {syntheticSpeech(1.0, 7)};
    const std::vector<std::vector<float>> noise = {tools::synthNoise(tools::NoiseKind::Clicks, 8, 16000 * 5)};
    tools::SceneSetup plan;
    plan.seed = 5;
    const tools::Scene a = tools::makeScene(plan, speech, noise);
    const tools::Scene b = tools::makeScene(plan, speech, noise);
    // Vector equality is exact, sample by sample, so any random draw not derived from the seed
    // would fail here.
    EXPECT_EQ(a.micA, b.micA);
    EXPECT_EQ(a.micB, b.micB);
    plan.seed = 6;
    const tools::Scene c = tools::makeScene(plan, speech, noise);
    // Only the seed differs from the first scene, which shows that it really reaches the output.
    EXPECT_NE(a.micA, c.micA);
}

TEST(Scene, SpeechOnlySceneHasTheSameSpeech) {
    const std::vector<std::vector<float>> speech = {syntheticSpeech(1.0, 9), syntheticSpeech(0.8, 10)};
    const std::vector<std::vector<float>> noise = {tools::synthNoise(tools::NoiseKind::Hum, 1, 16000 * 5)};
    tools::SceneSetup plan;
    plan.seed = 31;
    plan.snrDb = 10.0;
    const tools::Scene noisy = tools::makeScene(plan, speech, noise);
    // Only this switch changes between the two scenes. Exact equality of speechA requires that
    // leaving out the noise does not shift the random choices behind the speech or alter its
    // level.
    plan.withNoise = false;
    const tools::Scene clean = tools::makeScene(plan, speech, noise);
    EXPECT_EQ(clean.speechA, noisy.speechA);
    EXPECT_EQ(clean.micA, clean.speechA);
    EXPECT_EQ(clean.micB, clean.speechB);
}

}  // namespace
