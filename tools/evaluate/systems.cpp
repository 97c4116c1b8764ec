/*
 * Builds the systems under comparison, each a key, a label and a run function that turns a scene's
 * microphone signals into one output as long as microphone A. The library's systems take both
 * microphones and go through runBlocks, which feeds an instance block by block; the other systems
 * use microphone A alone. Each processing run sets up its own state, so nothing adapted on one
 * scene reaches the next. Outputs stay on the 16-bit sample scale and keep their latency, which
 * the scoring compensates.
 */
#include "systems.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "audio_io.h"
#include "denoise.h"
#include "interface/enhanced_room.h"
#include "noise_suppression.h"
#include "profiles.h"
#include "tul/tul.h"
#include "webrtc/modules/audio_processing/include/audio_processing.h"
#include "webrtc/modules/interface/module_common_types.h"

namespace evaluate {

namespace {

constexpr int kRate = 16000;
constexpr size_t kBlock = TUL_BLOCK_FRAMES;

}  // namespace

// The list is built at the first call and never changed afterwards, so references and pointers
// into it stay valid.
const std::vector<Profile>& knownProfiles() {
    // Every profile of the tools, the room declared before it is selected
    // (runBlocks allocates it), so that the enhanced profile runs in its full
    // form; and the enhanced profile in the form that fits kInstanceBytes (a
    // host that declares nothing).
    static const std::vector<Profile> profiles = [] {
        std::vector<Profile> list;
        for (const tools::ProfileName& p : tools::kProfileNames) {
            list.push_back({p.name,
                            {{TUL_CONTROL_BLOCK_BYTES, static_cast<int>(TUL_ENHANCED_INSTANCE_BYTES)},
                             {TUL_CONTROL_PROFILE, p.control}}});
        }
        // No block size is declared here, which is the only difference in controls from a full
        // enhanced profile selected with value 1.
        list.push_back({std::string(tools::kEnhancedProfileName) + "-fitting", {{TUL_CONTROL_PROFILE, 1}}});
        return list;
    }();
    return profiles;
}

// Returns null for an unknown name; otherwise the pointer refers to the static list and must not
// be freed.
const Profile* findProfile(const std::string& name) {
    for (const Profile& p : knownProfiles()) {
        if (p.name == name) return &p;
    }
    return nullptr;
}

// Runs setup once, after the instance is initialised and before any audio, then pushes and
// processes one block at a time. The pointer that process returns must give kBlock samples and
// hold until they are copied, which happens before the next push. The length comes from micA, so
// micB must be at least as long.
std::vector<float> runBlocks(const std::vector<float>& micA, const std::vector<float>& micB,
                             const std::function<void(Instance*)>& setup,
                             const std::function<const float*(Instance*, size_t)>& process) {
    const size_t frames = micA.size();
    // Allocated as doubles to get their alignment for the instance. The extra element makes up for
    // the division rounding down. The size is that of the full enhanced profile, whichever profile
    // setup selects.
    std::unique_ptr<double[]> storage(new double[TUL_ENHANCED_INSTANCE_BYTES / sizeof(double) + 1]);
    Instance* block = reinterpret_cast<Instance*>(storage.get());
    tulInitialise(block);
    setup(block);
    std::vector<float> out(frames, 0.0f);
    FramePair pairs[kBlock];
    // Rounded up, so a signal one sample longer than a block takes two blocks.
    const size_t blocks = (frames + kBlock - 1) / kBlock;
    for (size_t n = 0; n < blocks; ++n) {
        for (size_t i = 0; i < kBlock; ++i) {
            const size_t t = n * kBlock + i;
            // The last block is filled up with zeros; the copy below drops the output samples past
            // the end again.
            pairs[i].a = t < frames ? micA[t] : 0.0f;
            pairs[i].b = t < frames ? micB[t] : 0.0f;
        }
        tulPush(block, pairs, static_cast<int16_t>(kBlock));
        const float* output = process(block, n);
        for (size_t i = 0; i < kBlock && n * kBlock + i < frames; ++i) out[n * kBlock + i] = output[i];
    }
    // Must come before the storage is freed, which happens on return.
    tulRelease(block);
    return out;
}

std::vector<float> runLibrary(const std::vector<float>& micA, const std::vector<float>& micB,
                              const std::vector<std::pair<int, int>>& controls) {
    return runBlocks(
        micA, micB,
        [&controls](Instance* block) {
            // The controls are applied in list order, so a profile's block size has to precede its
            // selection.
            for (const auto& c : controls) tulControl(block, c.first, c.second);
        },
        [](Instance* block, size_t) {
            float* outputs[2];
            int16_t count = 0;
            tulProcess(block, outputs, &count);
            // Only the first output is used. The array of pointers is local, but what is returned
            // is the sample pointer taken from it.
            return static_cast<const float*>(outputs[0]);
        });
}

System librarySystem(const Profile& profile) {
    System s;
    s.key = "tul-" + profile.name;
    s.label = "tul, " + profile.name + " profile";
    // The closure holds its own copy of the controls, so the system may outlive the profile it was
    // made from.
    const std::vector<std::pair<int, int>> controls = profile.controls;
    s.run = [controls](const SceneSignals& in) { return runLibrary(*in.micA, *in.micB, controls); };
    return s;
}

// The enhanced profile with a chosen blend of its gains: 1 and 3 have their own key and label, and
// any other value is named as the statistical gain. The value itself is passed on unchanged.
System learnedGainSystem(int blend) {
    System s;
    s.key = blend == 1 ? "tul-enhanced-network" : blend == 3 ? "tul-enhanced-even" : "tul-enhanced-statistical";
    s.label = blend == 1   ? "tul, enhanced, network gain alone"
              : blend == 3 ? "tul, enhanced, even geometric mean"
                           : "tul, enhanced, statistical gain alone";
    s.run = [blend](const SceneSignals& in) {
        return runBlocks(
            *in.micA, *in.micB,
            [blend](Instance* block) {
                tulControl(block, TUL_CONTROL_BLOCK_BYTES, static_cast<int>(TUL_ENHANCED_INSTANCE_BYTES));
                tulControl(block, TUL_CONTROL_PROFILE, 1);
                // The room lies kInstanceBytes after the start of the instance, inside the storage
                // that runBlocks allocates. The size declared above must come first, as it makes
                // that space known to the library.
                tul::EnhancedRoom* room = reinterpret_cast<tul::EnhancedRoom*>(reinterpret_cast<unsigned char*>(block) +
                                                                              kInstanceBytes);
                // Set after the controls, so that nothing they write to the room can replace it.
                room->learnedGain.blend = blend;
            },
            [](Instance* block, size_t) {
                float* outputs[2];
                int16_t count = 0;
                tulProcess(block, outputs, &count);
                return static_cast<const float*>(outputs[0]);
            });
    };
    return s;
}

System speexSystem() {
    System s;
    s.key = "speexdsp";
    s.label = "SpeexDSP denoise -30 dB (mic A)";
    s.run = [](const SceneSignals& in) {
        const std::vector<float>& a = *in.micA;
        std::vector<float> out(a.size(), 0.0f);
        SpeexPreprocessState* st = speexpeer::createDenoiser(static_cast<int>(kBlock), kRate);
        if (st == nullptr) throw std::runtime_error("the SpeexDSP preprocessor could not be created");
        spx_int16_t frame[kBlock];
        // The denoiser keeps its state from block to block, so the blocks must go through in
        // order. It works in place: frame holds the input before the call and the output after it.
        for (size_t at = 0; at < a.size(); at += kBlock) {
            for (size_t i = 0; i < kBlock; ++i) frame[i] = at + i < a.size() ? tools::toPcm16(a[at + i]) : 0;
            speex_preprocess_run(st, frame);
            for (size_t i = 0; i < kBlock && at + i < a.size(); ++i) out[at + i] = frame[i];
        }
        speex_preprocess_state_destroy(st);
        return out;
    };
    return s;
}

System webrtcSystem() {
    System s;
    s.key = "webrtc-ns";
    s.label = "WebRTC NS very high (mic A)";
    s.run = [](const SceneSignals& in) {
        const std::vector<float>& a = *in.micA;
        std::vector<float> out(a.size(), 0.0f);
        std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create());
        webrtcpeer::setUpNoiseSuppression(apm.get(), kRate);
        // ProcessStream takes 10 ms at a time, 160 samples at 16 kHz. A signal of 500 samples
        // needs four frames, the last with 20 samples and 140 zeros.
        constexpr size_t kFrame = 160;  // 10 ms
        webrtc::AudioFrame frame;
        for (size_t at = 0; at < a.size(); at += kFrame) {
            // The format is set again for each frame, so it does not depend on what the previous
            // call left in the object.
            frame.sample_rate_hz_ = kRate;
            frame.num_channels_ = 1;
            frame.samples_per_channel_ = kFrame;
            for (size_t i = 0; i < kFrame; ++i) frame.data_[i] = at + i < a.size() ? tools::toPcm16(a[at + i]) : 0;
            apm->ProcessStream(&frame);
            for (size_t i = 0; i < kFrame && at + i < a.size(); ++i) out[at + i] = frame.data_[i];
        }
        return out;
    };
    return s;
}

