// Driver of bench/count_instructions_arm.sh for the SpeexDSP peer: runs BLOCKS
// frames of 256 samples of channel A of the bundled recording through
// SpeexDSP's preprocessor set up as the peer of pipeline_bench and the
// evaluation (tools/speexdsp_peer/denoise.h: denoise down to -30 dB; AGC,
// VAD and dereverberation off). The frames are processed in place in
// the recording's own array, so the driver does no work per frame beyond the
// call. Prints the number of frames and a digest of the last frame.
//
//   speex_once BLOCKS [RECORDING.wav]     BLOCKS 0: the whole recording once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "denoise.h"
#include "support/wav_reader.h"

int main(int argc, char** argv) {
    constexpr int kFrame = 256;
    constexpr int kRate = 16000;
    const long requested = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 0;
    const std::string path = argc > 2 ? argv[2] : TUL_SOURCE_DIR "/data/sample/scene.wav";
    testsupport::WavData wav;
    std::string error;
    if (!testsupport::readWavFile(path, &wav, &error) || wav.rate != kRate || wav.channels != 2) {
        std::fprintf(stderr, "speex_once: %s\n", error.empty() ? "needs a two-channel 16 kHz recording" : error.c_str());
        return 2;
    }
    const size_t perPass = wav.frames() / kFrame;
    const size_t blocks = requested <= 0 ? perPass : static_cast<size_t>(requested);
    if (blocks > perPass) {
        std::fprintf(stderr, "speex_once: the recording has %zu frames of %d samples\n", perPass, kFrame);
        return 2;
    }
    std::vector<spx_int16_t> channelA(perPass * kFrame);
    for (size_t i = 0; i < channelA.size(); ++i) channelA[i] = static_cast<spx_int16_t>(wav.samples[2 * i]);

    SpeexPreprocessState* st = speexpeer::createDenoiser(kFrame, kRate);
    if (st == nullptr) return 2;
    for (size_t b = 0; b < blocks; ++b) speex_preprocess_run(st, &channelA[b * kFrame]);
    speex_preprocess_state_destroy(st);

    uint64_t digest = 1469598103934665603ull;  // FNV-1a over the last frame
    for (int i = 0; i < kFrame; ++i)
        digest = (digest ^ static_cast<uint16_t>(channelA[(blocks - 1) * kFrame + i])) * 1099511628211ull;
    std::printf("frames %zu digest %016llx\n", blocks, static_cast<unsigned long long>(digest));
    return 0;
}
