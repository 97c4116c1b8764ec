// Interleaved<L>: the lane type a per-bin pass runs its long loops over.
// L itself, unless L's header names another: the SSE2 lanes name Pair<Sse2>,
// two groups of four bins side by side, the AVX2 lanes Pair<Pair<Avx2>>
// (dsp/lanes_pair.h), four groups of eight, so that consecutive groups'
// dependent chains overlap. A pass instantiated for one lane (the scalar
// form) keeps its own type, and its code.
#ifndef TUL_DSP_LANES_INTERLEAVED_H
#define TUL_DSP_LANES_INTERLEAVED_H

namespace tul {
namespace lanes {

template <class L>
struct InterleavedOf {
    using Type = L;
};
template <class L>
using Interleaved = typename InterleavedOf<L>::Type;

}  // namespace lanes
}  // namespace tul

#endif
