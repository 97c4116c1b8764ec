// Finding the output marker: band filter, matched filter, a dynamic programme
// over the eight intervals at every start, cycles taken best first.
#include "detect_marker.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <map>

#include "dsp/fft.h"
#include "interface/marker_geometry.h"
#include "tables/constant_tables.h"

namespace markerdetect {

namespace {

// The cycle (interface/marker_geometry.h).
using tul::kMarkerPulseLength;
using tul::kMarkerFlagCount;
using tul::kMarkerPulses;

int cycleLengthFor(int shortIntervals) { return tul::markerCycleLength(shortIntervals); }

// Start of interval pulse i (1..kMarkerFlagCount) when k of the first i
// intervals are short.
long intervalPulse(long start, int i, int k) {
    return start + tul::kMarkerLeadIn + tul::kMarkerShortInterval * k + tul::kMarkerLongInterval * (i - k) -
           kMarkerPulseLength;
}

// The library's 512-point real FFT (tul::realFftForward) of x[0..n), n <= 512,
// zero padded: bins 0..256.
constexpr int kFftSize = 512;
constexpr int kBins = kFftSize / 2 + 1;
using Spectrum = std::vector<std::complex<double>>;

void forward(const double* x, int n, std::complex<double>* bins) {
    float split[516] = {};  // even samples in floats 0..255, odd ones in 260..515
    for (int i = 0; i < n; ++i) split[i % 2 == 0 ? i / 2 : 260 + i / 2] = static_cast<float>(x[i]);
    float half[2 * kBins];
    tul::realFftForward(split, half);
    for (int k = 0; k < kBins; ++k) bins[k] = {half[2 * k], half[2 * k + 1]};
}

// The inverse through the same forward transform F: write the 512 bins of
// the spectrum of a real signal as Y = A + iB, A even and B odd in k; then
// 512 y[n] = Re F(A)[n] + Im F(B)[n], and since A and B are real sequences,
// bins 0..256 of their transforms give every n (F(A)[512 - n] = F(A)[n],
// Im F(B)[512 - n] = -Im F(B)[n]).
void inverse(const std::complex<double>* bins, double* y) {
    double a[kFftSize], b[kFftSize];
    a[0] = bins[0].real();
    b[0] = 0.0;
    a[kFftSize / 2] = bins[kFftSize / 2].real();
    b[kFftSize / 2] = 0.0;
    for (int k = 1; k < kFftSize / 2; ++k) {
        a[k] = a[kFftSize - k] = bins[k].real();
        b[k] = bins[k].imag();
        b[kFftSize - k] = -bins[k].imag();
    }
    std::complex<double> fa[kBins], fb[kBins];
    forward(a, kFftSize, fa);
    forward(b, kFftSize, fb);
    for (int n = 0; n < kFftSize; ++n) {
        const int m = n <= kFftSize / 2 ? n : kFftSize - n;
        const double odd = n <= kFftSize / 2 ? fb[m].imag() : -fb[m].imag();
        y[n] = (fa[m].real() + odd) / kFftSize;
    }
}

// The band filter: a linear-phase FIR passing |f - 8 kHz| < 260 Hz, that is
// 7740 Hz to Nyquist, as a Kaiser-windowed low-pass of 260 Hz moved to
// Nyquist by (-1)^n. 1023 taps and beta 7.86 give 80 dB of stop band below
// about 7700 Hz and the full pass band from about 7770 Hz. The marker's band
// starts at 7687.5 Hz, but its lowest 50 Hz are where the synthesis window
// leaks the speech below the edge into the emptied bins; the pulse's
// spectrum peaks at 8 kHz and is 13 dB down at 7750 Hz, so it loses little
// there, while the leaked speech loses most. (Measured on the library's
// marked output of a speech-like signal: with the band from 7650 Hz the
// lowest cycle score was 0.64, from 7740 Hz 0.99.)
std::vector<double> bandFilter() {
    const int taps = 1023;
    const int middle = taps / 2;
    const double pi = std::acos(-1.0);
    const double cutoff = 260.0 / kSampleRate;  // cycles per sample
    const double beta = 0.1102 * (80.0 - 8.7);
    auto besselI0 = [](double x) {
        double sum = 1.0, term = 1.0;
        for (int k = 1; k < 60; ++k) {
            term *= (x / (2.0 * k)) * (x / (2.0 * k));
            sum += term;
        }
        return sum;
    };
    std::vector<double> h(taps);
    for (int n = 0; n < taps; ++n) {
        const int d = n - middle;
        const double lowPass = d == 0 ? 2.0 * cutoff : std::sin(2.0 * pi * cutoff * d) / (pi * d);
        const double r = static_cast<double>(d) / middle;
        const double window = besselI0(beta * std::sqrt(1.0 - r * r)) / besselI0(beta);
        h[n] = lowPass * window * (d % 2 == 0 ? 1.0 : -1.0);
    }
    return h;
}

// y = x filtered by the band filter, without delay (overlap-add with FFTs).
// Beyond its ends the recording is continued by point reflection, x[-j] =
// 2 x[0] - x[j], which keeps its value and slope: padding with zeros would
// turn the start of a loud recording into a step, whose splash across the
// band masks the first pulses.
std::vector<double> bandSignal(const float* x, long count) {
    const std::vector<double> h = bandFilter();
    const long taps = static_cast<long>(h.size());
    const long middle = taps / 2;
    std::vector<double> extended(count + 2 * middle);
    for (long n = 0; n < count; ++n) extended[middle + n] = x[n];
    for (long j = 1; j <= middle; ++j) {
        extended[middle - j] = 2.0 * x[0] - x[std::min(j, count - 1)];
        extended[middle + count - 1 + j] = 2.0 * x[count - 1] - x[std::max(count - 1 - j, 0L)];
    }
    // Uniformly partitioned overlap-add: the filter in four parts of 256
    // taps, the signal in blocks of 256, each product of 512 points; the
    // products that land on the same output block are summed before the
    // one inverse transform of that block.
    const long length = static_cast<long>(extended.size());
    const int part = kFftSize / 2;
    const long parts = (taps + part - 1) / part;
    std::vector<Spectrum> filter(static_cast<size_t>(parts), Spectrum(kBins));
    for (long j = 0; j < parts; ++j) {
        const long n = std::min<long>(part, taps - j * part);
        forward(&h[static_cast<size_t>(j * part)], static_cast<int>(n), filter[static_cast<size_t>(j)].data());
    }
    const long blocks = (length + part - 1) / part;
    // The spectra of the last `parts` input blocks, block b in slot b % parts.
    std::vector<Spectrum> recent(static_cast<size_t>(parts), Spectrum(kBins));
    std::vector<double> full(static_cast<size_t>((blocks + parts + 1) * part), 0.0);
    Spectrum sum(kBins);
    double y[kFftSize];
    for (long out = 0; out < blocks + parts - 1; ++out) {
        if (out < blocks) {
            const long n = std::min<long>(part, length - out * part);
            forward(&extended[static_cast<size_t>(out * part)], static_cast<int>(n),
                    recent[static_cast<size_t>(out % parts)].data());
        }
        std::fill(sum.begin(), sum.end(), 0.0);
        for (long j = 0; j < parts; ++j) {
            const long b = out - j;
            if (b < 0 || b >= blocks) continue;
            const Spectrum& block = recent[static_cast<size_t>(b % parts)];
            const Spectrum& f = filter[static_cast<size_t>(j)];
            for (int k = 0; k < kBins; ++k) sum[k] += block[k] * f[k];
        }
        inverse(sum.data(), y);
        for (int i = 0; i < kFftSize; ++i) full[static_cast<size_t>(out * part + i)] += y[i];
    }
    return std::vector<double>(full.begin() + 2 * middle, full.begin() + 2 * middle + count);
}

struct Scan {
    const std::vector<double>* matched;  // correlation with the pulse at every position, zero beyond the end
    const std::vector<double>* energy;   // prefix sums of the band signal's square
    long count;
    double pulseEnergy;
};

// Best cycle starting at t: its score and number of short intervals, and on
// request the flags of the best path. Score 0 when nothing fits.
struct CycleFit {
    double score = 0.0;
    double numerator = 0.0;
    int shortIntervals = 0;
    int flags[kMarkerFlagCount] = {};
};

CycleFit fitCycle(const Scan& scan, long t, bool wantFlags) {
    const std::vector<double>& m = *scan.matched;
    const double lead = m[t] + m[t + kMarkerPulseLength] + m[t + 2 * kMarkerPulseLength] + m[t + 3 * kMarkerPulseLength];
    const double none = -1e300;
    double best[kMarkerFlagCount + 1];
    unsigned char cameShort[kMarkerFlagCount + 1][kMarkerFlagCount + 1] = {};  // [i][k]: interval i was short on the best path to (i, k)
    std::fill(best, best + kMarkerFlagCount + 1, none);
    best[0] = 0.0;
    for (int i = 1; i <= kMarkerFlagCount; ++i) {
        for (int k = i; k >= 0; --k) {
            const double viaLong = k <= i - 1 ? best[k] : none;
            const double viaShort = k >= 1 ? best[k - 1] : none;
            const bool isShort = viaShort > viaLong;
            best[k] = (isShort ? viaShort : viaLong) + m[intervalPulse(t, i, k)];
            cameShort[i][k] = isShort ? 1 : 0;
        }
    }
    CycleFit fit;
    for (int k = 0; k <= kMarkerFlagCount; ++k) {
        const long length = cycleLengthFor(k);
        if (t + length > scan.count) continue;
        const double energy = (*scan.energy)[t + length] - (*scan.energy)[t];
        const double numerator = lead + best[k];
        if (!(energy > 0.0) || !(numerator > 0.0)) continue;
        const double score = numerator / std::sqrt(kMarkerPulses * scan.pulseEnergy * energy);
        if (score > fit.score) {
            fit.score = score;
            fit.numerator = numerator;
            fit.shortIntervals = k;
        }
    }
    if (wantFlags && fit.score > 0.0) {
        for (int i = kMarkerFlagCount, k = fit.shortIntervals; i >= 1; --i) {
            fit.flags[i - 1] = cameShort[i][k];
            if (cameShort[i][k]) --k;
        }
    }
    return fit;
}

// The library's own cycle (its flags fixed) starting at t.
struct LibraryCycle {
    long offsets[kMarkerPulses];
    int length;
};

double libraryScore(const Scan& scan, const LibraryCycle& cycle, long t, double* numerator) {
    double sum = 0.0;
    for (long offset : cycle.offsets) sum += (*scan.matched)[t + offset];
    const double energy = (*scan.energy)[t + cycle.length] - (*scan.energy)[t];
    *numerator = sum;
    if (!(energy > 0.0) || !(sum > 0.0)) return 0.0;
    return sum / std::sqrt(kMarkerPulses * scan.pulseEnergy * energy);
}

// Cycle at t with the flags the dynamic programme decodes there, and that
// programme's score and level.
MarkerCycle cycleAt(const Scan& scan, long t, const int* libraryFlags) {
    const CycleFit fit = fitCycle(scan, t, true);
    MarkerCycle c;
    c.start = t;
    c.length = cycleLengthFor(fit.shortIntervals);
    c.score = fit.score;
    c.gain = fit.numerator / (kMarkerPulses * scan.pulseEnergy);
    c.libraryFlags = true;
    for (int i = 0; i < kMarkerFlagCount; ++i) {
        c.flags[i] = fit.flags[i];
        if (c.flags[i] != libraryFlags[i]) c.libraryFlags = false;
    }
    return c;
}

struct Candidate {
    double score;
    long start;
    int length;
};

// Starts of the cycles taken best first, none overlapping one taken before
// by more than a pulse. The slack matters in noise: the pulse's carrier is
// at 8 kHz, so a start two samples off scores almost as well as the true one,
// and the cycle before or after may end or begin a few samples late.
std::vector<long> takeBestFirst(std::vector<Candidate> candidates) {
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        return a.score != b.score ? a.score > b.score : a.start < b.start;
    });
    std::map<long, long> taken;  // start -> end less the slack
    for (const Candidate& c : candidates) {
        const long end = c.start + c.length - kMarkerPulseLength;
        auto next = taken.lower_bound(c.start);
        if (next != taken.end() && next->first < end) continue;
        if (next != taken.begin() && std::prev(next)->second > c.start) continue;
        taken.emplace(c.start, end);
    }
    std::vector<long> starts;
    for (const auto& span : taken) starts.push_back(span.first);
    return starts;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

}  // namespace

