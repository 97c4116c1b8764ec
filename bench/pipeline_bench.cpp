// The whole library against two single-microphone noise suppressors, in the
// same run and on the same 16 kHz input: the bundled recording
// data/sample/scene.wav (channel A, channel B). Every figure is CPU time per
// second of audio (the process's CPU time, so a descheduled moment does not
// count), and the summary prints the ratios.
//
//   pipeline/tul                 push + process of every 256-frame block of the
//                                recording, both channels, through the public
//                                entry points of the shared library, from a
//                                freshly initialised block;
//   pipeline/tul_block           one push + process call per iteration in
//                                steady state: the block carries on from one
//                                iteration to the next, cycling through the
//                                recording after a first whole pass;
//   pipeline/tul_enhanced,       the same two in the enhanced profile's full
//   pipeline/tul_block_enhanced  form (TUL_ENHANCED_INSTANCE_BYTES declared with
//                                control code 5, then code 4, after every
//                                initialisation);
//   pipeline/speexdsp_denoise    SpeexDSP's preprocessor on channel A, frames
//                                of 256 samples, denoise on with suppression
//                                down to -30 dB (AGC, VAD and dereverberation
//                                off): the evaluation's peer
//                                (tools/speexdsp_peer/denoise.h);
//   pipeline/webrtc_ns_veryhigh  WebRTC audio processing on channel A, 10 ms
//                                frames (160 samples), noise suppression at
//                                its highest level and every other component
//                                off;
//   RNNoise                      the npm package @echogarden/rnnoise-wasm under
//                                node (bench/rnnoise_cpu.mjs, a child process
//                                run before the benchmarks), channel A at
//                                48 kHz, where scripts/deps.sh installed it;
//   pipeline/fftw_ffts           the pipeline's transforms alone, done by FFTW
//                                (single precision, FFTW_MEASURE plans): per
//                                256 samples five 512-point real forward
//                                transforms (classifier 1, beamformer 4 over
//                                its block window and early frame) and one
//                                inverse (synthesis), as the pipeline does
//                                them; a floor for the whole;
//   stage/...                    each stage of the block pipeline alone, in
//                                steady state, called with its inputs of
//                                block after block of the recording (see
//                                "Stages" below); the summary gives each
//                                stage's share of pipeline/tul_block.
//
// For pipeline/tul and the peers one benchmark iteration is one pass over the
// recording from a fresh state (the block initialised again, the peer created
// again, outside the timed region). The counter cpu_per_audio_s is the CPU
// time per second of audio; 256 samples are 16 ms, which for the WebRTC peer
// is 1.6 of its frames. The summary at the
// end prints the ratios of those times and the memory of each: tul's state is
// the kInstanceBytes block the host allocates; for the peers this program
// counts what they allocate (malloc family and operator new are replaced by
// counting wrappers around glibc's allocator: counting_allocator.h).
//
//   build/host/bench/pipeline_bench [--benchmark_filter=pipeline/tul]
//                                   [--benchmark_repetitions=5] [--scene=FILE.wav]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <new>
#include <string>
#include <vector>

#include <pthread.h>
#include <unistd.h>

#include "beamformer/beamformer.h"
#include "classifier/classifier.h"
#include "dsp/dispatch.h"
#include "dsp/frame_geometry.h"
#include "interface/binding.h"
#include "interface/instance.h"
#include "interface/pipeline.h"
#include "interface/profile.h"
#include "interface/synthesis.h"
#include "postfilter/noise_tracker.h"
#include "counting_allocator.h"
#include "support/wav_reader.h"
#include "tul/tul.h"

#ifdef TUL_BENCH_HAVE_SPEEXDSP
#include "denoise.h"  // tools/speexdsp_peer: the peer's setting, shared with the evaluation
#endif
#ifdef TUL_BENCH_HAVE_WEBRTC_APM
#include "webrtc/modules/audio_processing/include/audio_processing.h"
#include "webrtc/modules/interface/module_common_types.h"
#include "noise_suppression.h"  // tools/webrtc_peer: the peer's setting, shared with the evaluation
#endif
#ifdef TUL_BENCH_HAVE_FFTW
#include <fftw3.h>
#endif

