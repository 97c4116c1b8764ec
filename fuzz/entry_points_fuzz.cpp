// Fuzz target over call sequences of the five entry points, and over damage
// to an initialised block.
//
// The input is a program: each operation is one byte of opcode followed by
// its operands. Operations initialise, push (any count, null frames, samples
// that are speech-like, raw bit patterns from the input, or hostile fills),
// process (null outputs or count), control (any code and value; a quarter of
// the code bytes pick a small value, so the profile is switched on; the block
// size of code 5 never more than the harness allocated), release, move the
// block (copy it to fresh memory and free the original), damage an
// initialised block, and call push/process on a block never initialised.
//
// The damage operation overwrites part of the block as a stray write of the
// host's would: a named field (every stored pointer, every count, counter and
// mode, a word of every adaptive array, the ring position) or any byte
// offset, with a byte or a word from the input, NaN, an infinity, the largest
// float, a flipped bit or an added value.
//
// Checked on every operation:
//   - each status is the one the argument checks call for (a model of the
//     block tracks whether it is initialised where it lies; damage to the
//     words that identify an initialised block makes it uninitialised);
//   - a call that fails leaves every byte of the block unchanged;
//   - a successful process hands out count 256 and two spans of 256 floats
//     inside the block, and every sample it hands out is finite, except
//     within the first two blocks after damage (the rings and the output
//     frame may hold a damaged word until they are written again);
//   - the sanitizers: no access outside the block and the tables, no
//     undefined behaviour; and libFuzzer's timeout: no hang;
// and at the end of every program, a few normal blocks give finite output
// (recovery after whatever the program pushed or damaged).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "interface/instance.h"
#include "tul/tul.h"

