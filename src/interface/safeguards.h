// What a process call does about input or state it cannot trust: the
// healing of a stage whose output has gone non-finite, and the output of a
// window holding a sample at the bound.
#ifndef TUL_INTERFACE_SAFEGUARDS_H
#define TUL_INTERFACE_SAFEGUARDS_H

#include "classifier/speech_detector.h"
#include "interface/instance.h"

namespace tul {

// Run when the beamformer's output spectrum (its powers in powerSpec) is not
// finite: the beamformer's non-finite bins start over (beamformerHeal), the
// reference tracker's too (noiseTrackerHeal) if its results of the block
// were not finite, and the block's output is silence: the output tracker
// never sees the non-finite spectrum.
void healBeamformer(Instance* instance);

// The block's output samples (specB floats 0..255) and the overlap tail
// cleared: the block is silent and the next one fades in on the window.
void silenceBlock(Instance* instance);

// Whether the block's 256 output samples are finite: one sum.
bool outputFinite(const Instance* instance);

// Run when the output is not finite: the output tracker's non-finite bins
// start over if its gain is not finite (else the overlap tail was), the
// enhanced profile's noise reference (room, when bound; null otherwise)
// starts from scratch if its state is not finite, and the block is silent.
void healOutput(Instance* instance, EnhancedRoom* room);

// The enhanced profile's speech detector (in the room), after its run: if
// its state or the probability it gave is not finite, it starts from
// scratch and the block's probability is the classifier's (fallback).
void keepDetectorFinite(SpeechDetectorState* state, float* speechProb, float fallback);

// A window holding a sample at the bound (a block pushed with infinities or
// magnitudes beyond 2^24 is in it; nothing valid reaches the bound) is not
// processed: no stage runs, so every adaptive state stays as it was, for
// every stage of every profile. The output fades out instead: the block's
// output is the overlap tail of the last processed block (the falling half
// of its window, which ends near zero), the tail is then cleared, so a
// second such window gives silence and the first clean window fades in on
// the rising half of its own window. The marker, when on, is added as on
// any block.
void fadeOutBoundWindow(Instance* instance);

}  // namespace tul

#endif
