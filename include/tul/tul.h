/*
 * tul: two-microphone speech enhancement for 16 kHz devices.
 *
 * The integrator's manual
 * -----------------------
 * The library processes audio in blocks of 256 two-channel frames at 16 kHz
 * (16 ms). Each frame is one float sample per microphone in the numeric range
 * of 16-bit PCM (-32768..32767). For every block it returns 256 enhanced mono
 * samples, one block late: the output of process call n belongs to the block
 * pushed by push call n - 1 (latency 256 samples = 16 ms).
 *
 * Memory. The library allocates nothing, keeps no global state and starts no
 * threads. All state lives in one block of kInstanceBytes bytes that the host
 * allocates (aligned for floats and pointers, e.g. with malloc) and passes to
 * every call; the enhanced profile's full form uses TUL_ENHANCED_INSTANCE_BYTES
 * when the host declares them (control code 5). A block not so aligned, and
 * frames not aligned for floats, are refused with STATUS_BAD_ARGUMENT. The
 * block holds pointers into itself once initialised: do not move or copy it
 * afterwards; a moved block must be initialised again.
 * Distinct blocks are independent and may be used from different threads;
 * calls on one block must not overlap.
 *
 * Calling order.
 *   1. tulInitialise(block)                      once (again to start over)
 *   2. per block of 256 frames:
 *        tulPush(block, frames, 256)              store the input
 *        tulProcess(block, outputs, &count)       run the pipeline, get output
 *   3. tulControl(block, code, value)            at any time
 *   4. tulRelease(block)                         when done; then free the memory
 *
 * Output pointers. tulProcess fills outputs[0] and outputs[1] with pointers
 * INTO the block and sets count to 256:
 *   outputs[0]  the 256 enhanced samples of the previous pushed block (with
 *               processing switched off: channel A of that block, unchanged);
 *   outputs[1]  the 256 raw channel-B samples of the same previous block.
 * They stay valid until the next push or process call on the same block; copy
 * them out before either. If a block has a channel with no energy (all zeros,
 * or NaN samples) the pipeline does not run for it and outputs[0] shows the
 * output of the last processed block again (zeros after initialisation).
 *
 * Bad samples. Push stores a NaN sample as 0 and a sample beyond +-2^24
 * (infinities included) as +-2^24; every other value is stored unchanged.
 * The block's energies are those of the samples as pushed, so a block with a
 * NaN sample is still skipped, but no bad sample reaches a later block and
 * the output stays finite whatever is pushed. A block whose 512-sample
 * window holds a sample stored at +-2^24 (the block pushed with it and the
 * one after) is not processed: no stage adapts to it, and its output fades
 * out instead of carrying the bad sample. The first such window hands out
 * the fading tail of the last processed block, the second silence, and the
 * first clean window fades in, so a bad sample never makes output beyond
 * the 16-bit range and the output is back at its level 3 blocks after the
 * pushed block. With processing off, the delayed channel A shows 0 where a
 * NaN was pushed.
 *
 * A damaged block. The block is the host's memory, so a stray write of the
 * host's may damage it. Process never follows a pointer or uses a count as
 * the block holds it: it binds the block's pointers again from its address
 * and brings every counter back into its range before any stage runs, so no
 * damaged field sends a read or write outside the block and the library's
 * own tables. A stage whose state a damaged value has made non-finite is
 * found by a check on its output or state (one sum per stage and block) and
 * heals: the damaged values, bin by bin, start over, and a block whose
 * output would not be finite is handed out as silence. The output therefore
 * stays finite whatever one word of the block held, and is back at its
 * level within about a second. A damaged first word, or a damaged pointer
 * to the block itself among the fields that identify an initialised block,
 * makes push and process answer STATUS_NOT_INITIALISED until the block is
 * initialised again. Other damage is not reported: initialise again to
 * start over at any time.
 *
 * Stack. A call needs under 6 KB of the caller's stack (5.8 KB on the
 * x86-64 AVX2 path, the deepest; bench/pipeline_bench prints the figure of
 * the build it runs).
 *
 * Control codes.
 *   TUL_CONTROL_PROCESSING (2): value 0 switches processing off (the output is
 *       channel A delayed by one block), any other value switches it on.
 *       Switching back on resumes every stage where it stopped.
 *   TUL_CONTROL_MARKER (3): value 0 switches the output marker off and passes
 *       the full band; any other value adds the marker (a quiet repeating
 *       pulse pattern near 8 kHz that identifies processed audio) and limits
 *       the speech output to bins below 246 (about 7.7 kHz).
 *   TUL_CONTROL_PROFILE (4): value 1 selects the enhanced profile, any other
 *       value (0 included) the default profile. The enhanced profile departs
 *       from the default profile where that loses speech:
 *         - in bins where microphone A alone is already clean (high a priori
 *           SNR) the output leans from the beamformer toward microphone A's
 *           own spectrum, since the beamformer's noise reference there
 *           carries reverberant speech that its canceller would add back;
 *         - the beamformer's noise canceller adapts four times faster (the
 *           lean above keeps the speech that faster adaptation would take);
 *         - the postfilter gain is floored at a constant -15 dB instead of
 *           -12..-6 dB across the band;
 *         - the speech classifier normalises its energy coefficient by a
 *           slower running mean (about 1.6 s instead of 0.3 s), so that it
 *           keeps more of how far a block stands above the recent level, and
 *           scores it with models trained for that on reverberant device
 *           scenes.
 *       On simulated reverberant scenes of the reference device this raises
 *       the SI-SDR improvement by about 4-8 dB at 10-20 dB input SNR and
 *       gives up about 0.2 dB of it at -5 dB. The setting may be
 *       changed at any time; the stages carry on from their current state.
 *       Its output is the same on every platform. In a block of
 *       kInstanceBytes it runs in the form that fits there (about 1 % more
 *       instructions per block than the default profile). Its full form,
 *       with the room of control code 5 declared, takes the postfilter's
 *       noise estimate from the beamformer's blocking branch as well: that
 *       branch's power, scaled per bin by a ratio learnt while no speech is
 *       detected, follows changing noise (babble, music, clicks) at once,
 *       and raises the output tracker's estimate where channel A is not
 *       already clean; on that estimate it keeps a gain of its own (its own
 *       a priori SNR and speech presence, the floor at -15 dB in speech and
 *       down to -30 dB in pauses). On the same scenes that adds about 1.6-1.8
 *       dB of SI-SDR improvement and 9 dB of noise attenuation in pauses to
 *       the form that fits. A small recurrent network trained on other
 *       talkers' scenes then estimates a gain per band from the stages'
 *       results, and the output takes a weighted geometric mean of its gain
 *       and the estimate's (three parts the network's, one the estimate's):
 *       about 0.9-1 dB more SI-SDR improvement and 6.4 dB more noise
 *       attenuation in pauses on the same scenes. The full form costs
 *       1.3-1.5 times the default profile's instructions per block on
 *       x86-64 (AVX2 and SSE2 paths) and ARMv7.
 *   TUL_CONTROL_BLOCK_BYTES (5): value is the number of bytes the host
 *       allocated for the block (an int carries any size the library asks
 *       for; a negative value declares nothing). With at least
 *       TUL_ENHANCED_INSTANCE_BYTES declared, the enhanced profile keeps the
 *       state of its full form in the bytes past kInstanceBytes; with less,
 *       or nothing declared, the library never reads or writes a byte past
 *       kInstanceBytes, in any setting. Declare after initialising, before
 *       selecting the profile:
 *           block = malloc(TUL_ENHANCED_INSTANCE_BYTES);
 *           tulInitialise(block);
 *           tulControl(block, TUL_CONTROL_BLOCK_BYTES, (int)TUL_ENHANCED_INSTANCE_BYTES);
 *           tulControl(block, TUL_CONTROL_PROFILE, 1);
 *       The room's state starts from scratch whenever the profile is
 *       selected with the room declared (or the room is declared with the
 *       profile on, on an initialised block); switching the profile off, or
 *       declaring less, leaves the room unused until both hold again. Hosts
 *       that never declare run exactly as before.
 *   Other codes are accepted and ignored. Initialisation restores processing
 *   on, marker off, full band, default profile, no block size declared.
 *
 * Status codes: every entry point except release returns one.
 *   STATUS_OK (0)               success
 *   STATUS_BAD_ARGUMENT (2)     a null or misaligned pointer, or a frame count
 *                               other than 256
 *   STATUS_NOT_INITIALISED (3)  push or process on a block never initialised,
 *                               or moved or copied since it was initialised
 *                               (or with its identifying fields damaged)
 * A call that fails changes nothing.
 */
