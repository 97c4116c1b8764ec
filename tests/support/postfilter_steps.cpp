/*
 * Runs one noise tracker frame with presence and gain flooring as two full passes over the bins.
 * The run counts the frame, tracks minima, updates noise and gain, and rotates the sub-windows.
 * The presence pass then fills presenceOut, which the floor pass combines with lsaGainOut into the
 * final gain.
 */
#include "support/postfilter_steps.h"

#include <cstring>

#include "postfilter/noise_tracker.h"
#include "postfilter/postfilter_gain.h"
#include "tables/constant_tables.h"

namespace tul {

void estimatePresence(NoiseTracker* tracker, float* gain) {
    const float frame = presenceFactors(tracker, gain);
    const float* local = tracker->presenceOut + 1;
    const float* global = gain + 3;
    // In place: presence k lands on the slot of the consumed factor k - 1.
    float* presence = tracker->presenceOut;
    // k must ascend: writing presence[k] overwrites local[k - 1], so a descending loop would
    // destroy factors that lower bins still need.
    for (int k = 0; k < kBins; ++k) presence[k] = presenceBin(tracker, k, frame, local, global);
}

// Must follow estimatePresence: it reads presenceOut and writes gain from index 0, over the
// factors that pass reads from gain + 3 onwards.
void applyGainFloor(NoiseTracker* tracker, float* gain) {
    const float* presence = tracker->presenceOut;
    const float* lsaGain = tracker->lsaGainOut;
    // The two constant floors for every bin, any other mode the per-bin table.
    const int mode = tracker->floorMode;
    if (mode == kFloorMinus15Db || mode == kFloorMinus12Db) {
        const float floorLn = mode == kFloorMinus15Db ? kLnFloorMinus15Db : kLnFloorMinus12Db;
        for (int k = 0; k < kBins; ++k) gain[k] = flooredGain(presence[k], lsaGain[k], floorLn);
    } else {
        const float* lnFloor = kTables.smoothing.lnFloorTable;
        for (int k = 0; k < kBins; ++k) gain[k] = flooredGain(presence[k], lsaGain[k], lnFloor[k]);
    }
}

void noiseTrackerRunSeparateSteps(NoiseTracker* tracker, const TrackerArrays& arrays, float speechProb) {
    tracker->speechProbIn = speechProb;
    tracker->framesSeen = tracker->framesSeen + 1u;
    // The first run has no history, so both noise estimates start from its own power; later runs
    // keep the tracker's state.
    if (tracker->framesSeen == 1u) {
        for (int k = 0; k < kBins; ++k) {
            tracker->noiseUnbiased[k] = arrays.power[k];
            tracker->noisePsd[k] = arrays.power[k];
            tracker->prevCleanSnr[k] = 1.0f;
        }
    }
    trackMinima(tracker, arrays);
    updateNoiseAndGain(tracker, arrays);
    rotateSubWindows(tracker);
    estimatePresence(tracker, arrays.gain);
    applyGainFloor(tracker, arrays.gain);
    std::memcpy(arrays.snrCopy, tracker->snrOut, kBins * sizeof(float));
    std::memcpy(arrays.presenceCopy, tracker->presenceOut, kBins * sizeof(float));
    tracker->smoothedProbOut = tracker->smoothedProb;
}

}  // namespace tul
