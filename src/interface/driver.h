// Block driver: the work behind push and process.
#ifndef TUL_INTERFACE_DRIVER_H
#define TUL_INTERFACE_DRIVER_H

#include <cstdint>

#include "tul/tul.h"

namespace tul {

struct SpeechDetectorState;

// The enhanced profile's speech detector on the block window as the
// beamformer's update left it: both channels' spectra in specA and specB,
// channel A's powers, the learnt and the calibrated transfer functions, the
// reference tracker's noise estimate and presence, and llr, the mixture
// models' log-likelihood ratio of the block; returns its speech probability.
float runSpeechDetector(Instance* instance, SpeechDetectorState* state, float llr);

int pushBlock(Instance* instance, const FramePair* frames, int16_t count);
int processBlock(Instance* instance, float** outputs, int16_t* count);

}  // namespace tul

#endif
