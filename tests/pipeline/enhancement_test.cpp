// End to end: the library enhances two-microphone speech. A simulated scene
// (scene.h) at input SNRs of 0, 5 and 10 dB runs from initialisation through
// the public entry points; the output, one block late, is compared with the
// speech component at microphone A.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "enhancement_metrics.h"
#include "scene.h"
#include "support/test_support.h"
#include "support/wav_reader.h"
#include "tables/constant_tables.h"

namespace {

constexpr size_t kSceneLength = 8 * 16000;

// Until the generator has written the device calibration the table holds
// zeros, and the beamformer has nothing to block speech with.
bool calibrated() {
    for (int16_t v : tul::kTables.beamformer.initialRtf) {
        if (v != 0) return true;
    }
    return false;
}

void report(const char* name, const enhancement::Figures& f) {
    std::printf("[ figures  ] %-8s SI-SDR in %6.2f dB  out %6.2f dB  improvement %6.2f dB  "
                "pause attenuation %6.2f dB  speech level %+6.2f dB\n",
                name, f.siSdrIn, f.siSdrOut, f.improvement(), f.attenuation, f.speechLevel);
}

TEST(Enhancement, ImprovesSpeechInNoiseFromAnotherDirection) {
    if (!calibrated()) GTEST_SKIP() << "the initial transfer function is not calibrated yet";
    const double snrs[] = {0.0, 5.0, 10.0};
    double sum = 0.0;
    for (double snr : snrs) {
        SCOPED_TRACE(snr);
        const scene::Scene s = scene::makeScene(kSceneLength, snr, true, 1000 + static_cast<uint64_t>(snr));
        const std::vector<float> y = enhancement::process(s.a, s.b);
        const enhancement::Figures f = enhancement::measure(s.a, y, s.speechA, scene::kLeadIn);
        char name[16];
        std::snprintf(name, sizeof name, "%2.0f dB", snr);
        report(name, f);
        // A point source from another direction is what the blocking branch
        // and the canceller are built for; with the postfilter on top the
        // pauses lose at least 15 dB at every SNR. The SI-SDR gain shrinks
        // as the input SNR rises (speech distortion of the gain dominates),
        // but stays clear at every SNR and reaches 8 dB on average.
        EXPECT_GE(f.improvement(), 4.0);
        EXPECT_GE(f.attenuation, 15.0);
        sum += f.improvement();
    }
    EXPECT_GE(sum / 3.0, 8.0);
}

TEST(Enhancement, SpeechAloneComesThroughWithoutALargeLoss) {
    if (!calibrated()) GTEST_SKIP() << "the initial transfer function is not calibrated yet";
    const scene::Scene s = scene::makeScene(kSceneLength, 0.0, false, 2000);
    const std::vector<float> y = enhancement::process(s.a, s.b);
    const enhancement::Figures f = enhancement::measure(s.a, y, s.speechA, scene::kLeadIn);
    report("clean", f);
    EXPECT_GE(f.siSdrOut, 15.0);
    EXPECT_GE(f.speechLevel, -3.0);
    EXPECT_LE(f.speechLevel, 1.0);
}

// The device scenes made by the project's tools (data/sample): reverberant
// rooms, real speech, babble plus a diffuse part, 2 s of noise before the
// first utterance. Skipped while the files are absent.
//
// Here the noise reaching the pair is mostly diffuse: the fixed beamformer
// output and the blocking branch are nearly incoherent, so even the best
// one-coefficient-per-bin canceller removes only about 3 dB below 500 Hz and
// under 1 dB above (the stage diagnosis prints that bound). What is left is
// the postfilter, whose floor is -12 dB at the lowest bins rising to -6 dB,
// and which takes the loud parts of babble for speech. The figures of the
// point-source scene above are out of reach; what the pipeline must still
// do is improve every scene clearly and take the pauses down.
std::string sampleDirectory() {
    std::string here = __FILE__;
    const std::string tail = "/tests/pipeline/enhancement_test.cpp";
    if (here.size() > tail.size() && here.compare(here.size() - tail.size(), tail.size(), tail) == 0) {
        return here.substr(0, here.size() - tail.size()) + "/data/sample/";
    }
    return "data/sample/";
}

bool readMono(const std::string& path, std::vector<float>* out) {
    testsupport::WavData wav;
    std::string error;
    if (!testsupport::readWavFile(path, &wav, &error) || wav.channels != 1 || wav.rate != 16000) return false;
    *out = wav.channel(0);
    return true;
}

bool readPair(const std::string& path, std::vector<float>* a, std::vector<float>* b) {
    testsupport::WavData wav;
    std::string error;
    if (!testsupport::readWavFile(path, &wav, &error) || wav.channels != 2 || wav.rate != 16000) return false;
    *a = wav.channel(0);
    *b = wav.channel(1);
    return true;
}

std::vector<double> toDouble(const std::vector<float>& x) { return std::vector<double>(x.begin(), x.end()); }

// The figures of the device scene NAME (NAME.wav and NAME_speech_a.wav in
// dir) after the pipeline, reported; false while the files are absent.
bool enhanceDeviceScene(const std::string& dir, const std::string& name, enhancement::Figures* f) {
    std::vector<float> a, b, speech;
    if (!readPair(dir + name + ".wav", &a, &b) || !readMono(dir + name + "_speech_a.wav", &speech)) return false;
    if (speech.size() != a.size()) {
        ADD_FAILURE() << name << ": the speech component and the scene differ in length";
        return false;
    }
    const std::vector<float> y = enhancement::process(a, b);
    *f = enhancement::measure(a, y, toDouble(speech), scene::kLeadIn);
    report(name.c_str() + 6, *f);
    return true;
}

TEST(Enhancement, ImprovesTheDeviceScenes) {
    const std::string dir = sampleDirectory();
    const char* names[] = {"scene_snr00", "scene_snr05", "scene_snr10"};
    double improvement = 0.0, attenuation = 0.0;
    int scenes = 0;
    for (const char* name : names) {
        enhancement::Figures f;
        if (!enhanceDeviceScene(dir, name, &f)) continue;
        EXPECT_GE(f.improvement(), 1.0) << name;
        EXPECT_GE(f.speechLevel, -1.5) << name;
        improvement += f.improvement();
        attenuation += f.attenuation;
        ++scenes;
    }
    if (scenes == 0) GTEST_SKIP() << "no device scenes in " << dir;
    EXPECT_EQ(scenes, 3);
    EXPECT_GE(improvement / scenes, 1.5);
    EXPECT_GE(attenuation / scenes, 3.0);

    std::vector<float> a, b;
    if (readPair(dir + "scene_clean.wav", &a, &b)) {
        const std::vector<float> y = enhancement::process(a, b);
        const enhancement::Figures f = enhancement::measure(a, y, toDouble(a), scene::kLeadIn);
        report("clean", f);
        EXPECT_GE(f.siSdrOut, 15.0);
        EXPECT_GE(f.speechLevel, -1.5);
        EXPECT_LE(f.speechLevel, 1.0);
    }
}

// The same talker in another room with stationary appliance-like noise: a
// pink source and a hum source plus a diffuse pink part. This is what the
// pipeline is built for. The tracker settles on the noise within the 2 s
// lead-in, so in the pauses the output gain sits at the output tracker's
// floor, -12 dB at the lowest bins rising to -6 dB at 8 kHz, below bins 3
// nothing passes, and the canceller takes the coherent part of the sources
// away on top: the pauses must come down by the 15 dB the pipeline aims
// for. SI-SDR must improve clearly where the noise dominates the error (at
// 0 and 5 dB input); at 10 dB the gain's distortion of the speech weighs as
// much as the noise removed, and the output must at least not be worse.
// Under 0 dB of noise the weak parts of the speech go with the noise, so the
// speech level may drop by up to 3 dB there.
TEST(Enhancement, ImprovesTheApplianceScenes) {
    const std::string dir = sampleDirectory();
    const char* names[] = {"scene_appliance_snr00", "scene_appliance_snr05", "scene_appliance_snr10"};
    const double leastImprovement[] = {5.0, 3.0, 0.0};
    const double leastLevel[] = {-3.0, -1.5, -1.5};
    double improvement = 0.0;
    int scenes = 0;
    for (int i = 0; i < 3; ++i) {
        const std::string name = names[i];
        enhancement::Figures f;
        if (!enhanceDeviceScene(dir, name, &f)) continue;
        EXPECT_GE(f.improvement(), leastImprovement[i]) << name;
        EXPECT_GE(f.attenuation, 15.0) << name;
        EXPECT_GE(f.speechLevel, leastLevel[i]) << name;
        improvement += f.improvement();
        ++scenes;
    }
    if (scenes == 0) GTEST_SKIP() << "no appliance scenes in " << dir;
    EXPECT_EQ(scenes, 3);
    EXPECT_GE(improvement / scenes, 4.0);
}

// The enhanced profile on the device scenes (babble, and appliance noise;
// reverberant rooms): where microphone A is already fairly clean it keeps
// the speech the beamformer's canceller would distort, so with appliance
// noise at 10 dB input its improvement must exceed the default profile's by
// several dB; babble looks like speech to channel A's tracker too, so there
// the lean gains less and must at least not lose. Where the noise dominates
// it may give up a little of the beamformer's gain, never much.
TEST(Enhancement, EnhancedProfileGainsOnTheDeviceScenes) {
    struct Case {
        const char* name;
        double leastGain;  // enhanced minus default improvement, dB
    };
    const Case cases[] = {
        {"scene_snr00", -1.0},          {"scene_snr05", -1.0},          {"scene_snr10", 0.0},
        {"scene_appliance_snr00", 1.0}, {"scene_appliance_snr05", 2.0}, {"scene_appliance_snr10", 4.0},
    };
    const std::string dir = sampleDirectory();
    double gain = 0.0;
    int scenes = 0;
    for (const Case& c : cases) {
        std::vector<float> a, b, speech;
        if (!readPair(dir + c.name + ".wav", &a, &b) || !readMono(dir + c.name + "_speech_a.wav", &speech)) {
            continue;
        }
        const enhancement::Figures base =
            enhancement::measure(a, enhancement::process(a, b, 0), toDouble(speech), scene::kLeadIn);
        const enhancement::Figures enhanced =
            enhancement::measure(a, enhancement::process(a, b, 1), toDouble(speech), scene::kLeadIn);
        report((std::string(c.name + 6) + " def").c_str(), base);
        report((std::string(c.name + 6) + " enh").c_str(), enhanced);
        EXPECT_GE(enhanced.improvement() - base.improvement(), c.leastGain) << c.name;
        EXPECT_GE(enhanced.speechLevel, -3.0) << c.name;
        gain += enhanced.improvement() - base.improvement();
        ++scenes;
    }
    if (scenes == 0) GTEST_SKIP() << "no device scenes in " << dir;
    EXPECT_EQ(scenes, 6);
    EXPECT_GE(gain / scenes, 1.5);
}

// Hard input for both profiles: a quiet start, full-scale noise, a clipped
// square wave on one channel against noise on the other, silence on one
// channel (the pipeline skips those blocks), speech-like bursts at full
// level, and the profile switched on and off on the way. Every output sample
// stays finite and within a few times full scale, in both profiles.
TEST(Enhancement, BothProfilesStayFiniteOnHardInput) {
    const size_t block = enhancement::kBlock;
    const size_t blocks = 400;
    testsupport::Random random(99);
    std::vector<float> a(blocks * block), b(blocks * block);
    for (size_t j = 0; j < blocks; ++j) {
        for (size_t i = 0; i < block; ++i) {
            const size_t t = j * block + i;
            const float noise = random.uniform(-32768.0f, 32767.0f);
            const float square = (t / 20) % 2 == 0 ? 32767.0f : -32768.0f;
            float x = 0.0f, y = 0.0f;
            switch (j / 50) {
                case 0: x = random.gaussian(); y = random.gaussian(); break;
                case 1: x = noise; y = random.uniform(-32768.0f, 32767.0f); break;
                case 2: x = square; y = noise * 0.1f; break;
                case 3: x = noise; y = 0.0f; break;
                case 4: x = square * ((t / 3000) % 2 == 0 ? 1.0f : 0.001f); y = x * 0.9f; break;
                case 5: x = random.gaussian() * 3.0f; y = -x; break;
                default: x = noise * ((t / 5000) % 2 == 0 ? 1.0f : 0.0001f); y = noise * 0.5f; break;
            }
            a[t] = x;
            b[t] = y;
        }
    }
    for (int profile : {0, 1}) {
        SCOPED_TRACE(profile == 1 ? "enhanced" : "default");
        std::vector<unsigned char> memory(kInstanceBytes);
        Instance* instance = reinterpret_cast<Instance*>(memory.data());
        ASSERT_EQ(tulInitialise(instance), STATUS_OK);
        ASSERT_EQ(tulControl(instance, TUL_CONTROL_PROFILE, profile), STATUS_OK);
        std::vector<FramePair> frames(block);
        for (size_t j = 0; j < blocks; ++j) {
            if (j == 230 || j == 260) {
                ASSERT_EQ(tulControl(instance, TUL_CONTROL_PROFILE, j == 230 ? 1 - profile : profile), STATUS_OK);
            }
            for (size_t i = 0; i < block; ++i) frames[i] = {a[j * block + i], b[j * block + i]};
            ASSERT_EQ(tulPush(instance, frames.data(), static_cast<int16_t>(block)), STATUS_OK);
            float* outputs[2] = {nullptr, nullptr};
            int16_t count = 0;
            ASSERT_EQ(tulProcess(instance, outputs, &count), STATUS_OK);
            for (int i = 0; i < count; ++i) {
                ASSERT_TRUE(std::isfinite(outputs[0][i])) << "block " << j << " sample " << i;
                ASSERT_LT(std::fabs(outputs[0][i]), 4.0f * 32768.0f) << "block " << j << " sample " << i;
            }
        }
    }
}

}  // namespace
