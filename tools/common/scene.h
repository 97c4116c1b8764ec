// Simulated scenes of the reference device: two omnidirectional microphones
// A (the reference) and B, 6 cm apart, in a shoebox room simulated with the
// image-source method (J. B. Allen and D. A. Berkley, "Image method for
// efficiently simulating small-room acoustics", JASA 65(4), 1979), with
// fractional-delay taps (Hann-windowed sinc, 128 taps for the direct path) and one reflection coefficient
// for all walls, fitted to the requested RT60 (see reflectionCoefficient).
//
// Geometry: the talker is 0.3..0.6 m from the centre of the pair, on the
// hyperboloid on which the direct path reaches B exactly kDirectLeadSamples
// before A; its asymptote makes 31.4 degrees with the axis from A to B (the
// far-field direction of the talker). Microphone B's sensitivity is set per
// scene so that the direct-path magnitude of H = B/A is kDirectMagnitude.
// With X[k] = sum x[n] e^(-i 2 pi k n / 512), H of the direct path then has
// a phase growing by 360 * 2.388 / 512 = 1.68 degrees per bin.
//
// Noise: one or two point sources at least 1.5 m from the device, through
// the same room, plus a diffuse part (plane waves from directions uniform on
// the sphere), scaled to the requested SNR at microphone A.
#ifndef TUL_TOOLS_COMMON_SCENE_H
#define TUL_TOOLS_COMMON_SCENE_H

#include <cstdint>
#include <string>
#include <vector>

#include "corpus.h"
#include "dsp_util.h"

namespace tools {

constexpr double kSpeedOfSound = 343.0;              // m/s
constexpr double kMicSpacing = 0.06;                 // m
constexpr double kDirectLeadSamples = 512.0 / 214.38;  // B leads A by this, at 16 kHz
constexpr double kDirectMagnitude = 1.0014;          // |H| of the direct path
constexpr double kTalkerAngleDegrees = 31.4;         // from the axis A -> B

struct Vec3 {
    double x = 0.0, y = 0.0, z = 0.0;
};
double distance(const Vec3& a, const Vec3& b);

struct Room {
    double size[3] = {0.0, 0.0, 0.0};  // m
    double rt60 = 0.0;                 // s
};

// The reference ranges: 3.5..8 x 3..6 x 2.5..3.5 m, RT60 0.2..0.6 s.
Room randomRoom(Rng* rng);

// Wall reflection coefficient (pressure) by Eyring's formula:
// RT60 = 0.161 V / (-S ln(1 - alpha)), beta = sqrt(1 - alpha).
double eyringReflectionCoefficient(const Room& room);

// The reflection coefficient the simulation uses: starting from Eyring's
// relation, adjusted so that the image model's own energy decay has the
// room's RT60 (Schroeder T20 of a representative source and receiver).
double reflectionCoefficient(const Room& room);

// RT60 in s from the Schroeder backward integral of per-bin energies
// (T20: 3 x the time from -5 to -25 dB).
double schroederT20(const std::vector<double>& energy, double secondsPerBin);

// Every simulated response starts kRirLeadIn samples late, so that the
// fractional-delay kernel of the direct path is never cut at tap 0; the same
// bulk delay on every path changes nothing between the microphones.
constexpr int kRirLeadIn = 64;

// Impulse response from source to microphone at `rate`, `length` taps.
// maxOrder < 0: every image that arrives within the length; 0: direct path
// only. The amplitude is 1/(4 pi d) per metre of path, so the response of a
// source 1 m away has direct tap 1/(4 pi).
std::vector<float> roomImpulseResponse(const Room& room, const Vec3& source, const Vec3& mic, int rate,
                                       size_t length, int maxOrder = -1);

struct Device {
    Vec3 micA, micB;
    Vec3 talker;
    double gainB = 1.0;  // sensitivity of B relative to A
};

// Places the device (on a table, away from the walls) and the talker at
// `talkerDistance` m from its centre in the room.
Device placeDevice(const Room& room, double talkerDistance, Rng* rng);

struct SceneSetup {
    uint64_t seed = 1;
    Room room;                    // size 0: drawn from the reference ranges
    double talkerDistance = 0.0;  // m; 0: drawn from 0.3..0.6
    double snrDb = 5.0;           // input SNR at microphone A (see inputSnrDb in metrics.h)
    bool withNoise = true;        // false: speech only (micX = speechX)
    int pointSources = 1;         // 1 or 2
    double diffuseShare = 0.25;   // share of the noise power at A that is diffuse
    double speechLevelDb = -26.0; // active speech level at A, dB of full scale (32768)
    double leadInSeconds = 2.0;   // noise only before the first utterance
    double gapSeconds[2] = {0.4, 1.2};  // pause between utterances, drawn in this range
    double tailSeconds = 0.6;     // after the last utterance
    int rate = kCorpusRate;
};

struct Scene {
    std::vector<float> micA, micB;
    std::vector<float> speechA, speechB;  // speech components (reverberant)
    std::vector<float> noiseA, noiseB;    // noise components
    std::vector<float> directA;           // direct-path speech at A (labels come from it)
    std::vector<uint8_t> labels;          // speechFrameLabels(directA), hop 256, window 512
    std::vector<float> talkerRirA, talkerRirB;  // talker to A and B (B's sensitivity included)
    Room room;
    Device device;
    double snrDb = 0.0;  // measured input SNR at A
};

// Builds a scene: the utterances (16 kHz, one talker) one after another after
// the lead-in, with seeded pauses; noise[0] feeds the first point source,
// noise[1] (or noise[0] at another offset) the second, and the last signal the
// diffuse part at several widely spaced offsets. Noise signals are looped
// from seeded offsets. Everything follows from plan.seed. If the mix would
// clip, every component is scaled down together (the SNR is kept).
Scene makeScene(const SceneSetup& plan, const std::vector<std::vector<float>>& utterances,
                const std::vector<std::vector<float>>& noise);

// Seeded choice of utterances of one talker adding up to about `seconds`.
std::vector<std::vector<float>> pickUtterances(const std::vector<Utterance>& speech, const std::string& talker,
                                               double seconds, uint64_t seed);

// Interleaves two channels.
std::vector<float> interleave(const std::vector<float>& a, const std::vector<float>& b);

}  // namespace tools

#endif
