// The speech detection of the evaluation tool: labels, the energy detector,
// the peer's per-block score, the blocks scored, the pooled AUC tables, and
// that the classifier's scores are the library's own speechProb.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "../common/synthetic_speech.h"
#include "classifier_run.h"
#include "detectors.h"
#include "evaluation.h"
#include "scene.h"
#include "systems.h"

namespace {

// Piecewise-constant signal: (first sample, value) runs up to `length`.
std::vector<float> runs(size_t length, const std::vector<std::pair<size_t, float>>& levels) {
    std::vector<float> x(length, 0.0f);
    for (size_t i = 0; i < levels.size(); ++i) {
        const size_t end = i + 1 < levels.size() ? levels[i + 1].first : length;
        for (size_t n = levels[i].first; n < end; ++n) x[n] = levels[i].second;
    }
    return x;
}

TEST(DetectionLabels, WindowWithin40DbOfTheLoudestCountsTailsAsSpeech) {
    // A burst of 1000 over blocks 10..19, a tail 30 dB down over blocks
    // 20..24, a tail 45 dB down over blocks 25..29, then silence. The loudest
    // window holds 512 x 10^6; 40 dB below is 51200.
    const float tail30 = 1000.0f / std::sqrt(1000.0f);
    const float tail45 = 1000.0f / std::sqrt(31622.78f);
    const std::vector<float> speech = runs(40 * 256, {{0, 0.0f}, {2560, 1000.0f}, {5120, tail30}, {6400, tail45}, {7680, 0.0f}});
    const std::vector<uint8_t> labels = evaluate::blockLabels(speech);
    ASSERT_EQ(labels.size(), 40u);
    // Block n's window is samples 256 n - 256 .. 256 n + 255:
    //   9  2048..2559  silence                                   0
    //   10 2304..2815  half burst                                1
    //   20 4864..5375  half burst, half -30 dB                   1
    //   21 5120..5631  -30 dB tail alone (512 x 1000)            1
    //   25 6144..6655  half -30 dB, half -45 dB (264 100)         1
    //   26 6400..6911  -45 dB alone (16 190 < 51 200)             0
    for (size_t n = 0; n < labels.size(); ++n) {
        EXPECT_EQ(labels[n], n >= 10 && n <= 25 ? 1 : 0) << "block " << n;
    }
    // Below the floor of about -80 dBFS (mean square 10) nothing is speech,
    // however it compares with its own loudest window.
    const std::vector<uint8_t> faint = evaluate::blockLabels(runs(40 * 256, {{0, 0.0f}, {2560, 3.0f}, {5120, 0.0f}}));
    for (uint8_t l : faint) EXPECT_EQ(l, 0);
}

TEST(EnergyDetector, WorkedValuesAroundLevelSteps) {
    // 4 s at 10, 4 s at 100, 2 s at 10: window energies 51 200 and 5 120 000.
    const std::vector<float> x = runs(160000, {{0, 10.0f}, {64000, 100.0f}, {128000, 10.0f}});
    const std::vector<float> s = evaluate::energyFloorScores(x);
    ASSERT_EQ(s.size(), 625u);
    const double quiet = 512.0 * 100.0, loud = 512.0 * 10000.0, half = 256.0 * 100.0 + 256.0 * 10000.0;
    auto db = [](double e, double f) { return 10.0 * std::log10((e + 1.0) / (f + 1.0)); };
    struct Case {
        size_t block;
        double score;
    };
    const Case cases[] = {
        {0, 0.0},                 // half outside the signal: not scored, no part in the floor
        {1, 0.0},                 // its own floor
        {249, 0.0},               // the last window wholly at 10
        {250, db(half, quiet)},   // the step inside the window: 17.03 dB
        {251, db(loud, quiet)},   // wholly at 100: 20.00 dB
        {436, db(loud, quiet)},   // block 249 is still among the last 188
        {437, db(loud, half)},    // the floor is block 250's: 2.97 dB
        {438, 0.0},               // the floor has caught up
        {500, db(half, half)},    // the step down: the minimum follows at once
        {501, 0.0},
        {624, 0.0},
    };
    for (const Case& c : cases) EXPECT_NEAR(s[c.block], c.score, 1e-4) << "block " << c.block;
    EXPECT_NEAR(s[250], 17.0333, 1e-3);
    EXPECT_NEAR(s[437], 2.9672, 1e-3);
}

TEST(WebrtcVadScore, ShareOfTheWindowInVoicedFrames) {
    // Frame f covers samples 160 f .. 160 f + 159; decisions for frames 0..5.
    const std::vector<uint8_t> decisions = {0, 1, 1, 0, 0, 1};
    struct Case {
        size_t block;
        float share;
    };
    const Case cases[] = {
        {1, 320.0f / 512.0f},  // 0..511: frames 1 and 2 whole
        {2, 224.0f / 512.0f},  // 256..767: 64 samples of frame 1, frame 2
        {3, 160.0f / 512.0f},  // 512..1023: frame 5; past frame 5 counts as not voiced
        {5, 0.0f},             // wholly past the decisions
    };
    for (const Case& c : cases) EXPECT_EQ(evaluate::voicedShare(decisions, c.block), c.share) << "block " << c.block;
}

TEST(DetectionBlocks, OnlyWindowsInsideTheLastFull10MsFrame) {
    // 1000 samples: six 10 ms frames (960 samples); block 2's window ends at
    // 767, block 3's would end at 1023.
    EXPECT_EQ(evaluate::scoredBlockCount(1000), 3u);
    EXPECT_EQ(evaluate::scoredBlockCount(128000), 500u);
    EXPECT_EQ(evaluate::scoredBlockCount(511), 1u);  // nothing past block 0
    const std::vector<float> scores = {9.0f, 1.0f, 2.0f, 3.0f};
    const std::vector<uint8_t> labels = {1, 0, 1, 1};
    const std::vector<classifierlab::Scored> b = evaluate::scoreBlocks(scores, labels, 1000);
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(b[0].score, 1.0f);
    EXPECT_EQ(b[0].label, 0);
    EXPECT_EQ(b[1].score, 2.0f);
    EXPECT_EQ(b[1].label, 1);
}

TEST(DetectionTables, PooledAucPerGroupAndTheBestWebrtcSetting) {
    // Two scenes: detector 0 ranks scene A right and scene B wrong; pooled,
    // 3 of its 4 speech/non-speech pairs are in order. Of the two WebRTC
    // settings the second ranks better over all scenes.
    evaluate::Results res;
    evaluate::Detector classifier, low, high;
    classifier.key = "classifier-x";
    classifier.label = "classifier x";
    low.key = "webrtc-a";
    low.label = "setting a";
    low.webrtcSetting = 0;
    high.key = "webrtc-b";
    high.label = "setting b";
    high.webrtcSetting = 1;
    res.detectors = {classifier, low, high};
    evaluate::SceneResult a, b;
    a.plan.setup.snrDb = -5.0;
    a.plan.noise = makescenes::NoiseType::Babble;
    b.plan.setup.snrDb = 20.0;
    b.plan.noise = makescenes::NoiseType::Babble;
    a.detections = {{{0.9f, 1}, {0.1f, 0}}, {{0.0f, 1}, {1.0f, 0}}, {{1.0f, 1}, {0.0f, 0}}};
    b.detections = {{{0.2f, 1}, {0.8f, 0}}, {{0.5f, 1}, {0.5f, 0}}, {{1.0f, 1}, {1.0f, 0}}};
    res.scenes = {a, b};
    const evaluate::AucTable bySnr = evaluate::detectionAuc(res, true);
    ASSERT_EQ(bySnr.columns, (std::vector<std::string>{"-5 dB", "20 dB", "all"}));
    EXPECT_DOUBLE_EQ(bySnr.auc[0][0], 1.0);
    EXPECT_DOUBLE_EQ(bySnr.auc[0][1], 0.0);
    EXPECT_DOUBLE_EQ(bySnr.auc[0][2], 0.75);
    EXPECT_DOUBLE_EQ(bySnr.auc[1][1], 0.5);  // a tie counts half
    EXPECT_EQ(bySnr.blocks, (std::vector<size_t>{2, 2, 4}));
    EXPECT_EQ(bySnr.speechBlocks, (std::vector<size_t>{1, 1, 2}));
    const evaluate::AucTable byType = evaluate::detectionAuc(res, false);
    ASSERT_EQ(byType.columns, (std::vector<std::string>{"babble", "all"}));
    EXPECT_DOUBLE_EQ(byType.auc[0][0], 0.75);
    EXPECT_EQ(evaluate::bestWebrtcDetector(res), 2);
    // The main tables show the best setting only, marked; the settings table
    // shows both.
    const std::string md = evaluate::detectionTables(res);
    EXPECT_NE(md.find("| setting b (best setting) |"), std::string::npos);
    EXPECT_NE(md.find("| classifier x | 1.000 | 0.000 | 0.750 |"), std::string::npos);
    const size_t settings = md.find("### WebRTC VAD");
    ASSERT_NE(settings, std::string::npos);
    EXPECT_EQ(md.substr(0, settings).find("| setting a |"), std::string::npos);
    EXPECT_NE(md.find("| setting a | 0.000 | 0.500 |", settings), std::string::npos);
}

// A short reverberant scene of synthetic speech in pink noise.
class DetectionScene : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        tools::SceneSetup plan;
        plan.seed = 23;
        plan.snrDb = 10.0;
        plan.pointSources = 1;
        plan.leadInSeconds = 1.5;
        plan.room.size[0] = 6.0;
        plan.room.size[1] = 4.0;
        plan.room.size[2] = 3.0;
        plan.room.rt60 = 0.6;
        const std::vector<std::vector<float>> speech = {syntheticSpeech(1.5, 5), syntheticSpeech(1.5, 6)};
        const std::vector<std::vector<float>> noise = {tools::synthNoise(tools::NoiseKind::Pink, 7, 16000 * 10)};
        scene_ = new tools::Scene(tools::makeScene(plan, speech, noise));
    }
    static void TearDownTestSuite() {
        delete scene_;
        scene_ = nullptr;
    }
    static tools::Scene* scene_;
};
tools::Scene* DetectionScene::scene_ = nullptr;

