// The evaluation tool: its stage pipeline against the library's entry points
// (bit for bit), the variants, the peers, the scores after latency
// compensation, and the plan of the scene set (held-out talkers only).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>

#include "../common/synthetic_speech.h"
#include "detector_stage.h"
#include "evaluation.h"
#include "evaluation_set.h"
#include "metrics.h"
#include "scene.h"
#include "scoring.h"
#include "systems.h"
#include "tul/tul.h"
#include "tuning.h"
#include "variants.h"

namespace {

evaluate::SceneSignals signals(const tools::Scene& s) {
    return {&s.micA, &s.micB, &s.labels, &s.speechA, &s.speechB};
}

// A short reverberant scene of synthetic speech in pink and hum noise.
class EvaluateScene : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        tools::SceneSetup plan;
        plan.seed = 11;
        plan.snrDb = 5.0;
        plan.pointSources = 1;
        plan.leadInSeconds = 1.5;
        const std::vector<std::vector<float>> speech = {syntheticSpeech(1.5, 3), syntheticSpeech(1.5, 4)};
        const std::vector<std::vector<float>> noise = {tools::synthNoise(tools::NoiseKind::Hum, 5, 16000 * 10),
                                                       tools::synthNoise(tools::NoiseKind::Pink, 6, 16000 * 10)};
        scene_ = new tools::Scene(tools::makeScene(plan, speech, noise));
    }
    static void TearDownTestSuite() {
        delete scene_;
        scene_ = nullptr;
    }
    static tools::Scene* scene_;
};
tools::Scene* EvaluateScene::scene_ = nullptr;

TEST_F(EvaluateScene, StagePipelineEqualsTheEntryPointsBitForBit) {
    const tools::Scene& s = *scene_;
    const std::vector<float> api = evaluate::runLibrary(s.micA, s.micB, {});
    const std::vector<float> stages = evaluate::runVariant(evaluate::Variant::Reference, signals(s));
    ASSERT_EQ(api.size(), s.micA.size());
    ASSERT_EQ(stages.size(), api.size());
    size_t differing = 0;
    for (size_t i = 0; i < api.size(); ++i) differing += std::memcmp(&api[i], &stages[i], sizeof(float)) != 0;
    EXPECT_EQ(differing, 0u);
}

// The variants run the library's own process call: a stretch of samples
// beyond the sample bound (an infinity, 1e30) takes the path that leaves no
// trace in the stages' states, and a ring position other than 0 or 256 is
// brought back. Both entry-point and Reference outputs agree bit for bit.
TEST_F(EvaluateScene, StagePipelineTakesTheLibrarysPathsForHostileInput) {
    const tools::Scene& s = *scene_;
    std::vector<float> micA = s.micA, micB = s.micB;
    for (size_t i = 16000; i < 16000 + 300; ++i) micA[i] = i % 2 == 0 ? 1e30f : -INFINITY;
    micB[24000] = INFINITY;
    const evaluate::SceneSignals hostile = {&micA, &micB, &s.labels, &s.speechA, &s.speechB};
    const std::vector<float> api = evaluate::runLibrary(micA, micB, {});
    const std::vector<float> stages = evaluate::runVariant(evaluate::Variant::Reference, hostile);
    ASSERT_EQ(stages.size(), api.size());
    size_t differing = 0;
    for (size_t i = 0; i < api.size(); ++i) differing += std::memcmp(&api[i], &stages[i], sizeof(float)) != 0;
    EXPECT_EQ(differing, 0u);
    // And the output stays finite: the bad blocks leave no trace behind them.
    for (size_t i = 0; i < stages.size(); ++i) ASSERT_TRUE(std::isfinite(stages[i])) << i;
}