MarkerDetection detectMarker(const float* samples, long count) {
    MarkerDetection result;
    result.threshold = kThreshold;
    const tul::MarkerTables& tables = tul::kTables.marker;
    int shortIntervals = 0;
    for (int i = 0; i < kMarkerFlagCount; ++i) {
        result.libraryFlags[i] = tables.markerFlags[i] != 0 ? 1 : 0;
        shortIntervals += result.libraryFlags[i];
    }
    result.libraryCycleLength = cycleLengthFor(shortIntervals);
    if (count < result.libraryCycleLength) {
        result.tooShort = true;
        return result;
    }

    const std::vector<double> y = bandSignal(samples, count);
    double pulseEnergy = 0.0;
    for (int k = 0; k < kMarkerPulseLength; ++k) pulseEnergy += static_cast<double>(tables.markerPulse[k]) * tables.markerPulse[k];
    // Matched filter, padded with zeros so that every pulse position of a
    // cycle starting anywhere in the recording can be read.
    std::vector<double> matched(count + cycleLengthFor(0), 0.0);
    for (long n = 0; n + kMarkerPulseLength <= count; ++n) {
        double sum = 0.0;
        for (int k = 0; k < kMarkerPulseLength; ++k) sum += y[n + k] * tables.markerPulse[k];
        matched[n] = sum;
    }
    std::vector<double> energy(count + 1, 0.0);
    for (long n = 0; n < count; ++n) energy[n + 1] = energy[n] + y[n] * y[n];
    const Scan scan{&matched, &energy, count, pulseEnergy};

    // The library's cycle at every start: the presence statistic. Shifted
    // copies of it cover at most 400 of its 960 pulse samples, so away from
    // the true starts it scores well under the threshold.
    LibraryCycle library{};
    library.length = result.libraryCycleLength;
    for (int j = 0; j < 4; ++j) library.offsets[j] = j * kMarkerPulseLength;
    for (int i = 1, k = 0; i <= kMarkerFlagCount; ++i) {
        k += result.libraryFlags[i - 1];
        library.offsets[3 + i] = intervalPulse(0, i, k);
    }
    std::vector<Candidate> candidates;
    Candidate best{0.0, 0, library.length};
    for (long t = 0; t + library.length <= count; ++t) {
        double numerator = 0.0;
        const double score = libraryScore(scan, library, t, &numerator);
        if (score > best.score) best = {score, t, library.length};
        if (score >= kThreshold) candidates.push_back({score, t, library.length});
    }
    result.best = cycleAt(scan, best.start, result.libraryFlags);
    double numerator = 0.0;
    result.best.score = libraryScore(scan, library, best.start, &numerator);

    std::vector<double> scores, gains;
    for (long start : takeBestFirst(candidates)) {
        MarkerCycle cycle = cycleAt(scan, start, result.libraryFlags);
        cycle.score = libraryScore(scan, library, start, &numerator);
        if (cycle.libraryFlags) {
            cycle.length = library.length;
            cycle.gain = numerator / (kMarkerPulses * pulseEnergy);
            scores.push_back(cycle.score);
            gains.push_back(cycle.gain);
        }
        result.cycles.push_back(cycle);
    }
    result.libraryCycles = static_cast<int>(scores.size());
    result.present = result.libraryCycles > 0;
    result.score = median(scores);
    result.minScore = scores.empty() ? 0.0 : *std::min_element(scores.begin(), scores.end());
    result.gain = median(gains);
    return result;
}

