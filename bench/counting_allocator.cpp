// The counting allocator (counting_allocator.h): the table of live blocks
// and the replaced allocation functions.
#include "counting_allocator.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

extern "C" {
// Wraps glibc's internal allocators so that each block handed out while a measurement is open is
// entered, with its requested size, in a hash table keyed by address. An allocation goes to glibc
// first and is recorded afterwards, while a free is erased from the table before glibc gets the
// block back. The C++ operators go through the replaced C functions, so one request counts once. A
// single spin lock guards the table and figures; begin opens a measurement, mark splits it into
// intervals and end closes it.
void* __libc_malloc(size_t bytes);
void* __libc_calloc(size_t count, size_t bytes);
void* __libc_realloc(void* p, size_t bytes);
void* __libc_memalign(size_t alignment, size_t bytes);
void* __libc_valloc(size_t bytes);
void* __libc_pvalloc(size_t bytes);
void __libc_free(void* p);
}

namespace heap {

namespace {

struct Slot {
    void* ptr;
    size_t bytes;
};

constexpr size_t kSlots = size_t{1} << 16;  // open addressing, linear probing
Slot slots[kSlots];
size_t used = 0;
std::atomic<bool> measuring{false};
// Stays true after the first insertion until end, so frees before that skip the lock.
std::atomic<bool> anyRecorded{false};
std::atomic_flag lock = ATOMIC_FLAG_INIT;

// Figures of the open measurement.
size_t live = 0;       // bytes recorded and not yet freed
size_t peak = 0;       // largest `live` since the last mark
size_t calls = 0;      // allocation calls since the last mark (realloc included)
size_t requested = 0;  // bytes requested by those calls
// Unlike calls and requested, this runs on across marks; begin resets it.
size_t untracked = 0;  // allocations the table had no room for

// Not recursive: code holding a Guard must not allocate or free, or the hooks could spin forever
// on their own thread's lock.
struct Guard {
    Guard() {
        while (lock.test_and_set(std::memory_order_acquire)) {
        }
    }
    ~Guard() { lock.clear(std::memory_order_release); }
};

// Mixes high address bits into the low ones, since aligned pointers share zero low bits. The mask
// needs kSlots to be a power of two.
size_t home(const void* p) {
    uint64_t x = reinterpret_cast<uintptr_t>(p);
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdull;
    x ^= x >> 33;
    return static_cast<size_t>(x) & (kSlots - 1);
}

void insertLocked(void* p, size_t bytes) {
    ++calls;
    requested += bytes;
    // At 32768 entries new blocks are counted but not stored, and live and peak leave them out.
    // The free slots guarantee that every probe loop meets a null pointer and ends.
    if (used >= kSlots / 2) {
        ++untracked;
        return;
    }
    size_t i = home(p);
    while (slots[i].ptr != nullptr) i = (i + 1) & (kSlots - 1);
    slots[i] = Slot{p, bytes};
    ++used;
    anyRecorded.store(true, std::memory_order_relaxed);
    live += bytes;
    peak = std::max(peak, live);
}

// Removes p if recorded (backward-shift deletion keeps the probe chains whole).
void eraseLocked(void* p) {
    if (used == 0) return;
    size_t i = home(p);
    while (slots[i].ptr != p) {
        // An empty slot ends the chain, so p was never recorded, for example because it predates
        // begin.
        if (slots[i].ptr == nullptr) return;
        i = (i + 1) & (kSlots - 1);
    }
    live -= slots[i].bytes;
    --used;
    size_t hole = i;
    for (size_t j = (i + 1) & (kSlots - 1); slots[j].ptr != nullptr; j = (j + 1) & (kSlots - 1)) {
        const size_t h = home(slots[j].ptr);
        // Move j into the hole unless its home lies cyclically in (hole, j].
        const bool stays = hole <= j ? (hole < h && h <= j) : (hole < h || h <= j);
        if (!stays) {
            slots[hole] = slots[j];
            hole = j;
        }
    }
    slots[hole] = Slot{nullptr, 0};
}

void onAllocate(void* p, size_t bytes) {
    if (p == nullptr || !measuring.load(std::memory_order_relaxed)) return;
    Guard g;
    // Checked again under the lock because end may have closed the measurement since the first
    // test.
    if (measuring.load(std::memory_order_relaxed)) insertLocked(p, bytes);
}

void onFree(void* p) {
    if (p == nullptr || !anyRecorded.load(std::memory_order_relaxed)) return;
    Guard g;
    eraseLocked(p);
}

void onReallocate(void* old, void* p, size_t bytes) {
    if (!measuring.load(std::memory_order_relaxed) && !anyRecorded.load(std::memory_order_relaxed)) return;
    Guard g;
    // Erasing comes first because p may equal old. Growing 100 bytes to 150 thus leaves live at
    // 150 and never raises peak to 250.
    if (old != nullptr) eraseLocked(old);
    if (p != nullptr && measuring.load(std::memory_order_relaxed)) insertLocked(p, bytes);
}

}  // namespace

void begin() {
    Guard g;
    std::memset(slots, 0, sizeof slots);
    used = live = peak = calls = requested = untracked = 0;
    measuring.store(true);
}

Figures mark() {
    Guard g;
    const Figures f{live, peak, calls, requested};
    // With live 300 and peak 500, the next interval starts from peak 300, since those bytes are
    // still held.
    peak = live;
    calls = requested = 0;
    return f;
}

size_t end() {
    Guard g;
    measuring.store(false);
    anyRecorded.store(false);
    std::memset(slots, 0, sizeof slots);
    used = 0;
    return untracked;
}

}  // namespace heap