// The tuning tool's stage-by-stage enhanced profile: its default settings,
// the library's (20, 0.08), give the entry points' enhanced output bit for
// bit; another lean constant (10, or 40, which tied with 20 on the training
// talkers) or step changes it.
TEST_F(EvaluateScene, EnhancedStagesEqualTheEnhancedProfileBitForBit) {
    const tools::Scene& s = *scene_;
    // The enhanced profile in its full form (the room declared), as tul-evaluate runs it.
    const std::vector<float> api = evaluate::runLibrary(s.micA, s.micB, evaluate::findProfile("enhanced")->controls);
    const std::vector<float> defaultOut = evaluate::runLibrary(s.micA, s.micB, {});
    ASSERT_EQ(api.size(), s.micA.size());
    EXPECT_NE(std::memcmp(api.data(), defaultOut.data(), api.size() * sizeof(float)), 0);
    const tul::NoiseReferenceSettings library;  // the full form's noise reference as the library runs it
    const struct {
        float lean, step, pauseFloorLn;
        bool same;
    } cases[] = {{20.0f, 0.08f, library.pauseFloorLn, true},
                 {10.0f, 0.08f, library.pauseFloorLn, false},
                 {40.0f, 0.08f, library.pauseFloorLn, false},
                 {20.0f, 0.04f, library.pauseFloorLn, false},
                 {20.0f, 0.08f, -1.7269388f, false}};
    for (const auto& c : cases) {
        evaluate::EnhancedSettings e;
        e.leanSnr = c.lean;
        e.cancellerStep = c.step;
        e.noiseReference.pauseFloorLn = c.pauseFloorLn;
        const std::vector<float> stages = evaluate::runEnhancedStages(e, signals(s));
        ASSERT_EQ(stages.size(), api.size());
        size_t differing = 0;
        for (size_t i = 0; i < api.size(); ++i) differing += std::memcmp(&api[i], &stages[i], sizeof(float)) != 0;
        if (c.same) {
            EXPECT_EQ(differing, 0u) << c.lean << ", " << c.step;
        } else {
            EXPECT_GT(differing, api.size() / 4) << c.lean << ", " << c.step;
        }
    }
}

// The form that fits the Instance (no room declared) runs as the library's
// profile control alone does, bit for bit; its own lean constant changes it,
// and the full form's settings (noise reference, gain blend) play no part.
TEST_F(EvaluateScene, EnhancedStagesInTheFittingFormEqualTheLibraryBitForBit) {
    const tools::Scene& s = *scene_;
    const std::vector<float> api = evaluate::runLibrary(s.micA, s.micB, {{TUL_CONTROL_PROFILE, 1}});
    const struct {
        float lean;
        int blend;
        float trustBelow;
        bool same;
    } cases[] = {{20.0f, 0, 0.8f, true}, {20.0f, 2, 0.0f, true}, {10.0f, 0, 0.8f, false}};
    for (const auto& c : cases) {
        evaluate::EnhancedSettings e;
        e.fullForm = false;
        e.leanSnr = c.lean;
        e.blend = c.blend;
        e.noiseReference.trustBelow = c.trustBelow;
        const std::vector<float> stages = evaluate::runEnhancedStages(e, signals(s));
        ASSERT_EQ(stages.size(), api.size());
        size_t differing = 0;
        for (size_t i = 0; i < api.size(); ++i) differing += std::memcmp(&api[i], &stages[i], sizeof(float)) != 0;
        if (c.same) {
            EXPECT_EQ(differing, 0u) << c.lean << ", " << c.blend;
        } else {
            EXPECT_GT(differing, api.size() / 4) << c.lean;
        }
    }
}

// The detector's probabilities from the stage run and the library's model
// are the enhanced profile's speechProb, block for block and bit for bit;
// the form that fits the Instance (no room declared) keeps the mixture
// models' probability.
TEST_F(EvaluateScene, DetectorStagesEqualTheEnhancedProfilesSpeechProbBitForBit) {
    const tools::Scene& s = *scene_;
    const std::vector<float> library =
        evaluate::librarySpeechProb(s.micA, s.micB, evaluate::findProfile("enhanced")->controls);
    const std::vector<float> fitting = evaluate::librarySpeechProb(s.micA, s.micB, {{TUL_CONTROL_PROFILE, 1}});
    const evaluate::DetectorTrace trace = evaluate::detectorTrace(s.micA, s.micB, &tul::kTables.detector);
    const std::vector<float> stages = evaluate::detectorScores(trace, tul::kTables.detector);
    ASSERT_EQ(stages.size(), library.size());
    size_t differing = 0, fromFitting = 0;
    for (size_t n = 0; n < library.size(); ++n) {
        differing += std::memcmp(&library[n], &stages[n], sizeof(float)) != 0;
        fromFitting += std::memcmp(&fitting[n], &stages[n], sizeof(float)) != 0;
    }
    EXPECT_EQ(differing, 0u);
    EXPECT_GT(fromFitting, library.size() / 2);
    // Without the detector steering the beamformer the features differ.
    const std::vector<float> unsteered =
        evaluate::detectorScores(evaluate::detectorTrace(s.micA, s.micB, nullptr), tul::kTables.detector);
    size_t fromUnsteered = 0;
    for (size_t n = 0; n < library.size(); ++n) fromUnsteered += std::memcmp(&unsteered[n], &stages[n], sizeof(float)) != 0;
    EXPECT_GT(fromUnsteered, 0u);
    // Another model scores the same trace differently.
    tul::DetectorModel other = tul::kTables.detector;
    other.stageTwo[0] = other.stageTwo[0] + 1.0f;
    const std::vector<float> shifted = evaluate::detectorScores(trace, other);
    size_t moved = 0;
    for (size_t n = 1; n < library.size(); ++n) moved += shifted[n] > stages[n];
    EXPECT_GT(moved, library.size() / 2);
}

