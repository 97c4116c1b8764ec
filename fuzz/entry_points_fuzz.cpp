// Fuzz target over call sequences of the five entry points.
//
// The input is a program: each operation is one byte of opcode followed by
// its operands. Operations initialise, push (any count, null frames, samples
// that are speech-like, raw bit patterns from the input, or hostile fills),
// process (null outputs or count), control (any code and value; a quarter of
// the code bytes pick a small value, so the profile is switched on; the block
// size of code 5 never more than the harness allocated), release,
// move the block (copy it to fresh memory and free the original), corrupt
// its ring position, and call push/process on a block never initialised.
//
// Checked on every operation:
//   - each status is the one the argument checks call for (a model of the
//     block tracks whether it is initialised where it lies);
//   - a call that fails leaves every byte of the block unchanged;
//   - a successful process hands out count 256 and two spans of 256 floats
//     inside the block, and every sample it hands out is finite;
// and at the end of every program, a few normal blocks give finite output
// (recovery after whatever the program pushed).
#include <cmath>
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

    void push(const FramePair* f, int16_t count, bool nullBlock) {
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
        check(allFinite(outputs[0]), "non-finite output");
        check(allFinite(outputs[1]), "non-finite channel B");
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

    void recover() {
        if (!bound) {
            check(tulInitialise(block) == STATUS_OK, "initialise");
            bound = true;
        }
        tulControl(block, TUL_CONTROL_PROCESSING, 1);
        for (int n = 0; n < 4; ++n) {
            normalBlock(frames, seed, blockIndex++);
            check(tulPush(block, frames.data(), 256) == STATUS_OK, "recovery push");
            check(process(false, false, false), "recovery process");
        }
    }
};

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
                if (!nullBlock) h.bound = true;
                break;
            }
            case 1:
            case 2:
            case 3: {  // push a normal block, with the count mostly 256
                normalBlock(h.frames, h.seed, h.blockIndex++);
                const uint8_t flags = in.byte();
                int16_t count = 256;
                if ((flags & 7) == 7) count = static_cast<int16_t>(in.half());
                h.push((flags & 0x30) == 0x30 ? nullptr : h.frames.data(), count, (flags & 0xC0) == 0xC0);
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
            default: {  // corrupt the ring position of an initialised block
                const int32_t position = static_cast<int32_t>(in.word());
                if (h.bound) h.block->ringPos = position;
                break;
            }
        }
    }
    h.recover();
    return 0;
}
