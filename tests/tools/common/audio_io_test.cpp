// WAV writing and reading (libsndfile and the dependency-free test reader),
// argument-vector process start, synthetic noise spectra, FFT convolution.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "audio_io.h"
#include "corpus.h"
#include "dsp_util.h"
#include "support/wav_reader.h"

namespace {

// The process id keeps test programs running at the same time from using each other's files. Each
// test removes what it creates.
std::string tempPath(const char* name) {
    return std::string(::testing::TempDir()) + "/tul_tools_" + std::to_string(getpid()) + "_" + name;
}

TEST(Wav, WriteRoundsAndClipsAndBothReadersAgree) {
    struct Case {
        float in;
        float out;
    };
    // Values are in 16-bit units, not fractions of 1. 2.5 goes to 2 because ties round to the even
    // neighbour, where rounding halves upwards would give 3.
    const Case cases[] = {{0.0f, 0.0f},       {1.4f, 1.0f},      {1.6f, 2.0f},         {-1.6f, -2.0f},
                          {2.5f, 2.0f},       {-2.5f, -2.0f},    {32767.4f, 32767.0f}, {40000.0f, 32767.0f},
                          {-32768.0f, -32768.0f}, {-1e6f, -32768.0f}, {123.0f, 123.0f}};
    const int channels = 3;
    std::vector<float> interleaved;
    for (const Case& c : cases) {
        // The middle channel carries the negated value, so samples stored in the wrong channel
        // order show up as a wrong sign.
        for (int ch = 0; ch < channels; ++ch) interleaved.push_back(ch == 1 ? -c.in : c.in);
    }
    const std::string path = tempPath("round_trip.wav");
    std::string error;
    ASSERT_TRUE(tools::writeWav(path, interleaved, channels, 16000, &error)) << error;

    std::vector<float> back;
    int gotChannels = 0, gotRate = 0;
    ASSERT_TRUE(tools::readWav(path, &back, &gotChannels, &gotRate, &error)) << error;
    testsupport::WavData plain;
    // Reading the file with a second, independent reader catches an error that the writer and its
    // matching reader might share.
    ASSERT_TRUE(testsupport::readWavFile(path, &plain, &error)) << error;
    std::remove(path.c_str());
    EXPECT_EQ(gotChannels, channels);
    EXPECT_EQ(gotRate, 16000);
    EXPECT_EQ(plain.channels, channels);
    EXPECT_EQ(plain.rate, 16000);
    // The sizes must agree before the loop indexes both results.
    ASSERT_EQ(back.size(), interleaved.size());
    ASSERT_EQ(plain.samples.size(), interleaved.size());
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        for (int ch = 0; ch < channels; ++ch) {
            const float in = ch == 1 ? -cases[i].in : cases[i].in;
            // Rounded to nearest (ties to even), then clipped.
            float want = ch == 1 ? -cases[i].out : cases[i].out;
            // Clipping is not symmetric, so negating the table value is not enough: 40000 clips to
            // 32767, but -40000 clips to -32768, not -32767.
            if (in >= 32767.5f) want = 32767.0f;
            if (in <= -32768.5f) want = -32768.0f;
            if (ch == 1 && cases[i].in == -32768.0f) want = 32767.0f;
            EXPECT_EQ(back[i * channels + ch], want) << "case " << i << " channel " << ch;
            EXPECT_EQ(plain.samples[i * channels + ch], want) << "case " << i << " channel " << ch;
        }
    }
    // The last channel must hold one sample per case, 11 out of the 33 interleaved ones.
    EXPECT_EQ(plain.channel(2).size(), sizeof cases / sizeof cases[0]);
}

TEST(Wav, TestReaderRejectsWhatItCannotRead) {
    const std::string path = tempPath("not_a_wav.wav");
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // fputs writes no terminating null, so the file is 16 bytes: both marker words, a meaningless
    // size and a chunk name with nothing after it.
    std::fputs("RIFF----WAVEjunk", f);
    std::fclose(f);
    testsupport::WavData data;
    std::string error;
    EXPECT_FALSE(testsupport::readWavFile(path, &data, &error));
    EXPECT_FALSE(error.empty());
    std::remove(path.c_str());
    // The file has just been removed, so this covers the other failure, a path that cannot be
    // opened.
    EXPECT_FALSE(testsupport::readWavFile(path, &data, &error));
}

