// Synthesis: postfilter gain, inverse transform and sine-window overlap-add.
#ifndef TUL_INTERFACE_SYNTHESIS_H
#define TUL_INTERFACE_SYNTHESIS_H

struct Instance;

namespace tul {

void synthesizeBlock(Instance* instance);

}  // namespace tul

#endif
