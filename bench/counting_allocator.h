// A counting allocator for the benchmark's memory figures. Linked into a
// program, it replaces the malloc family and operator new/delete by wrappers
// around glibc's own entry points (the executable's symbols take precedence
// over libc's for the shared libraries too). While a measurement is open,
// each block allocated is recorded with its requested size in a fixed table
// (no allocation of its own), so that frees subtract exactly what was added
// and the peak of live bytes is known.
#ifndef TUL_BENCH_COUNTING_ALLOCATOR_H
#define TUL_BENCH_COUNTING_ALLOCATOR_H

#include <cstddef>

namespace heap {

// Figures of the open measurement.
struct Figures {
    size_t live;       // bytes recorded and not yet freed
    size_t peak;       // largest `live` since the last mark
    size_t calls;      // allocation calls since the last mark (realloc included)
    size_t requested;  // bytes requested by those calls
};

// Opens a measurement: nothing recorded, every figure zero.
void begin();
// The figures since the last mark (or begin); starts the next interval with
// the peak at the current live bytes.
Figures mark();
// Closes the measurement; returns the number of allocations not recorded.
size_t end();

}  // namespace heap

#endif
