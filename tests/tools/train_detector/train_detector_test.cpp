// The detector trainer: the logistic fit recovers a known model from its own
// samples (whatever the features' offsets and scales), gives the same bits
// on a second run, and the data file carries every weight exactly.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "dsp_util.h"
#include "training.h"

namespace {

TEST(DetectorFit, RecoversAKnownLogisticModelAndRepeatsBitForBit) {
    // y ~ sigmoid(b + w . x) with features of very different offsets and
    // scales; the third feature carries nothing.
    const double b = -0.5;
    const double w[3] = {2.0, -0.01, 0.0};
    const double offset[3] = {0.0, 300.0, -5.0};
    const double scale[3] = {1.0, 100.0, 0.01};
    tools::Rng rng(5);
    const size_t n = 60000;
    std::vector<float> rows(n * 3);
    std::vector<uint8_t> labels(n);
    for (size_t r = 0; r < n; ++r) {
        double z = b;
        for (int j = 0; j < 3; ++j) {
            const float x = static_cast<float>(offset[j] + scale[j] * rng.gaussian());
            rows[r * 3 + j] = x;
            z += w[j] * (x - offset[j]);
        }
        labels[r] = rng.uniform() < 1.0 / (1.0 + std::exp(-z)) ? 1 : 0;
    }
    std::string log;
    const std::vector<double> fit = traindetector::fitLogistic(rows, labels, 3, 1.0, 30, &log);
    ASSERT_EQ(fit.size(), 4u);
    // Back in raw units: the bias absorbs the offsets (the empty feature's
    // small fitted weight included).
    const double bias = b - w[0] * offset[0] - w[1] * offset[1] - w[2] * offset[2];
    EXPECT_NEAR(fit[0] + fit[3] * offset[2], bias, 0.15);
    EXPECT_NEAR(fit[1], w[0], 0.05);
    EXPECT_NEAR(fit[2], w[1], 0.0005);
    EXPECT_NEAR(fit[3] * scale[2], 0.0, 0.03);
    EXPECT_NE(log.find("step"), std::string::npos);
    std::string again;
    const std::vector<double> second = traindetector::fitLogistic(rows, labels, 3, 1.0, 30, &again);
    EXPECT_EQ(std::memcmp(fit.data(), second.data(), fit.size() * sizeof(double)), 0);
    // A heavy penalty pulls the weights toward 0.
    const std::vector<double> shrunk = traindetector::fitLogistic(rows, labels, 3, 1e7, 30, &again);
    EXPECT_LT(std::fabs(shrunk[1]), 0.05 * std::fabs(fit[1]));
}

TEST(DetectorFit, DataFileHoldsEveryWeightExactly) {
    tul::DetectorModel model{};
    tools::Rng rng(9);
    for (float& v : model.stageOne) v = static_cast<float>(rng.gaussian() * 1e-3);
    for (float& v : model.stageTwo) v = static_cast<float>(rng.gaussian() * 1e3);
    model.stageTwo[5] = 1e-30f;
    const std::string text = traindetector::modelFile(model, "tul-train-detector --scenes 1", "test");
    std::istringstream in(text);
    std::string line;
    std::vector<float> values;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        values.push_back(std::strtof(line.c_str(), nullptr));
    }
    ASSERT_EQ(values.size(), sizeof model.stageOne / 4 + sizeof model.stageTwo / 4);
    EXPECT_EQ(std::memcmp(values.data(), model.stageOne, sizeof model.stageOne), 0);
    EXPECT_EQ(std::memcmp(values.data() + sizeof model.stageOne / 4, model.stageTwo, sizeof model.stageTwo), 0);
    EXPECT_NE(text.find("tul-train-detector --scenes 1"), std::string::npos);
}

}  // namespace
