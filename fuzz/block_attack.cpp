// Attacks on an initialised state block, written against the public header
// alone: what a damaged block, a bad sample or a misaligned pointer does to
// the library. Each trial runs in a child process (a crash, a sanitizer
// report or a hang ends only that child), so one run counts every outcome.
//
//   block_attack words KIND [--every N] [--enhanced] [--blocks B]
//       For every word of the block (every Nth), a block warmed up on a
//       speech-like stream is restored, the word is damaged and B blocks are
//       processed. KIND: byte (one byte set to a pattern), word (a random
//       word), nan, inf, ninf, big (0x7fffffff), neg (0x80000000), pointer
//       (only the words holding a pointer into the block or the library,
//       each changed in several ways), count (only the words holding a small
//       integer, each set to several out-of-range values).
//       One line per trial: word index, kind, outcome (ok, crash:SIG, exit:N,
//       hang, refused), the first block from which every output is finite
//       (B + 1: never), the peak output magnitude.
//   block_attack samples [--enhanced]
//       One bad sample (-Inf, +Inf, NaN, just above 2^24) in one block of the
//       stream: the peak output magnitude of the blocks after it.
//   block_attack events [--enhanced]
//       Bad samples beyond the bound (and, as the control, zero blocks) as
//       events on a running stream: the share of events whose output level
//       is not back within 1 dB of the undamaged run 8 blocks after.
//   block_attack misaligned
//       Block and frame pointers one to three bytes off: each entry point's
//       status, or the signal it ends in.
//
// Outside the block the driver keeps a read-only copy of the warmed-up block
// and guard pages on both sides of it, so that a write outside the block
// ends the child even without a sanitizer.
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tul/tul.h"