TEST_F(EvaluateScene, EveryVariantChangesTheOutputAndStaysFinite) {
    const tools::Scene& s = *scene_;
    const std::vector<float> reference = evaluate::runVariant(evaluate::Variant::Reference, signals(s));
    for (evaluate::Variant v : evaluate::diagnosticVariants()) {
        const std::vector<float> out = evaluate::runVariant(v, signals(s));
        double diff = 0.0, energy = 0.0;
        bool finite = true;
        for (size_t i = 0; i < out.size(); ++i) {
            finite = finite && std::isfinite(out[i]);
            diff += (out[i] - reference[i]) * static_cast<double>(out[i] - reference[i]);
            energy += reference[i] * static_cast<double>(reference[i]);
        }
        EXPECT_TRUE(finite) << evaluate::variantSystem(v).key;
        // More than rounding: at least -40 dB of the output's energy.
        EXPECT_GT(diff, energy * 1e-4) << evaluate::variantSystem(v).key;
    }
}

TEST_F(EvaluateScene, GainOneKeepsThePausesLouderThanThePostfilter) {
    // Without the postfilter the pauses keep far more noise.
    const tools::Scene& s = *scene_;
    const std::vector<float> full = evaluate::runVariant(evaluate::Variant::Reference, signals(s));
    const std::vector<float> raw = evaluate::runVariant(evaluate::Variant::GainOne, signals(s));
    const double a = tools::pauseAttenuationDb(s.micA, full, s.labels, 256, 256, 16000);
    const double b = tools::pauseAttenuationDb(s.micA, raw, s.labels, 256, 256, 16000);
    EXPECT_GT(a, b + 3.0) << a << " vs " << b;
}

TEST_F(EvaluateScene, PeersSuppressStationaryNoiseAtTheirLatency) {
    const tools::Scene& s = *scene_;
    const evaluate::SceneSignals in{&s.micA, &s.micB, &s.labels};
    evaluate::Reference ref{&s.speechA, &s.micA, &s.labels};
    evaluate::scoreInput(&ref);
    struct Expect {
        evaluate::System system;
        int lag;
    };
    const Expect cases[] = {{evaluate::speexSystem(), 256}, {evaluate::webrtcSystem(), 96},
                            {evaluate::librarySystem(*evaluate::findProfile("default")), 256},
                            {evaluate::unprocessedSystem(), 0}};
    for (const Expect& c : cases) {
        const std::vector<float> out = c.system.run(in);
        ASSERT_EQ(out.size(), s.micA.size()) << c.system.key;
        const evaluate::Scores sc = evaluate::scoreOutput(ref, out);
        EXPECT_EQ(sc.lag, c.lag) << c.system.key;
        if (c.lag == 0) {
            EXPECT_NEAR(sc.siSdrImprovement, 0.0, 1e-9);
            EXPECT_NEAR(sc.stoiChange, 0.0, 1e-9);
            EXPECT_NEAR(sc.pauseAttenuation, 0.0, 1e-9);
        } else {
            EXPECT_GT(sc.pauseAttenuation, 5.0) << c.system.key;
            EXPECT_GT(sc.siSdrImprovement, 0.0) << c.system.key;
        }
    }
}

