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

TEST(TrainedModels, GroupWeightsSumToOneAndPrecisionsArePositive) {
    const float* models[2] = {tul::kTables.gmm.modelA, tul::kTables.gmm.modelB};
    for (int m = 0; m < 2; ++m) {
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
    tul::GmmBinding gmm;
    tul::gmmBind(&gmm);
    float features[13] = {};
    float stationary = -1.0f;
    tul::speechProbability(&gmm, features, &stationary);
    EXPECT_LT(stationary, 0.2f);
}

}  // namespace