#ifndef TUL_TUL_H
#define TUL_TUL_H

#include <stddef.h>
#include <stdint.h>

/* Release of this header and library (the package version). */
#define TUL_VERSION_MAJOR 0
#define TUL_VERSION_MINOR 1
#define TUL_VERSION_PATCH 0

#ifdef __cplusplus
extern "C" {
#endif

/* The caller-allocated state block. Opaque: only its size is public. */
typedef struct Instance Instance;

/* One input frame: channel A (the reference microphone) then channel B. */
typedef struct FramePair {
    float a;
    float b;
} FramePair;

enum {
    STATUS_OK = 0,
    STATUS_BAD_ARGUMENT = 2,
    STATUS_NOT_INITIALISED = 3
};

enum {
    TUL_CONTROL_PROCESSING = 2,
    TUL_CONTROL_MARKER = 3,
    TUL_CONTROL_PROFILE = 4,
    TUL_CONTROL_BLOCK_BYTES = 5
};

/* Frames per block, for both push and the output count. */
#define TUL_BLOCK_FRAMES 256

/* Size of the state block for this build's pointer width. */
#define TUL_INSTANCE_BYTES (sizeof(void*) == 4 ? (size_t)56020 : (size_t)56112)
static const size_t kInstanceBytes = TUL_INSTANCE_BYTES;

/* The enhanced profile's full form keeps state past the first kInstanceBytes
 * of the block, in TUL_ENHANCED_ROOM_BYTES more (the same on every target).
 * A host that wants it allocates TUL_ENHANCED_INSTANCE_BYTES and declares
 * them with TUL_CONTROL_BLOCK_BYTES; see the control codes. */
#define TUL_ENHANCED_ROOM_BYTES ((size_t)17856)
#define TUL_ENHANCED_INSTANCE_BYTES (TUL_INSTANCE_BYTES + TUL_ENHANCED_ROOM_BYTES)

/* Binary interface number: the shared library's soname is
 * libtul.so.TUL_ABI_VERSION. It goes up with every change that breaks a
 * program built against an earlier header: the size of the state block
 * (kInstanceBytes, for either pointer width), the layout of FramePair, the
 * entry points' names or arguments, the meaning of a status or control code.
 * cmake/tul_abi.txt records the state block's sizes of every number. */
#define TUL_ABI_VERSION 0

#if defined(__GNUC__)
#define TUL_EXPORT __attribute__((visibility("default")))
#else
#define TUL_EXPORT
#endif

/* Initialise: sets the block up from scratch and marks it initialised.
 * Returns STATUS_BAD_ARGUMENT for a null or misaligned block, else
 * STATUS_OK. */
TUL_EXPORT int TUL40718263tb5qwmzxnvlpkrhgfdsoe7yck(Instance* block);

/* Push: stores 256 frames (count must be 256). Checks, in this order: null
 * or misaligned block, or negative count -> STATUS_BAD_ARGUMENT;
 * uninitialised block -> STATUS_NOT_INITIALISED (also for a block moved
 * since its initialisation); null or misaligned frames, or count != 256 ->
 * STATUS_BAD_ARGUMENT. */
TUL_EXPORT int TUL3A91C40E7B25F3D86C0417E9B2A5D36F8(Instance* block, const FramePair* frames,
                                                    int16_t count);

/* Process: runs the pipeline over the last two pushed blocks and fills
 * outputs[0], outputs[1] and *count (256). Null or misaligned block, outputs
 * or count -> STATUS_BAD_ARGUMENT; uninitialised block ->
 * STATUS_NOT_INITIALISED. */
TUL_EXPORT int TUL307F2B8C14D96E05A3B7C81F46E29D0A5(Instance* block, float** outputs,
                                                    int16_t* count);

/* Control: see the control codes above. No initialisation check; a null or
 * misaligned block gives STATUS_BAD_ARGUMENT, anything else STATUS_OK. */
TUL_EXPORT int TUL72951046kzpmwqxrvtyuiolhgn3857jab(Instance* block, int code, int value);

/* Release: holds no resource, does nothing; the block stays initialised. */
TUL_EXPORT void TUL18526930re4zxqmbvnslkdjty5830pwfq(Instance* block);

/* Readable names for the five entry points. */
static inline int tulInitialise(Instance* block) {
    return TUL40718263tb5qwmzxnvlpkrhgfdsoe7yck(block);
}
static inline int tulPush(Instance* block, const FramePair* frames, int16_t count) {
    return TUL3A91C40E7B25F3D86C0417E9B2A5D36F8(block, frames, count);
}
static inline int tulProcess(Instance* block, float** outputs, int16_t* count) {
    return TUL307F2B8C14D96E05A3B7C81F46E29D0A5(block, outputs, count);
}
static inline int tulControl(Instance* block, int code, int value) {
    return TUL72951046kzpmwqxrvtyuiolhgn3857jab(block, code, value);
}
static inline void tulRelease(Instance* block) {
    TUL18526930re4zxqmbvnslkdjty5830pwfq(block);
}

#ifdef __cplusplus
}
#endif

#endif /* TUL_TUL_H */
