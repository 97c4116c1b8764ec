// InitialRtf: the starting relative transfer function H_k = B/A of the
// microphone pair, Q14, real parts of bins 0..255 then imaginary parts.
//
// Bins 0..205 come from the calibration in data/initial_rtf.txt (written by
// tools/calibrate_rtf, see docs/calibration.md), rounded to nearest and held
// within the table's format limits, with the fixed rows below applied on top.
// Bins 206..255 follow the high-band rule of the reference device: magnitude
// kRampMagnitude and a phase growing by 360/214.38 degrees per bin (the
// 512/214.38-sample lead of B over A, 1.68 degrees to two decimals) from the
// origin kRampOrigin, so the phase passes 0 between bins 214 and 215.
//
// The ramp's two end rows of the device table, 206 = (15915, -3991) and 255 = (6092, 15235),
// pin the rule: no phase origin reproduces both with a slope of exactly 1.68
// degrees or a magnitude of exactly 1.0014 (the pair needs a slope of 82.28
// degrees over 49 bins and a magnitude of 1.00143..1.00148). With the slope
// of the 512/214.38-sample lead and magnitude 1.00144 (1.0014 to four
// decimals), origins in 214.38298..214.38446 reproduce both; the middle one
// is used. checkException below keeps that true.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "emit.h"

namespace gentables {

namespace {

constexpr double kRampMagnitude = 1.00144;
constexpr double kRampDegreesPerBin = 360.0 / 214.38;
constexpr double kRampOrigin = 214.3837;
constexpr int kRampFirst = 206;

constexpr long kRealMin = -19350, kRealMax = 19942;
constexpr long kImagMin = -16001, kImagMax = 32767;

long clampTo(long v, long lo, long hi) { return v < lo ? lo : (v > hi ? hi : v); }

long rampPart(int k, bool imaginary) {
    const double phase = (k - kRampOrigin) * kRampDegreesPerBin * M_PI / 180.0;
    const double value = kRampMagnitude * (imaginary ? std::sin(phase) : std::cos(phase)) * 16384.0;
    return static_cast<long>(roundNearest(value));
}

}  // namespace

void emitBeamformer(const std::string& dir, const std::string& dataDir) {
    Fragment out(dir, "beamformer_tables.inc",
                 "initial relative transfer function, Q14: data/initial_rtf.txt (tools/calibrate_rtf), "
                 "fixed rows 0..4 and 205, ramp 206..255");
    const std::vector<double> values = readNumbers(dataDir + "/initial_rtf.txt");
    if (values.size() != 3 * 256) {
        std::fprintf(stderr, "gentables: initial_rtf.txt holds %zu numbers, expected 256 rows of bin, re, im\n",
                     values.size());
        std::exit(1);
    }
    std::vector<int64_t> rtf(512, 0);
    for (int k = 0; k < 256; ++k) {
        if (values[3 * k] != k) {
            std::fprintf(stderr, "gentables: initial_rtf.txt row %d is for bin %g\n", k, values[3 * k]);
            std::exit(1);
        }
        rtf[k] = clampTo(static_cast<long>(roundNearest(values[3 * k + 1] * 16384.0)), kRealMin, kRealMax);
        rtf[256 + k] = clampTo(static_cast<long>(roundNearest(values[3 * k + 2] * 16384.0)), kImagMin, kImagMax);
    }
    rtf[256] = 0;

    // Rows of the reference device's table that the calibration does not
    // reproduce; they are kept as they are.
    rtf[0] = -9060;
    rtf[256 + 0] = 0;
    rtf[1] = -3906;
    rtf[256 + 1] = 7984;
    rtf[2] = 1486;
    rtf[256 + 2] = 323;
    rtf[3] = 5562;
    rtf[256 + 3] = 2028;
    rtf[4] = 2890;
    rtf[256 + 4] = 3782;
    rtf[205] = 623;
    rtf[256 + 205] = -4456;

    for (int k = kRampFirst; k < 256; ++k) {
        rtf[k] = rampPart(k, false);
        rtf[256 + k] = rampPart(k, true);
    }
    // The rule must give the ramp's two end rows of the device table exactly.
    checkException("InitialRtf", 206, rampPart(206, false), 15915, 0);
    checkException("InitialRtf", 256 + 206, rampPart(206, true), -3991, 0);
    checkException("InitialRtf", 255, rampPart(255, false), 6092, 0);
    checkException("InitialRtf", 256 + 255, rampPart(255, true), 15235, 0);
    for (int k = kRampFirst; k < 256; ++k) {
        if (rtf[k] < kRealMin || rtf[k] > kRealMax || rtf[256 + k] < kImagMin || rtf[256 + k] > kImagMax) {
            std::fprintf(stderr, "gentables: InitialRtf ramp bin %d leaves the format limits\n", k);
            std::exit(1);
        }
    }
    out.ints("InitialRtf", rtf);
}

}  // namespace gentables