extern "C" {
void* malloc(size_t bytes) noexcept {
    void* p = __libc_malloc(bytes);
    heap::onAllocate(p, bytes);
    return p;
}
void* calloc(size_t count, size_t bytes) noexcept {
    void* p = __libc_calloc(count, bytes);
    // If the product overflows, glibc returns null and the wrapped value is not recorded.
    heap::onAllocate(p, count * bytes);
    return p;
}
void* realloc(void* old, size_t bytes) noexcept {
    void* p = __libc_realloc(old, bytes);
    // A failed realloc leaves the old block valid, so its record must stay.
    if (p != nullptr || bytes == 0) heap::onReallocate(old, p, bytes);  // bytes 0: old was freed
    return p;
}
void free(void* p) noexcept {
    // Erased before release: afterwards another thread could receive and record the same address.
    heap::onFree(p);
    __libc_free(p);
}
void* memalign(size_t alignment, size_t bytes) noexcept {
    void* p = __libc_memalign(alignment, bytes);
    heap::onAllocate(p, bytes);
    return p;
}
void* aligned_alloc(size_t alignment, size_t bytes) noexcept { return memalign(alignment, bytes); }
int posix_memalign(void** out, size_t alignment, size_t bytes) noexcept {
    // Zero fails the first test; 24 fails the second, as 24 & 23 is 16. On error *out is left
    // untouched.
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
    void* p = memalign(alignment, bytes);
    if (p == nullptr) return ENOMEM;
    *out = p;
    return 0;
}
void* valloc(size_t bytes) noexcept {
    void* p = __libc_valloc(bytes);
    heap::onAllocate(p, bytes);
    return p;
}
void* pvalloc(size_t bytes) noexcept {
    void* p = __libc_pvalloc(bytes);
    heap::onAllocate(p, bytes);
    return p;
}
}

namespace {
void* newBytes(size_t bytes) {
    // Retries after each handler call, until memory is found, no handler is installed or the
    // handler throws.
    for (;;) {
        if (void* p = malloc(bytes == 0 ? 1 : bytes)) return p;
        std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) throw std::bad_alloc();
        handler();
    }
}
void* newAligned(size_t bytes, std::align_val_t alignment) {
    // Raises small alignments to pointer size, so 4 becomes 8 on a 64-bit target.
    const size_t a = std::max(static_cast<size_t>(alignment), sizeof(void*));
    for (;;) {
        if (void* p = memalign(a, bytes == 0 ? 1 : bytes)) return p;
        std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) throw std::bad_alloc();
        handler();
    }
}
}  // namespace

void* operator new(size_t bytes) { return newBytes(bytes); }
void* operator new[](size_t bytes) { return newBytes(bytes); }
void* operator new(size_t bytes, const std::nothrow_t&) noexcept { return malloc(bytes == 0 ? 1 : bytes); }
void* operator new[](size_t bytes, const std::nothrow_t&) noexcept { return malloc(bytes == 0 ? 1 : bytes); }
void* operator new(size_t bytes, std::align_val_t a) { return newAligned(bytes, a); }
void* operator new[](size_t bytes, std::align_val_t a) { return newAligned(bytes, a); }
void operator delete(void* p) noexcept { free(p); }
void operator delete[](void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }
void operator delete[](void* p, size_t) noexcept { free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { free(p); }
void operator delete(void* p, std::align_val_t) noexcept { free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { free(p); }

