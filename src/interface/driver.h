// Block driver: the work behind push and process.
#ifndef TUL_INTERFACE_DRIVER_H
#define TUL_INTERFACE_DRIVER_H

#include <cstdint>

#include "tul/tul.h"

namespace tul {

int pushBlock(Instance* instance, const FramePair* frames, int16_t count);
int processBlock(Instance* instance, float** outputs, int16_t* count);

}  // namespace tul

#endif