TEST(Wav, AFailedWriteLeavesNothingBehind) {
    const std::string dir = tempPath("write_dir");
    ASSERT_EQ(mkdir(dir.c_str(), 0777), 0);
    std::string error;
    const std::vector<float> x(1000, 100.0f);
    // The parent directory does not exist, so the write fails at the start. The listing below
    // would show anything it left in the directory above.
    EXPECT_FALSE(tools::writeWav(dir + "/missing/x.wav", x, 1, 16000, &error));
    EXPECT_NE(error.find("cannot write"), std::string::npos);
    ASSERT_TRUE(tools::writeWav(dir + "/x.wav", x, 2, 16000, &error)) << error;
    // Only the finished file: the temporary name is gone.
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    while (const dirent* e = readdir(d)) {
        if (e->d_name[0] != '.') names.push_back(e->d_name);
    }
    closedir(d);
    EXPECT_EQ(names, std::vector<std::string>{"x.wav"});
    // rmdir works only on an empty directory, so the file has to go first.
    std::remove((dir + "/x.wav").c_str());
    rmdir(dir.c_str());
}

TEST(Wav, FfmpegOutputReadsLikeTheFileItself) {
    // ffmpeg streams WAV with unknown sizes; libsndfile reads it to the end.
    std::string version;
    // A status other than 0 covers both a program that cannot be started and one that fails, and
    // either way the test is skipped, not failed.
    if (tools::runCapture({"ffmpeg", "-version"}, &version) != 0) GTEST_SKIP() << "ffmpeg is not installed";
    std::vector<float> x(12345);
    // Whole numbers with a peak of 8000 pass through a 16-bit file without rounding or clipping,
    // which allows the exact comparison at the end.
    for (size_t n = 0; n < x.size(); ++n) x[n] = std::round(8000.0f * std::sin(0.01f * static_cast<float>(n)));
    const std::string path = tempPath("through_ffmpeg.wav");
    const std::string disguised = tempPath("through_ffmpeg.opus");  // the name sends it to ffmpeg
    std::string error;
    ASSERT_TRUE(tools::writeWav(path, x, 1, 22050, &error)) << error;
    ASSERT_EQ(std::rename(path.c_str(), disguised.c_str()), 0);
    std::vector<float> back;
    int rate = 0;
    // Asks for the file's own rate, so no resampling is needed that would change the samples.
    ASSERT_TRUE(tools::loadMono(disguised, 22050, &back, &error, &rate)) << error;
    std::remove(disguised.c_str());
    EXPECT_EQ(rate, 22050);
    ASSERT_EQ(back.size(), x.size());
    // ASSERT stops at the first mismatch instead of printing up to 12345 of them.
    for (size_t n = 0; n < x.size(); ++n) ASSERT_EQ(back[n], x[n]) << n;
}

TEST(Process, ArgumentsReachTheProgramUnchanged) {
    // No shell sits between: metacharacters arrive as plain text.
    const std::string tricky = "a;b $(echo no) `echo no` 'q' \"d\" > /dev/null | x";
    std::string output;
    // printf with "%s" repeats its argument and adds no newline, so the output can be compared
    // directly. A shell in between would have split or expanded the text.
    ASSERT_EQ(tools::runCapture({"printf", "%s", tricky}, &output), 0);
    EXPECT_EQ(output, tricky);
    // -1 marks a program that never started, which cannot be confused with an exit status from 0
    // to 255.
    EXPECT_EQ(tools::runCapture({"/nonexistent/program"}, &output), -1);
}

TEST(Resample, KeepsATone) {
    std::vector<float> x(48000);
    for (size_t n = 0; n < x.size(); ++n) x[n] = static_cast<float>(1000.0 * std::sin(2 * M_PI * 1000.0 * n / 48000.0));
    const std::vector<float> y = tools::resample(x, 48000, 16000);
    ASSERT_NEAR(static_cast<double>(y.size()), 16000.0, 2.0);
    double err = 0.0;
    // The first and last 1000 samples or so are left out, because near the ends the filter has no
    // full set of neighbours.
    for (size_t n = 1000; n < 15000; ++n) {
        // The expected tone starts at phase zero as the input does, so this also catches a delay
        // added by the resampler. An error of 1 on a peak of 1000 is -60 dB.
        err = std::max(err, std::fabs(y[n] - 1000.0 * std::sin(2 * M_PI * 1000.0 * n / 16000.0)));
    }
    EXPECT_LT(err, 1.0);
}

