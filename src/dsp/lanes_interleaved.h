// Interleaved<L>: the lane type a per-bin pass runs its long loops over.
// L itself, unless L's header names another: the AVX2 lanes name
// Pair<Pair<Avx2>> (dsp/lanes_pair.h), four groups of eight bins side by
// side, so that consecutive groups' dependent chains overlap. A pass instantiated for
// one lane (the scalar form) or four keeps its own type, and its code.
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
