// The checked-in mixture models are trained ones in the stored layout: the
// weights of every group, recovered from C and the precisions, sum to 1;
// precisions are positive and finite; and the models separate the two
// kinds of normalised frame they were trained on.
#include <gtest/gtest.h>

#include <cmath>

#include "classifier/classifier.h"
#include "tables/constant_tables.h"

namespace {

constexpr int kRecord = 27;

// w = exp((C + sum ln(2 pi / P)) / 2), from C = 2 ln w - sum ln(2 pi / P).
double weightOf(const float* record) {
    double s = record[0];
    for (int j = 0; j < 13; ++j) s += std::log(2.0 * M_PI / record[14 + j]);
    return std::exp(0.5 * s);
}

// Both model sets: the default profile's and the enhanced profile's.
TEST(TrainedModels, GroupWeightsSumToOneAndPrecisionsArePositive) {
    const float* models[4] = {tul::kTables.gmm.modelA, tul::kTables.gmm.modelB, tul::kTables.enhancedGmm.modelA,
                              tul::kTables.enhancedGmm.modelB};
    for (int m = 0; m < 4; ++m) {
        for (int g = 0; g < 4; ++g) {
            double sum = 0.0;
            for (int r = 0; r < 4; ++r) {
                const float* record = models[m] + (g * 4 + r) * kRecord;
                for (int j = 0; j < 13; ++j) {
                    EXPECT_TRUE(std::isfinite(record[1 + j])) << m << " " << g << " " << r;
                    EXPECT_GT(record[14 + j], 0.0f) << m << " " << g << " " << r;
                    EXPECT_TRUE(std::isfinite(record[14 + j])) << m << " " << g << " " << r;
                }
                const double w = weightOf(record);
                EXPECT_GT(w, 1e-4) << "model " << m << " group " << g << " record " << r;
                sum += w;
            }
            EXPECT_NEAR(sum, 1.0, 1e-4) << "model " << m << " group " << g;
        }
    }
}

TEST(TrainedModels, StationaryFramesAreNonSpeech) {
    // The features are normalised by a running mean, so a frame like the
    // recent past (all features 0) is what stationary noise gives. The
    // untrained placeholder (identical models) gave 0.51 here.
    for (const tul::GmmTables* set : {&tul::kTables.gmm, &tul::kTables.enhancedGmm}) {
        tul::GmmBinding gmm;
        tul::gmmBindModels(&gmm, set->header);
        EXPECT_EQ(gmm.modelA, set->modelA);
        EXPECT_EQ(gmm.modelB, set->modelB);
        float features[13] = {};
        float stationary = -1.0f;
        tul::speechProbability(&gmm, features, &stationary);
        EXPECT_LT(stationary, 0.2f);
    }
}

// The enhanced set is a set of its own, not a copy of the default one.
TEST(TrainedModels, EnhancedSetDiffersFromTheDefaultSet) {
    int differing = 0;
    for (int i = 0; i < 16 * kRecord; ++i) {
        differing += tul::kTables.gmm.modelA[i] != tul::kTables.enhancedGmm.modelA[i];
        differing += tul::kTables.gmm.modelB[i] != tul::kTables.enhancedGmm.modelB[i];
    }
    EXPECT_GT(differing, 800);
}

}  // namespace