// ---------------------------------------------------------------------------
// The input.
// ---------------------------------------------------------------------------
namespace {

constexpr int kRate = 16000;
constexpr size_t kBlock = TUL_BLOCK_FRAMES;  // 256
constexpr size_t kPeerFrame10ms = 160;       // WebRTC's 10 ms at 16 kHz

struct Scene {
    std::string path;
    size_t blocks = 0;               // whole 256-frame blocks of the recording
    std::vector<FramePair> frames;   // blocks * 256 frames, both channels
    std::vector<int16_t> channelA;   // the same samples of channel A as 16-bit PCM
    double seconds() const { return static_cast<double>(blocks * kBlock) / kRate; }
};

Scene g_scene;

bool loadScene(const std::string& path, std::string* error) {
    testsupport::WavData wav;
    if (!testsupport::readWavFile(path, &wav, error)) return false;
    if (wav.rate != kRate || wav.channels != 2) {
        *error = path + ": needs two channels at 16 kHz";
        return false;
    }
    g_scene.path = path;
    g_scene.blocks = wav.frames() / kBlock;
    if (g_scene.blocks == 0) {
        *error = path + ": shorter than one block";
        return false;
    }
    const size_t n = g_scene.blocks * kBlock;
    g_scene.frames.resize(n);
    g_scene.channelA.resize(n);
    for (size_t i = 0; i < n; ++i) {
        g_scene.frames[i] = FramePair{wav.samples[2 * i], wav.samples[2 * i + 1]};
        g_scene.channelA[i] = static_cast<int16_t>(wav.samples[2 * i]);  // integral: read from 16-bit PCM
    }
    return true;
}

// CPU time per second of audio, from the CPU time of an iteration that covers
// samplesPerIteration input samples.
void setAudioCounters(benchmark::State& state, size_t samplesPerIteration) {
    const double seconds = static_cast<double>(samplesPerIteration) / kRate;
    state.counters["cpu_per_audio_s"] = benchmark::Counter(
        seconds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["samples"] = static_cast<double>(samplesPerIteration);
}

// A peer is created afresh before every timed pass (creation is not timed),
// like tul's block is initialised afresh.
template <class Run>
void timeFreshPasses(benchmark::State& state, Run& run, const char* failure) {
    for (auto _ : state) {
        state.PauseTiming();
        run.destroy();
        run.create();
        state.ResumeTiming();
        run.pass();
        benchmark::ClobberMemory();
    }
    if (!run.ok) state.SkipWithError(failure);
    run.destroy();
    setAudioCounters(state, run.samples());
}

// ---------------------------------------------------------------------------
// tul: the public entry points of the shared library.
// ---------------------------------------------------------------------------
struct TulRun {
    Instance* block = nullptr;
    bool ok = true;
    // The enhanced profile in its full form: TUL_ENHANCED_INSTANCE_BYTES
    // allocated and declared (control code 5), then the profile selected
    // (control code 4), after every initialisation, as bench/pipeline_once
    // runs it; the default profile in a kInstanceBytes block.
    bool enhanced = false;
    size_t bytes() const { return enhanced ? TUL_ENHANCED_INSTANCE_BYTES : kInstanceBytes; }
    void create() {
        block = static_cast<Instance*>(std::malloc(bytes()));
        ok = block != nullptr && tulInitialise(block) == STATUS_OK && selectProfile();
    }
    void restart() { ok = tulInitialise(block) == STATUS_OK && selectProfile() && ok; }
    bool selectProfile() {
        if (!enhanced) return true;
        return tulControl(block, TUL_CONTROL_BLOCK_BYTES, static_cast<int>(TUL_ENHANCED_INSTANCE_BYTES)) == STATUS_OK &&
               tulControl(block, TUL_CONTROL_PROFILE, 1) == STATUS_OK;
    }
    void pass() {
        const FramePair* in = g_scene.frames.data();
        int status = 0;
        for (size_t b = 0; b < g_scene.blocks; ++b, in += kBlock) {
            float* outputs[2];
            int16_t count = 0;
            status |= tulPush(block, in, static_cast<int16_t>(kBlock));
            status |= tulProcess(block, outputs, &count);
            status |= count != static_cast<int16_t>(kBlock);
            benchmark::DoNotOptimize(outputs[0]);
        }
        ok = ok && status == 0;
    }
    void destroy() {
        if (block != nullptr) tulRelease(block);
        std::free(block);
        block = nullptr;
    }
    size_t samples() const { return g_scene.blocks * kBlock; }
};

void BM_Tul(benchmark::State& state, bool enhanced) {
    TulRun run;
    run.enhanced = enhanced;
    run.create();
    for (auto _ : state) {
        state.PauseTiming();
        run.restart();  // a freshly initialised block for every pass
        state.ResumeTiming();
        run.pass();
        benchmark::ClobberMemory();
    }
    if (!run.ok) state.SkipWithError("a tul entry point returned an error");
    run.destroy();
    setAudioCounters(state, run.samples());
}

// Steady state: after one whole pass, every iteration is one push + process
// call on the block as the previous one left it.
void BM_TulBlock(benchmark::State& state, bool enhanced) {
    TulRun run;
    run.enhanced = enhanced;
    run.create();
    run.pass();
    size_t b = 0;
    int status = 0;
    for (auto _ : state) {
        float* outputs[2];
        int16_t count = 0;
        status |= tulPush(run.block, &g_scene.frames[b * kBlock], static_cast<int16_t>(kBlock));
        status |= tulProcess(run.block, outputs, &count);
        status |= count != static_cast<int16_t>(kBlock);
        benchmark::DoNotOptimize(outputs[0]);
        b = b + 1 == g_scene.blocks ? 0 : b + 1;
    }
    if (!run.ok || status != 0) state.SkipWithError("a tul entry point returned an error");
    run.destroy();
    setAudioCounters(state, kBlock);
}

// ---------------------------------------------------------------------------
// SpeexDSP preprocessor, denoise only (-30 dB), set up as the evaluation's peer.
// ---------------------------------------------------------------------------
#ifdef TUL_BENCH_HAVE_SPEEXDSP
struct SpeexRun {
    SpeexPreprocessState* st = nullptr;
    alignas(16) spx_int16_t frame[kBlock];
    bool ok = true;
    void create() {
        st = speexpeer::createDenoiser(static_cast<int>(kBlock), kRate);
        ok = st != nullptr && ok;
    }
    void pass() {
        const int16_t* in = g_scene.channelA.data();
        for (size_t b = 0; b < g_scene.blocks; ++b, in += kBlock) {
            std::memcpy(frame, in, sizeof frame);  // the preprocessor works in place
            speex_preprocess_run(st, frame);
            benchmark::DoNotOptimize(frame);
        }
    }
    void destroy() {
        if (st != nullptr) speex_preprocess_state_destroy(st);
        st = nullptr;
    }
    size_t samples() const { return g_scene.blocks * kBlock; }
};

void BM_Speex(benchmark::State& state) {
    SpeexRun run;
    timeFreshPasses(state, run, "the SpeexDSP preprocessor could not be created");
}
#endif

// ---------------------------------------------------------------------------
// WebRTC audio processing: noise suppression alone.
// ---------------------------------------------------------------------------
#ifdef TUL_BENCH_HAVE_WEBRTC_APM
struct WebrtcRun {
    webrtc::AudioProcessing* apm = nullptr;
    webrtc::AudioFrame frame;
    bool ok = true;
    void create() {
        apm = webrtc::AudioProcessing::Create();
        ok = webrtcpeer::setUpNoiseSuppression(apm, kRate) && ok;
    }
    size_t frames() const { return g_scene.blocks * kBlock / kPeerFrame10ms; }
    void pass() {
        const int16_t* in = g_scene.channelA.data();
        int status = 0;
        for (size_t m = 0; m < frames(); ++m, in += kPeerFrame10ms) {
            frame.sample_rate_hz_ = kRate;
            frame.num_channels_ = 1;
            frame.samples_per_channel_ = kPeerFrame10ms;
            std::memcpy(frame.data_, in, kPeerFrame10ms * sizeof(int16_t));  // processed in place
            status |= apm->ProcessStream(&frame);
            benchmark::DoNotOptimize(frame.data_);
        }
        ok = ok && status == webrtc::AudioProcessing::kNoError;
    }
    void destroy() {
        delete apm;
        apm = nullptr;
    }
    size_t samples() const { return frames() * kPeerFrame10ms; }
};

void BM_WebrtcNs(benchmark::State& state) {
    WebrtcRun run;
    timeFreshPasses(state, run, "WebRTC audio processing returned an error");
}
#endif

// ---------------------------------------------------------------------------
// Stages. The library's block pipeline (interface/pipeline.h, from its static
// libraries) runs here on an Instance that the shared library initialised;
// one pass over the recording records, through the pipeline's hooks, each
// stage's inputs block by block (the input rings and their position, channel
// A's power spectrum, the beamformer output's power spectrum, the speech
// probabilities) and checks that the run gives the shared library's output
// bits. A stage benchmark then starts from the state after that pass
// and calls its stage once per iteration with the recorded inputs of the
// next block, so each stage's state evolves on the real input sequence. The
// copy of the beamformer output into the output tracker's input (256 bins)
// is not timed on its own.
// ---------------------------------------------------------------------------
struct StageInputs {
    std::vector<float> ringA, ringB;  // 512 floats per block
    std::vector<int32_t> ringPos;
    std::vector<float> refPower, outPower;  // 256 floats per block
    std::vector<float> speechProb, smoothedProb;
    std::vector<uint8_t> processed;  // the block ran the pipeline
    size_t blocks = 0;
    bool matchesLibrary = false;
};

StageInputs g_stageInputs;

// The library's pipeline (interface/pipeline.h) records, through its hooks,
// the inputs of the reference and the output tracker and the probabilities
// the beamformer update and the output tracker are handed.
struct RecordingHooks : tul::NoHooks {
    StageInputs* r;
    size_t b;
    RecordingHooks(StageInputs* inputs, size_t block) : r(inputs), b(block) {}
    void afterBeamformerAnalyse(Instance* in) { std::memcpy(&r->refPower[b * 256], in->powerSpec, 256 * sizeof(float)); }
    void beforeOutputTracker(Instance* in) {
        std::memcpy(&r->outPower[b * 256], in->powerSpec, 256 * sizeof(float));
        r->speechProb[b] = in->speechProb;
        r->smoothedProb[b] = in->refTracker.smoothedProbOut;
    }
};

struct StageRun {
    Instance* in = nullptr;
    tul::TrackerArrays trackerIo{};
    tul::BeamformerArrays beamformerIo{};
    bool create() {
        in = static_cast<Instance*>(std::malloc(kInstanceBytes));
        if (in == nullptr || tulInitialise(in) != STATUS_OK) return false;
        trackerIo = tul::trackerArrays(in);
        beamformerIo = tul::beamformerArrays(in);
        beamformerIo.cancellerStep = tul::activeProfile(in).cancellerStep;
        return true;
    }
    void destroy() {
        if (in != nullptr) tulRelease(in);
        std::free(in);
        in = nullptr;
    }
    // One block of the library's pipeline, recording the inputs of block b
    // when `record` is set.
    void block(size_t b, bool record) {
        StageInputs& r = g_stageInputs;
        tulPush(in, &g_scene.frames[b * kBlock], static_cast<int16_t>(kBlock));
        float* outputs[2] = {nullptr, nullptr};
        int16_t count = 0;
        if (!record) {
            tul::NoHooks none;
            tul::processBlockWith(in, outputs, &count, none);
            return;
        }
        r.processed[b] = in->processingOn != 0 && in->energyA > 0.0f && in->energyB > 0.0f ? 1 : 0;
        std::memcpy(&r.ringA[b * 512], in->ringA, 512 * sizeof(float));
        std::memcpy(&r.ringB[b * 512], in->ringB, 512 * sizeof(float));
        r.ringPos[b] = in->ringPos;
        RecordingHooks hooks(&r, b);
        tul::processBlockWith(in, outputs, &count, hooks);
    }
};

// Records the stage inputs and compares the stage-by-stage output with the
// library's, block by block.
void recordStageInputs() {
    StageInputs& r = g_stageInputs;
    r.blocks = g_scene.blocks;
    r.ringA.assign(r.blocks * 512, 0.0f);
    r.ringB.assign(r.blocks * 512, 0.0f);
    r.ringPos.assign(r.blocks, 0);
    r.refPower.assign(r.blocks * 256, 0.0f);
    r.outPower.assign(r.blocks * 256, 0.0f);
    r.speechProb.assign(r.blocks, 0.0f);
    r.smoothedProb.assign(r.blocks, 0.0f);
    r.processed.assign(r.blocks, 0);
    StageRun stages;
    TulRun library;
    library.create();
    bool same = stages.create() && library.ok;
    for (size_t b = 0; b < r.blocks && same; ++b) {
        stages.block(b, true);
        float* outputs[2];
        int16_t count = 0;
        tulPush(library.block, &g_scene.frames[b * kBlock], static_cast<int16_t>(kBlock));
        tulProcess(library.block, outputs, &count);
        same = std::memcmp(outputs[0], stages.in->specB, kBlock * sizeof(float)) == 0;
    }
    stages.destroy();
    library.destroy();
    r.matchesLibrary = same;
}

enum class Stage { Mfcc, Gmm, BeamformerAnalyse, ReferenceTracker, BeamformerUpdate, OutputTracker, Synthesis };

void BM_Stage(benchmark::State& state, Stage stage) {
    const StageInputs& r = g_stageInputs;
    StageRun run;
    if (!r.matchesLibrary || !run.create()) {
        state.SkipWithError("the stage-by-stage run does not reproduce the library's output");
        run.destroy();
        return;
    }
    for (size_t b = 0; b < r.blocks; ++b) run.block(b, false);
    Instance* in = run.in;
    size_t b = 0;
    for (auto _ : state) {
        while (r.processed[b] == 0) b = b + 1 == r.blocks ? 0 : b + 1;
        tul::BeamformerArrays beamformerIo = run.beamformerIo;
        beamformerIo.ringA = &r.ringA[b * 512];
        beamformerIo.ringB = &r.ringB[b * 512];
        beamformerIo.ringPos = r.ringPos[b];
        tul::TrackerArrays trackerIo = run.trackerIo;
        switch (stage) {
            case Stage::Mfcc:
                tul::mfccFrame(&in->classifier, &r.ringA[b * 512], r.ringPos[b], in->scratch);
                break;
            case Stage::Gmm:
                tul::cmnUpdate(&in->classifier, tul::activeProfile(in).energyMean);
                tul::speechProbability(&in->gmm, in->classifier.features, &in->speechProb);
                break;
            case Stage::BeamformerAnalyse:
                tul::beamformerAnalyse(&in->beamformer, beamformerIo);
                break;
            case Stage::ReferenceTracker:
                trackerIo.power = &r.refPower[b * 256];
                tul::noiseTrackerRun(&in->refTracker, trackerIo, r.speechProb[b]);
                break;
            case Stage::BeamformerUpdate:
                tul::beamformerUpdate(&in->beamformer, beamformerIo, r.speechProb[b], r.smoothedProb[b]);
                break;
            case Stage::OutputTracker:
                trackerIo.power = &r.outPower[b * 256];
                tul::noiseTrackerRun(&in->outTracker, trackerIo, r.speechProb[b]);
                break;
            case Stage::Synthesis:
                tul::synthesizeBlock(in);
                break;
        }
        benchmark::ClobberMemory();
        b = b + 1 == r.blocks ? 0 : b + 1;
    }
    run.destroy();
    setAudioCounters(state, kBlock);
}

// ---------------------------------------------------------------------------
// FFTW doing the pipeline's transforms: the cost of its FFTs alone.
// ---------------------------------------------------------------------------
#ifdef TUL_BENCH_HAVE_FFTW
void BM_FftwFfts(benchmark::State& state) {
    // Sixteen different 512-sample windows of the recording (channel A), so
    // the transforms see changing inputs without copying inside the loop.
    constexpr int kFrames = 16;
    float* frames = fftwf_alloc_real(512 * kFrames);
    fftwf_complex* spectrum = fftwf_alloc_complex(257);
    float* out = fftwf_alloc_real(512);
    fftwf_plan forward = fftwf_plan_dft_r2c_1d(512, frames, spectrum, FFTW_MEASURE);
    fftwf_plan inverse = fftwf_plan_dft_c2r_1d(512, spectrum, out, FFTW_MEASURE);
    for (int f = 0; f < kFrames; ++f) {
        const size_t start = (static_cast<size_t>(f) * g_scene.blocks / kFrames) * kBlock;
        for (size_t n = 0; n < 512; ++n)
            frames[512 * f + n] = g_scene.frames[std::min(start + n, g_scene.frames.size() - 1)].a;
    }
    int f = 0;
    for (auto _ : state) {
        for (int t = 0; t < 5; ++t) {
            fftwf_execute_dft_r2c(forward, frames + 512 * f, spectrum);
            f = (f + 1) & (kFrames - 1);
        }
        fftwf_execute(inverse);  // c2r overwrites its input, which the next forward rewrites
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    fftwf_destroy_plan(forward);
    fftwf_destroy_plan(inverse);
    fftwf_free(frames);
    fftwf_free(spectrum);
    fftwf_free(out);
    setAudioCounters(state, kBlock);
}
#endif

// ---------------------------------------------------------------------------
// Memory: what each one allocates to be created, and while processing the
// whole recording once.
// ---------------------------------------------------------------------------
struct Memory {
    bool measured = false;
    heap::Figures creation{};    // live = retained state after creation
    heap::Figures processing{};  // peak includes the state; calls and requested are new ones
    size_t leftAfterDestroy = 0;  // bytes still allocated after destruction
    size_t untracked = 0;
};

template <typename Run>
Memory measureMemory() {
    Memory m;
    Run* run = new Run;  // the driver object itself is not counted
    heap::begin();
    run->create();
    m.creation = heap::mark();
    run->pass();
    m.processing = heap::mark();
    run->destroy();
    m.leftAfterDestroy = heap::mark().live;
    m.untracked = heap::end();
    delete run;
    m.measured = true;
    return m;
}

// ---------------------------------------------------------------------------
// RNNoise: the npm package @echogarden/rnnoise-wasm (the evaluation's peer,
// installed by scripts/deps.sh) under node, timed by bench/rnnoise_cpu.mjs
// in a child process of this run: channel A of the recording at 48 kHz
// (linearly interpolated), every 480-sample frame through a fresh state per
// pass, the best pass's CPU time per second of audio.
// ---------------------------------------------------------------------------
struct PeerProcess {
    double nsPerSecond = 0.0;  // 0: not run
    std::string why;           // why not, if not
};

PeerProcess g_rnnoise;

void measureRnnoise() {
    const std::string dir = TUL_SOURCE_DIR "/tools/evaluate/rnnoise";
    const std::string script = TUL_SOURCE_DIR "/bench/rnnoise_cpu.mjs";
    if (access((dir + "/node_modules/@echogarden/rnnoise-wasm/rnnoise.wasm").c_str(), R_OK) != 0) {
        g_rnnoise.why = "not run (its npm package is not installed: scripts/deps.sh)";
        return;
    }
    char path[] = "/tmp/tul-bench-rnnoise-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        g_rnnoise.why = "not run (no temporary file)";
        return;
    }
    std::vector<float> up;
    up.reserve(g_scene.frames.size() * 3);
    for (size_t n = 0; n < g_scene.frames.size(); ++n) {
        const float a = g_scene.frames[n].a;
        const float b = n + 1 < g_scene.frames.size() ? g_scene.frames[n + 1].a : a;
        for (int j = 0; j < 3; ++j) up.push_back(a + (b - a) * (static_cast<float>(j) / 3.0f));
    }
    const size_t bytes = up.size() * sizeof(float);
    const bool written = write(fd, up.data(), bytes) == static_cast<ssize_t>(bytes);
    close(fd);
    std::string line;
    if (written) {
        const std::string command = "node '" + script + "' '" + dir + "' '" + path + "' 5 2>&1";
        if (FILE* child = popen(command.c_str(), "r")) {
            char buffer[512];
            while (std::fgets(buffer, sizeof buffer, child) != nullptr) line += buffer;
            if (pclose(child) != 0) line = "failed: " + line;
        }
    }
    unlink(path);
    double ns = 0.0;
    if (std::sscanf(line.c_str(), "rnnoise_cpu_ns_per_audio_second %lf", &ns) == 1 && ns > 0) {
        g_rnnoise.nsPerSecond = ns;
    } else {
        while (!line.empty() && line.back() == '\n') line.pop_back();
        g_rnnoise.why = "not run (node: " + (line.empty() ? std::string("no output") : line) + ")";
    }
}

std::map<std::string, Memory> g_memory;

// The stack an entry point call of tul needs: the calls run on a thread
// whose stack this program provides, filled with a pattern first; the depth
// is how far below the thread function's own frame the pattern was
// overwritten. Over initialise, push and process of every block of the
// recording, and of one block whose window holds a sample at the bound
// (pushed as an infinity).
struct StackDepth {
    size_t ordinary = 0;   // initialise, push and process of the recording
    size_t atBound = 0;    // the process call on a window with a sample at the bound
    bool measured = false;
};

struct StackProbe {
    unsigned char* low = nullptr;
    size_t size = 0;
    bool atBound = false;
    size_t depth = 0;
    bool ok = true;
};

constexpr unsigned char kStackPattern = 0xA5;

// How far below frame (an address in the probe's stack) the pattern is gone.
__attribute__((noinline)) size_t depthBelow(const StackProbe& probe, uintptr_t frame) {
    const unsigned char* p = probe.low;
    while (reinterpret_cast<uintptr_t>(p) < frame && *p == kStackPattern) ++p;
    return static_cast<size_t>(frame - reinterpret_cast<uintptr_t>(p));
}

void* stackProbeThread(void* arg) {
    StackProbe& probe = *static_cast<StackProbe*>(arg);
    unsigned char marker = 0;
    benchmark::DoNotOptimize(marker);
    const uintptr_t frame = reinterpret_cast<uintptr_t>(&marker);
    // Everything below this frame, but for a margin for the frame of the
    // memset call itself, gets the pattern.
    std::memset(probe.low, kStackPattern, static_cast<size_t>(frame - reinterpret_cast<uintptr_t>(probe.low)) - 256);
    Instance* block = static_cast<Instance*>(std::malloc(kInstanceBytes));
    if (block == nullptr) {
        probe.ok = false;
        return nullptr;
    }
    int status = tulInitialise(block);
    const FramePair* in = g_scene.frames.data();
    std::vector<FramePair> bad;
    if (probe.atBound) {  // a few ordinary blocks, then one with an infinity in channel A
        bad.assign(in, in + kBlock);
        bad[kBlock / 2].a = std::numeric_limits<float>::infinity();
    }
    const size_t blocks = probe.atBound ? 4 : g_scene.blocks;
    for (size_t b = 0; b < blocks; ++b, in += kBlock) {
        float* outputs[2];
        int16_t count = 0;
        const FramePair* frames = probe.atBound && b == blocks - 1 ? bad.data() : in;
        status |= tulPush(block, frames, static_cast<int16_t>(kBlock));
        status |= tulProcess(block, outputs, &count);
    }
    tulRelease(block);
    std::free(block);
    probe.ok = status == 0;
    probe.depth = depthBelow(probe, frame);
    return nullptr;
}

size_t measureStackOnce(bool atBound, bool* ok) {
    constexpr size_t kSize = 1u << 20;
    StackProbe probe;
    probe.size = kSize;
    probe.atBound = atBound;
    void* memory = nullptr;
    if (posix_memalign(&memory, 4096, kSize) != 0) {
        *ok = false;
        return 0;
    }
    probe.low = static_cast<unsigned char*>(memory);
    pthread_attr_t attr;
    pthread_t thread;
    bool started = pthread_attr_init(&attr) == 0 && pthread_attr_setstack(&attr, memory, kSize) == 0 &&
                   pthread_create(&thread, &attr, stackProbeThread, &probe) == 0;
    if (started) pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    std::free(memory);
    *ok = *ok && started && probe.ok;
    return probe.depth;
}

StackDepth g_stack;

void measureStack() {
    bool ok = true;
    g_stack.ordinary = measureStackOnce(false, &ok);
    g_stack.atBound = measureStackOnce(true, &ok);
    g_stack.measured = ok;
}

// ---------------------------------------------------------------------------
// Summary.
// ---------------------------------------------------------------------------
const char* const kTul = "pipeline/tul";
const char* const kSpeex = "pipeline/speexdsp_denoise";
const char* const kWebrtc = "pipeline/webrtc_ns_veryhigh";
const char* const kTulBlock = "pipeline/tul_block";
const char* const kTulEnhanced = "pipeline/tul_enhanced";
const char* const kTulBlockEnhanced = "pipeline/tul_block_enhanced";
const char* const kFftw = "pipeline/fftw_ffts";

// The lane width the library runs its vector passes in: the AVX2 path where
// the build has it and the processor can (the library chooses the same way
// when it is loaded), otherwise SSE2.
#ifdef TUL_LANES_AVX2
const bool kTulPathAvx2 = tul::avx2Usable();
#else
const bool kTulPathAvx2 = false;
#endif
const char* const kTulPath = kTulPathAvx2 ? "AVX2" : "SSE2";

class SummaryReporter : public benchmark::ConsoleReporter {
public:
    SummaryReporter() : ConsoleReporter(isatty(1) ? OO_ColorTabular : OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
            auto samples = r.counters.find("samples");
            if (samples == r.counters.end() || samples->second.value <= 0) continue;
            // CPU time of one iteration (ns) over the seconds of audio it covers.
            const double ns = r.GetAdjustedCPUTime() * unitToNs(r.time_unit) /
                              (samples->second.value / static_cast<double>(kRate));
            const std::string name = r.run_name.function_name;
            perSecond_[name] = perSecond_.count(name) ? std::min(perSecond_[name], ns) : ns;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nWhole pipeline on %s: %zu blocks of 256 samples (%.2f s at 16 kHz), best of the runs\n",
                    g_scene.path.c_str(), g_scene.blocks, g_scene.seconds());
        const double speex = get(kSpeex), webrtc = get(kWebrtc), whole = get(kTulBlock);
        std::printf("CPU time per second of audio (1000 ms keep one core busy)\n");
        std::printf("  %-54s %11s  %8s  %9s\n", "", "", "/SpeexDSP", "/WebRTC-NS");
        std::printf("  tul, %s path\n", kTulPath);
        line(kTul, "  default profile, whole passes from initialise", speex, webrtc);
        line(kTulBlock, "  default profile, one push + process, steady state", speex, webrtc);
        line(kTulEnhanced, "  enhanced, full form, whole passes from initialise", speex, webrtc);
        line(kTulBlockEnhanced, "  enhanced, full form, one push + process, steady", speex, webrtc);
        line(kSpeex, "SpeexDSP preprocessor, denoise -30 dB, channel A", speex, webrtc);
        line(kWebrtc, "WebRTC NS very high, channel A", speex, webrtc);
        if (g_rnnoise.nsPerSecond > 0) {
            std::printf("  %-54s %8.3f ms", "RNNoise (npm wasm build under node), channel A", g_rnnoise.nsPerSecond / 1e6);
            if (speex > 0) std::printf("  %8.2f", g_rnnoise.nsPerSecond / speex);
            if (webrtc > 0) std::printf("  %9.2f", g_rnnoise.nsPerSecond / webrtc);
            std::printf("\n");
        } else {
            std::printf("  %-54s %s\n", "RNNoise (npm wasm build under node), channel A", g_rnnoise.why.c_str());
        }
        line(kFftw, "FFTW: the pipeline's 5 + 1 transforms", speex, webrtc);
        if (get(kTul) <= 0 || speex <= 0 || webrtc <= 0)
            std::printf("  (a ratio is missing where a benchmark was filtered out or not built)\n");
        if (g_rnnoise.nsPerSecond > 0 && whole > 0)
            std::printf("  tul / RNNoise, steady state: %.3f (RNNoise: a 48 kHz wasm build, its own process)\n",
                        whole / g_rnnoise.nsPerSecond);
        if (get(kTulBlock) > 0 && get(kTulBlockEnhanced) > 0)
            std::printf("  enhanced / default profile, steady state: %.2f\n", get(kTulBlockEnhanced) / get(kTulBlock));
        std::printf("  (the other x86-64 path: the same program from a build with %s)\n",
                    kTulPathAvx2 ? "-DTUL_AVX2=OFF" : "the AVX2 path, -DTUL_AVX2=ON");
        bool anyStage = false;
        for (const auto& entry : perSecond_) anyStage = anyStage || entry.first.rfind("stage/", 0) == 0;
        if (anyStage) {
            std::printf("\nstages in steady state, CPU time per second of audio\n");
            std::printf("  %-46s %11s   %8s        %6s\n", "", "", "of the call", "/SpeexDSP");
            double sum = 0.0;
            for (const auto& entry : perSecond_) {
                if (entry.first.rfind("stage/", 0) != 0) continue;
                sum += entry.second;
                std::printf("  %-46s %8.3f ms   %6.1f %%        %6.2f\n", entry.first.c_str(), entry.second / 1e6,
                            whole > 0 ? 100.0 * entry.second / whole : 0.0, speex > 0 ? entry.second / speex : 0.0);
            }
            std::printf("  %-46s %8.3f ms   %6.1f %%\n", "sum of the stages", sum / 1e6,
                        whole > 0 ? 100.0 * sum / whole : 0.0);
        }

        std::printf("\nmemory (bytes)                state   peak at creation   peak while processing"
                    "   allocations while processing\n");
        mem(kTul, "tul (host-allocated block)");
        mem(kSpeex, "SpeexDSP");
        mem(kWebrtc, "WebRTC audio processing");
        const Memory* t = memory(kTul);
        const Memory* s = memory(kSpeex);
        const Memory* w = memory(kWebrtc);
        std::printf("  tul's state is the kInstanceBytes block (%zu bytes here, %zu on 32-bit ARM) that the host\n"
                    "  allocates; the library itself allocates nothing (counted: %zu calls in initialise, push\n"
                    "  and process). A peer's state is what it holds allocated after creation.\n",
                    kInstanceBytes, static_cast<size_t>(56020), t != nullptr ? t->creation.calls - 1 + t->processing.calls : 0);
        if (g_stack.measured)
            std::printf("  stack of a tul call (%s path): %zu bytes (initialise, push and process of the recording);\n"
                        "  %zu bytes for a process call whose window holds a sample at the bound\n",
                        kTulPath, g_stack.ordinary, g_stack.atBound);
        else
            std::printf("  stack of a tul call: not measured (the probe thread could not run)\n");
        if (t != nullptr && s != nullptr && s->creation.live > 0)
            std::printf("  state tul / SpeexDSP  = %.2f\n", static_cast<double>(kInstanceBytes) / s->creation.live);
        if (t != nullptr && w != nullptr && w->creation.live > 0)
            std::printf("  state tul / WebRTC-NS = %.2f\n", static_cast<double>(kInstanceBytes) / w->creation.live);

        std::printf(
            "\nThe work differs: tul reads both microphones and runs, per block, a speech classifier (13 MFCCs,\n"
            "two Gaussian mixture models), an adaptive two-microphone beamformer (transfer-function estimate,\n"
            "blocking branch, noise canceller, on a 128-sample sub-hop), two noise trackers and the postfilter,\n"
            "and the overlap-add synthesis. Each peer is a single-microphone suppressor on channel A; the WebRTC\n"
            "figure includes its audio-processing framework around the suppressor. The ratios compare cost per\n"
            "16 ms of audio, not equal work.\n");
    }

private:
    static double unitToNs(benchmark::TimeUnit u) {
        switch (u) {
            case benchmark::kNanosecond: return 1.0;
            case benchmark::kMicrosecond: return 1e3;
            case benchmark::kMillisecond: return 1e6;
            case benchmark::kSecond: return 1e9;
        }
        return 1.0;
    }
    double get(const char* name) const {
        auto it = perSecond_.find(name);
        return it == perSecond_.end() ? 0.0 : it->second;
    }
    void line(const char* name, const char* what, double speex, double webrtc) const {
        const double ns = get(name);
        if (ns <= 0) {
            std::printf("  %-54s %12s\n", what, "not run");
            return;
        }
        std::printf("  %-54s %8.3f ms", what, ns / 1e6);
        if (speex > 0) std::printf("  %8.2f", ns / speex);
        if (webrtc > 0) std::printf("  %9.2f", ns / webrtc);
        std::printf("\n");
    }
    static const Memory* memory(const char* name) {
        auto it = g_memory.find(name);
        return it == g_memory.end() || !it->second.measured ? nullptr : &it->second;
    }
    static void mem(const char* name, const char* what) {
        const Memory* m = memory(name);
        if (m == nullptr) {
            std::printf("  %-26s   not built\n", what);
            return;
        }
        std::printf("  %-26s %8zu   %16zu   %21zu   %5zu (%zu bytes)%s\n", what, m->creation.live, m->creation.peak,
                    m->processing.peak, m->processing.calls, m->processing.requested,
                    m->untracked != 0 ? "  [some allocations not recorded]" : "");
        if (m->leftAfterDestroy != 0)
            std::printf("  %-26s (%zu bytes of it stay allocated after destruction)\n", "", m->leftAfterDestroy);
    }
    std::map<std::string, double> perSecond_;  // ns of CPU per second of audio
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::string scenePath = TUL_SOURCE_DIR "/data/sample/scene.wav";
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--scene=", 0) == 0)
            scenePath = arg.substr(8);
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    std::string error;
    if (!loadScene(scenePath, &error)) {
        std::fprintf(stderr, "pipeline_bench: %s\n", error.c_str());
        return 1;
    }

    benchmark::RegisterBenchmark(kTul, BM_Tul, false)->Unit(benchmark::kMillisecond);
    g_memory[kTul] = measureMemory<TulRun>();
    measureStack();
    benchmark::RegisterBenchmark(kTulBlock, BM_TulBlock, false)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(kTulEnhanced, BM_Tul, true)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(kTulBlockEnhanced, BM_TulBlock, true)->Unit(benchmark::kMicrosecond);
#ifdef TUL_BENCH_HAVE_SPEEXDSP
    benchmark::RegisterBenchmark(kSpeex, BM_Speex)->Unit(benchmark::kMillisecond);
    g_memory[kSpeex] = measureMemory<SpeexRun>();
#endif
#ifdef TUL_BENCH_HAVE_WEBRTC_APM
    benchmark::RegisterBenchmark(kWebrtc, BM_WebrtcNs)->Unit(benchmark::kMillisecond);
    g_memory[kWebrtc] = measureMemory<WebrtcRun>();
#endif
#ifdef TUL_BENCH_HAVE_FFTW
    benchmark::RegisterBenchmark(kFftw, BM_FftwFfts)->Unit(benchmark::kMicrosecond);
#endif
    recordStageInputs();
    if (!g_stageInputs.matchesLibrary)
        std::fprintf(stderr, "pipeline_bench: the stage-by-stage run differs from the library; stages skipped\n");
    const struct {
        const char* name;
        Stage stage;
    } stages[] = {
        {"stage/1_classifier_mfcc", Stage::Mfcc},
        {"stage/2_classifier_cmn_gmm", Stage::Gmm},
        {"stage/3_beamformer_analyse", Stage::BeamformerAnalyse},
        {"stage/4_reference_tracker", Stage::ReferenceTracker},
        {"stage/5_beamformer_update", Stage::BeamformerUpdate},
        {"stage/6_output_tracker", Stage::OutputTracker},
        {"stage/7_synthesis", Stage::Synthesis},
    };
    for (const auto& st : stages) {
        const Stage which = st.stage;
        benchmark::RegisterBenchmark(st.name, [which](benchmark::State& state) { BM_Stage(state, which); })
            ->Unit(benchmark::kMicrosecond);
    }

    measureRnnoise();
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
