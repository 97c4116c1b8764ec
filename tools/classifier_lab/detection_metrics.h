// Frame-level detection metrics: ROC AUC with ties counted half, accuracy
// at a threshold, and the true-positive rate of a scored detector at a given
// false-alarm rate (linear interpolation between its ROC points).
#ifndef TUL_TOOLS_CLASSIFIER_LAB_DETECTION_METRICS_H
#define TUL_TOOLS_CLASSIFIER_LAB_DETECTION_METRICS_H

#include <cstdint>
#include <vector>

namespace classifierlab {

struct Scored {
    float score;
    uint8_t label;
};

double rocAuc(std::vector<Scored> frames);
double accuracyAt(const std::vector<Scored>& frames, float threshold);
double hitRateAtFalseAlarm(std::vector<Scored> frames, double falseAlarm);

struct Rates {
    double hit;
    double falseAlarm;
};
// Hit and false-alarm rates of binary decisions against labels.
Rates binaryRates(const std::vector<uint8_t>& decisions, const std::vector<uint8_t>& labels);

}  // namespace classifierlab

#endif
