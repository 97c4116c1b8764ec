// The adapter's run() allocates nothing, from the first call: the library,
// the buffers and the resamplers are set up by create() (libsoxr, which
// grows its internal buffers over the first second of a stream - 27 to 37
// reallocations - is primed with silence there). The C library's allocator
// is wrapped in this program, so the calls of libsoxr count too.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <vector>

#include "adapter.h"

extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void __libc_free(void*);

namespace {
std::atomic<bool> counting{false};
std::atomic<long> calls{0};
void note() {
    if (counting.load(std::memory_order_relaxed)) calls.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

extern "C" void* malloc(size_t n) {
    note();
    return __libc_malloc(n);
}
extern "C" void* calloc(size_t n, size_t m) {
    note();
    return __libc_calloc(n, m);
}
extern "C" void* realloc(void* p, size_t n) {
    note();
    return __libc_realloc(p, n);
}
extern "C" void free(void* p) {
    if (p != nullptr) note();
    __libc_free(p);
}

namespace {

TEST(PluginAdapter, RunAllocatesNothingAtAnyRateOrBlockSize) {
    // The wrapper itself must see allocations.
    counting = true;
    void* probe = malloc(64);
    free(probe);
    counting = false;
    ASSERT_EQ(calls.load(), 2);

    for (int rate : {16000, 22050, 44100, 48000, 96000}) {
        for (size_t block : {1, 17, 64, 256, 1000, 4096}) {
            std::unique_ptr<tulplugin::Adapter> adapter(tulplugin::Adapter::create(rate, tulplugin::Controls()));
            ASSERT_NE(adapter, nullptr);
            std::vector<float> a(block), b(block), out(block);
            tulplugin::Controls toggled;
            calls = 0;
            counting = true;
            for (size_t done = 0, k = 0; done < static_cast<size_t>(rate) * 3; done += block, ++k) {
                for (size_t i = 0; i < block; ++i) {
                    a[i] = 0.1f * static_cast<float>((done + i) % 97) / 97.0f;
                    b[i] = 0.5f * a[i];
                }
                if (k % 50 == 49) {
                    toggled.enhanced = !toggled.enhanced;
                    adapter->setControls(toggled);
                }
                adapter->run(a.data(), b.data(), out.data(), static_cast<uint32_t>(block));
            }
            counting = false;
            EXPECT_EQ(calls.load(), 0) << rate << " Hz, blocks of " << block;
        }
    }
}

}  // namespace
