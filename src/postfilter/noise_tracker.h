// Noise tracker and postfilter: two-iteration minimum-statistics noise
// estimation steered by speech presence (IMCRA) and a log-spectral-amplitude
// gain weighted by the speech presence probability with a gain floor (OM-LSA).
#ifndef TUL_POSTFILTER_NOISE_TRACKER_H
#define TUL_POSTFILTER_NOISE_TRACKER_H

#include <cstdint>

struct Instance;

namespace tul {

struct NoiseTracker {
    Instance* owner;
    float peakSnrDb;
    float frameSnrMean;
    float* snrOut;          // scratch floats 0..255
    float* vOut;            // scratch floats 256..511
    float* lsaGainOut;      // specB floats 260..515
    float* smoothOut;       // scratch float 0 (258-float smoothing buffer)
    float prevCleanSnr[256];
    float smoothedSnr[256];
    float noisePsd[256];
    float noiseUnbiased[256];
    float minPower2[256];
    float smoothPower1[256];
    float smoothPower2[256];
    uint16_t subMin1[3][256];
    uint16_t subMin2[3][256];
    uint16_t minCode1[256];
    uint16_t runMin1[256];
    uint16_t runMin2[256];
    float* presenceOut;     // specB float 0
    float smoothedProbOut;
    float smoothedProb;
    float speechProbIn;
    uint32_t framesSeen;
    int32_t subWindowFrames;
    int16_t floorMode;
    int16_t probMode;
};

int noiseTrackerBind(NoiseTracker* tracker, Instance* owner);
int noiseTrackerClear(NoiseTracker* tracker);
void noiseTrackerRun(NoiseTracker* tracker);

// Steps of a run.
void trackMinima(NoiseTracker* tracker);
void rotateSubWindows(NoiseTracker* tracker);
void updateNoiseAndGain(NoiseTracker* tracker);
void estimatePresence(NoiseTracker* tracker);
void applyGainFloor(NoiseTracker* tracker);
// estimatePresence then applyGainFloor, bin by bin in one pass.
void estimatePresenceAndFloorGain(NoiseTracker* tracker);

}  // namespace tul

#endif
