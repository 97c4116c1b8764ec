// Output marker tables: the pulse waveform, the eight interval flags and the
// interval-phase end E derived from them.
//
// What the marker is for: whoever receives the device's audio can tell that it
// passed through the library. Switching the marker on also clears bins
// 246..255 of every synthesised frame, so the output above 7687.5 Hz holds
// only the little that the synthesis window leaks across the band edge. The
// pulse lives in that emptied band: there it masks no speech, and a detector
// that keeps only the band sees the pulses almost alone.
#include <cmath>
#include <cstdlib>

#include "emit.h"
#include "interface/marker_geometry.h"

namespace gentables {

namespace {

// The cycle's lengths are those of interface/marker_geometry.h.
using namespace tul;

// The pulse. Of all 80-sample sequences, the first discrete prolate
// spheroidal sequence has the largest share of its energy inside a given
// band. The emptied band, 7687.5 Hz up to 8 kHz, together with its mirror
// image above 8 kHz, is a band of half-width 312.5 Hz around 8 kHz, so the
// pulse is the low-pass sequence for half-bandwidth W = 312.5/16000 cycles per
// sample (N W = 1.5625) carried by (-1)^n. Its eigenvalue, the share of energy
// in band, is 0.99924; after rounding to integers 99.91 % of the pulse's
// energy lies above 7687.5 Hz, the rest (30 dB down) mostly just below the
// edge; at 1 kHz its spectrum is 56 dB below the peak.
// The sequence is symmetric and 80 is even, so the pulse is antisymmetric:
// its sum, the DC content, is exactly zero.
//
// Level: peak 32 (-60 dBFS), RMS 20.7 over the pulse (-64 dBFS), about
// -69 dBFS averaged over the cycle, near 8 kHz, where hearing is less
// sensitive than in the speech band and many playback chains roll off. It
// stays far above 16-bit quantisation noise (pulse energy over the noise
// variance of a requantised output: 56 dB), so the level is set by what must
// not disturb a listener rather than by what a detector needs.
constexpr double kBandEdgeHz = 7687.5;  // lower edge of bin 246
constexpr double kPulsePeak = 32.0;

std::vector<int64_t> markerPulse() {
    const double pi = std::acos(-1.0);
    const double w = (8000.0 - kBandEdgeHz) / 16000.0;
    // Concentration matrix sin(2 pi W (m - n)) / (pi (m - n)); its dominant
    // eigenvector by power iteration (the next eigenvalue is far below, so
    // the iteration converges to double precision long before the end).
    std::vector<double> matrix(kMarkerPulseLength * kMarkerPulseLength);
    for (int m = 0; m < kMarkerPulseLength; ++m) {
        for (int n = 0; n < kMarkerPulseLength; ++n) {
            const int d = m - n;
            matrix[m * kMarkerPulseLength + n] = d == 0 ? 2.0 * w : std::sin(2.0 * pi * w * d) / (pi * d);
        }
    }
    std::vector<double> v(kMarkerPulseLength, 1.0), next(kMarkerPulseLength);
    for (int iteration = 0; iteration < 500; ++iteration) {
        double norm = 0.0;
        for (int m = 0; m < kMarkerPulseLength; ++m) {
            double sum = 0.0;
            for (int n = 0; n < kMarkerPulseLength; ++n) sum += matrix[m * kMarkerPulseLength + n] * v[n];
            next[m] = sum;
            norm += sum * sum;
        }
        norm = std::sqrt(norm);
        for (int m = 0; m < kMarkerPulseLength; ++m) v[m] = next[m] / norm;
    }
    double peak = 0.0;
    for (double x : v) peak = std::fmax(peak, std::fabs(x));
    // Symmetrise before rounding, so that rounding keeps the exact antisymmetry.
    std::vector<int64_t> pulse(kMarkerPulseLength);
    for (int n = 0; n < kMarkerPulseLength / 2; ++n) {
        const double envelope = 0.5 * (v[n] + v[kMarkerPulseLength - 1 - n]) / peak;
        const int64_t value = roundNearest(kPulsePeak * envelope);
        pulse[n] = n % 2 == 0 ? value : -value;
        pulse[kMarkerPulseLength - 1 - n] = -pulse[n];
    }
    return pulse;
}

// The flags. The detector finds a cycle by correlating with the whole
// cycle, so the pattern should make the cycle unlike any shifted copy of
// itself, and it should not be what steady interference decodes to: a steady
// tone in the band favours the shortest cycle (all flags set), a click train
// of fixed period a constant pattern. The rule:
//   1. four flags set and four clear: E = 320 + 4 * 240 + 4 * 400 = 2880 and
//      the cycle is 3200 samples, exactly 200 ms;
//   2. among those 70 patterns, the smallest peak of the periodic
//      autocorrelation of the cycle's pulse indicator (samples under a pulse
//      that coincide with samples under a pulse of the cycle shifted by 80 to
//      L - 80 samples): 400 of the 960 pulse samples, reached by four
//      patterns;
//   3. then the fewest changes between neighbouring flags: a change is where
//      one misplaced pulse swaps a long and a short interval, so fewer changes
//      leave fewer patterns one decoding slip away;
//   4. then the smallest value read as a binary number, first flag first.
// The result is 0 0 0 0 1 1 1 1: four long intervals, then four short ones.
struct FlagChoice {
    int pattern;   // bit 7 is the first flag
    int sidelobe;  // rule 2
    int changes;   // rule 3
};

std::vector<int> pulseStarts(int pattern, int* cycleLength) {
    std::vector<int> starts;
    for (int j = 0; j < kMarkerLeadInPulses; ++j) starts.push_back(j * kMarkerPulseLength);
    int c = kMarkerLeadIn;
    for (int i = 0; i < kMarkerFlagCount; ++i) {
        c += (pattern >> (kMarkerFlagCount - 1 - i)) & 1 ? kMarkerShortInterval : kMarkerLongInterval;
        starts.push_back(c - kMarkerPulseLength);
    }
    *cycleLength = c + kMarkerTail;
    return starts;
}

FlagChoice describeFlags(int pattern) {
    int length = 0;
    const std::vector<int> starts = pulseStarts(pattern, &length);
    // Two pulses whose starts differ by d (on the cycle) share 80 - |d|
    // samples when |d| < 80.
    int sidelobe = 0;
    for (int shift = kMarkerPulseLength; shift <= length - kMarkerPulseLength; ++shift) {
        int overlap = 0;
        for (int a : starts) {
            for (int b : starts) {
                int d = ((b + shift - a) % length + length) % length;
                if (d > length / 2) d -= length;
                if (d < 0) d = -d;
                if (d < kMarkerPulseLength) overlap += kMarkerPulseLength - d;
            }
        }
        if (overlap > sidelobe) sidelobe = overlap;
    }
    int changes = 0;
    for (int i = 0; i + 1 < kMarkerFlagCount; ++i) {
        changes += ((pattern >> (kMarkerFlagCount - 1 - i)) & 1) != ((pattern >> (kMarkerFlagCount - 2 - i)) & 1);
    }
    return {pattern, sidelobe, changes};
}

int chooseFlags() {
    FlagChoice best{-1, 0, 0};
    for (int pattern = 0; pattern < (1 << kMarkerFlagCount); ++pattern) {
        int ones = 0;
        for (int i = 0; i < kMarkerFlagCount; ++i) ones += (pattern >> i) & 1;
        if (ones != kMarkerSetFlags) continue;
        const FlagChoice c = describeFlags(pattern);
        if (best.pattern < 0 || c.sidelobe < best.sidelobe ||
            (c.sidelobe == best.sidelobe && c.changes < best.changes)) {
            best = c;  // ascending order keeps the smallest value on ties
        }
    }
    return best.pattern;
}

}  // namespace

void emitMarker(const std::string& dir) {
    Fragment out(dir, "marker_tables.inc",
                 "output marker: DPSS pulse at 8 kHz (N 80, NW 1.5625, peak 32), balanced flags with the "
                 "lowest cycle autocorrelation");
    const int pattern = chooseFlags();
    std::vector<int64_t> flags(kMarkerFlagCount);
    int64_t intervalEnd = kMarkerLeadIn;
    for (int i = 0; i < kMarkerFlagCount; ++i) {
        flags[i] = (pattern >> (kMarkerFlagCount - 1 - i)) & 1;
        intervalEnd += flags[i] != 0 ? kMarkerShortInterval : kMarkerLongInterval;
    }
    const int balancedEnd = markerIntervalEnd(kMarkerSetFlags);
    if (intervalEnd != balancedEnd) {
        std::fprintf(stderr, "gentables: marker flags give E = %lld, expected %d\n",
                     static_cast<long long>(intervalEnd), balancedEnd);
        std::exit(1);
    }
    out.ints("MarkerFlags", flags);
    out.ints("MarkerPulse", markerPulse());
    out.scalarInt("intervalEnd", intervalEnd);
}

}  // namespace gentables
