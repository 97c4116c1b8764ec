/*
 * Computes detection metrics from scored or already decided frames. The ranking metrics share one
 * curve, built by sorting the scores and counting hits and false alarms as the threshold falls;
 * the others count directly. A rate whose class does not occur is reported as 0.
 */
#include "detection_metrics.h"

#include <algorithm>

namespace classifierlab {

namespace {

// ROC points (false-alarm, hit) from the highest threshold down, one per
// distinct score.
std::vector<Rates> rocPoints(std::vector<Scored> frames) {
    std::sort(frames.begin(), frames.end(), [](const Scored& a, const Scored& b) { return a.score > b.score; });
    double positives = 0.0, negatives = 0.0;
    for (const Scored& f : frames) (f.label ? positives : negatives) += 1.0;
    std::vector<Rates> points{{0.0, 0.0}};
    double tp = 0.0, fp = 0.0;
    for (size_t i = 0; i < frames.size();) {
        size_t j = i;
        // Equal scores cannot be separated by a threshold, so they move the curve in one step. One
        // positive and one negative with the same score give the single step (0, 0) to (1, 1), an
        // area of 0.5.
        while (j < frames.size() && frames[j].score == frames[i].score) {
            (frames[j].label ? tp : fp) += 1.0;
            ++j;
        }
        points.push_back({positives > 0 ? tp / positives : 0.0, negatives > 0 ? fp / negatives : 0.0});
        i = j;
    }
    return points;
}

}  // namespace

double rocAuc(std::vector<Scored> frames) {
    const std::vector<Rates> p = rocPoints(std::move(frames));
    double area = 0.0;
    for (size_t i = 1; i < p.size(); ++i) {
        area += (p[i].falseAlarm - p[i - 1].falseAlarm) * 0.5 * (p[i].hit + p[i - 1].hit);
    }
    return area;
}

double accuracyAt(const std::vector<Scored>& frames, float threshold) {
    if (frames.empty()) return 0.0;
    double right = 0.0;
    // A score equal to the threshold counts as a detection.
    for (const Scored& f : frames) right += ((f.score >= threshold) == (f.label != 0)) ? 1.0 : 0.0;
    return right / static_cast<double>(frames.size());
}

double hitRateAtFalseAlarm(std::vector<Scored> frames, double falseAlarm) {
    const std::vector<Rates> p = rocPoints(std::move(frames));
    for (size_t i = 1; i < p.size(); ++i) {
        if (p[i].falseAlarm >= falseAlarm) {
            const double span = p[i].falseAlarm - p[i - 1].falseAlarm;
            if (span <= 0.0) return p[i].hit;
            // Between false-alarm rates 0 and 0.2 with hits 0.6 and 0.8, a request for 0.05 gives
            // t = 0.25 and a hit rate of 0.65.
            const double t = (falseAlarm - p[i - 1].falseAlarm) / span;
            return p[i - 1].hit + t * (p[i].hit - p[i - 1].hit);
        }
    }
    return 1.0;
}

// Frames are paired by index and labels sets the length, so decisions must hold at least as many
// entries.
Rates binaryRates(const std::vector<uint8_t>& decisions, const std::vector<uint8_t>& labels) {
    double tp = 0.0, fp = 0.0, positives = 0.0, negatives = 0.0;
    for (size_t i = 0; i < labels.size(); ++i) {
        if (labels[i]) {
            positives += 1.0;
            tp += decisions[i] ? 1.0 : 0.0;
        } else {
            negatives += 1.0;
            fp += decisions[i] ? 1.0 : 0.0;
        }
    }
    return {positives > 0 ? tp / positives : 0.0, negatives > 0 ? fp / negatives : 0.0};
}

}  // namespace classifierlab
