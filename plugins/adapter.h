// The plugins' shared adapter: any host block size and any host rate over
// the library's fixed 256-frame blocks at 16 kHz.
//
// Host samples are floats of +-1 full scale; the adapter scales them to the
// library's 16-bit range (x 32768, as `tul enhance` does), resamples them to
// 16 kHz (libsoxr, the quality `tul enhance` uses) when the host runs at
// another rate, gathers 256-frame blocks, and resamples the enhanced output
// back. The output is the enhanced signal delayed by latency() host frames
// (silence before that), whatever sizes the host's run calls have: at 16 kHz
// 511 frames (255 to fill a block, 256 the library's own delay).
//
// Everything is allocated by create() (and again by reset()), where the
// resamplers are also run on 1.5 s of silence, over which libsoxr's buffers
// reach their size; run() neither allocates nor locks, so it may run in a
// real-time audio thread.
#ifndef TUL_PLUGINS_ADAPTER_H
#define TUL_PLUGINS_ADAPTER_H

#include <soxr.h>

#include <cstddef>
#include <cstdint>

#include "tul/tul.h"

namespace tulplugin {

// The host's view of the library's controls.
struct Controls {
    bool enhanced = true;  // the enhanced profile (false: the default profile)
    bool bypass = false;   // processing off: microphone A, with the same latency
    bool marker = false;   // the output marker (and the band limited to 7.7 kHz)
};

constexpr double kMinRate = 8000.0;
constexpr double kMaxRate = 192000.0;

class Adapter {
public:
    // A new adapter for a host running at `rate` Hz (8000-192000), or
    // nullptr when the rate is outside that range or memory or the
    // resampler cannot be had.
    static Adapter* create(double rate, const Controls& controls);
    ~Adapter();
    Adapter(const Adapter&) = delete;
    Adapter& operator=(const Adapter&) = delete;

    // The delay of the output behind the input, in host frames; the same for
    // every block size and for the lifetime of the adapter.
    uint32_t latency() const { return latency_; }
    // Starts over as if newly created (keeping the controls). Allocates the
    // resamplers again: not for the audio thread. False if that fails (the
    // adapter then outputs silence).
    bool reset();
    // New control values; they take effect at the start of the next 256-frame
    // block, so the output does not depend on where the host's calls fall.
    void setControls(const Controls& controls) { controls_ = controls; }
    // Processes n frames (any n, 0 included). `out` may be the same buffer as
    // `a` or `b`.
    void run(const float* a, const float* b, float* out, uint32_t n);
    // Output samples that were due before the adapter had them (filled with
    // silence). Zero unless the latency estimate is wrong; the tests check it.
    uint64_t underflows() const { return underflows_; }

private:
    Adapter() = default;
    bool build(double rate);
    void release();
    bool open();  // the library instance and the resamplers
    void choosePriming();
    uint32_t take(const float* a, const float* b, uint32_t n);  // host input; returns frames taken
    void feed(const float* pairs, size_t frames);  // 16 kHz frames, library scale
    void processBlock();
    void emit(const float* samples, size_t count);  // 16 kHz output, library scale
    void push(const float* samples, size_t count);  // host-rate output
    void applyControls();
    uint32_t measureLatency();

    double rate_ = 0.0;
    bool resampling_ = false;
    bool ready_ = false;
    uint32_t latency_ = 0;
    Controls controls_;
    Controls applied_;
    bool firstBlock_ = true;
    uint64_t underflows_ = 0;
    uint64_t primeFrames_ = 0;         // host frames of priming silence (0 at 16 kHz)
    uint64_t primeLibraryFrames_ = 0;  // the same at 16 kHz: whole blocks
    uint64_t libraryFrames_ = 0;       // 16 kHz frames fed to the library's blocks
    uint64_t chainOut_ = 0;            // host-rate output samples delivered so far
    uint64_t discard_ = 0;             // of them still to drop before the fifo
    bool probing_ = false;  // measureLatency()'s second adapter
    int64_t balance_ = 0;   // its output delivered minus taken
    int64_t worst_ = 0;     // the most it fell short

    double* storage_ = nullptr;  // the library's state block
    Instance* instance_ = nullptr;
    FramePair block_[TUL_BLOCK_FRAMES];
    size_t filled_ = 0;

    soxr_t toLibrary_ = nullptr;  // host rate -> 16 kHz, two channels
    soxr_t toHost_ = nullptr;     // 16 kHz -> host rate, mono
    float* hostPairs_ = nullptr;  // one host chunk, interleaved, library scale
    size_t hostFilled_ = 0;       // frames in it
    float* libraryPairs_ = nullptr;
    size_t libraryPairsFrames_ = 0;
    float* hostOut_ = nullptr;
    size_t hostOutFrames_ = 0;

    float* fifo_ = nullptr;  // host-rate output, library scale
    size_t fifoSize_ = 0;
    size_t fifoRead_ = 0;
    size_t fifoCount_ = 0;
};

}  // namespace tulplugin

#endif
