// Driver of bench/count_instructions.sh: runs BLOCKS blocks of the bundled
// recording through the public entry points of the shared library, one
// pipelineBlock call (push + process) per block, so that callgrind can count
// the instructions of exactly those calls (--toggle-collect=pipelineBlock).
// Each pass over the recording starts from a block initialised again
// (pipelineInitialise, counted on its own). Prints the number of blocks and a
// digest of the output, which keeps the work observable.
//
//   pipeline_once [--digest-last] [--enhanced] [BLOCKS [RECORDING.wav]]
//
// BLOCKS 0 or absent: the whole recording once. --digest-last folds only the
// last block's output into the digest, so that the driver's own work does not
// grow with BLOCKS (bench/count_instructions_arm.sh counts every instruction
// of the process and takes the difference of two runs). --enhanced selects
// the enhanced profile (control code 4) after every initialisation, in its
// full form (TUL_ENHANCED_INSTANCE_BYTES allocated and declared, code 5).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/wav_reader.h"
#include "tul/tul.h"

extern "C" {

__attribute__((noinline)) int pipelineInitialise(Instance* block) { return tulInitialise(block); }

__attribute__((noinline)) int pipelineBlock(Instance* block, const FramePair* frames, float** outputs) {
    int16_t count = 0;
    int status = tulPush(block, frames, TUL_BLOCK_FRAMES);
    status |= tulProcess(block, outputs, &count);
    return status | (count != TUL_BLOCK_FRAMES);
}

}  // extern "C"

int main(int argc, char** argv) {
    bool digestLast = false, enhanced = false;
    while (argc > 1 && (std::strcmp(argv[1], "--digest-last") == 0 || std::strcmp(argv[1], "--enhanced") == 0)) {
        (std::strcmp(argv[1], "--enhanced") == 0 ? enhanced : digestLast) = true;
        --argc;
        ++argv;
    }
    const long requested = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 0;
    const std::string path = argc > 2 ? argv[2] : TUL_SOURCE_DIR "/data/sample/scene.wav";
    testsupport::WavData wav;
    std::string error;
    if (requested < 0 || !testsupport::readWavFile(path, &wav, &error) || wav.rate != 16000 ||
        wav.channels != 2 || wav.frames() < TUL_BLOCK_FRAMES) {
        std::fprintf(stderr, "pipeline_once: %s\n",
                     requested < 0 ? "BLOCKS must be 0 or more"
                     : error.empty() ? "needs a two-channel 16 kHz recording of one block or more"
                                     : error.c_str());
        return 2;
    }
    const size_t perPass = wav.frames() / TUL_BLOCK_FRAMES;
    const size_t blocks = requested == 0 ? perPass : static_cast<size_t>(requested);
    std::vector<FramePair> frames(perPass * TUL_BLOCK_FRAMES);
    for (size_t i = 0; i < frames.size(); ++i) frames[i] = FramePair{wav.samples[2 * i], wav.samples[2 * i + 1]};

    // Room for the enhanced profile's full form, declared before the profile.
    Instance* block = static_cast<Instance*>(std::malloc(TUL_ENHANCED_INSTANCE_BYTES));
    if (block == nullptr) return 2;
    uint64_t digest = 1469598103934665603ull;  // FNV-1a over the output bits
    int status = 0;
    for (size_t b = 0; b < blocks; ++b) {
        if (b % perPass == 0) {
            status |= pipelineInitialise(block);
            status |= tulControl(block, TUL_CONTROL_BLOCK_BYTES, static_cast<int>(TUL_ENHANCED_INSTANCE_BYTES));
            status |= tulControl(block, TUL_CONTROL_PROFILE, enhanced ? 1 : 0);
        }
        float* outputs[2];
        status |= pipelineBlock(block, &frames[(b % perPass) * TUL_BLOCK_FRAMES], outputs);
        if (digestLast && b + 1 != blocks) continue;
        for (int i = 0; i < TUL_BLOCK_FRAMES; ++i) {
            uint32_t bits;
            std::memcpy(&bits, &outputs[0][i], sizeof bits);
            digest = (digest ^ bits) * 1099511628211ull;
        }
    }
    tulRelease(block);
    std::free(block);
    if (status != 0) {
        std::fprintf(stderr, "pipeline_once: an entry point returned an error\n");
        return 1;
    }
    std::printf("blocks %zu passes %zu output digest %016llx\n", blocks, (blocks + perPass - 1) / perPass,
                static_cast<unsigned long long>(digest));
    return 0;
}