// Power in [lo, hi) Hz of a 16 kHz signal, from averaged n-point spectra.
double bandPower(const std::vector<float>& x, double lo, double hi, size_t n = 1024) {
    double sum = 0.0;
    std::vector<std::complex<double>> f(n);
    // Blocks do not overlap, and a tail shorter than n is ignored. The sum is not divided by the
    // number of blocks, so results are meaningful as ratios taken from the same signal and n.
    for (size_t start = 0; start + n <= x.size(); start += n) {
        // A Hann window limits leakage from strong components into neighbouring bands, which would
        // blur the slopes and the hum lines.
        for (size_t i = 0; i < n; ++i) f[i] = x[start + i] * (0.5 - 0.5 * std::cos(2 * M_PI * (i + 0.5) / n));
        tools::fft(&f, false);
        for (size_t k = 0; k <= n / 2; ++k) {
            const double hz = k * 16000.0 / n;
            // The upper edge is excluded, so adjoining bands never count a bin twice. At n = 1024
            // bins are 15.625 Hz apart, which puts 32 bins in 500-1000 Hz and 64 in 1000-2000 Hz.
            if (hz >= lo && hz < hi) sum += std::norm(f[k]);
        }
    }
    return sum;
}

TEST(SynthNoise, SpectralSlopesLevelAndDeterminism) {
    struct Case {
        tools::NoiseKind kind;
        double octaveStepDb;  // power per octave band, upper octave over lower
    };
    // White: +3 dB per octave band (twice the width); pink: 0; brown: -3.
    const Case cases[] = {{tools::NoiseKind::White, 3.0}, {tools::NoiseKind::Pink, 0.0}, {tools::NoiseKind::Brown, -3.0}};
    for (const Case& c : cases) {
        const std::vector<float> x = tools::synthNoise(c.kind, 1, 16000 * 8);
        EXPECT_NEAR(std::sqrt(tools::meanSquare(x.data(), x.size())), 1000.0, 1e-3);
        const double step = 10.0 * std::log10(bandPower(x, 1000.0, 2000.0) / bandPower(x, 500.0, 1000.0));
        EXPECT_NEAR(step, c.octaveStepDb, 1.0) << tools::noiseKindName(c.kind);
        // The same seed must repeat the samples exactly, so that results built on this noise can
        // be reproduced. Another seed must give another signal.
        EXPECT_EQ(x, tools::synthNoise(c.kind, 1, 16000 * 8));
        EXPECT_NE(x, tools::synthNoise(c.kind, 2, 16000 * 8));
    }
}

TEST(SynthNoise, HumSitsOnTheMainsHarmonics) {
    const std::vector<float> x = tools::synthNoise(tools::NoiseKind::Hum, 3, 16000 * 4);
    // Nearly all power lies within 5 Hz of multiples of 50 or of 60 Hz.
    const size_t n = 16384;  // 1 Hz bins
    const double total = bandPower(x, 0.0, 8000.0, n);
    double best = 0.0;
    // Either mains frequency is accepted, and the better fit counts. The bands cover about a fifth
    // of the spectrum at 50 Hz spacing, so white noise would reach only about 0.2, far from the
    // 0.95 required.
    for (double f0 : {50.0, 60.0}) {
        double on = 0.0;
        for (int h = 1; h * f0 < 8000.0; ++h) on += bandPower(x, h * f0 - 5.0, h * f0 + 5.0, n);
        best = std::max(best, on / total);
    }
    EXPECT_GT(best, 0.95);
}

TEST(SynthNoise, ClicksAreImpulsive) {
    const std::vector<float> x = tools::synthNoise(tools::NoiseKind::Clicks, 4, 16000 * 4);
    // Kurtosis far above Gaussian noise's 3.
    double m2 = 0.0, m4 = 0.0;
    for (float v : x) {
        m2 += static_cast<double>(v) * v;
        m4 += static_cast<double>(v) * v * v * v;
    }
    m2 /= x.size();
    m4 /= x.size();
    // If one sample in a hundred had height A and the rest were zero, m2 would be 0.01 A^2 and m4
    // 0.01 A^4, giving a ratio of 100. Dividing by m2 squared makes the figure independent of the
    // level.
    EXPECT_GT(m4 / (m2 * m2), 20.0);
}

TEST(Convolve, MatchesTheDirectSum) {
    tools::Rng rng(5);
    std::vector<float> a(5000), b(700);
    for (float& v : a) v = static_cast<float>(rng.gaussian());
    for (float& v : b) v = static_cast<float>(rng.gaussian());
    const std::vector<float> c = tools::convolve(a, b);
    ASSERT_EQ(c.size(), a.size() + b.size() - 1);
    // The direct sum is slow, so every 131st output is checked. That gives 44 points from the
    // start of the overlap to its tail.
    for (size_t n = 0; n < c.size(); n += 131) {
        double direct = 0.0;
        for (size_t j = 0; j < b.size(); ++j) {
            // n >= j is tested first because the unsigned difference would wrap otherwise. At n =
            // 5633 only j from 634 to 699 stay inside a, so the tail is checked with partial
            // overlap.
            if (n >= j && n - j < a.size()) direct += static_cast<double>(a[n - j]) * b[j];
        }
        EXPECT_NEAR(c[n], direct, 1e-3) << n;
    }
}

}  // namespace