// RNNoise runs under node with the npm package of scripts/deps.sh --corpus;
// where that is not installed there is nothing to check.
TEST_F(EvaluateScene, RnnoiseOutputIsAlignedWithItsInputAndSuppressesThePauses) {
    std::string why;
    if (!evaluate::rnnoiseAvailable(&why)) GTEST_SKIP() << why;
    const tools::Scene& s = *scene_;
    const evaluate::SceneSignals in{&s.micA, &s.micB, &s.labels};
    evaluate::Reference ref{&s.speechA, &s.micA, &s.labels};
    evaluate::scoreInput(&ref);
    const std::vector<float> out = evaluate::rnnoiseSystem().run(in);
    ASSERT_EQ(out.size(), s.micA.size());
    const evaluate::Scores sc = evaluate::scoreOutput(ref, out);
    // Its frame delay and the resamplers' are compensated: no lag left.
    EXPECT_EQ(sc.lag, 0);
    EXPECT_GT(sc.pauseAttenuation, 5.0);
    EXPECT_GT(sc.siSdrImprovement, 0.0);
}

// Without node on PATH RNNoise cannot run: a run leaves it out and says so,
// and a run that requires it fails before any work.
TEST(RnnoisePeer, MissingNodeIsReportedAndFailsARunThatRequiresIt) {
    const char* saved = std::getenv("PATH");
    const std::string path = saved != nullptr ? saved : "";
    setenv("PATH", "/nonexistent-folder", 1);
    std::string why;
    const bool available = evaluate::rnnoiseAvailable(&why);
    evaluate::Options o;
    o.variants = false;
    std::vector<evaluate::System> systems;
    std::string error;
    const bool made = evaluate::makeSystems(o, &systems, &error);
    const std::string warning = evaluate::missingPeerWarning(o);
    o.requireRnnoise = true;
    std::string requiredError;
    const bool madeRequired = evaluate::makeSystems(o, &systems, &requiredError);
    setenv("PATH", path.c_str(), 1);
    EXPECT_FALSE(available);
    EXPECT_FALSE(why.empty());
    EXPECT_TRUE(made);
    EXPECT_NE(warning.find("RNNoise is left out"), std::string::npos) << warning;
    EXPECT_FALSE(madeRequired);
    EXPECT_NE(requiredError.find("RNNoise cannot run"), std::string::npos) << requiredError;
}

TEST(FittedTransferFunction, RecoversAKnownGainAndDelay) {
    // B = 0.9 A delayed by 2 samples: H_k = 0.9 e^(-i 2 pi 2 k / 512), up to
    // the frames' edges.
    const std::vector<float> a = syntheticSpeech(3.0, 21);
    std::vector<float> b(a.size(), 0.0f);
    for (size_t n = 2; n < a.size(); ++n) b[n] = 0.9f * a[n - 2];
    const std::vector<uint8_t> labels = tools::speechFrameLabels(a);
    const auto h = evaluate::fittedTransferFunction(a, b, labels);
    ASSERT_EQ(h.size(), 256u);
    for (int k = 4; k < 220; k += 9) {
        const std::complex<double> expected = std::polar(0.9, -2.0 * M_PI * 2.0 * k / 512.0);
        EXPECT_LT(std::abs(h[k] - expected), 0.01) << "bin " << k;
    }
}

TEST(Scoring, LagOfADelayedCopy) {
    const std::vector<float> x = tools::synthNoise(tools::NoiseKind::Pink, 9, 20000);
    for (int delay : {0, 1, 96, 256, 700}) {
        std::vector<float> y(x.size(), 0.0f);
        for (size_t n = 0; n + static_cast<size_t>(delay) < y.size(); ++n) y[n + static_cast<size_t>(delay)] = 0.5f * x[n];
        EXPECT_EQ(evaluate::correlationLag(x, y, evaluate::kMaxLag), delay);
    }
}

TEST(Scoring, LogSpectralDistanceWorkedValues) {
    // A scaled copy is off by 20 log10(scale) dB in every bin well above the
    // floor; an exact copy by nothing.
    const std::vector<float> x = tools::synthNoise(tools::NoiseKind::White, 3, 16000);  // RMS 1000
    const std::vector<uint8_t> labels(16000 / 256 - 1, 1);
    struct Case {
        float scale;
        double lsd;
    };
    for (const Case& c : {Case{1.0f, 0.0}, Case{0.5f, 6.0206}, Case{0.1f, 20.0}, Case{2.0f, 6.0206}}) {
        std::vector<float> y(x.size() + 10, 0.0f);
        for (size_t n = 0; n < x.size(); ++n) y[n + 10] = x[n] * c.scale;
        // White noise bins scatter around their mean power, so the floor adds
        // a small spread; 0.05 dB covers it at RMS 1000.
        EXPECT_NEAR(evaluate::speechLsd(x, y, labels, 10), c.lsd, 0.05) << c.scale;
    }
    // Frames not labelled speech do not count.
    EXPECT_EQ(evaluate::speechLsd(x, x, std::vector<uint8_t>(labels.size(), 0), 0), 0.0);
}

