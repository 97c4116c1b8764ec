/*
 * Synthesises two-microphone recordings of a talker and noise in a box-shaped room. makeScene
 * drives everything: it settles room and device, convolves dry speech with image-source responses,
 * derives frame labels from the direct path, sets the speech level, then mixes in noise at the
 * requested SNR. roomImpulseResponse takes its wall factor from reflectionCoefficient, which fits
 * it to the requested decay time and caches it behind a mutex. Random choices come from seeded
 * generators in a fixed sequence, so adding, removing or reordering a draw changes everything
 * drawn after it for the same seed.
 */
#include "scene.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <cmath>
#include <complex>

#include "metrics.h"

namespace tools {

namespace {

Vec3 add(const Vec3& a, const Vec3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 scale(const Vec3& a, double s) { return {a.x * s, a.y * s, a.z * s}; }

// Points exactly on the margin count as inside.
bool inside(const Room& room, const Vec3& p, double margin) {
    return p.x >= margin && p.x <= room.size[0] - margin && p.y >= margin && p.y <= room.size[1] - margin &&
           p.z >= margin && p.z <= room.size[2] - margin;
}

// Hann-windowed sinc, 32 taps, tabulated at 1/512-sample steps of the
// fractional delay: used for the reflections (the direct path gets the
// exact 64-tap kernel).
constexpr int kTableTaps = 32;
// Table rows run from 0 to 512 inclusive. The extra row stands for a fraction of 1.0, which
// rounding in addTabulatedImpulse can produce.
constexpr int kTableSteps = 512;

const std::vector<float>& sincTable() {
    // The static local is built on the first call, and the language guarantees that concurrent
    // first calls build it once.
    static const std::vector<float> table = [] {
        std::vector<float> t(static_cast<size_t>((kTableSteps + 1) * kTableTaps));
        for (int s = 0; s <= kTableSteps; ++s) {
            const double frac = static_cast<double>(s) / kTableSteps;
            for (int j = 0; j < kTableTaps; ++j) {
                // Tap 15 sits at x = 0 for a zero fraction, and tap 16 does so for a fraction of
                // 1. The window reaches zero at a distance of 16 samples, so the kernel ends
                // without a step.
                const double x = (j - kTableTaps / 2 + 1) - frac;
                const double sinc = std::fabs(x) < 1e-12 ? 1.0 : std::sin(M_PI * x) / (M_PI * x);
                const double w = std::fabs(x) < kTableTaps / 2.0 ? 0.5 * (1.0 + std::cos(2.0 * M_PI * x / kTableTaps)) : 0.0;
                t[static_cast<size_t>(s * kTableTaps + j)] = static_cast<float>(sinc * w);
            }
        }
        return t;
    }();
    return table;
}

void addTabulatedImpulse(std::vector<float>* h, double delay, double gain) {
    const double whole = std::floor(delay);
    const int step = static_cast<int>(std::lround((delay - whole) * kTableSteps));
    // A delay of 100.25 gives whole = 100, table row 128 and taps on samples 85..116, with tap 15
    // on sample 100. A delay of 99.9995 rounds to row 512 with first = 84, whose tap 16 also lands
    // on sample 100.
    const long first = static_cast<long>(whole) - kTableTaps / 2 + 1;
    const float* k = &sincTable()[static_cast<size_t>(step * kTableTaps)];
    const long size = static_cast<long>(h->size());
    for (int j = 0; j < kTableTaps; ++j) {
        const long n = first + j;
        // Taps outside the response are dropped, so an image near either end contributes only part
        // of its kernel.
        if (n >= 0 && n < size) (*h)[static_cast<size_t>(n)] += static_cast<float>(gain * k[j]);
    }
}

// A looped stretch of `length` samples of x starting at `offset`.
std::vector<float> loopFrom(const std::vector<float>& x, size_t offset, size_t length) {
    std::vector<float> out(length, 0.0f);
    // Silence is returned for an empty signal, which also avoids a modulo by zero below. The
    // offset may exceed the signal length: 7 into 5 samples starts at x[2].
    if (x.empty()) return out;
    for (size_t n = 0; n < length; ++n) out[n] = x[(offset + n) % x.size()];
    return out;
}

void addInto(std::vector<float>* acc, const std::vector<float>& x, double gain = 1.0) {
    // Only the common length is added, and the accumulator never grows.
    const size_t n = std::min(acc->size(), x.size());
    for (size_t i = 0; i < n; ++i) (*acc)[i] += static_cast<float>(gain * x[i]);
}

// Second-order Butterworth high-pass (bilinear transform), in place.
void highPass(std::vector<float>* x, double cutoff, int rate) {
    // The tangent prewarps the cutoff so that the bilinear transform places it at the requested
    // frequency. With Q = 1/sqrt(2) the response is maximally flat.
    const double k = std::tan(M_PI * cutoff / rate);
    const double q = 1.0 / std::sqrt(2.0);
    const double norm = 1.0 / (1.0 + k / q + k * k);
    // These three sum to zero, so a constant input is removed completely once the start-up
    // transient has died out.
    const double b0 = norm, b1 = -2.0 * norm, b2 = norm;
    const double a1 = 2.0 * (k * k - 1.0) * norm, a2 = (1.0 - k / q + k * k) * norm;
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
    for (float& v : *x) {
        const double y = b0 * v + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        // The input must be saved before v is overwritten with the output, since filtering is in
        // place. The state is kept in double precision because a cutoff far below the sample rate
        // puts the poles close to the unit circle.
        x1 = v;
        y2 = y1;
        y1 = y;
        v = static_cast<float>(y);
    }
}

}  // namespace

double distance(const Vec3& a, const Vec3& b) {
    const double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Lengths are in metres and the decay time in seconds. The four draws must keep their order for a
// seed to reproduce its room.
Room randomRoom(Rng* rng) {
    Room room;
    room.size[0] = rng->uniform(3.5, 8.0);
    room.size[1] = rng->uniform(3.0, 6.0);
    room.size[2] = rng->uniform(2.5, 3.5);
    room.rt60 = rng->uniform(0.2, 0.6);
    return room;
}

double eyringReflectionCoefficient(const Room& room) {
    const double lx = room.size[0], ly = room.size[1], lz = room.size[2];
    const double volume = lx * ly * lz;
    const double surface = 2.0 * (lx * ly + lx * lz + ly * lz);
    // Solves Eyring's decay formula for the absorption. A room of 5 x 4 x 3 m has V = 60 and S =
    // 94; with an RT60 of 0.4 s this gives alpha = 0.227 and an amplitude factor of about 0.88.
    // The square root turns the energy factor into an amplitude.
    const double alpha = 1.0 - std::exp(-0.161 * volume / (surface * room.rt60));
    return std::sqrt(1.0 - alpha);
}

// Integrates the energy backwards, so that edc[i] is what remains from bin i on, then times the
// fall from -5 to -25 dB. Returns 0 when there is no energy.
double schroederT20(const std::vector<double>& energy, double secondsPerBin) {
    std::vector<double> edc(energy.size() + 1, 0.0);
    for (size_t i = energy.size(); i-- > 0;) edc[i] = edc[i + 1] + energy[i];
    if (edc[0] <= 0.0) return 0.0;
    // Crossing times of -5 and -25 dB, interpolated linearly in dB.
    auto crossing = [&](double db) {
        double prev = 0.0;
        for (size_t i = 1; i < edc.size(); ++i) {
            // The last entry of edc is zero and has no logarithm; -400 dB stands in for it, low
            // enough to lie past both thresholds.
            const double now = edc[i] > 0.0 ? 10.0 * std::log10(edc[i] / edc[0]) : -400.0;
            if (now <= db) {
                // If the curve goes from -4 to -6 dB within one bin, the -5 dB crossing falls at f
                // = 0.5.
                const double f = prev > now ? (prev - db) / (prev - now) : 0.0;
                return (static_cast<double>(i - 1) + f) * secondsPerBin;
            }
            prev = now;
        }
        return static_cast<double>(edc.size()) * secondsPerBin;
    };
    // The 20 dB span is extrapolated to 60 dB. A decay of 1 dB per 1 ms bin crosses at 5 and 25
    // ms, giving 3 * 20 = 60 ms.
    return 3.0 * (crossing(-25.0) - crossing(-5.0));
}

namespace {

// The image model's own decay: energy per 1 ms bin and reflection order for
// a representative source and receiver of the room, so that the decay for
// any beta is a cheap weighted sum.
struct DecayModel {
    std::vector<std::vector<double>> energy;  // [bin][order], 1/d^2
    double rt60(double beta) const {
        std::vector<double> e(energy.size(), 0.0);
        const double b2 = beta * beta;
        for (size_t bin = 0; bin < energy.size(); ++bin) {
            double w = 1.0;
            for (double v : energy[bin]) {
                e[bin] += v * w;
                // Each wall hit scales the amplitude by beta and hence the energy by beta squared,
                // so order k is weighted by beta^(2k).
                w *= b2;
            }
        }
        return schroederT20(e, 1e-3);
    }
};

DecayModel decayModel(const Room& room) {
    DecayModel model;
    // makeScene uses the same duration for its responses, so the decay is fitted over the span
    // that is actually synthesised.
    const double seconds = room.rt60 * 1.1 + 0.05;
    const double maxDistance = seconds * kSpeedOfSound;
    model.energy.assign(static_cast<size_t>(seconds * 1000.0) + 1, {});
    // Source and receiver are fixed fractions of the room. The result therefore depends only on
    // size and RT60, which is what makes those four numbers a sufficient cache key.
    const double src[3] = {0.31 * room.size[0], 0.43 * room.size[1], 0.37 * room.size[2]};
    const double rcv[3] = {0.62 * room.size[0], 0.58 * room.size[1], 0.33 * room.size[2]};
    int range[3];
    // Images repeat every two room lengths. The extra period covers the offsets of source and
    // receiver: a reach of 168 m in a 5 m dimension gives ceil(16.8) + 1 = 18.
    for (int a = 0; a < 3; ++a) range[a] = static_cast<int>(std::ceil(maxDistance / (2.0 * room.size[a]))) + 1;
    for (int u = 0; u < 2; ++u)
        for (int v = 0; v < 2; ++v)
            for (int w = 0; w < 2; ++w)
                for (int nx = -range[0]; nx <= range[0]; ++nx) {
                    const double dx = (1 - 2 * u) * src[0] + 2.0 * nx * room.size[0] - rcv[0];
                    // Counts the wall hits along x. The mirrored source at nx = 0 and at nx = 1
                    // has one hit each, at the near and the far wall, while the unmirrored one at
                    // nx = 1 has two.
                    const int rx = std::abs(nx - u) + std::abs(nx);
                    for (int ny = -range[1]; ny <= range[1]; ++ny) {
                        const double dy = (1 - 2 * v) * src[1] + 2.0 * ny * room.size[1] - rcv[1];
                        const int ry = std::abs(ny - v) + std::abs(ny);
                        // The horizontal distance alone already exceeds the limit, so the whole
                        // inner loop over nz can be skipped.
                        if (dx * dx + dy * dy > maxDistance * maxDistance) continue;
                        for (int nz = -range[2]; nz <= range[2]; ++nz) {
                            const double dz = (1 - 2 * w) * src[2] + 2.0 * nz * room.size[2] - rcv[2];
                            const double d2 = dx * dx + dy * dy + dz * dz;
                            if (d2 > maxDistance * maxDistance) continue;
                            const size_t order = static_cast<size_t>(rx + ry + std::abs(nz - w) + std::abs(nz));
                            const size_t bin = static_cast<size_t>(std::sqrt(d2) / kSpeedOfSound * 1000.0);
                            std::vector<double>& cell = model.energy[bin];
                            // Rows grow only as far as the highest order seen in their bin, so
                            // rows differ in length and rt60 iterates over what is there.
                            if (cell.size() <= order) cell.resize(order + 1, 0.0);
                            cell[order] += 1.0 / d2;
                        }
                    }
                }
    return model;
}

}  // namespace

double reflectionCoefficient(const Room& room) {
    // Eyring's formula holds in a diffuse field. The image model of a shoebox
    // with uniform walls decays more slowly than that (paths grazing along
    // the longer dimensions meet few walls), so beta is set by bisection such
    // that the Schroeder T20 of the model's own decay equals the RT60 asked
    // for. Cached per room: scenes ask for several responses in one room.
    static std::mutex lock;
    static std::vector<std::pair<std::array<double, 4>, double>> cache;
    const std::array<double, 4> key = {room.size[0], room.size[1], room.size[2], room.rt60};
    {
        std::lock_guard<std::mutex> guard(lock);
        for (const auto& entry : cache) {
            // Keys match on exact equality, so a room that differs in the last bit is computed
            // afresh. The value is copied out under the lock, which makes a later clear of the
            // cache harmless.
            if (entry.first == key) return entry.second;
        }
    }
    // The slow part runs without the lock, so other threads are not held up. Two threads may
    // compute the same room at once; both arrive at the same value, and the duplicate entry does
    // no harm.
    const DecayModel model = decayModel(room);
    double lo = 0.0;
    // The upper bound stays below 1, where walls would absorb nothing and the image model would
    // not decay through reflections.
    double hi = 0.99999;
    for (int i = 0; i < 40; ++i) {
        const double mid = 0.5 * (lo + hi);
        // A decay that is too short calls for more reflective walls, so the lower bound moves up.
        // Forty halvings shrink the interval to about 1e-12; a target out of reach ends at one of
        // the bounds.
        if (model.rt60(mid) < room.rt60) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    const double beta = 0.5 * (lo + hi);
    std::lock_guard<std::mutex> guard(lock);
    // Clearing happens before the insert, so the cache holds at most 65 entries, and linear search
    // stays cheap.
    if (cache.size() > 64) cache.clear();
    cache.push_back({key, beta});
    return beta;
}

std::vector<float> roomImpulseResponse(const Room& room, const Vec3& source, const Vec3& mic, int rate,
                                       size_t length, int maxOrder) {
    std::vector<float> h(length, 0.0f);
    const double beta = reflectionCoefficient(room);
    const double samplesPerMetre = rate / kSpeedOfSound;
    const double maxDistance = (static_cast<double>(length) + kTableTaps) / samplesPerMetre;  // beyond the lead-in
    const double src[3] = {source.x, source.y, source.z};
    const double rcv[3] = {mic.x, mic.y, mic.z};
    int range[3];
    for (int a = 0; a < 3; ++a) range[a] = static_cast<int>(std::ceil(maxDistance / (2.0 * room.size[a]))) + 1;
    // beta^k for the reflection counts that can occur.
    std::vector<double> betaPow(static_cast<size_t>(4 * (range[0] + range[1] + range[2]) + 8), 1.0);
    for (size_t k = 1; k < betaPow.size(); ++k) betaPow[k] = betaPow[k - 1] * beta;
    for (int u = 0; u < 2; ++u) {
        for (int v = 0; v < 2; ++v) {
            for (int w = 0; w < 2; ++w) {
                const int parity[3] = {u, v, w};
                for (int nx = -range[0]; nx <= range[0]; ++nx) {
                    const double dx = (1 - 2 * u) * src[0] + 2.0 * nx * room.size[0] - rcv[0];
                    const int rx = std::abs(nx - parity[0]) + std::abs(nx);
                    if (std::fabs(dx) > maxDistance) continue;
                    for (int ny = -range[1]; ny <= range[1]; ++ny) {
                        const double dy = (1 - 2 * v) * src[1] + 2.0 * ny * room.size[1] - rcv[1];
                        const int ry = std::abs(ny - parity[1]) + std::abs(ny);
                        if (dx * dx + dy * dy > maxDistance * maxDistance) continue;
                        for (int nz = -range[2]; nz <= range[2]; ++nz) {
                            const double dz = (1 - 2 * w) * src[2] + 2.0 * nz * room.size[2] - rcv[2];
                            const int rz = std::abs(nz - parity[2]) + std::abs(nz);
                            const int order = rx + ry + rz;
                            // A negative maxOrder means no limit, and 0 keeps only the direct
                            // path.
                            if (maxOrder >= 0 && order > maxOrder) continue;
                            const double d = std::sqrt(dx * dx + dy * dy + dz * dz);
                            if (d > maxDistance) continue;
                            // Amplitude falls with distance as 1 / (4 pi d), about 0.159 at 0.5 m.
                            // Source and microphone must not coincide, or d is zero.
                            const double gain = betaPow[static_cast<size_t>(order)] / (4.0 * M_PI * d);
                            // The lead-in shifts every arrival later, leaving space for the half
                            // of the interpolation kernel that precedes its peak. All responses
                            // share it, so relative delays are unaffected.
                            const double delay = d * samplesPerMetre + kRirLeadIn;
                            // Only the unmirrored source at nx = ny = nz = 0 has order 0, so the
                            // longer kernel is computed once per response.
                            if (order == 0) {
                                addFractionalImpulse(&h, delay, gain, 2 * kRirLeadIn);
                            } else {
                                addTabulatedImpulse(&h, delay, gain);
                            }
                        }
                    }
                }
            }
        }
    }
    // The images all arrive with positive sign, so their sum carries a large
    // low-frequency (down to DC) part that a real source does not radiate;
    // as Allen and Berkley do, a high-pass filter removes it. Without it that
    // part also stretches the decay well past the requested RT60. The
    // direct-path-only response is left unfiltered: it is exactly the
    // free-field transfer function of the path.
    if (maxOrder != 0) highPass(&h, 60.0, rate);
    return h;
}

Device placeDevice(const Room& room, double talkerDistance, Rng* rng) {
    // The talker lies on the sheet of the hyperboloid |T - A| - |T - B| = delta
    // (foci A and B): with the pair centred at the origin on the x axis,
    // x^2/a^2 - rho^2/b^2 = 1, a = delta/2, c = spacing/2, b^2 = c^2 - a^2.
    const double delta = kDirectLeadSamples * kSpeedOfSound / kCorpusRate;
    const double a = delta / 2.0;
    const double c = kMicSpacing / 2.0;
    // This needs the path difference to be smaller than the microphone spacing; otherwise no such
    // hyperboloid exists.
    const double b2 = c * c - a * a;
    const double r = talkerDistance;
    // Inserting rho^2 = r^2 - x^2 into the hyperboloid gives x^2 = a^2 (b^2 + r^2) / c^2. The
    // talker thus meets the path difference and the distance from the centre at the same time.
    const double x = a * std::sqrt((b2 + r * r) / (c * c));
    const double rho = std::sqrt(std::max(0.0, r * r - x * x));
    for (int attempt = 0;; ++attempt) {
        // The braces evaluate left to right, so the coordinates are drawn in a defined order. The
        // 0.8 m wall margin requires floor dimensions above 1.6 m.
        const Vec3 centre = {rng->uniform(0.8, room.size[0] - 0.8), rng->uniform(0.8, room.size[1] - 0.8),
                             rng->uniform(0.7, std::min(1.2, room.size[2] - 0.5))};
        const double azimuth = rng->uniform(0.0, 2.0 * M_PI);
        const Vec3 axis = {std::cos(azimuth), std::sin(azimuth), 0.0};
        const Vec3 side = {-std::sin(azimuth), std::cos(azimuth), 0.0};
        const Vec3 up = {0.0, 0.0, 1.0};
        // Rotation about the axis: the talker sits beside the device, up to 40
        // degrees above its plane (or a little below).
        const double elevation = rng->uniform(-10.0, 40.0) * M_PI / 180.0;
        const double sideSign = rng->uniform() < 0.5 ? -1.0 : 1.0;
        Device d;
        d.micA = add(centre, scale(axis, -c));
        d.micB = add(centre, scale(axis, c));
        // Side and elevation only rotate the talker about the microphone axis, so both its
        // distance from the centre and its path difference hold for every draw.
        d.talker = add(add(centre, scale(axis, x)),
                       add(scale(side, sideSign * rho * std::cos(elevation)), scale(up, rho * std::sin(elevation))));
        // A rejected placement redraws everything, so the number of draws used varies. After 1000
        // failures the next placement is accepted even if the talker breaks the 0.3 m margin.
        if (!inside(room, d.talker, 0.3) && attempt < 1000) continue;
        const double dA = distance(d.talker, d.micA);
        const double dB = distance(d.talker, d.micB);
        // Spreading alone makes the direct sound at B dA / dB times that at A. This gain cancels
        // that factor and leaves a direct magnitude ratio of kDirectMagnitude.
        d.gainB = kDirectMagnitude * dB / dA;
        return d;
    }
}

std::vector<std::vector<float>> pickUtterances(const std::vector<Utterance>& speech, const std::string& talker,
                                               double seconds, uint64_t seed) {
    std::vector<const Utterance*> own;
    for (const Utterance& u : speech) {
        if (u.talker == talker) own.push_back(&u);
    }
    std::vector<std::vector<float>> out;
    // An unknown talker gives an empty list, and the draw below needs at least one candidate.
    if (own.empty()) return out;
    Rng rng(seed ^ 0x5EEC4ull);
    double total = 0.0;
    while (total < seconds) {
        // Drawing is with replacement, so an utterance can occur more than once. The last one is
        // kept whole, so the total can overshoot the requested seconds by up to its length.
        const Utterance* u = own[rng.below(own.size())];
        out.push_back(u->samples);
        total += static_cast<double>(u->samples.size()) / kCorpusRate;
    }
    return out;
}

std::vector<float> interleave(const std::vector<float>& a, const std::vector<float>& b) {
    // The longer channel is cut to the shorter one so that every frame has both samples.
    const size_t n = std::min(a.size(), b.size());
    std::vector<float> out(2 * n);
    for (size_t i = 0; i < n; ++i) {
        out[2 * i] = a[i];
        out[2 * i + 1] = b[i];
    }
    return out;
}

Scene makeScene(const SceneSetup& plan, const std::vector<std::vector<float>>& utterances,
                const std::vector<std::vector<float>>& noise) {
    // Multiplying by an odd constant modulo 2^64 spreads neighbouring seeds apart and keeps
    // distinct seeds distinct.
    Rng rng(plan.seed * 0xD1B54A32D192ED03ull + 0x7E1E);
    Scene scene;
    scene.room = plan.room;
    // A non-positive first dimension requests a random room. This and the distance below draw only
    // when left unset, so fixing either one shifts all later draws.
    if (scene.room.size[0] <= 0.0) scene.room = randomRoom(&rng);
    const double talkerDistance = plan.talkerDistance > 0.0 ? plan.talkerDistance : rng.uniform(0.3, 0.6);
    scene.device = placeDevice(scene.room, talkerDistance, &rng);
    const Device& dev = scene.device;
    const int rate = plan.rate;

    // Dry speech: utterances after the lead-in, with seeded pauses.
    std::vector<float> dry(static_cast<size_t>(plan.leadInSeconds * rate), 0.0f);
    for (size_t i = 0; i < utterances.size(); ++i) {
        if (i > 0) dry.insert(dry.end(), static_cast<size_t>(rng.uniform(plan.gapSeconds[0], plan.gapSeconds[1]) * rate), 0.0f);
        dry.insert(dry.end(), utterances[i].begin(), utterances[i].end());
    }
    dry.insert(dry.end(), static_cast<size_t>(plan.tailSeconds * rate), 0.0f);
    // This length governs every signal of the scene; crop cuts the convolution tails to it, so
    // reverberation past the tail silence is lost.
    const size_t length = dry.size();

    const size_t rirLength = static_cast<size_t>((scene.room.rt60 * 1.1 + 0.05) * rate);
    scene.talkerRirA = roomImpulseResponse(scene.room, dev.talker, dev.micA, rate, rirLength);
    scene.talkerRirB = roomImpulseResponse(scene.room, dev.talker, dev.micB, rate, rirLength);
    // Scaling the response puts the gain of microphone B into the speech. The noise paths below
    // apply the same gain themselves, so both must change together.
    for (float& v : scene.talkerRirB) v = static_cast<float>(v * dev.gainB);
    const std::vector<float> directRir = roomImpulseResponse(scene.room, dev.talker, dev.micA, rate, 512, 0);

    auto crop = [length](std::vector<float> x) {
        x.resize(length, 0.0f);
        return x;
    };
    scene.speechA = crop(convolve(dry, scene.talkerRirA));
    scene.speechB = crop(convolve(dry, scene.talkerRirB));
    scene.directA = crop(convolve(dry, directRir));
    // Labels follow the direct sound rather than the reverberant mix, so decaying tails do not by
    // themselves mark a pause as speech.
    scene.labels = speechFrameLabels(scene.directA);

    // Speech level: active level at A.
    const double target = 32768.0 * std::pow(10.0, plan.speechLevelDb / 20.0);
    {
        double sum = 0.0;
        size_t count = 0;
        for (size_t n = 0; n < length; ++n) {
            // Labels are read without a bounds check here, so they must cover every sample,
            // including a partial last frame.
            if (scene.labels[n / 256]) {
                sum += static_cast<double>(scene.speechA[n]) * scene.speechA[n];
                ++count;
            }
        }
        const double level = count > 0 ? std::sqrt(sum / count) : 0.0;
        // A level of -26 dB, for example, aims at an RMS of about 1642. Without labelled speech
        // the gain stays 1. One gain for all three signals preserves the balance between
        // microphones and between direct and reverberant sound.
        const double g = level > 0.0 ? target / level : 1.0;
        for (auto* x : {&scene.speechA, &scene.speechB, &scene.directA}) {
            for (float& v : *x) v = static_cast<float>(v * g);
        }
    }

    scene.noiseA.assign(length, 0.0f);
    scene.noiseB.assign(length, 0.0f);
    if (plan.withNoise && !noise.empty()) {
        std::vector<float> pointA(length, 0.0f), pointB(length, 0.0f);
        const int sources = std::max(1, std::min(2, plan.pointSources));
        const Vec3 centre = scale(add(dev.micA, dev.micB), 0.5);
        for (int s = 0; s < sources; ++s) {
            // At least 1.5 m from the device; in the rare room where the draws
            // find no such place, the farthest candidate.
            Vec3 p;
            double farthest = -1.0;
            for (int attempt = 0; attempt < 10000; ++attempt) {
                const Vec3 q = {rng.uniform(0.3, scene.room.size[0] - 0.3), rng.uniform(0.3, scene.room.size[1] - 0.3),
                                rng.uniform(0.3, std::min(2.0, scene.room.size[2] - 0.3))};
                // Adding 1.0 makes the two limits comparable: reach is at least 1.5 exactly when
                // the device is 1.5 m away and the talker 0.5 m. The first candidate always beats
                // -1, so p is set in any case.
                const double reach = std::min(distance(q, centre), distance(q, dev.talker) + 1.0);
                if (reach > farthest) {
                    farthest = reach;
                    p = q;
                }
                if (distance(q, centre) >= 1.5 && distance(q, dev.talker) >= 0.5) {
                    p = q;
                    break;
                }
            }
            const std::vector<float>& signal = noise[static_cast<size_t>(s) % noise.size()];
            // The second source starts half a signal further on from its own random position;
            // loopFrom wraps the sum.
            const std::vector<float> src = loopFrom(signal, rng.below(std::max<size_t>(1, signal.size())) +
                                                                static_cast<size_t>(s) * signal.size() / 2,
                                                    length);
            // Two sources share a level up to a seeded ratio of 0..6 dB.
            const double g = s == 0 ? 1.0 : std::pow(10.0, -rng.uniform(0.0, 6.0) / 20.0);
            addInto(&pointA, crop(convolve(src, roomImpulseResponse(scene.room, p, dev.micA, rate, rirLength))), g);
            addInto(&pointB, crop(convolve(src, roomImpulseResponse(scene.room, p, dev.micB, rate, rirLength))),
                    g * dev.gainB);
        }
        // Diffuse part: plane waves from directions uniform on the sphere,
        // each a different stretch of the last noise signal, delayed for
        // each microphone by its projection on the direction of arrival. The
        // waves are summed in the frequency domain, where the fractional
        // delays are exact phase ramps.
        std::vector<float> diffA(length, 0.0f), diffB(length, 0.0f);
        {
            const std::vector<float>& last = noise.back();
            const int waves = 24;
            const size_t pad = 64;
            // The shifts are circular. The extra 2 * pad samples keep wrapped material out of the
            // range copied back, provided the lead stays below 64 samples.
            const size_t size = nextPow2(length + 2 * pad);
            std::vector<std::complex<double>> sumA(size), sumB(size), wave(size);
            const Vec3 axis = scale(add(dev.micB, scale(dev.micA, -1.0)), 1.0 / kMicSpacing);
            for (int w = 0; w < waves; ++w) {
                // A uniform height combined with a uniform azimuth covers the sphere evenly; a
                // uniform polar angle would crowd the poles.
                const double cz = rng.uniform(-1.0, 1.0);
                const double phi = rng.uniform(0.0, 2.0 * M_PI);
                const double sz = std::sqrt(1.0 - cz * cz);
                const double proj = sz * std::cos(phi) * axis.x + sz * std::sin(phi) * axis.y + cz * axis.z;
                // A wave from direction dir reaches the microphone further along dir first.
                const double lead = proj * kMicSpacing / 2.0 * rate / kSpeedOfSound;
                const size_t offset = rng.below(std::max<size_t>(1, last.size())) +
                                      static_cast<size_t>(w) * std::max<size_t>(1, last.size() / waves);
                const std::vector<float> src = loopFrom(last, offset, length + 2 * pad);
                for (size_t n = 0; n < size; ++n) wave[n] = n < src.size() ? src[n] : 0.0f;
                fft(&wave, false);
                for (size_t k = 0; k < size; ++k) {
                    // Signed frequency, so the delayed signals stay real.
                    const double f = k <= size / 2 ? static_cast<double>(k) : static_cast<double>(k) - size;
                    const double omega = 2.0 * M_PI * f / size;
                    // The Nyquist bin is its own mirror image and must stay real, so it takes only
                    // the cosine of its phase.
                    if (k == size / 2) {
                        sumA[k] += wave[k] * std::cos(omega * (pad + lead));
                        sumB[k] += wave[k] * std::cos(omega * (pad - lead)) * dev.gainB;
                    } else {
                        sumA[k] += multiply(wave[k], std::polar(1.0, -omega * (pad + lead)));
                        sumB[k] += multiply(wave[k], std::polar(dev.gainB, -omega * (pad - lead)));
                    }
                }
            }
            fft(&sumA, true);
            fft(&sumB, true);
            // Skip the first 2 pad samples: the delayed stretch starts at pad.
            for (size_t n = 0; n < length; ++n) {
                diffA[n] = static_cast<float>(sumA[n + 2 * pad].real());
                diffB[n] = static_cast<float>(sumB[n + 2 * pad].real());
            }
        }
        const double pa = meanSquare(pointA.data(), length);
        const double da = meanSquare(diffA.data(), length);
        const double share = std::max(0.0, std::min(1.0, plan.diffuseShare));
        // Each part is normalised to unit power at A before weighting, so the scale of the wave
        // sum drops out. A share of 0.25 gives 0.75 point and 0.25 diffuse power. B uses the gains
        // of A, which keeps the level differences between the microphones.
        const double gp = pa > 0.0 ? std::sqrt((1.0 - share) / pa) : 0.0;
        const double gd = da > 0.0 ? std::sqrt(share / da) : 0.0;
        for (size_t n = 0; n < length; ++n) {
            scene.noiseA[n] = static_cast<float>(gp * pointA[n] + gd * diffA[n]);
            scene.noiseB[n] = static_cast<float>(gp * pointB[n] + gd * diffB[n]);
        }
        // Scale the noise to the requested SNR at A.
        const double snrNow = inputSnrDb(scene.speechA, scene.noiseA, scene.labels);
        // Noise that now sits at 20 dB SNR and should sit at 5 dB is raised by 10^(15 / 20) =
        // 5.62. If no speech is labelled, snrNow is minus infinity and the noise is scaled to
        // zero.
        const double g = std::pow(10.0, (snrNow - plan.snrDb) / 20.0);
        for (auto* x : {&scene.noiseA, &scene.noiseB}) {
            for (float& v : *x) v = static_cast<float>(v * g);
        }
    }

    scene.micA.resize(length);
    scene.micB.resize(length);
    double peak = 0.0;
    for (size_t n = 0; n < length; ++n) {
        scene.micA[n] = scene.speechA[n] + scene.noiseA[n];
        scene.micB[n] = scene.speechB[n] + scene.noiseB[n];
        peak = std::max(peak, static_cast<double>(std::max(std::fabs(scene.micA[n]), std::fabs(scene.micB[n]))));
    }
    // A peak of 40000 scales everything by 0.8. All components shrink together, so the SNR holds
    // and each microphone remains the sum of its speech and noise, but the speech then lies below
    // the requested level.
    if (peak > 32000.0) {
        const float g = static_cast<float>(32000.0 / peak);
        for (auto* x : {&scene.micA, &scene.micB, &scene.speechA, &scene.speechB, &scene.noiseA, &scene.noiseB,
                        &scene.directA}) {
            for (float& v : *x) v *= g;
        }
    }
    // The SNR is measured again from the final signals; 1e9 marks a scene that was asked for
    // without noise.
    scene.snrDb = plan.withNoise ? inputSnrDb(scene.speechA, scene.noiseA, scene.labels) : 1e9;
    return scene;
}

}  // namespace tools