std::string describeDetection(const std::string& name, const MarkerDetection& r) {
    std::string out;
    char line[512];
    auto flagText = [](const int* flags) {
        std::string s;
        for (int i = 0; i < kMarkerFlagCount; ++i) s += (i ? " " : "") + std::to_string(flags[i]);
        return s;
    };
    if (r.tooShort) {
        std::snprintf(line, sizeof line, "%s: too short to decide: a marker cycle needs at least %d samples (%.2f s)\n",
                      name.c_str(), r.libraryCycleLength, r.libraryCycleLength / static_cast<double>(kSampleRate));
        return line;
    }
    std::snprintf(line, sizeof line, "%s: marker %s\n", name.c_str(), r.present ? "present" : "absent");
    out += line;
    if (r.present) {
        std::snprintf(line, sizeof line, "  cycles: %d with this library's flags (%s), %d samples each",
                      r.libraryCycles, flagText(r.libraryFlags).c_str(), r.libraryCycleLength);
        out += line;
        const int others = static_cast<int>(r.cycles.size()) - r.libraryCycles;
        if (others > 0) {
            std::snprintf(line, sizeof line, "; %d other cycle%s with other flags", others, others == 1 ? "" : "s");
            out += line;
        }
        out += "\n  cycle starts (sample):";
        int shown = 0;
        for (const MarkerCycle& c : r.cycles) {
            if (!c.libraryFlags) continue;
            if (shown++ == 12) {
                out += " ...";
                break;
            }
            out += " " + std::to_string(c.start);
        }
        std::snprintf(line, sizeof line,
                      "\n  score: median %.3f, lowest %.3f (threshold %.2f, margin %.3f)\n"
                      "  level: %.3g times the library's pulse\n",
                      r.score, r.minScore, r.threshold, r.minScore - r.threshold, r.gain);
        out += line;
    } else {
        std::snprintf(line, sizeof line,
                      "  best cycle score %.3f (threshold %.2f, margin %.3f) at sample %ld, flags decoded there %s\n",
                      r.best.score, r.threshold, r.best.score - r.threshold, r.best.start, flagText(r.best.flags).c_str());
        out += line;
        if (!r.cycles.empty()) {
            std::snprintf(line, sizeof line,
                          "  %zu span%s scored above the threshold, but decode%s to other flags than this library's "
                          "(%s), e.g. %s\n",
                          r.cycles.size(), r.cycles.size() == 1 ? "" : "s", r.cycles.size() == 1 ? "s" : "",
                          flagText(r.libraryFlags).c_str(), flagText(r.cycles[0].flags).c_str());
            out += line;
        }
    }
    return out;
}

}  // namespace markerdetect
