// The marker detector on the library's own output: a speech-like two-channel
// signal with background noise goes through the library with the marker on
// and off. The detector must find the marker, its cycle starts and its flags
// in the marked output, also after a gain change, requantisation to 16 bits,
// a cut in mid-cycle and loud noise added outside the marker's band, and must
// report it absent in the unmarked output and in the raw input. The margin
// between the lowest marked score and the best unmarked score is printed.
// The command-line tool's exit statuses and messages are checked on small
// WAV files.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "audio_io.h"
#include "detect_marker.h"
#include "support/test_support.h"
#include "tables/constant_tables.h"
#include "tul/tul.h"

namespace {

using markerdetect::detectMarker;
using markerdetect::MarkerDetection;
using testsupport::Random;

constexpr int kCycle = 3200;  // the library's cycle, 200 ms

// Two-pole resonator, for formants.
struct Resonator {
    double a1, a2, gain, y1 = 0.0, y2 = 0.0;
    Resonator(double hz, double bandwidth) {
        const double pi = std::acos(-1.0);
        const double r = std::exp(-pi * bandwidth / 16000.0);
        a1 = 2.0 * r * std::cos(2.0 * pi * hz / 16000.0);
        a2 = -r * r;
        gain = 1.0 - r;
    }
    double step(double x) {
        const double y = gain * x + a1 * y1 + a2 * y2;
        y2 = y1;
        y1 = y;
        return y;
    }
};

// Syllables of 120..300 ms: voiced (a gliding pulse train through three
// formants) or fricative (differenced white noise, most of its energy in the
// top octave, where the marker lives), separated by short pauses, over a
// steady background noise. Channel B hears the talker two samples earlier,
// with its own noise.
std::vector<FramePair> speechLike(Random& random, int samples) {
    std::vector<double> talker(samples + 2, 0.0);
    int at = 0;
    double phase = 0.0;
    while (at < samples + 2) {
        const int length = 1920 + static_cast<int>(random.next() % 2880);
        const bool voiced = random.uniform() < 0.65f;
        const double level = 3000.0 + 6000.0 * random.uniform();
        Resonator f1(500.0 + 300.0 * random.uniform(), 80.0), f2(1200.0 + 900.0 * random.uniform(), 120.0),
            f3(2600.0, 200.0);
        double previous = 0.0;
        for (int i = 0; i < length && at < samples + 2; ++i, ++at) {
            const double envelope = std::sin(std::acos(-1.0) * i / length);
            double x;
            if (voiced) {
                const double f0 = 110.0 + 60.0 * i / length + 40.0 * random.uniform();
                phase += f0 / 16000.0;
                const double pulse = phase >= 1.0 ? 1.0 : 0.0;
                if (phase >= 1.0) phase -= 1.0;
                x = 40.0 * (f1.step(pulse) + 0.6 * f2.step(pulse) + 0.3 * f3.step(pulse));
            } else {
                const double white = random.gaussian();
                x = 0.5 * (white - previous);
                previous = white;
            }
            talker[at] = level * envelope * x;
        }
        at += 800 + static_cast<int>(random.next() % 1600);  // pause
    }
    std::vector<FramePair> frames(samples);
    for (int n = 0; n < samples; ++n) {
        frames[n].a = static_cast<float>(talker[n] + 60.0 * random.gaussian());
        frames[n].b = static_cast<float>(0.9 * talker[n + 2] + 60.0 * random.gaussian());
    }
    return frames;
}

// The library's output for the input, block by block, with the marker on or off.
std::vector<float> throughLibrary(const std::vector<FramePair>& input, bool marker) {
    std::vector<unsigned char> storage(kInstanceBytes);
    Instance* block = reinterpret_cast<Instance*>(storage.data());
    EXPECT_EQ(tulInitialise(block), STATUS_OK);
    EXPECT_EQ(tulControl(block, TUL_CONTROL_MARKER, marker ? 1 : 0), STATUS_OK);
    std::vector<float> out;
    for (size_t b = 0; b + 256 <= input.size(); b += 256) {
        EXPECT_EQ(tulPush(block, &input[b], 256), STATUS_OK);
        float* outputs[2];
        int16_t count = 0;
        EXPECT_EQ(tulProcess(block, outputs, &count), STATUS_OK);
        out.insert(out.end(), outputs[0], outputs[0] + 256);
    }
    return out;
}

std::vector<float> channelA(const std::vector<FramePair>& input) {
    std::vector<float> a;
    for (const FramePair& f : input) a.push_back(f.a);
    return a;
}

// Gaussian-like noise with no energy above 7.4 kHz: many sinusoids of random
// frequency and phase.
std::vector<float> noiseBelowBand(Random& random, size_t samples, double rms) {
    const double pi = std::acos(-1.0);
    const int tones = 120;
    std::vector<double> sum(samples, 0.0);
    for (int k = 0; k < tones; ++k) {
        const double w = 2.0 * pi * (50.0 + 7350.0 * random.uniform()) / 16000.0;
        const double phase = 2.0 * pi * random.uniform();
        for (size_t n = 0; n < samples; ++n) sum[n] += std::cos(w * static_cast<double>(n) + phase);
    }
    std::vector<float> noise(samples);
    for (size_t n = 0; n < samples; ++n) noise[n] = static_cast<float>(sum[n] * rms * std::sqrt(2.0 / tones));
    return noise;
}

// Shared material: three seconds of input and the library's output of it.
struct Material {
    std::vector<FramePair> input;
    std::vector<float> marked, unmarked, raw;
    Material() {
        Random random(77);
        input = speechLike(random, 48000);
        marked = throughLibrary(input, true);
        unmarked = throughLibrary(input, false);
        raw = channelA(input);
    }
};

const Material& material() {
    static const Material m;
    return m;
}

// Every whole cycle of the recording found where it starts, with the
// library's flags and nothing else.
void expectFound(const MarkerDetection& d, long samples, long firstStart, const char* what) {
    EXPECT_TRUE(d.present) << what;
    EXPECT_EQ(d.libraryCycles, (samples - firstStart) / kCycle) << what;
    EXPECT_EQ(d.libraryCycles, static_cast<int>(d.cycles.size())) << what << ": cycles with other flags";
    for (size_t i = 0; i < d.cycles.size(); ++i) {
        EXPECT_EQ(d.cycles[i].start, firstStart + static_cast<long>(i) * kCycle) << what << " cycle " << i;
        EXPECT_EQ(d.cycles[i].length, kCycle) << what;
    }
    for (int i = 0; i < 8; ++i) EXPECT_EQ(d.libraryFlags[i], tul::kTables.marker.markerFlags[i] != 0 ? 1 : 0);
}

TEST(DetectMarker, FindsTheMarkerInMarkedOutputOnly) {
    const Material& m = material();
    const MarkerDetection marked = detectMarker(m.marked.data(), static_cast<long>(m.marked.size()));
    expectFound(marked, static_cast<long>(m.marked.size()), 0, "marked output");
    EXPECT_NEAR(marked.gain, 1.0, 0.05);

    const MarkerDetection unmarked = detectMarker(m.unmarked.data(), static_cast<long>(m.unmarked.size()));
    const MarkerDetection raw = detectMarker(m.raw.data(), static_cast<long>(m.raw.size()));
    EXPECT_FALSE(unmarked.present);
    EXPECT_FALSE(raw.present);
    EXPECT_LT(unmarked.best.score, marked.threshold);
    EXPECT_LT(raw.best.score, marked.threshold);

    const double bestUnmarked = std::max(unmarked.best.score, raw.best.score);
    std::printf("marked: %d cycles, score median %.3f lowest %.3f; unmarked best %.3f, raw input best %.3f; "
                "margin %.3f\n",
                marked.libraryCycles, marked.score, marked.minScore, unmarked.best.score, raw.best.score,
                marked.minScore - bestUnmarked);
    EXPECT_GT(marked.minScore - bestUnmarked, 0.3);
}

// What may happen to the output on its way to whoever checks it.
TEST(DetectMarker, SurvivesWhatTheRecordingMayGoThrough) {
    const Material& m = material();
    Random random(3);
    const std::vector<float> loud = noiseBelowBand(random, m.marked.size(), 3000.0);
    struct Case {
        const char* what;
        double gain;
        bool requantise;
        long cut;           // samples dropped at the start
        const float* noise;
        long firstStart;
    };
    const Case cases[] = {
        {"gain 0.05", 0.05, false, 0, nullptr, 0},
        {"gain 4", 4.0, false, 0, nullptr, 0},
        {"16-bit samples", 1.0, true, 0, nullptr, 0},
        {"gain 0.25, 16-bit", 0.25, true, 0, nullptr, 0},
        {"starts mid-cycle", 1.0, false, 1234, nullptr, kCycle - 1234},
        {"starts in the lead-in", 1.0, false, kCycle + 100, nullptr, kCycle - 100},
        // Float samples: rounding is covered above, and clipping is not the point.
        {"noise 3000 RMS below 7.4 kHz", 1.0, false, 0, loud.data(), 0},
        {"noise, gain 2, mid-cycle", 2.0, false, 2000, loud.data(), kCycle - 2000},
    };
    for (const Case& c : cases) {
        std::vector<float> x;
        for (size_t n = static_cast<size_t>(c.cut); n < m.marked.size(); ++n) {
            double v = c.gain * m.marked[n] + (c.noise != nullptr ? c.noise[n] : 0.0f);
            if (c.requantise) {
                ASSERT_LT(std::fabs(v), 32767.0) << c.what << ": the test would clip";
                v = std::round(v);
            }
            x.push_back(static_cast<float>(v));
        }
        const MarkerDetection d = detectMarker(x.data(), static_cast<long>(x.size()));
        expectFound(d, static_cast<long>(x.size()), c.firstStart, c.what);
        EXPECT_NEAR(d.gain, c.gain, 0.1 * c.gain) << c.what;
        std::printf("%-32s score median %.3f lowest %.3f\n", c.what, d.score, d.minScore);
    }
}

// The marker added straight to a speech-like signal with a full band (no
// band limit), and in-band noise: what the score measures.
TEST(DetectMarker, ScoreFollowsTheShareOfTheBandThatThePulsesExplain) {
    Random random(8);
    const std::vector<float> noise = [&] {
        std::vector<float> v(32000);
        for (float& x : v) x = random.gaussian();
        return v;
    }();
    std::vector<float> marker(32000, 0.0f);
    for (int c = 0; c < 10; ++c) {
        // One cycle from the tables: four pulses, then the eight intervals.
        int at = c * kCycle;
        for (int k = 0; k < 320; ++k) marker[at + k] = tul::kTables.marker.markerPulse[k % 80];
        at += 320;
        for (int i = 0; i < 8; ++i) {
            const int length = tul::kTables.marker.markerFlags[i] != 0 ? 240 : 400;
            for (int k = 0; k < 80; ++k) marker[at + length - 80 + k] = tul::kTables.marker.markerPulse[k];
            at += length;
        }
    }
    // White noise of RMS s puts about s^2 * 0.03 of its power in the band the
    // detector keeps.
    struct Case {
        double noiseRms;
        bool present;
    };
    const Case cases[] = {{0.0, true}, {20.0, true}, {50.0, true}, {400.0, false}};
    double previous = 2.0;
    for (const Case& c : cases) {
        std::vector<float> x(32000);
        for (size_t n = 0; n < x.size(); ++n) x[n] = static_cast<float>(marker[n] + c.noiseRms * noise[n]);
        const MarkerDetection d = detectMarker(x.data(), static_cast<long>(x.size()));
        EXPECT_EQ(d.present, c.present) << "white noise RMS " << c.noiseRms;
        if (c.present) {
            EXPECT_EQ(d.libraryCycles, 10) << "white noise RMS " << c.noiseRms;
        }
        EXPECT_LT(d.best.score, previous) << "white noise RMS " << c.noiseRms;
        previous = d.best.score;
        std::printf("marker + white noise RMS %5.0f: best score %.3f, %d cycles\n", c.noiseRms, d.best.score,
                    d.libraryCycles);
    }
    const MarkerDetection clean = detectMarker(marker.data(), static_cast<long>(marker.size()));
    EXPECT_NEAR(clean.minScore, 1.0, 0.01);
}

// Regular signals in the band that resemble parts of the marker: a steady
// 8 kHz tone, click trains and trains of the marker's own pulse at the
// interval lengths. Some come near the threshold, and none decodes
// to the library's flags: a constant pattern is what they spell.
TEST(DetectMarker, RegularSignalsInTheBandAreNotTheMarker) {
    struct Case {
        const char* what;
        int period;        // 0: steady tone at 8 kHz
        bool usePulse;     // the marker's pulse instead of a click
    };
    const Case cases[] = {
        {"8 kHz tone", 0, false},      {"clicks every 240", 240, false}, {"clicks every 400", 400, false},
        {"clicks every 80", 80, false}, {"pulses every 240", 240, true},  {"pulses every 400", 400, true},
        {"pulses every 320", 320, true},
    };
    for (const Case& c : cases) {
        std::vector<float> x(32000, 0.0f);
        for (int n = 0; n < 32000; ++n) {
            if (c.period == 0) {
                x[n] = n % 2 == 0 ? 30.0f : -30.0f;
            } else if (n % c.period == 0) {
                for (int k = 0; k < (c.usePulse ? 80 : 1) && n + k < 32000; ++k) {
                    x[n + k] = c.usePulse ? tul::kTables.marker.markerPulse[k] : 1000.0f;
                }
            }
        }
        const MarkerDetection d = detectMarker(x.data(), static_cast<long>(x.size()));
        EXPECT_FALSE(d.present) << c.what;
        EXPECT_EQ(d.libraryCycles, 0) << c.what;
        std::printf("%-20s best score %.3f, %zu spans above the threshold\n", c.what, d.best.score, d.cycles.size());
    }
}

// --- The command-line tool ----------------------------------------------

void writeWav(const std::string& path, const std::vector<float>& interleaved, int channels, int rate) {
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    const uint32_t bytes = static_cast<uint32_t>(interleaved.size() * 2);
    out.write("RIFF", 4);
    u32(36 + bytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(static_cast<uint16_t>(channels));
    u32(static_cast<uint32_t>(rate));
    u32(static_cast<uint32_t>(rate * channels * 2));
    u16(static_cast<uint16_t>(channels * 2));
    u16(16);
    out.write("data", 4);
    u32(bytes);
    for (float x : interleaved) {
        const double v = std::max(-32768.0, std::min(32767.0, std::round(static_cast<double>(x))));
        u16(static_cast<uint16_t>(static_cast<int16_t>(v)));
    }
}

struct ToolRun {
    int status;
    std::string output;  // stdout and stderr
};

ToolRun runTool(const std::string& arguments) {
    const std::string log = testing::TempDir() + "detect_marker_output.txt";
    const std::string command = std::string(TUL_DETECT_MARKER_TOOL) + " " + arguments + " > " + log + " 2>&1";
    const int raw = std::system(command.c_str());
    std::ifstream in(log);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, text};
}

TEST(DetectMarkerTool, ExitStatusAndMessages) {
    const Material& m = material();
    const std::string dir = testing::TempDir();
    const std::vector<float> marked(m.marked.begin(), m.marked.begin() + 16000);
    const std::vector<float> unmarked(m.unmarked.begin(), m.unmarked.begin() + 16000);
    std::vector<float> stereo;
    for (size_t n = 0; n < marked.size(); ++n) {
        stereo.push_back(marked[n]);
        stereo.push_back(unmarked[n]);
    }
    writeWav(dir + "detect_marker_marked.wav", marked, 1, 16000);
    writeWav(dir + "detect_marker_unmarked.wav", unmarked, 1, 16000);
    writeWav(dir + "detect_marker_stereo.wav", stereo, 2, 16000);
    writeWav(dir + "detect_marker_rate.wav", marked, 1, 44100);  // not resampled: the marker lies at 22 kHz
    std::vector<float> wholeMarked(m.marked.begin(), m.marked.end());
    writeWav(dir + "detect_marker_48k.wav", tools::resample(wholeMarked, 16000, 48000, true), 1, 48000);
    writeWav(dir + "detect_marker_short.wav", std::vector<float>(marked.begin(), marked.begin() + 2000), 1, 16000);
    std::ofstream(dir + "detect_marker_garbage.wav") << "not a sound file";

    struct Case {
        std::string arguments;
        int status;
        const char* says;
    };
    const Case cases[] = {
        {dir + "detect_marker_marked.wav", 0, "marker present"},
        {dir + "detect_marker_unmarked.wav", 1, "marker absent"},
        {dir + "detect_marker_stereo.wav", 0, "channel 1"},
        {dir + "detect_marker_rate.wav", 1, "resampled from 44100 Hz"},
        {dir + "detect_marker_48k.wav", 0, "marker present"},
        {dir + "detect_marker_short.wav", 1, "too short"},
        {dir + "detect_marker_garbage.wav", 1, "cannot read"},
        {dir + "detect_marker_missing.wav", 1, "cannot read"},
        {"- < " + dir + "detect_marker_marked.wav", 0, "marker present"},
        {"", 2, "FILE is required"},
    };
    for (const Case& c : cases) {
        const ToolRun run = runTool(c.arguments);
        EXPECT_EQ(run.status, c.status) << c.arguments << "\n" << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << c.arguments << "\n" << run.output;
    }
    const ToolRun found = runTool(dir + "detect_marker_marked.wav");
    std::string flags;
    for (int i = 0; i < 8; ++i) flags += (i ? " " : "") + std::to_string(tul::kTables.marker.markerFlags[i] != 0);
    EXPECT_NE(found.output.find(flags), std::string::npos) << found.output;
    EXPECT_NE(found.output.find("cycle starts (sample): 0 3200 6400"), std::string::npos) << found.output;
}

}  // namespace