TEST_F(DetectionScene, ClassifierScoresAreTheLibrarysSpeechProbBitForBit) {
    // The evaluation reads speechProb after each process call of the library
    // run through its entry points on both microphones; the classifier's
    // stages run directly on microphone A alone must give the same bits.
    const tools::Scene& s = *scene_;
    const evaluate::SceneSignals in{&s.micA, &s.micB, &s.labels, &s.speechA, &s.speechB};
    const std::vector<float> probs = evaluate::classifierDetector(*evaluate::findProfile("default")).score(in);
    const std::vector<classifierlab::BlockResult> stages = classifierlab::runClassifier(s.micA);
    ASSERT_GE(stages.size() + 1, evaluate::scoredBlockCount(s.micA.size()));
    ASSERT_GE(probs.size(), stages.size());
    size_t differing = 0;
    float low = 1.0f, high = 0.0f;
    for (const classifierlab::BlockResult& b : stages) {
        const float p = probs[static_cast<size_t>(b.block)];
        differing += std::memcmp(&p, &b.speechProb, sizeof p) != 0;
        low = std::min(low, p);
        high = std::max(high, p);
    }
    EXPECT_EQ(differing, 0u);
    EXPECT_GT(high - low, 0.5f);  // it follows the speech, not a stale field
    // Every known profile's detector is the library with its control codes.
    for (const evaluate::Profile& p : evaluate::knownProfiles()) {
        const std::vector<float> viaDetector = evaluate::classifierDetector(p).score(in);
        const std::vector<float> direct = evaluate::librarySpeechProb(s.micA, s.micB, p.controls);
        ASSERT_EQ(viaDetector.size(), direct.size()) << p.name;
        EXPECT_EQ(std::memcmp(viaDetector.data(), direct.data(), direct.size() * sizeof(float)), 0) << p.name;
    }
}