TEST(EvaluationSet, GridOfSnrsAndNoiseTypesWithHeldOutTalkersOnly) {
    const std::vector<makescenes::EvalScenePlan> plans = makescenes::evaluationPlans(1, 24);
    ASSERT_EQ(plans.size(), 24u);
    std::set<std::pair<double, int>> cells;
    std::set<std::pair<std::string, int>> talkerTypes;
    for (const makescenes::EvalScenePlan& p : plans) {
        EXPECT_TRUE(tools::isEvalTalker(p.talker)) << p.talker;
        cells.insert({p.setup.snrDb, static_cast<int>(p.noise)});
        talkerTypes.insert({p.talker, static_cast<int>(p.noise)});
        EXPECT_GE(p.setup.leadInSeconds, 2.0);
        EXPECT_EQ(p.setup.room.size[0], 0.0);  // drawn from the reference ranges
        EXPECT_EQ(p.setup.talkerDistance, 0.0);
        EXPECT_GE(p.setup.diffuseShare, 0.2);
        EXPECT_EQ(p.setup.pointSources, p.noise == makescenes::NoiseType::Music ? 1 : 2);
    }
    EXPECT_EQ(cells.size(), 24u);  // each SNR with each noise type once
    EXPECT_EQ(talkerTypes.size(), tools::kEvalTalkerCount * makescenes::kNoiseTypeCount);
    // Seeded: the same seed the same plans, another seed other scenes.
    const std::vector<makescenes::EvalScenePlan> again = makescenes::evaluationPlans(1, 24);
    const std::vector<makescenes::EvalScenePlan> other = makescenes::evaluationPlans(2, 24);
    for (size_t i = 0; i < plans.size(); ++i) {
        EXPECT_EQ(plans[i].setup.seed, again[i].setup.seed);
        EXPECT_EQ(plans[i].noiseSeed, again[i].noiseSeed);
        EXPECT_NE(plans[i].setup.seed, other[i].setup.seed);
    }
}

// The tuning scenes: the evaluation set's grid, other rooms (their own
// seed), the given talkers in turn.
TEST(TuningSet, SameGridOtherSeedGivenTalkersInTurn) {
    const std::vector<std::string> talkers = {"t1", "t2", "t3"};
    const std::vector<makescenes::EvalScenePlan> tune = evaluate::tuningPlans(evaluate::kTuningSeed, 24, talkers);
    const std::vector<makescenes::EvalScenePlan> eval = makescenes::evaluationPlans(1, 24);
    ASSERT_EQ(tune.size(), 24u);
    for (size_t i = 0; i < tune.size(); ++i) {
        EXPECT_EQ(tune[i].talker, talkers[i % 3]);
        EXPECT_EQ(tune[i].setup.snrDb, eval[i].setup.snrDb);
        EXPECT_EQ(tune[i].noise, eval[i].noise);
        EXPECT_NE(tune[i].setup.seed, eval[i].setup.seed);
        EXPECT_NE(tune[i].noiseSeed, eval[i].noiseSeed);
    }
    EXPECT_TRUE(evaluate::tuningPlans(evaluate::kTuningSeed, 24, {}).empty());
}

TEST(EvaluationSet, TalkerSplitRejectsAnOverlapOrATrainingTalker) {
    auto utterance = [](const char* talker) { return tools::Utterance{"", talker, std::vector<float>(16000, 1.0f)}; };
    const std::vector<tools::Utterance> train = {utterance("asterisk-f"), utterance("klettres-es")};
    std::string table, error;
    EXPECT_TRUE(evaluate::checkTalkerSplit(train, {utterance("asterisk-it"), utterance("ktuberling-en")}, &table, &error));
    EXPECT_NE(table.find("| evaluation (held out) | asterisk-it |"), std::string::npos);
    EXPECT_FALSE(evaluate::checkTalkerSplit(train, {utterance("asterisk-it"), utterance("klettres-es")}, &table, &error));
    EXPECT_NE(error.find("klettres-es"), std::string::npos);
    // A talker in neither list but not held out is refused as well.
    EXPECT_FALSE(evaluate::checkTalkerSplit(train, {utterance("alsa")}, &table, &error));
}

}  // namespace
