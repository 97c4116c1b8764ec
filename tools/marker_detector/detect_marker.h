// Finding the library's output marker in a recording.
//
// The marker (src/interface/marker.cpp) is a cycle of short pulses near
// 8 kHz: a lead-in of four pulses, eight intervals of 240 or 400 samples each
// ending in a pulse, whose lengths spell the eight flags, and a silent tail.
// The detector keeps only the upper part of the marker's band (7740 Hz to
// 8 kHz, see bandFilter), correlates it with the pulse (a matched filter),
// and scores every start position by the normalised correlation of one whole
// cycle of this library's marker with the band signal: 1 when the band holds
// the cycle alone, whatever its level.
// Cycles scoring at least the threshold are taken best first, without
// overlap. At each, a small dynamic programme over the eight intervals
// decodes the flags from the recording; the marker counts as present when a
// cycle's decoded flags are this library's. A steady tone or a regular train
// of pulses in the band can score, but decodes to a constant pattern.
//
// The score does not depend on the recording's level, and the band filter
// rejects what lies below the band by more than 80 dB, so loud speech or
// noise outside the band does not hide the marker. A recording may start and
// end anywhere in a cycle; only whole cycles are reported.
#ifndef TUL_TOOLS_MARKER_DETECT_H
#define TUL_TOOLS_MARKER_DETECT_H

#include <string>
#include <vector>

#include "interface/marker_geometry.h"

namespace markerdetect {

constexpr int kSampleRate = 16000;  // the marker's cycle is defined at this rate

struct MarkerCycle {
    long start = 0;         // sample index of the first lead-in sample
    int length = 0;         // samples in the cycle, from its flags
    int flags[tul::kMarkerFlagCount] = {};  // decoded interval flags, 1 = short interval
    bool libraryFlags = false;
    double score = 0.0;     // normalised correlation with the cycle, at most about 1
    double gain = 0.0;      // pulse level relative to the library's pulse
};

struct MarkerDetection {
    bool present = false;
    bool tooShort = false;            // fewer samples than one cycle
    double threshold = 0.0;
    std::vector<MarkerCycle> cycles;  // starts scoring at least the threshold, in time order
    int libraryCycles = 0;            // how many of them carry the library's flags
    double score = 0.0;               // median score of those (0 if none)
    double minScore = 0.0;            // lowest score among them
    double gain = 0.0;                // median level of those
    // The best score of the library's cycle anywhere, whether or not above
    // the threshold (for a recording without the marker: how close it came),
    // with the flags decoded there.
    MarkerCycle best;
    int libraryFlags[tul::kMarkerFlagCount] = {};
    int libraryCycleLength = 0;
};

// Cycle score from which a cycle counts. Without the marker, the score of a
// band holding noise alone scatters with a standard deviation of about 0.1
// (the band keeps some 100 degrees of freedom of a 3200-sample cycle): the
// best of 10 minutes of noise scored 0.46, unmarked speech-like output 0.32,
// its raw input 0.42. The library's marked output scores above 0.99, and
// still above 0.8 with white noise that puts half the pulses' level in the
// band. A crossing by chance must still decode to the library's flags.
constexpr double kThreshold = 0.6;

// samples: a mono recording at 16 kHz in the output's 16-bit PCM scale (the
// scale matters only for the reported gain).
MarkerDetection detectMarker(const float* samples, long count);

// A readable report of the result, several lines, for a named recording.
std::string describeDetection(const std::string& name, const MarkerDetection& result);

}  // namespace markerdetect

#endif
