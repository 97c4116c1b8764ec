// Stage variants of the library's pipeline, for diagnosis only: the block
// pipeline rebuilt here from the library's internal stage functions with one
// stage changed, to show where speech is gained or lost. The library itself
// has none of these.
//
//   Reference      every stage as in the library (its output equals the
//                  entry points' output bit for bit; a test checks)
//   GainOne        postfilter gain forced to 1: the beamformer output alone
//   NoBeamformer   beamformer bypassed: no beamformer update; the output
//                  tracker and postfilter work on microphone A's own
//                  spectrum (the block window as the beamformer analyses it)
//   NoCanceller    canceller output removed: the fixed beamformer
//                  (A + conj(H) B)/(|H|^2 + 1) with the learnt transfer
//                  function H, then the postfilter
//   OracleSpeech   the speech probability of every block is the scene's
//                  label (1 speech, 0 not) instead of the classifier's
#ifndef TUL_TOOLS_EVALUATE_VARIANTS_H
#define TUL_TOOLS_EVALUATE_VARIANTS_H

#include <cstdint>
#include <vector>

#include "systems.h"

namespace evaluate {

enum class Variant { Reference, GainOne, NoBeamformer, NoCanceller, OracleSpeech };

// Runs the variant over a whole scene (one instance, processing on, marker
// off). labels: frame i covers samples 256 i .. 256 i + 511 (used by
// OracleSpeech only; may be empty otherwise).
std::vector<float> runVariant(Variant variant, const std::vector<float>& micA, const std::vector<float>& micB,
                              const std::vector<uint8_t>& labels);

System variantSystem(Variant variant);
// The four diagnostic variants (Reference is left out: it is the library).
std::vector<Variant> diagnosticVariants();

}  // namespace evaluate

#endif