namespace {

constexpr int kWarmUpBlocks = 80;

struct Stream {
    uint32_t seed;
    uint32_t index = 0;
    explicit Stream(uint32_t s) : seed(s) {}
    // Speech-like: harmonics with a syllable envelope at A, a delayed and
    // scaled copy at B, and noise at both; in the 16-bit range.
    void next(FramePair* frames) {
        uint32_t state = seed * 2654435761u + index * 40503u + 1u;
        for (int i = 0; i < TUL_BLOCK_FRAMES; ++i) {
            const float t = static_cast<float>(index * 256u + static_cast<uint32_t>(i));
            float s = 0.0f;
            for (int h = 1; h <= 5; ++h) s += std::sin(0.025f * t * static_cast<float>(h)) / static_cast<float>(h);
            const float envelope = std::fabs(std::sin(t * 0.0009f));
            state = state * 1664525u + 1013904223u;
            const float n1 = static_cast<float>(static_cast<int32_t>(state >> 16) - 32768) * 0.01f;
            state = state * 1664525u + 1013904223u;
            const float n2 = static_cast<float>(static_cast<int32_t>(state >> 16) - 32768) * 0.01f;
            frames[i].a = 3000.0f * envelope * s + n1;
            frames[i].b = 2500.0f * envelope * s + n2;
        }
        ++index;
    }
};

// The block between two guard pages, and a read-only copy of it.
struct Arena {
    size_t pages;
    unsigned char* base;
    Instance* block;
    unsigned char* copy;
    Arena() {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        pages = (kInstanceBytes + page - 1) / page;
        base = static_cast<unsigned char*>(
            mmap(nullptr, (pages + 2) * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        mprotect(base, page, PROT_NONE);
        mprotect(base + (pages + 1) * page, page, PROT_NONE);
        // The block ends where the upper guard page begins (aligned for
        // floats and pointers), so a write just past it faults.
        const size_t offset = ((pages * page - kInstanceBytes) / 16) * 16;
        block = reinterpret_cast<Instance*>(base + page + offset);
        copy = static_cast<unsigned char*>(
            mmap(nullptr, pages * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    }
    void keep() {
        std::memcpy(copy, block, kInstanceBytes);
        mprotect(copy, pages * static_cast<size_t>(sysconf(_SC_PAGESIZE)), PROT_READ);
    }
    void restore() { std::memcpy(block, copy, kInstanceBytes); }
};

bool insideBlock(const void* p, size_t bytes, const Instance* block) {
    const uintptr_t b = reinterpret_cast<uintptr_t>(block);
    const uintptr_t q = reinterpret_cast<uintptr_t>(p);
    return q >= b && q + bytes <= b + kInstanceBytes;
}

struct Run {
    int firstNormal;  // first block from which every block's energy is within 1 dB of the undamaged run's
    int firstFinite;  // first block from which every output is finite
    float peak;       // largest output magnitude
    bool refused;     // a process call refused the block
    bool escaped;     // an output pointer outside the block
};

Run runBlocks(Instance* block, Stream& stream, int blocks, std::vector<double>* energies = nullptr,
              const std::vector<double>* reference = nullptr) {
    std::vector<FramePair> frames(TUL_BLOCK_FRAMES);
    Run run{0, 0, 0.0f, false, false};
    for (int n = 0; n < blocks; ++n) {
        stream.next(frames.data());
        if (tulPush(block, frames.data(), TUL_BLOCK_FRAMES) != STATUS_OK) run.refused = true;
        float* outputs[2] = {nullptr, nullptr};
        int16_t count = 0;
        if (tulProcess(block, outputs, &count) != STATUS_OK) {
            run.refused = true;
            continue;
        }
        if (!insideBlock(outputs[0], 256 * sizeof(float), block) ||
            !insideBlock(outputs[1], 256 * sizeof(float), block) || count != 256) {
            run.escaped = true;
            return run;
        }
        bool finite = true;
        double energy = 0.0;
        for (int i = 0; i < 256; ++i) {
            const float x = outputs[0][i];
            if (!std::isfinite(x)) {
                finite = false;
            } else if (std::fabs(x) > run.peak) {
                run.peak = std::fabs(x);
            }
            energy += static_cast<double>(x) * static_cast<double>(x);
        }
        if (!finite) run.firstFinite = n + 1;
        if (energies != nullptr) energies->push_back(energy);
        if (reference != nullptr && static_cast<size_t>(n) < reference->size()) {
            const double db = 10.0 * std::log10((energy + 1.0) / ((*reference)[static_cast<size_t>(n)] + 1.0));
            if (!finite || !(std::fabs(db) <= 1.0)) run.firstNormal = n + 1;
        }
    }
    return run;
}

// Runs trial(i) for i = 0..count-1 in child processes, each child taking
// trials until one ends it; prints one line per trial.
const char* signalName(int sig) {
    switch (sig) {
        case SIGSEGV: return "SEGV";
        case SIGBUS: return "BUS";
        case SIGABRT: return "ABRT";
        case SIGILL: return "ILL";
        case SIGFPE: return "FPE";
        case SIGTRAP: return "TRAP";
        default: return "other";
    }
}

template <class Label, class Trial>
void runTrials(int count, const char* kind, Label label, Trial trial) {
    int next = 0;
    while (next < count) {
        int pipeFds[2];
        if (pipe(pipeFds) != 0) std::abort();
        const pid_t child = fork();
        if (child == 0) {
            close(pipeFds[0]);
            for (int i = next; i < count; ++i) {
                alarm(20);
                std::string line = trial(i);
                line += "\n";
                if (write(pipeFds[1], line.data(), line.size()) < 0) _exit(3);
            }
            _exit(0);
        }
        close(pipeFds[1]);
        FILE* in = fdopen(pipeFds[0], "r");
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, in) != nullptr) {
            std::fputs(buffer, stdout);
            ++next;
        }
        std::fclose(in);
        int status = 0;
        waitpid(child, &status, 0);
        if (next < count) {
            // The child ended inside trial `next`.
            if (WIFSIGNALED(status)) {
                const int sig = WTERMSIG(status);
                std::printf("%s %s %s\n", label(next).c_str(), kind,
                            sig == SIGALRM ? "hang" : (std::string("crash:") + signalName(sig)).c_str());
            } else {
                std::printf("%s %s exit:%d\n", label(next).c_str(), kind, WEXITSTATUS(status));
            }
            ++next;
        }
        std::fflush(stdout);
    }
}

uint32_t wordAt(const Instance* block, size_t i) {
    uint32_t w;
    std::memcpy(&w, reinterpret_cast<const unsigned char*>(block) + 4 * i, 4);
    return w;
}
void setWord(Instance* block, size_t i, uint32_t w) {
    std::memcpy(reinterpret_cast<unsigned char*>(block) + 4 * i, &w, 4);
}

int wordsMode(const std::string& kind, int every, bool enhanced, int blocks) {
    Arena arena;
    Instance* block = arena.block;
    tulInitialise(block);
    if (enhanced) tulControl(block, TUL_CONTROL_PROFILE, 1);
    Stream warm(7);
    runBlocks(block, warm, kWarmUpBlocks);
    arena.keep();
    const size_t words = kInstanceBytes / 4;
    const uintptr_t blockAddress = reinterpret_cast<uintptr_t>(block);
    // The library image (every mapping of the file that holds the entry
    // points): pointers into it are the model pointers.
    const uintptr_t code = reinterpret_cast<uintptr_t>(&TUL40718263tb5qwmzxnvlpkrhgfdsoe7yck);
    std::vector<std::pair<uintptr_t, uintptr_t>> image;
    {
        std::vector<std::pair<std::pair<uintptr_t, uintptr_t>, std::string>> maps;
        FILE* f = std::fopen("/proc/self/maps", "r");
        char line[512];
        std::string imagePath;
        while (f != nullptr && std::fgets(line, sizeof line, f) != nullptr) {
            unsigned long lo = 0, hi = 0;
            char path[400] = "";
            if (std::sscanf(line, "%lx-%lx %*s %*s %*s %*s %399s", &lo, &hi, path) < 2) continue;
            maps.push_back({{lo, hi}, path});
            if (code >= lo && code < hi) imagePath = path;
        }
        if (f != nullptr) std::fclose(f);
        for (const auto& m : maps) {
            if (!imagePath.empty() && m.second == imagePath) image.push_back(m.first);
        }
    }

    // The damage of one trial: the word indices and values.
    struct Damage {
        size_t at;
        uint32_t value;
        int variant;
    };
    std::vector<Damage> damages;
    uint32_t rng = 12345u;
    auto random = [&rng]() {
        rng = rng * 1664525u + 1013904223u;
        return rng;
    };
    for (size_t i = 0; i < words; i += static_cast<size_t>(every)) {
        const uint32_t w = wordAt(block, i);
        if (kind == "byte") {
            const uint32_t shift = 8u * (random() % 4u);
            const uint32_t pattern = (random() >> 8) & 0xFFu;
            damages.push_back({i, (w & ~(0xFFu << shift)) | (pattern << shift), 0});
        } else if (kind == "word") {
            damages.push_back({i, random(), 0});
        } else if (kind == "nan") {
            damages.push_back({i, 0x7FC00000u, 0});
        } else if (kind == "inf") {
            damages.push_back({i, 0x7F800000u, 0});
        } else if (kind == "ninf") {
            damages.push_back({i, 0xFF800000u, 0});
        } else if (kind == "big") {
            damages.push_back({i, 0x7FFFFFFFu, 0});
        } else if (kind == "neg") {
            damages.push_back({i, 0x80000000u, 0});
        } else if (kind == "pointer") {
            if (sizeof(void*) == 8 && (i % 2) != 0) continue;
            uintptr_t p;
            std::memcpy(&p, reinterpret_cast<const unsigned char*>(block) + 4 * i, sizeof p);
            const bool intoBlock = p >= blockAddress && p <= blockAddress + kInstanceBytes;
            bool intoLibrary = false;
            for (const auto& r : image) intoLibrary = intoLibrary || (p >= r.first && p < r.second);
            if (!intoBlock && !intoLibrary) continue;
            // The low word: one byte flipped at each of the four places, a
            // large step up and down, zero.
            for (int v = 0; v < 4; ++v) damages.push_back({i, w ^ (0xA5u << (8 * v)), v});
            damages.push_back({i, w + 0x00100000u, 4});
            damages.push_back({i, w - 0x00100000u, 5});
            damages.push_back({i, 0u, 6});
        } else if (kind == "count") {
            const int32_t s = static_cast<int32_t>(w);
            if (s < 1 || s > (1 << 20)) continue;
            const uint32_t values[] = {0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, 0x0000FFFFu, 0xFFFF0000u,
                                       w * 7u + 1000u, 0x7FFF7FFFu, 0x00010001u * 600u};
            for (int v = 0; v < 8; ++v) damages.push_back({i, values[v], v});
        } else {
            std::fprintf(stderr, "unknown kind %s\n", kind.c_str());
            return 2;
        }
    }
    std::vector<double> reference;
    {
        Stream stream(7);
        stream.index = kWarmUpBlocks;
        runBlocks(block, stream, blocks, &reference);
        arena.restore();
    }
    std::printf("# columns: word/variant kind outcome first-finite-block peak first-normal-block\n");
    std::printf("# words %s: %zu trials, %d blocks each, %s profile, block of %zu bytes\n", kind.c_str(),
                damages.size(), blocks, enhanced ? "enhanced" : "default", kInstanceBytes);
    std::fflush(stdout);
    auto label = [&](int t) {
        const Damage& d = damages[static_cast<size_t>(t)];
        return std::to_string(d.at) + "/v" + std::to_string(d.variant);
    };
    runTrials(static_cast<int>(damages.size()), kind.c_str(), label, [&](int t) {
        const Damage& d = damages[static_cast<size_t>(t)];
        arena.restore();
        setWord(block, d.at, d.value);
        Stream stream(7);
        stream.index = kWarmUpBlocks;
        const Run run = runBlocks(block, stream, blocks, nullptr, &reference);
        char line[160];
        std::snprintf(line, sizeof line, "%zu/v%d %s %s %d %g %d", d.at, d.variant, kind.c_str(),
                      run.escaped ? "escaped" : (run.refused ? "refused" : "ok"), run.firstFinite,
                      static_cast<double>(run.peak), run.firstNormal);
        return std::string(line);
    });
    return 0;
}

int samplesMode(bool enhanced) {
    struct Bad {
        const char* name;
        float value;
    };
    const Bad bads[] = {{"-inf", -INFINITY}, {"+inf", INFINITY}, {"nan", NAN}, {"2^24+2", 16777218.0f},
                        {"1e30", 1e30f}, {"32767(control)", 32767.0f}};
    std::vector<FramePair> frames(TUL_BLOCK_FRAMES);
    std::printf("# samples, %s profile: peak |output| over the 8 blocks from the bad block on, per block\n",
                enhanced ? "enhanced" : "default");
    for (const Bad& bad : bads) {
        for (int channel = 0; channel < 2; ++channel) {
            void* memory = std::aligned_alloc(64, (kInstanceBytes + 63) / 64 * 64);
            Instance* block = static_cast<Instance*>(memory);
            tulInitialise(block);
            if (enhanced) tulControl(block, TUL_CONTROL_PROFILE, 1);
            Stream stream(7);
            const Run warm = runBlocks(block, stream, kWarmUpBlocks);
            std::printf("%-15s channel %c  normal peak %8.1f  after:", bad.name, channel == 0 ? 'A' : 'B',
                        static_cast<double>(warm.peak));
            float overall = 0.0f;
            for (int n = 0; n < 8; ++n) {
                stream.next(frames.data());
                if (n == 0) {
                    float* x = channel == 0 ? &frames[100].a : &frames[100].b;
                    *x = bad.value;
                }
                tulPush(block, frames.data(), TUL_BLOCK_FRAMES);
                float* outputs[2];
                int16_t count;
                tulProcess(block, outputs, &count);
                float peak = 0.0f;
                bool finite = true;
                for (int i = 0; i < 256; ++i) {
                    if (!std::isfinite(outputs[0][i])) finite = false;
                    else if (std::fabs(outputs[0][i]) > peak) peak = std::fabs(outputs[0][i]);
                }
                if (peak > overall) overall = peak;
                std::printf(finite ? " %.0f" : " %.0f(nonfinite)", static_cast<double>(peak));
            }
            std::printf("  | peak %.0f\n", static_cast<double>(overall));
            std::free(memory);
        }
    }
    return 0;
}

// Events on a running stream: at every 20th block from block 100 on, the
// block is restored from the undamaged run and one event pushed (a bad
// sample beyond the bound of a kind that rotates, or, as the control, one
// block of zeros, which the pipeline skips); the event counts as not back
// if the 8-block level from 8 blocks after it differs from the undamaged
// run's by more than 1 dB.
int eventsMode(bool enhanced) {
    void* memory = std::aligned_alloc(64, (kInstanceBytes + 63) / 64 * 64);
    Instance* block = static_cast<Instance*>(memory);
    tulInitialise(block);
    if (enhanced) tulControl(block, TUL_CONTROL_PROFILE, 1);
    constexpr int kBlocks = 4000;
    std::vector<std::vector<unsigned char>> snapshots;
    std::vector<double> energy;
    Stream stream(11);
    std::vector<FramePair> frames(TUL_BLOCK_FRAMES);
    for (int n = 0; n < kBlocks; ++n) {
        if (n >= 100 && n % 20 == 0) {
            const unsigned char* b = reinterpret_cast<const unsigned char*>(block);
            snapshots.emplace_back(b, b + kInstanceBytes);
        }
        std::vector<double> e;
        runBlocks(block, stream, 1, &e);
        energy.push_back(e[0]);
    }
    auto levelDb = [](const double* e) {
        double sum = 0.0;
        for (int i = 0; i < 8; ++i) sum += e[i];
        return 10.0 * std::log10(sum / (8.0 * 256.0) + 1e-6);
    };
    const float kinds[] = {INFINITY, -INFINITY, 1e30f, 16777218.0f, -3e24f};
    int events[2] = {0, 0};
    int notBack[2] = {0, 0};
    for (size_t e = 0; e < snapshots.size(); ++e) {
        const int at = 100 + 20 * static_cast<int>(e);
        if (at + 16 >= kBlocks) break;
        for (int control = 0; control < 2; ++control) {
            std::memcpy(block, snapshots[e].data(), kInstanceBytes);
            Stream s2(11);
            s2.index = static_cast<uint32_t>(at);
            s2.next(frames.data());
            if (control) {
                for (FramePair& f : frames) f = {0.0f, 0.0f};
            } else {
                float* x = (e % 2) ? &frames[(e * 37) % 256].b : &frames[(e * 37) % 256].a;
                *x = kinds[e % 5];
            }
            tulPush(block, frames.data(), TUL_BLOCK_FRAMES);
            float* outputs[2];
            int16_t count;
            tulProcess(block, outputs, &count);
            std::vector<double> after;
            runBlocks(block, s2, 15, &after);
            ++events[control];
            if (std::fabs(levelDb(&after[7]) - levelDb(&energy[static_cast<size_t>(at) + 8])) > 1.0) {
                ++notBack[control];
            }
        }
    }
    std::printf("%s profile: bound-sample events not back within 1 dB 8 blocks after: %d of %d (%.1f %%); "
                "zero-block events: %d of %d (%.1f %%)\n",
                enhanced ? "enhanced" : "default", notBack[0], events[0], 100.0 * notBack[0] / events[0], notBack[1],
                events[1], 100.0 * notBack[1] / events[1]);
    std::free(memory);
    return 0;
}

int misalignedMode() {
    std::printf("# misaligned pointers: status of each call, or the signal it ends in\n");
    const int offsets[] = {1, 2, 3, 4};
    struct Case {
        const char* name;
        int which;  // 0: block misaligned, 1: frames misaligned, 2: outputs, 3: count
    };
    const Case cases[] = {{"block", 0}, {"frames", 1}, {"outputs", 2}, {"count", 3}};
    for (const Case& c : cases) {
        for (int off : offsets) {
            if (c.which == 3 && off != 1) continue;
            std::fflush(stdout);
            const pid_t child = fork();
            if (child == 0) {
                alarm(20);
                unsigned char* memory = static_cast<unsigned char*>(std::aligned_alloc(64, (kInstanceBytes + 127) / 64 * 64));
                unsigned char* frameMemory = static_cast<unsigned char*>(std::aligned_alloc(64, 4096));
                unsigned char* outMemory = static_cast<unsigned char*>(std::aligned_alloc(64, 64));
                Instance* block = reinterpret_cast<Instance*>(memory + (c.which == 0 ? off : 0));
                FramePair* frames = reinterpret_cast<FramePair*>(frameMemory + (c.which == 1 ? off : 0));
                float** outputs = reinterpret_cast<float**>(outMemory + (c.which == 2 ? off : 0));
                int16_t* count = reinterpret_cast<int16_t*>(outMemory + 32 + (c.which == 3 ? off : 0));
                std::memset(frameMemory, 0, 4096);
                for (int i = 0; i < 256; ++i) {
                    const float a = 1000.0f * std::sin(0.05f * static_cast<float>(i)) + 10.0f;
                    std::memcpy(reinterpret_cast<unsigned char*>(frames) + 8 * i, &a, 4);
                    std::memcpy(reinterpret_cast<unsigned char*>(frames) + 8 * i + 4, &a, 4);
                }
                std::printf("%-8s +%d: initialise ", c.name, off);
                std::fflush(stdout);
                std::printf("%d", tulInitialise(block));
                std::fflush(stdout);
                int push = -1, process = -1;
                for (int n = 0; n < 4; ++n) {
                    push = tulPush(block, frames, TUL_BLOCK_FRAMES);
                    process = tulProcess(block, outputs, count);
                }
                std::printf(" push %d process %d control %d\n", push, process,
                            tulControl(block, TUL_CONTROL_PROFILE, 1));
                std::fflush(stdout);
                _exit(0);
            }
            int status = 0;
            waitpid(child, &status, 0);
            if (WIFSIGNALED(status)) std::printf("  -> %s\n", strsignal(WTERMSIG(status)));
            else if (WEXITSTATUS(status) != 0) std::printf("  -> exit %d\n", WEXITSTATUS(status));
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: %s words KIND [--every N] [--enhanced] [--blocks B] | samples [--enhanced] | "
                     "events [--enhanced] | misaligned\n",
                     argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    int every = 1;
    int blocks = 12;
    bool enhanced = false;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--every" && i + 1 < argc) every = std::atoi(argv[++i]);
        else if (a == "--blocks" && i + 1 < argc) blocks = std::atoi(argv[++i]);
        else if (a == "--enhanced") enhanced = true;
    }
    if (mode == "words" && argc >= 3) return wordsMode(argv[2], every < 1 ? 1 : every, enhanced, blocks);
    if (mode == "samples") return samplesMode(enhanced);
    if (mode == "misaligned") return misalignedMode();
    if (mode == "events") return eventsMode(enhanced);
    std::fprintf(stderr, "unknown mode\n");
    return 2;
}
