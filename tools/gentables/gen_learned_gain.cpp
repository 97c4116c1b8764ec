// The learned gain's tables: the band layout from its rule, then the feature
// normalisation and the network's weights as tools/train_gain wrote them
// (data/learned_gain.txt, in the order of LearnedGainTables; each weight
// matrix there input after input, reordered into blocks of 16 units).
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "emit.h"

namespace gentables {

namespace {

constexpr int kBands = 32;
constexpr int kBins = 256;
constexpr int kFeatures = 258;
constexpr int kHidden = 64;
constexpr int kRecurrent = 80;
constexpr int kGates = 3 * kRecurrent;
constexpr int kUnitBlock = 16;
// The weight matrices' inputs and units, in the order of the file.
constexpr int kShapes[4][2] = {{kFeatures, kHidden}, {kHidden, kGates}, {kRecurrent, kGates}, {kRecurrent, kBands}};
static_assert(kHidden % kUnitBlock == 0 && kGates % kUnitBlock == 0 && kBands % kUnitBlock == 0, "whole blocks");

double mel(double hz) { return 2595.0 * std::log10(1.0 + hz / 700.0); }
double melInverse(double m) { return 700.0 * (std::pow(10.0, m / 2595.0) - 1.0); }

}  // namespace

void emitLearnedGain(const std::string& dir, const std::string& dataDir) {
    Fragment out(dir, "learned_gain_tables.inc",
                 "the learned gain's mel band layout (its rule) and network from data/learned_gain.txt");
    // Band centres in bins: equally spaced in mel from 0 Hz to 8 kHz (bin 256).
    double centre[kBands];
    for (int b = 0; b < kBands; ++b) centre[b] = melInverse(b * mel(8000.0) / (kBands - 1)) / 31.25;
    centre[0] = 0.0;
    centre[kBands - 1] = 256.0;
    std::vector<int64_t> index(kBins);
    std::vector<float> lower(kBins), upper(kBins);
    std::vector<double> shares(kBands, 0.0);
    for (int k = 0; k < kBins; ++k) {
        int b = 0;
        while (b < kBands - 2 && centre[b + 1] <= k) ++b;
        const double wl = (centre[b + 1] - k) / (centre[b + 1] - centre[b]);
        index[k] = b;
        lower[k] = static_cast<float>(wl);
        upper[k] = static_cast<float>(1.0 - wl);
        shares[b] += lower[k];
        shares[b + 1] += upper[k];
    }
    std::vector<float> norm(kBands);
    for (int b = 0; b < kBands; ++b) {
        if (!(shares[b] > 0.0)) {
            std::fprintf(stderr, "gentables: learned-gain band %d has no bins\n", b);
            std::exit(1);
        }
        norm[b] = static_cast<float>(1.0 / shares[b]);
    }
    out.ints("bandIndex", index);
    out.floats("weightLower", lower);
    out.floats("weightUpper", upper);
    out.floats("bandNorm", norm);

    const std::vector<double> values = readNumbers(dataDir + "/learned_gain.txt");
    const size_t sizes[] = {kFeatures,          kFeatures,         kFeatures * kHidden, kHidden,
                            kHidden * kGates,   kGates,            kRecurrent * kGates, kGates,
                            kRecurrent * kBands, kBands};
    const char* names[] = {"featureMean",      "featureScale",  "inputWeights",     "inputBias",     "gateInputWeights",
                           "gateInputBias",    "gateStateWeights", "gateStateBias", "outputWeights", "outputBias"};
    size_t total = 0;
    for (size_t s : sizes) total += s;
    if (values.size() != total) {
        std::fprintf(stderr, "gentables: learned_gain.txt holds %zu numbers, expected %zu\n", values.size(), total);
        std::exit(1);
    }
    size_t at = 0;
    for (size_t i = 0; i < sizeof sizes / sizeof sizes[0]; ++i) {
        std::vector<float> part(values.begin() + static_cast<long>(at),
                                values.begin() + static_cast<long>(at + sizes[i]));
        for (float v : part) {
            if (!std::isfinite(v)) {
                std::fprintf(stderr, "gentables: learned_gain.txt: a non-finite value in %s\n", names[i]);
                std::exit(1);
            }
        }
        // A weight matrix (inputs, then units in the file) goes into the
        // table in blocks of 16 units, each block input after input
        // (network/network_lanes.h, weightIndex).
        const int shape = i == 2 ? 0 : i == 4 ? 1 : i == 6 ? 2 : i == 8 ? 3 : -1;
        if (shape >= 0) {
            const int inputs = kShapes[shape][0], units = kShapes[shape][1];
            std::vector<float> blocked(part.size());
            for (int in = 0; in < inputs; ++in) {
                for (int u = 0; u < units; ++u) {
                    blocked[static_cast<size_t>((u / kUnitBlock) * inputs * kUnitBlock + in * kUnitBlock +
                                                u % kUnitBlock)] = part[static_cast<size_t>(in * units + u)];
                }
            }
            part = blocked;
        }
        out.floats(names[i], part);
        at += sizes[i];
    }
}

}  // namespace gentables