TEST_F(DetectionScene, LabelsFollowTheReverberantSpeechTails) {
    // The labels come from the speech at microphone A, reverberation
    // included: the tails add blocks after the direct path's speech (which
    // loses at most a weak onset or two to the louder loudest window).
    const tools::Scene& s = *scene_;
    const std::vector<uint8_t> reverberant = evaluate::blockLabels(s.speechA);
    const std::vector<uint8_t> direct = evaluate::blockLabels(s.directA);
    ASSERT_EQ(reverberant.size(), direct.size());
    size_t onlyDirect = 0, onlyReverberant = 0;
    for (size_t n = 0; n < direct.size(); ++n) {
        onlyDirect += direct[n] != 0 && reverberant[n] == 0;
        onlyReverberant += direct[n] == 0 && reverberant[n] != 0;
    }
    EXPECT_LE(onlyDirect, 3u);
    EXPECT_GT(onlyReverberant, 10u * (onlyDirect + 1)) << onlyDirect;
}

TEST_F(DetectionScene, EveryDetectorSeparatesSpeechFromNoiseAt10Db) {
    const tools::Scene& s = *scene_;
    const evaluate::SceneSignals in{&s.micA, &s.micB, &s.labels, &s.speechA, &s.speechB};
    const std::vector<uint8_t> labels = evaluate::blockLabels(s.speechA);
    for (const evaluate::Detector& d : evaluate::detectors(evaluate::knownProfiles())) {
        const std::vector<classifierlab::Scored> blocks = evaluate::scoreBlocks(d.score(in), labels, s.micA.size());
        ASSERT_EQ(blocks.size() + 1, evaluate::scoredBlockCount(s.micA.size())) << d.key;
        EXPECT_GT(classifierlab::rocAuc(blocks), 0.6) << d.key;
    }
}

}  // namespace