namespace {

// RNNoise works at 48 kHz, three times the rate of the scenes, so its signals are resampled both
// ways.
constexpr int kRnnoiseRate = 48000;

bool isFile(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A fresh temporary file name (the file is created empty, mode 0600).
std::string temporaryFile(const char* tag) {
    // An empty TMPDIR counts as unset.
    const char* dir = std::getenv("TMPDIR");
    std::string pattern = std::string(dir != nullptr && dir[0] != '\0' ? dir : "/tmp") + "/tul-evaluate-" + tag + "-XXXXXX";
    // mkstemp replaces the X characters in place, so it needs a writable, terminated copy of the
    // pattern.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0) throw std::runtime_error("cannot create a temporary file in " + pattern);
    // Only the name is needed. The file stays behind to reserve it, and the caller has to remove
    // it.
    close(fd);
    return name.data();
}

void writeFloats(const std::string& path, const std::vector<float>& v) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    const bool ok = f != nullptr && std::fwrite(v.data(), sizeof(float), v.size(), f) == v.size();
    // Buffered data may fail to reach the disk only at the close, so its result counts too.
    // Testing ok last makes sure the file is also closed after a short write.
    if (f == nullptr || std::fclose(f) != 0 || !ok) throw std::runtime_error("cannot write " + path);
}

std::vector<float> readFloats(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) throw std::runtime_error("cannot read " + path);
    std::vector<float> v;
    float buffer[4096];
    size_t got = 0;
    while ((got = std::fread(buffer, sizeof(float), 4096, f)) > 0) v.insert(v.end(), buffer, buffer + got);
    std::fclose(f);
    return v;
}

}  // namespace

