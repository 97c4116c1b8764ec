#include "adapter.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

namespace tulplugin {

namespace {

constexpr double kLibraryRate = 16000.0;
// Host frames handed to the input resampler per call, always the same.
constexpr size_t kHostChunk = 64;
constexpr size_t kResampledFrames = 4096;  // per resampler call, either way
// libsoxr grows its internal buffers over the first second of a stream: the
// resamplers are run this long on silence when they are set up, so that the
// audio callback never finds them growing.
constexpr double kPrimingSeconds = 1.5;

template <typename T>
T* allocate(size_t count) {
    return static_cast<T*>(std::calloc(count, sizeof(T)));
}

uint64_t gcd(uint64_t a, uint64_t b) {
    while (b != 0) {
        const uint64_t r = a % b;
        a = b;
        b = r;
    }
    return a;
}

}  // namespace

Adapter* Adapter::create(double rate, const Controls& controls) {
    if (!(rate >= kMinRate && rate <= kMaxRate)) return nullptr;
    Adapter* adapter = new (std::nothrow) Adapter;
    if (adapter == nullptr) return nullptr;
    adapter->controls_ = controls;
    if (!adapter->build(rate)) {
        delete adapter;
        return nullptr;
    }
    return adapter;
}

Adapter::~Adapter() {
    release();
    std::free(storage_);
    std::free(hostPairs_);
    std::free(libraryPairs_);
    std::free(hostOut_);
    std::free(fifo_);
}

bool Adapter::build(double rate) {
    rate_ = rate;
    resampling_ = rate != kLibraryRate;
    // Room for the enhanced profile's full form, declared on every open.
    storage_ = allocate<double>(TUL_ENHANCED_INSTANCE_BYTES / sizeof(double) + 1);
    if (storage_ == nullptr) return false;
    instance_ = reinterpret_cast<Instance*>(storage_);
    if (resampling_) {
        hostPairs_ = allocate<float>(2 * kHostChunk);
        libraryPairs_ = allocate<float>(2 * kResampledFrames);
        hostOut_ = allocate<float>(kResampledFrames);
        if (hostPairs_ == nullptr || libraryPairs_ == nullptr || hostOut_ == nullptr) return false;
        libraryPairsFrames_ = kResampledFrames;
        hostOutFrames_ = kResampledFrames;
        choosePriming();
    }
    latency_ = measureLatency();
    if (latency_ == 0) return false;
    // Room for the latency plus the bursts the resamplers deliver at once.
    const size_t blockAtHostRate = static_cast<size_t>(TUL_BLOCK_FRAMES * rate / kLibraryRate) + 1;
    fifoSize_ = latency_ + 16 * blockAtHostRate + 2 * kResampledFrames;
    fifo_ = allocate<float>(fifoSize_);
    if (fifo_ == nullptr) return false;
    return reset();
}

// The silence the resamplers are primed with: at least kPrimingSeconds, and
// where the rate allows, a whole number of host frames that is also a whole
// number of library blocks (at 44.1 kHz 5 blocks are 3528 frames), so that
// the host's first frame starts a block at 16 kHz as it does in
// `tul enhance`.
void Adapter::choosePriming() {
    const uint64_t least = static_cast<uint64_t>(std::ceil(kPrimingSeconds * kLibraryRate / TUL_BLOCK_FRAMES));
    uint64_t blocks = least;
    if (rate_ == std::floor(rate_)) {
        const uint64_t r = static_cast<uint64_t>(rate_);
        const uint64_t step = 16000 / gcd(TUL_BLOCK_FRAMES * r, 16000);  // blocks per whole number of frames
        const uint64_t aligned = (least + step - 1) / step * step;
        if (aligned <= 4 * least) blocks = aligned;
    }
    primeLibraryFrames_ = blocks * TUL_BLOCK_FRAMES;
    primeFrames_ = static_cast<uint64_t>(std::floor(static_cast<double>(primeLibraryFrames_) * rate_ / kLibraryRate));
}

void Adapter::release() {
    if (toLibrary_ != nullptr) soxr_delete(toLibrary_);
    if (toHost_ != nullptr) soxr_delete(toHost_);
    toLibrary_ = nullptr;
    toHost_ = nullptr;
    ready_ = false;
}

bool Adapter::open() {
    release();
    tulInitialise(instance_);
    tulControl(instance_, TUL_CONTROL_BLOCK_BYTES, static_cast<int>(TUL_ENHANCED_INSTANCE_BYTES));
    tulControl(instance_, TUL_CONTROL_PROFILE, controls_.enhanced ? 1 : 0);
    tulControl(instance_, TUL_CONTROL_MARKER, controls_.marker ? 1 : 0);
    tulControl(instance_, TUL_CONTROL_PROCESSING, controls_.bypass ? 0 : 1);
    applied_ = controls_;
    firstBlock_ = true;
    filled_ = 0;
    hostFilled_ = 0;
    libraryFrames_ = 0;
    chainOut_ = 0;
    if (resampling_) {
        soxr_error_t failed = nullptr;
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        // One thread: libsoxr would otherwise share the channels out among
        // threads in every call (the output is the same).
        const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
        toLibrary_ = soxr_create(rate_, kLibraryRate, 2, &failed, &io, &quality, &runtime);
        if (failed != nullptr) return false;
        toHost_ = soxr_create(kLibraryRate, rate_, 1, &failed, &io, &quality, &runtime);
        if (failed != nullptr) return false;
        // The priming silence, in the chunks the audio callback uses.
        static const float kSilence[kHostChunk] = {};
        for (uint64_t done = 0; done < primeFrames_;) {
            const uint64_t left = primeFrames_ - done;
            done += take(kSilence, kSilence, static_cast<uint32_t>(left < kHostChunk ? left : kHostChunk));
        }
    }
    ready_ = true;
    return true;
}

bool Adapter::reset() {
    underflows_ = 0;
    fifoRead_ = 0;
    fifoCount_ = 0;
    // The output of host frame t is the chain's output for its input frame
    // primeFrames_ + t - latency_: drop what comes before, or start with
    // silence where the priming gives less than the latency.
    discard_ = primeFrames_ > latency_ ? primeFrames_ - latency_ : 0;
    const uint64_t silence = latency_ > primeFrames_ ? latency_ - primeFrames_ : 0;
    for (uint64_t i = 0; i < silence; ++i) fifo_[i] = 0.0f;
    fifoCount_ = static_cast<size_t>(silence);
    if (!open()) {
        release();
        return false;
    }
    return true;
}

// The latency is the least head start with which the output never waits for
// the adapter: found by running a second adapter, primed the same way, on
// silence one frame at a time (the finest a host can call; larger calls only
// deliver earlier) over a second and a half. At 16 kHz it is 511.
uint32_t Adapter::measureLatency() {
    Adapter probe;
    probe.rate_ = rate_;
    probe.resampling_ = resampling_;
    probe.primeFrames_ = primeFrames_;
    probe.primeLibraryFrames_ = primeLibraryFrames_;
    probe.storage_ = storage_;  // borrowed: reinitialised by open() below
    probe.instance_ = instance_;
    probe.hostPairs_ = hostPairs_;
    probe.libraryPairs_ = libraryPairs_;
    probe.libraryPairsFrames_ = libraryPairsFrames_;
    probe.hostOut_ = hostOut_;
    probe.hostOutFrames_ = hostOutFrames_;
    probe.probing_ = true;  // counts what it would deliver, stores nothing
    uint32_t latency = 0;
    if (probe.open()) {
        // Output frame t is chain output primeFrames_ + t - latency.
        probe.balance_ -= static_cast<int64_t>(primeFrames_);
        const uint64_t frames = static_cast<uint64_t>(rate_ * 1.5) + 4 * TUL_BLOCK_FRAMES;
        const float zero = 0.0f;
        for (uint64_t t = 0; t < frames; ++t) {
            float out = 0.0f;
            probe.run(&zero, &zero, &out, 1);
        }
        latency = static_cast<uint32_t>(probe.worst_ > 0 ? probe.worst_ : 1);
        // Between rates in a ratio like 441:160 the resamplers' internal
        // chunks line up with the blocks in patterns that recur only after
        // tens of seconds, each time short by a few dozen frames more than
        // the probe saw (86 at 44.1 kHz and 73 at 11.025 kHz over 15
        // minutes): one block at the host rate covers them with room.
        if (resampling_) latency += static_cast<uint32_t>(std::ceil(TUL_BLOCK_FRAMES * rate_ / kLibraryRate));
    }
    probe.release();
    probe.storage_ = nullptr;  // not the probe's to free
    probe.hostPairs_ = nullptr;
    probe.libraryPairs_ = nullptr;
    probe.hostOut_ = nullptr;
    return latency;
}

void Adapter::applyControls() {
    if (controls_.enhanced != applied_.enhanced) tulControl(instance_, TUL_CONTROL_PROFILE, controls_.enhanced ? 1 : 0);
    if (controls_.marker != applied_.marker) tulControl(instance_, TUL_CONTROL_MARKER, controls_.marker ? 1 : 0);
    if (controls_.bypass != applied_.bypass) tulControl(instance_, TUL_CONTROL_PROCESSING, controls_.bypass ? 0 : 1);
    applied_ = controls_;
}

void Adapter::processBlock() {
    applyControls();
    float* outputs[2] = {nullptr, nullptr};
    int16_t count = 0;
    tulPush(instance_, block_, TUL_BLOCK_FRAMES);
    tulProcess(instance_, outputs, &count);
    // The first call's output belongs to no pushed block.
    if (firstBlock_) {
        firstBlock_ = false;
    } else {
        emit(outputs[0], static_cast<size_t>(count));
    }
}

void Adapter::feed(const float* pairs, size_t frames) {
    for (size_t i = 0; i < frames; ++i) {
        // The priming blocks exactly silent (the resampler rings a little
        // ahead of the first host frame): the library skips them and starts
        // on the host's first block as if newly initialised.
        const bool priming = libraryFrames_ < primeLibraryFrames_;
        ++libraryFrames_;
        block_[filled_].a = priming ? 0.0f : pairs[2 * i];
        block_[filled_].b = priming ? 0.0f : pairs[2 * i + 1];
        if (++filled_ == TUL_BLOCK_FRAMES) {
            processBlock();
            filled_ = 0;
        }
    }
}

void Adapter::emit(const float* samples, size_t count) {
    if (!resampling_) {
        push(samples, count);
        return;
    }
    size_t taken = 0;
    for (;;) {
        size_t used = 0, made = 0;
        if (soxr_process(toHost_, samples + taken, count - taken, &used, hostOut_, hostOutFrames_, &made) != nullptr)
            return;
        taken += used;
        push(hostOut_, made);
        if ((taken == count && made < hostOutFrames_) || (used == 0 && made == 0)) return;
    }
}

void Adapter::push(const float* samples, size_t count) {
    if (probing_) {
        balance_ += static_cast<int64_t>(count);
        return;
    }
    for (size_t i = 0; i < count; ++i) {
        // The priming's output is silence, ringing ahead of the host's first
        // frame included.
        const float y = chainOut_ < primeFrames_ ? 0.0f : samples[i];
        ++chainOut_;
        if (discard_ > 0) {
            --discard_;
            continue;
        }
        if (fifoCount_ == fifoSize_) return;  // cannot happen: sized for the bursts
        size_t at = fifoRead_ + fifoCount_;
        if (at >= fifoSize_) at -= fifoSize_;
        fifo_[at] = y;
        ++fifoCount_;
    }
}

uint32_t Adapter::take(const float* a, const float* b, uint32_t n) {
    uint32_t step;
    if (!resampling_) {
        step = static_cast<uint32_t>(TUL_BLOCK_FRAMES - filled_);
        if (step > n) step = n;
        for (uint32_t i = 0; i < step; ++i) {
            block_[filled_].a = a[i] * 32768.0f;
            block_[filled_].b = b[i] * 32768.0f;
            ++filled_;
        }
        if (filled_ == TUL_BLOCK_FRAMES) {
            processBlock();
            filled_ = 0;
        }
        return step;
    }
    // Whole chunks only: libsoxr then sees the same calls whatever the
    // host's block size.
    step = static_cast<uint32_t>(kHostChunk - hostFilled_);
    if (step > n) step = n;
    for (uint32_t i = 0; i < step; ++i) {
        hostPairs_[2 * hostFilled_] = a[i] * 32768.0f;
        hostPairs_[2 * hostFilled_ + 1] = b[i] * 32768.0f;
        ++hostFilled_;
    }
    if (hostFilled_ == kHostChunk) {
        hostFilled_ = 0;
        size_t taken = 0;
        for (;;) {
            size_t used = 0, made = 0;
            if (soxr_process(toLibrary_, hostPairs_ + 2 * taken, kHostChunk - taken, &used, libraryPairs_,
                             libraryPairsFrames_, &made) != nullptr)
                break;
            taken += used;
            feed(libraryPairs_, made);
            if ((taken == kHostChunk && made < libraryPairsFrames_) || (used == 0 && made == 0)) break;
        }
    }
    return step;
}

void Adapter::run(const float* a, const float* b, float* out, uint32_t n) {
    if (!ready_) {
        for (uint32_t i = 0; i < n; ++i) out[i] = 0.0f;
        return;
    }
    uint32_t done = 0;
    while (done < n) {
        // One segment: its input goes in (and the blocks it completes are
        // processed) before its output is taken, so `out` may alias the
        // inputs.
        const uint32_t step = take(a + done, b + done, n - done);
        if (probing_) {
            // Delivered minus taken: the most it falls short is the head
            // start the output needs.
            balance_ -= step;
            if (-balance_ > worst_) worst_ = -balance_;
        } else {
            for (uint32_t i = 0; i < step; ++i) {
                float y = 0.0f;
                if (fifoCount_ > 0) {
                    y = fifo_[fifoRead_] / 32768.0f;
                    if (++fifoRead_ == fifoSize_) fifoRead_ = 0;
                    --fifoCount_;
                } else {
                    ++underflows_;
                }
                out[done + i] = y;
            }
        }
        done += step;
    }
}

}  // namespace tulplugin