namespace {

[[noreturn]] void fail(const char* what) {
    (void)what;
    __builtin_trap();
}

void check(bool ok, const char* what) {
    if (!ok) fail(what);
}

class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool empty() const { return pos_ >= size_; }
    uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    uint32_t word() {
        uint32_t w = 0;
        for (int i = 0; i < 4; ++i) w = (w << 8) | byte();
        return w;
    }
    uint16_t half() {
        const uint16_t hi = byte();
        return static_cast<uint16_t>((hi << 8) | byte());
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

float fromBits(uint32_t u) {
    float x;
    std::memcpy(&x, &u, sizeof x);
    return x;
}

// A speech-like block: a few harmonics of a pitch with a slow envelope at
// microphone A, a scaled and slightly different copy at B, and a little
// noise; in the 16-bit range.
void normalBlock(std::vector<FramePair>& frames, uint32_t seed, uint32_t index) {
    uint32_t state = seed * 2654435761u + index * 40503u + 1u;
    const float pitch = 0.02f + 0.0005f * static_cast<float>(seed % 64);
    const float level = 300.0f + 40.0f * static_cast<float>((seed >> 6) % 128);
    for (int i = 0; i < 256; ++i) {
        const float t = static_cast<float>(index * 256u + static_cast<uint32_t>(i));
        float s = 0.0f;
        for (int h = 1; h <= 4; ++h) s += std::sin(pitch * t * static_cast<float>(h)) / static_cast<float>(h);
        const float envelope = 0.5f + 0.5f * std::sin(t * 0.0007f);
        state = state * 1664525u + 1013904223u;
        const float noise = static_cast<float>(static_cast<int32_t>(state >> 16) - 32768) * 0.003f;
        frames[i].a = level * envelope * s + noise;
        frames[i].b = 0.9f * level * envelope * s - noise;
    }
}

void hostileBlock(std::vector<FramePair>& frames, Input& in) {
    const uint8_t kind = in.byte();
    const float fills[] = {NAN,     INFINITY, -INFINITY, 1e20f, -1e18f, 3.4028235e38f, 1e-40f,
                           32767.f, -32768.f, 16777216.f, 0.0f, -0.0f};
    const float v = fills[kind % (sizeof fills / sizeof fills[0])];
    switch ((kind / 16) % 4) {
        case 0:  // the whole block
            for (FramePair& f : frames) f = {v, v};
            break;
        case 1: {  // one sample of one channel in a normal block
            const uint8_t at = in.byte();
            float* x = &frames[at].a + (kind & 1);
            *x = v;
            break;
        }
        case 2:  // one channel
            for (FramePair& f : frames) f.b = v;
            break;
        default:  // alternating signs
            for (size_t i = 0; i < frames.size(); ++i) frames[i] = {i % 2 ? v : -v, i % 3 ? -v : v};
            break;
    }
}

bool allFinite(const float* x) {
    for (int n = 0; n < 256; ++n) {
        if (!std::isfinite(x[n])) return false;
    }
    return true;
}

bool inside(const float* p, const Instance* block) {
    const unsigned char* b = reinterpret_cast<const unsigned char*>(block);
    const unsigned char* q = reinterpret_cast<const unsigned char*>(p);
    return q >= b && q + 256 * sizeof(float) <= b + kInstanceBytes;
}

struct Harness {
    Instance* block = nullptr;
    Instance* stranger = nullptr;  // never initialised
    bool bound = false;            // initialised where it lies
    int cleanSinceDamage = 2;      // normal push-and-process pairs since the last damage
    bool normalPushed = false;     // the last successful push was a normal block
    uint32_t seed = 1;
    uint32_t blockIndex = 0;
    std::vector<FramePair> frames = std::vector<FramePair>(256);
    std::vector<unsigned char> before = std::vector<unsigned char>(kInstanceBytes);

    size_t allocated = TUL_ENHANCED_INSTANCE_BYTES;  // the bytes of block, room included until a move

    Harness() {
        block = static_cast<Instance*>(std::malloc(TUL_ENHANCED_INSTANCE_BYTES));
        stranger = static_cast<Instance*>(std::malloc(kInstanceBytes));
        std::memset(block, 0, kInstanceBytes);
        std::memset(stranger, 0x3C, kInstanceBytes);
    }
    ~Harness() {
        std::free(block);
        std::free(stranger);
    }

    void snapshot() { std::memcpy(before.data(), block, kInstanceBytes); }
    bool unchanged() const { return std::memcmp(before.data(), block, kInstanceBytes) == 0; }

    void push(const FramePair* f, int16_t count, bool nullBlock, bool normal = false) {
        Instance* target = nullBlock ? nullptr : block;
        int expected = STATUS_OK;
        if (target == nullptr || count < 0) {
            expected = STATUS_BAD_ARGUMENT;
        } else if (!bound) {
            expected = STATUS_NOT_INITIALISED;
        } else if (f == nullptr || count != 256) {
            expected = STATUS_BAD_ARGUMENT;
        }
        snapshot();
        const int status = tulPush(target, f, count);
        check(status == expected, "push status");
        if (status != STATUS_OK) check(unchanged(), "failed push changed the block");
        if (status == STATUS_OK) normalPushed = normal;
    }

    // Returns whether the process call succeeded with finite output.
    bool process(bool nullBlock, bool nullOutputs, bool nullCount) {
        Instance* target = nullBlock ? nullptr : block;
        float* outputs[2] = {nullptr, nullptr};
        int16_t count = 0;
        int expected = STATUS_OK;
        if (target == nullptr || nullOutputs || nullCount) {
            expected = STATUS_BAD_ARGUMENT;
        } else if (!bound) {
            expected = STATUS_NOT_INITIALISED;
        }
        snapshot();
        const int status = tulProcess(target, nullOutputs ? nullptr : outputs, nullCount ? nullptr : &count);
        check(status == expected, "process status");
        if (status != STATUS_OK) {
            check(unchanged(), "failed process changed the block");
            return false;
        }
        check(count == 256, "count");
        check(inside(outputs[0], block) && inside(outputs[1], block), "output spans inside the block");
        // A normal block pushed and processed since the damage: the second
        // such pair has rewritten both ring halves and the output frame.
        if (normalPushed && cleanSinceDamage < 2) ++cleanSinceDamage;
        normalPushed = false;
        if (cleanSinceDamage >= 2) {
            check(allFinite(outputs[0]), "non-finite output");
            check(allFinite(outputs[1]), "non-finite channel B");
        }
        return true;
    }

    void move() {
        Instance* moved = static_cast<Instance*>(std::malloc(kInstanceBytes));
        std::memcpy(moved, block, kInstanceBytes);
        std::free(block);
        block = moved;
        allocated = kInstanceBytes;  // the copy carries a declaration it has no room for
        bound = false;
    }

    void initialised() {
        bound = true;
        cleanSinceDamage = 2;
    }

    void normalPair() {
        normalBlock(frames, seed, blockIndex++);
        push(frames.data(), 256, false, true);
        check(process(false, false, false), "recovery process");
    }

    void recover() {
        if (!bound) {
            check(tulInitialise(block) == STATUS_OK, "initialise");
            initialised();
        }
        tulControl(block, TUL_CONTROL_PROCESSING, 1);
        for (int n = 0; n < 4; ++n) normalPair();
    }

    void damage(Input& in);
};

// The fields a damage operation names: every stored pointer, count, counter
// and mode, and the adaptive arrays (a word of them chosen by the input).
struct Field {
    size_t offset;
    size_t bytes;
};

#define TUL_FIELD(path) {offsetof(Instance, path), sizeof(static_cast<Instance*>(nullptr)->path)}
#define TUL_TRACKER_FIELDS(t)                                                                                 \
    TUL_FIELD(t.owner), TUL_FIELD(t.snrOut), TUL_FIELD(t.vOut), TUL_FIELD(t.lsaGainOut), TUL_FIELD(t.smoothOut), \
        TUL_FIELD(t.presenceOut), TUL_FIELD(t.framesSeen), TUL_FIELD(t.subWindowFrames), TUL_FIELD(t.floorMode), \
        TUL_FIELD(t.probMode), TUL_FIELD(t.peakSnrDb), TUL_FIELD(t.frameSnrMean), TUL_FIELD(t.prevCleanSnr),     \
        TUL_FIELD(t.smoothedSnr), TUL_FIELD(t.noisePsd), TUL_FIELD(t.noiseUnbiased), TUL_FIELD(t.minPower2),     \
        TUL_FIELD(t.smoothPower1), TUL_FIELD(t.smoothPower2), TUL_FIELD(t.subMin1), TUL_FIELD(t.subMin2),        \
        TUL_FIELD(t.minCode1), TUL_FIELD(t.runMin1), TUL_FIELD(t.runMin2), TUL_FIELD(t.smoothedProbOut),        \
        TUL_FIELD(t.smoothedProb), TUL_FIELD(t.speechProbIn)

const Field kFields[] = {
    TUL_FIELD(magic), TUL_FIELD(ringPos), TUL_FIELD(ringA), TUL_FIELD(ringB), TUL_FIELD(olaTail),
    TUL_FIELD(energyA), TUL_FIELD(energyB), TUL_FIELD(scratch), TUL_FIELD(specA), TUL_FIELD(specB),
    TUL_FIELD(snrCopy), TUL_FIELD(presenceCopy), TUL_FIELD(gain), TUL_FIELD(avgSnr), TUL_FIELD(avgWiener),
    TUL_FIELD(avgPresence), TUL_FIELD(avgGain), TUL_FIELD(powerSpec),
    TUL_TRACKER_FIELDS(outTracker),
    TUL_FIELD(beamformer.owner), TUL_FIELD(beamformer.frameCount), TUL_FIELD(beamformer.quietRun),
    TUL_FIELD(beamformer.rtfActive), TUL_FIELD(beamformer.historyA), TUL_FIELD(beamformer.historyB),
    TUL_FIELD(beamformer.power), TUL_FIELD(beamformer.spectrumA), TUL_FIELD(beamformer.spectrumB),
    TUL_FIELD(beamformer.crossSpec), TUL_FIELD(beamformer.noiseCrossSpec), TUL_FIELD(beamformer.rtf),
    TUL_FIELD(beamformer.ancFilter), TUL_FIELD(beamformer.refPower), TUL_FIELD(beamformer.speechPower),
    TUL_FIELD(beamformer.meanPower), TUL_FIELD(beamformer.tracker),
    TUL_TRACKER_FIELDS(refTracker),
    TUL_FIELD(classifier.owner), TUL_FIELD(classifier.cmnFrames), TUL_FIELD(classifier.cmnCount),
    TUL_FIELD(classifier.spectrum), TUL_FIELD(classifier.frame), TUL_FIELD(classifier.bandLog),
    TUL_FIELD(classifier.features), TUL_FIELD(classifier.featureSum), TUL_FIELD(classifier.initialMean),
    TUL_FIELD(classifier.cmnMean), TUL_FIELD(gmm.outerCount), TUL_FIELD(gmm.innerCount), TUL_FIELD(gmm.modelA),
    TUL_FIELD(gmm.modelB), TUL_FIELD(speechProb), TUL_FIELD(lastSpeechProb), TUL_FIELD(lastSmoothedProb),
    TUL_FIELD(marker.markerCount), TUL_FIELD(marker.intervalIndex), TUL_FIELD(marker.pulsePos),
    TUL_FIELD(marker.intervalStart), TUL_FIELD(processingOn), TUL_FIELD(markerOn), TUL_FIELD(binLimit),
};
constexpr size_t kFieldCount = sizeof kFields / sizeof kFields[0];

// Operands: target (byte), how (byte), value (word). A target below 2 *
// kFieldCount names field target / 2 (the value's upper half picks the word
// or byte inside it); any other target is a byte offset, from the value's
// upper half, anywhere in the block (its room included while allocated).
// How: 0 a byte, 1 a word (the value), 2 NaN, 3 +inf, 4 -inf, 5 the largest
// float, 6 one bit flipped, 7 the value added to the word.
void Harness::damage(Input& in) {
    const uint8_t target = in.byte();
    const uint8_t how = in.byte();
    const uint32_t value = in.word();
    if (!bound) return;
    unsigned char* bytes = reinterpret_cast<unsigned char*>(block);
    size_t at;
    if (target < 2 * kFieldCount) {
        const Field& f = kFields[target / 2];
        at = f.offset + (value >> 16) % f.bytes;
    } else {
        at = (value >> 16) % allocated;  // the room too, while the block has it
    }
    if ((how & 7) == 0) {
        bytes[at] = static_cast<uint8_t>(value);
    } else {
        // A word of the block (aligned), or the field's first bytes when the
        // field is shorter.
        at &= ~static_cast<size_t>(3);
        uint32_t word;
        std::memcpy(&word, bytes + at, 4);
        switch (how & 7) {
            case 1: word = value; break;
            case 2: word = 0x7FC00000u | (value & 0x003FFFFFu) | (value & 0x80000000u); break;
            case 3: word = 0x7F800000u; break;
            case 4: word = 0xFF800000u; break;
            case 5: word = 0x7F7FFFFFu; break;
            case 6: word ^= 1u << (value % 32u); break;
            default: word += value; break;
        }
        std::memcpy(bytes + at, &word, 4);
    }
    // The words that identify an initialised block where it lies.
    bound = block->magic == tul::kInstanceMagic && block->classifier.owner == block;
    cleanSinceDamage = 0;
    normalPushed = false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    Harness h;
    h.seed = in.byte();
    int operations = 0;
    while (!in.empty() && operations++ < 48) {
        const uint8_t op = in.byte();
        switch (op % 12) {
            case 0: {  // initialise (sometimes a null block)
                const bool nullBlock = (op & 0x80) != 0;
                check(tulInitialise(nullBlock ? nullptr : h.block) == (nullBlock ? STATUS_BAD_ARGUMENT : STATUS_OK),
                      "initialise status");
                if (!nullBlock) h.initialised();
                break;
            }
            case 1:
            case 2:
            case 3: {  // push a normal block, with the count mostly 256
                normalBlock(h.frames, h.seed, h.blockIndex++);
                const uint8_t flags = in.byte();
                int16_t count = 256;
                if ((flags & 7) == 7) count = static_cast<int16_t>(in.half());
                h.push((flags & 0x30) == 0x30 ? nullptr : h.frames.data(), count, (flags & 0xC0) == 0xC0, true);
                break;
            }
            case 4: {  // push a hostile block
                normalBlock(h.frames, h.seed, h.blockIndex++);
                hostileBlock(h.frames, in);
                h.push(h.frames.data(), 256, false);
                break;
            }
            case 5: {  // push raw bit patterns from the input
                for (FramePair& f : h.frames) {
                    f.a = fromBits(in.word());
                    f.b = fromBits(in.word());
                }
                h.push(h.frames.data(), 256, false);
                break;
            }
            case 6:
            case 7:
            case 8: {  // process, sometimes with null pointers
                const uint8_t flags = (op & 0x70) == 0x70 ? in.byte() : 0;
                h.process((flags & 1) != 0, (flags & 2) != 0, (flags & 4) != 0);
                break;
            }
            case 9: {  // control with any code and value
                // Codes -1..4 from the low part of the byte; with its top two
                // bits set, the value is one of the few that select something
                // (0, 1, 2, -1) instead of the word, which is read either way:
                // code 4 (the profile) then gets its one "on" value often.
                // Code -1 becomes code 5 (the block size) when bit 5 is set;
                // its value is then one of 0, kInstanceBytes, the bytes
                // allocated and -1, or the word reduced to at most the bytes
                // allocated: a host never declares more than it has.
                static const int kSmallValues[4] = {0, 1, 2, -1};
                const uint8_t select = in.byte();
                int code = static_cast<int>(select % 6) - 1;
                if (code == -1 && (select & 0x20) != 0) code = TUL_CONTROL_BLOCK_BYTES;
                const int word = static_cast<int>(in.word());
                int value = select >= 0xC0 ? kSmallValues[select & 3] : word;
                if (code == TUL_CONTROL_BLOCK_BYTES) {
                    const int sizes[4] = {0, static_cast<int>(kInstanceBytes), static_cast<int>(h.allocated), -1};
                    value = select >= 0xC0 ? sizes[select & 3]
                                           : static_cast<int>(static_cast<uint32_t>(word) % (h.allocated + 1));
                }
                const bool nullBlock = (op & 0x80) != 0;
                check(tulControl(nullBlock ? nullptr : h.block, code, value) ==
                          (nullBlock ? STATUS_BAD_ARGUMENT : STATUS_OK),
                      "control status");
                tulRelease(nullBlock ? nullptr : h.block);
                break;
            }
            case 10: {  // move the block, or call on a block never initialised
                if ((op & 0x80) != 0) {
                    h.move();
                } else {
                    float* outputs[2] = {nullptr, nullptr};
                    int16_t count = 0;
                    check(tulPush(h.stranger, h.frames.data(), 256) == STATUS_NOT_INITIALISED, "stranger push");
                    check(tulProcess(h.stranger, outputs, &count) == STATUS_NOT_INITIALISED, "stranger process");
                }
                break;
            }
            default:  // damage an initialised block
                h.damage(in);
                break;
        }
    }
    h.recover();
    return 0;
}