std::string rnnoiseDir() { return TUL_RNNOISE_DIR; }

// Tests the runner, the package and node in turn; *why is set only when the result is false and
// names the first one missing.
bool rnnoiseAvailable(std::string* why) {
    const std::string dir = rnnoiseDir();
    if (!isFile(dir + "/rnnoise_runner.mjs")) {
        *why = "the runner " + dir + "/rnnoise_runner.mjs is missing";
        return false;
    }
    if (!isFile(dir + "/node_modules/@echogarden/rnnoise-wasm/rnnoise.wasm")) {
        *why = "@echogarden/rnnoise-wasm is not installed in " + dir + " (scripts/deps.sh --corpus installs it)";
        return false;
    }
    std::string version;
    if (tools::runCapture({"node", "--version"}, &version) != 0) {
        *why = "node is not on PATH (scripts/deps.sh --corpus installs it)";
        return false;
    }
    return true;
}

System rnnoiseSystem() {
    System s;
    s.key = "rnnoise";
    s.label = "RNNoise (mic A)";
    s.run = [](const SceneSignals& in) {
        const std::vector<float>& a = *in.micA;
        const std::string inPath = temporaryFile("rnnoise-in");
        const std::string outPath = temporaryFile("rnnoise-out");
        std::vector<float> out;
        std::string message;
        // An error is kept as text until both temporary files are removed, and then thrown again.
        // An empty message therefore means success.
        try {
            writeFloats(inPath, tools::resample(a, kRate, kRnnoiseRate));
            std::string ignored;
            const int status =
                tools::runCapture({"node", rnnoiseDir() + "/rnnoise_runner.mjs", inPath, outPath}, &ignored);
            if (status != 0) throw std::runtime_error("the RNNoise runner failed (exit status " + std::to_string(status) + ")");
            out = tools::resample(readFloats(outPath), kRnnoiseRate, kRate);
        } catch (const std::runtime_error& e) {
            message = e.what();
        }
        std::remove(inPath.c_str());
        std::remove(outPath.c_str());
        if (!message.empty()) throw std::runtime_error(message);
        // Resampling up and back need not return the exact length, so the end is cut or filled
        // with zeros.
        out.resize(a.size(), 0.0f);
        return out;
    };
    return s;
}

// The baseline: its output is the very signal that the improvements are measured against. The
// plots look for this key to avoid drawing the microphone twice.
System unprocessedSystem() {
    System s;
    s.key = "mic-a";
    s.label = "microphone A, unprocessed";
    s.run = [](const SceneSignals& in) { return *in.micA; };
    return s;
}

}  // namespace evaluate
