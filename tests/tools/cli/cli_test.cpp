// The command-line tool, run as a user runs it: every input sample format
// giving the same output, outputs that never replace an input or appear
// half-written, damaged headers, batches equal to single runs, constant
// memory for a long recording, the per-block table, the help texts and exit
// statuses.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "audio_io.h"
#include "cli_fixture.h"
#include "metrics.h"

namespace {

using clitest::RunOptions;
using clitest::RunResult;
using clitest::runTul;

// Path stem relative to the source tree. With ".wav" added it names the two-channel scene, with
// "_speech_a.wav" the clean speech that measure() and the compare tests use as reference.
const std::string kScene = "data/sample/scene_appliance_snr05";

// The directory is shared by all tests of one process, so a name used in two tests is the same
// file; a new test needs names of its own. An empty name gives the directory itself with a
// trailing slash, which the full-disk test uses as a target that is a directory.
std::string work(const std::string& name) { return clitest::workDir() + "/" + name; }

// Several tests rely on the layout of this file: a 44-byte header, then interleaved 16-bit frames
// of 4 bytes at 16 kHz, channel A first. The offsets 24, 40 and 44 and the size 44 + 4 * 16000
// used below all follow from that.
std::string scene() { return clitest::sourcePath(kScene + ".wav"); }

// The 16-bit output of the bundled scene, made once.
const std::string& referenceOutput() {
    // The static is initialised by the first caller, so whichever test runs first pays for the run
    // and carries its failure. Later tests get the same path without a new check. EXPECT is used
    // because ASSERT cannot return from a lambda that yields a value.
    static const std::string path = [] {
        const std::string out = work("reference.wav");
        const RunResult r = runTul({"enhance", "-q", scene(), out});
        EXPECT_EQ(r.status, 0) << r.err;
        return out;
    }();
    return path;
}

// SI-SDR and STOI of an output against the scene's clean speech at A.
void measure(const std::string& output, double* siSdr, double* stoi) {
    // A failed ASSERT leaves only this function, not the test that called it; *siSdr and *stoi
    // then keep the values the caller gave them. That is also why the function returns void and
    // reports through pointers.
    std::vector<float> clean, enhanced;
    std::string error;
    ASSERT_TRUE(tools::loadMono(clitest::sourcePath(kScene + "_speech_a.wav"), 16000, &clean, &error)) << error;
    ASSERT_TRUE(tools::loadMono(output, 16000, &enhanced, &error)) << error;
    // bestSiSdr searches shifts of up to 1024 samples either way (64 ms at 16 kHz) and reports the
    // one it chose. STOI is then computed on the output shifted by the same lag, so both measures
    // judge one alignment.
    int lag = 0;
    *siSdr = tools::bestSiSdr(clean, enhanced, -1024, 1024, &lag);
    // As long as the clean signal, and zero wherever the shifted output has no sample, so that
    // both inputs to STOI have equal length.
    std::vector<float> aligned(clean.size(), 0.0f);
    for (size_t n = 0; n < clean.size(); ++n) {
        // Signed, because the lag can be negative. With lag 3, aligned[0] takes enhanced[3]; with
        // lag -5, n = 0 gives m = -5 and aligned[0] stays zero.
        const long m = static_cast<long>(n) + lag;
        if (m >= 0 && static_cast<size_t>(m) < enhanced.size()) aligned[n] = enhanced[static_cast<size_t>(m)];
    }
    *stoi = tools::stoi(clean, aligned, 16000);
}

// Mean power in dB over all the samples of all channels, where a constant full-scale signal gives
// about 0 dB. The 1e-30 keeps the logarithm finite for silence and the + 1 keeps the division
// valid for an empty file: no samples at all give -300 dB.
double levelDb(const std::string& path) {
    clitest::Sound s;
    EXPECT_TRUE(clitest::readSound(path, &s));
    double sum = 1e-30;
    for (float x : s.samples) sum += static_cast<double>(x) * x;
    return 10.0 * std::log10(sum / static_cast<double>(s.samples.size() + 1));
}

TEST(Formats, EverySampleFormatGivesTheSameOutput) {
    struct Case {
        const char* name;
        const char* file;
        int format;
        bool exact;  // the format holds the 16-bit samples exactly
    };
    // The float rows count as exact because convertSound stores s/32768, which a 32-bit float
    // holds without rounding for every 16-bit s. Only the 8-bit row loses information.
    const Case cases[] = {
        {"WAV s16", "in_s16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, true},
        {"WAV s24", "in_s24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, true},
        {"WAV s32", "in_s32.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_32, true},
        {"WAV u8", "in_u8.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, false},
        {"WAV f32", "in_f32.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, true},
        {"WAV f64", "in_f64.wav", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, true},
        {"FLAC 16", "in_16.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, true},
        {"FLAC 24", "in_24.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, true},
    };
    // The reference is measured once, before the loop, so that the one inexact format can be
    // compared with the figures of the 16-bit run rather than with fixed numbers.
    double refSiSdr = 0.0, refStoi = 0.0;
    measure(referenceOutput(), &refSiSdr, &refStoi);
    std::printf("%-8s  %9s  %6s  %s\n", "input", "SI-SDR dB", "STOI", "output");
    for (const Case& c : cases) {
        // The output name gets ".wav" after the input's own extension, as in out_in_16.flac.wav.
        // The output's name can choose its format, so without this the FLAC inputs would give FLAC
        // files that could not be compared byte for byte.
        const std::string in = work(c.file), out = work(std::string("out_") + c.file + ".wav");
        ASSERT_TRUE(clitest::convertSound(scene(), in, c.format)) << c.name;
        const RunResult r = runTul({"enhance", "-q", in, out});
        ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
        double siSdr = 0.0, stoi = 0.0;
        measure(out, &siSdr, &stoi);
        // Whole files are compared, header included, so a difference in the stored length or
        // format fails as well as one in a sample.
        const bool same = clitest::sameBytes(out, referenceOutput());
        std::printf("%-8s  %9.2f  %6.3f  %s\n", c.name, siSdr, stoi, same ? "identical to s16" : "differs");
        if (c.exact) {
            EXPECT_TRUE(same) << c.name << " output differs from the 16-bit input's";
        } else {
            // 8 bits cannot hold the samples: the same result within the
            // quantisation noise, at the same level.
            EXPECT_NEAR(siSdr, refSiSdr, 0.5) << c.name;
            EXPECT_NEAR(stoi, refStoi, 0.01) << c.name;
            EXPECT_NEAR(levelDb(out), levelDb(referenceOutput()), 0.5) << c.name;
        }
    }
}

TEST(Formats, OutputFormatFromTheNameOrTheOptions) {
    std::vector<short> reference;
    ASSERT_TRUE(clitest::readShorts(referenceOutput(), &reference));
    struct Case {
        const char* output;
        std::vector<std::string> options;
        int format;
    };
    // The rows cover a name that decides the format, an option that decides where the name says
    // nothing, a subtype that overrides the 16-bit default, and an unknown extension, which falls
    // back to 16-bit WAV.
    const Case cases[] = {
        {"named.flac", {}, SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
        {"named.aiff", {}, SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
        {"chosen.bin", {"--format", "flac"}, SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
        {"deep.flac", {"--subtype", "pcm24"}, SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
        {"float.wav", {"--subtype", "float"}, SF_FORMAT_WAV | SF_FORMAT_FLOAT},
        {"unknown.xyz", {}, SF_FORMAT_WAV | SF_FORMAT_PCM_16},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"enhance", "-q", scene(), work(c.output)};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const RunResult r = runTul(args);
        ASSERT_EQ(r.status, 0) << c.output << ": " << r.err;
        clitest::Sound sound;
        ASSERT_TRUE(clitest::readSound(work(c.output), &sound)) << c.output;
        EXPECT_EQ(sound.format, c.format) << c.output;
        EXPECT_EQ(sound.rate, 16000);
        // Must stop the test on a mismatch, because the loop below indexes both vectors by the
        // reference's length.
        ASSERT_EQ(sound.samples.size(), reference.size()) << c.output;
        // Deeper formats hold the library's output more finely: within half
        // a 16-bit step of the 16-bit file; 16-bit ones exactly.
        const bool deep = (c.format & SF_FORMAT_SUBMASK) != SF_FORMAT_PCM_16;
        double worst = 0.0;
        for (size_t i = 0; i < reference.size(); ++i) {
            // readSound gives samples of +-1 full scale, so multiplying by 32768 brings them back
            // to 16-bit steps. A stored 1000 is read as 1000/32768 and returns as exactly 1000,
            // which is why a limit of 0.0 can be demanded of the 16-bit formats.
            worst = std::max(worst, std::fabs(static_cast<double>(sound.samples[i]) * 32768.0 - reference[i]));
        }
        EXPECT_LE(worst, deep ? 0.5 : 0.0) << c.output;
    }
}

TEST(Formats, OutputAtTheInputRateAndChosenChannels) {
    // A 48 kHz three-channel recording: B, an unrelated channel, then A.
    clitest::Sound in16;
    ASSERT_TRUE(clitest::readSound(scene(), &in16));
    // Samples are interleaved over two channels, so half their count is the number of frames;
    // frame n holds A at 2n and B at 2n + 1.
    const size_t frames16 = in16.samples.size() / 2;
    std::vector<float> a(frames16), b(frames16);
    for (size_t n = 0; n < frames16; ++n) {
        a[n] = in16.samples[2 * n];
        b[n] = in16.samples[2 * n + 1];
    }
    const std::vector<float> a48 = tools::resample(a, 16000, 48000), b48 = tools::resample(b, 16000, 48000);
    clitest::Sound three;
    three.rate = 48000;
    three.channels = 3;
    three.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    // The channel order is deliberately not the usual one: counted from 1, A is channel 3 and B is
    // channel 1, hence "--channels 3,1" below. Swapped or ignored channel numbers would show in
    // the measures against the clean speech at A.
    for (size_t n = 0; n < a48.size(); ++n) {
        three.samples.push_back(b48[n]);
        three.samples.push_back(0.25f * std::sin(0.001f * static_cast<float>(n)));
        three.samples.push_back(a48[n]);
    }
    const std::string in = work("three48.wav");
    ASSERT_TRUE(clitest::writeSound(in, three));

    // With three channels and no choice given, the tool must ask for --channels rather than take
    // the first two. The status is 1 and not 2, because the arguments are well formed and only the
    // file shows the problem.
    RunResult r = runTul({"enhance", "-q", in, work("x.wav")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("--channels"), std::string::npos) << r.err;

    r = runTul({"enhance", "-q", in, work("at48.wav"), "--channels", "3,1", "--rate", "input"});
    ASSERT_EQ(r.status, 0) << r.err;
    clitest::Sound at48;
    ASSERT_TRUE(clitest::readSound(work("at48.wav"), &at48));
    EXPECT_EQ(at48.rate, 48000);
    EXPECT_EQ(at48.samples.size(), a48.size());  // the input's length exactly

    // Without --rate the output is at 16 kHz even though the input is at 48 kHz; the two runs
    // differ only in that option.
    r = runTul({"enhance", "-q", in, work("at16.wav"), "--channels", "3,1"});
    ASSERT_EQ(r.status, 0) << r.err;
    double siSdr16 = 0, stoi16 = 0, siSdr48 = 0, stoi48 = 0, siSdrRef = 0, stoiRef = 0;
    // Both outputs are measured at 16 kHz against the same clean file, so the 48 kHz one is
    // compared on equal terms with the 16 kHz one and with the reference.
    measure(work("at16.wav"), &siSdr16, &stoi16);
    measure(work("at48.wav"), &siSdr48, &stoi48);
    measure(referenceOutput(), &siSdrRef, &stoiRef);
    // Resampled twice, the same enhancement.
    EXPECT_NEAR(siSdr16, siSdrRef, 0.5);
    EXPECT_NEAR(siSdr48, siSdrRef, 0.5);
    EXPECT_NEAR(stoi48, stoiRef, 0.01);
}

// Every case must be refused with the same message, and the inputs are compared with their earlier
// content only after all of them have run, so damage by any one case is caught.
TEST(Outputs, AnInputIsNeverOverwritten) {
    const std::string a = work("own.wav");
    ASSERT_TRUE(clitest::convertSound(scene(), a, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    const std::string before = clitest::readText(a);
    // link and symlink fail when the name already exists, so leftovers of an earlier pass in the
    // same directory are removed first. A missing file is no error here.
    unlink(work("own_link.wav").c_str());
    unlink(work("own_symlink.wav").c_str());
    // A hard link has a different name and no link target to resolve; only the file's identity
    // shows that it is the input. The symbolic link next to it covers the case where resolving the
    // path is enough.
    ASSERT_EQ(link(a.c_str(), work("own_link.wav").c_str()), 0);
    ASSERT_EQ(symlink(a.c_str(), work("own_symlink.wav").c_str()), 0);
    mkdir(work("own_dir").c_str(), 0777);
    ASSERT_TRUE(clitest::convertSound(scene(), work("own_dir/x.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    // In the last two rows the clash is not with the main output argument: once the table of
    // --dump would land on the input, once the output directory is the input directory, so that
    // x.wav would be written over itself.
    const std::vector<std::vector<std::string>> cases = {
        {"enhance", a, a},
        {"enhance", a, work("own_link.wav")},
        {"enhance", a, work("own_symlink.wav")},
        {"enhance", a, "--dump", a, work("fine.wav")},
        {"enhance", "--output-dir", work("own_dir"), work("own_dir")},
    };
    for (const auto& args : cases) {
        const RunResult r = runTul(args);
        EXPECT_EQ(r.status, 1) << args.back();
        EXPECT_NE(r.err.find("refusing to overwrite an input"), std::string::npos) << r.err;
    }
    EXPECT_EQ(clitest::readText(a), before);
    // The list also shows that a refused run leaves no temporary file beside the input.
    EXPECT_EQ(clitest::filesIn(work("own_dir")), std::vector<std::string>{"x.wav"});
}

TEST(Outputs, AFullDiskLeavesNoPartialFile) {
    // A device that is always full.
    RunResult r = runTul({"enhance", "-q", scene(), "/dev/full"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("No space left"), std::string::npos) << r.err;
    // The options are filled by position, in the order of RunOptions' members: no input file, no
    // pipe, standard output to /dev/full, no limits. A member inserted among them changes what
    // these values mean.
    r = runTul({"enhance", "-q", scene(), "-"}, RunOptions{"", false, "/dev/full", 0, 0});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("No space left"), std::string::npos) << r.err;

    // A file system that fills after 64 KB (a file-size limit): neither the
    // target nor a temporary file stays, and an existing target is kept.
    const std::string dir = work("full");
    mkdir(dir.c_str(), 0777);
    // An empty name makes the target the work directory itself, which cannot be replaced by a
    // file. The error must name that reason.
    r = runTul({"enhance", "-q", scene(), work("")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Is a directory"), std::string::npos) << r.err;
    for (const char* name : {"new.wav", "old.wav", "new.flac"}) {
        const std::string target = dir + "/" + name;
        // Only old.wav is there before the run, so one loop covers both promises: a new target
        // must not appear, and an existing one must keep its content.
        const bool existed = std::string(name) == "old.wav";
        if (existed) {
            std::ofstream(target) << "previous content";
        }
        RunOptions limited;
        // The limit is 65536 bytes, about two seconds of mono 16-bit sound at 16 kHz. A write past
        // RLIMIT_FSIZE raises SIGXFSZ, which by default kills the process; the expected status 1
        // with a message means the tool has to see the failed write itself.
        limited.fileSizeLimit = 64 * 1024;
        r = runTul({"enhance", "-q", scene(), target}, limited);
        EXPECT_EQ(r.status, 1) << name;
        EXPECT_NE(r.err.find("cannot write"), std::string::npos) << r.err;
        // filesIn lists hidden names too, as the tests of stale files below show, so an empty list
        // rules out a forgotten temporary file as well as a partial target.
        const std::vector<std::string> left = clitest::filesIn(dir);
        EXPECT_EQ(left, existed ? std::vector<std::string>{"old.wav"} : std::vector<std::string>{}) << name;
        if (existed) {
            EXPECT_EQ(clitest::readText(target), "previous content");
        }
        // Leaves the directory empty for the next name, whose expected list assumes that, and for
        // the final check after the loop.
        unlink(target.c_str());
    }
    // The per-block table under the same limit.
    RunOptions limited;
    // Here one run has two outputs, the audio and the table. When either cannot be written,
    // neither may stay, so the directory must end up empty.
    limited.fileSizeLimit = 8 * 1024;
    r = runTul({"enhance", "-q", clitest::sourcePath("data/sample/scene_snr05.wav"), dir + "/o.flac", "--dump",
                dir + "/d.csv", "--format", "flac"},
               limited);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(clitest::filesIn(dir).empty());
}

// A copy of the scene with bytes 24..27 (the sample rate) replaced.
std::string withRate(const std::string& name, uint32_t rate) {
    // Only the rate field changes; the samples and the other header fields stay as they were. It
    // is written low byte first, as WAV stores it: 7999 is 0x1F3F and becomes 3F 1F 00 00.
    std::string bytes = clitest::readText(scene());
    for (int i = 0; i < 4; ++i) bytes[24 + i] = static_cast<char>(rate >> (8 * i));
    const std::string path = work(name);
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the tool reads it. The same form is used wherever a test writes a small file.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

TEST(Inputs, DamagedHeadersAreRefusedOrWarnedAbout) {
    // The two middle values lie just outside the accepted range at either end, the outer two far
    // outside it. All four runs name the same output file, and it must not exist after any of
    // them.
    for (uint32_t rate : {1u, 7999u, 192001u, 4000000u}) {
        const std::string in = withRate("rate" + std::to_string(rate) + ".wav", rate);
        const RunResult r = runTul({"enhance", "-q", in, work("rate_out.wav")});
        EXPECT_EQ(r.status, 1) << rate;
        EXPECT_NE(r.err.find("outside 8000-192000 Hz"), std::string::npos) << r.err;
        struct stat st;
        EXPECT_NE(stat(work("rate_out.wav").c_str(), &st), 0);
    }
    // Truncated: the header promises more than the file holds.
    const std::string whole = clitest::readText(scene());
    const std::string cut = work("cut.wav");
    // 44 header bytes, 16000 whole frames of 4 bytes, and 2 bytes more, which are half a frame.
    // The half frame must be dropped, so the output has exactly 16000 samples.
    std::ofstream(cut, std::ios::binary) << whole.substr(0, 44 + 4 * 16000 + 2);
    RunResult r = runTul({"enhance", "-q", cut, work("cut_out.wav")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("warning"), std::string::npos);
    EXPECT_NE(r.err.find("header disagrees with the file's size"), std::string::npos) << r.err;
    std::vector<short> out;
    ASSERT_TRUE(clitest::readShorts(work("cut_out.wav"), &out));
    EXPECT_EQ(out.size(), 16000u);
    // The same through a pipe, where only the end of the stream tells.
    RunOptions piped;
    // A pipe has no size to compare with the header, so the warning has to come at the end of the
    // stream and is worded differently. The sound written must still be the same as from the file.
    piped.stdinPath = cut;
    piped.stdinAsPipe = true;
    r = runTul({"enhance", "-q", "-", work("cut_piped.wav")}, piped);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("standard input ended after 16000 frames; its header gives"), std::string::npos) << r.err;
    EXPECT_TRUE(clitest::sameBytes(work("cut_piped.wav"), work("cut_out.wav")));
    // Not a sound file at all.
    std::ofstream(work("junk.wav")) << "RIFF----WAVEjunk and more junk";
    r = runTul({"enhance", "-q", work("junk.wav"), work("junk_out.wav")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot read"), std::string::npos) << r.err;
}

// Writes a file's bytes into a FIFO from another thread (the FIFO opens
// once the tool opens it for reading).
std::thread feedFifo(const std::string& fifo, const std::string& from) {
    // The strings are captured by value because the thread goes on running after this function and
    // its arguments are gone. The caller must join the returned thread.
    return std::thread([fifo, from]() {
        const std::string bytes = clitest::readText(from);
        // Waits (up to 20 s) for the tool to open its end, never forever.
        int fd = -1;
        for (int i = 0; i < 2000 && fd < 0; ++i) {
            // Opening a FIFO for writing with O_NONBLOCK fails while no reader has it open, so the
            // open is retried: 2000 tries 10 ms apart make the 20 seconds. A plain blocking open
            // would hang the test if the tool never opened its end.
            fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (fd < 0) return;
        // Back to blocking mode for the data. Otherwise a write to a full FIFO would fail at once
        // and the loop below would stop with part of the file unsent.
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        size_t done = 0;
        while (done < bytes.size()) {
            // A write may take fewer bytes than offered, so the rest is sent from where it
            // stopped. If the tool leaves early the write fails and the loop ends, provided
            // SIGPIPE is ignored, as the calling test arranges.
            const ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
            if (put <= 0) break;
            done += static_cast<size_t>(put);
        }
        // Closing the only writing end is what tells the tool that the stream is over.
        close(fd);
    });
}

TEST(Inputs, PipesAndFifosReadEveryFormatAsFilesDo) {
    // Without this, writing to a pipe or FIFO whose reader has gone would kill the test process
    // instead of making write fail. The setting holds for the whole process and stays after this
    // test.
    signal(SIGPIPE, SIG_IGN);
    struct Case {
        const char* file;
        int format;
    };
    const Case cases[] = {
        {"p.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},   {"p.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
        {"p.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS},   {"p.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24},
        {"p.caf", SF_FORMAT_CAF | SF_FORMAT_FLOAT},
    };
    // Each format is run three ways: as a file, through a pipe and through a FIFO. The last two
    // are compared with the file run of the same format, not with the reference output, so the
    // lossy Vorbis row can also demand identical bytes.
    for (const Case& c : cases) {
        const std::string in = work(c.file);
        ASSERT_TRUE(clitest::convertSound(scene(), in, c.format)) << c.file;
        RunResult r = runTul({"enhance", "-q", in, work(std::string("file_") + c.file + ".wav")});
        ASSERT_EQ(r.status, 0) << c.file << ": " << r.err;
        RunOptions piped;
        piped.stdinPath = in;
        piped.stdinAsPipe = true;
        r = runTul({"enhance", "-q", "-", work(std::string("pipe_") + c.file + ".wav")}, piped);
        EXPECT_EQ(r.status, 0) << c.file << " from a pipe: " << r.err;
        EXPECT_TRUE(clitest::sameBytes(work(std::string("pipe_") + c.file + ".wav"),
                                       work(std::string("file_") + c.file + ".wav")))
            << c.file;
        // A named FIFO is opened once: its header and its samples come from
        // the one stream.
        const std::string fifo = work(std::string("fifo_") + c.file);
        unlink(fifo.c_str());
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        // The writer has to be started before the tool: runTul returns only when the tool has
        // ended, and the tool cannot finish reading a FIFO that nobody feeds.
        std::thread writer = feedFifo(fifo, in);
        r = runTul({"enhance", "-q", fifo, work(std::string("fifo_") + c.file + ".wav")});
        // Joined before any check, since a std::thread destroyed while still joinable terminates
        // the process.
        writer.join();
        EXPECT_EQ(r.status, 0) << c.file << " from a FIFO: " << r.err;
        EXPECT_TRUE(clitest::sameBytes(work(std::string("fifo_") + c.file + ".wav"),
                                       work(std::string("file_") + c.file + ".wav")))
            << c.file;
        unlink(fifo.c_str());
    }
}

// Starts `tul enhance - TARGET`, feeds it a second of the scene, and ends it
// with `sig` while it waits for more: how it ended.
int killMidWrite(const std::string& target, int sig) {
    const std::string bytes = clitest::readText(scene());
    clitest::LiveRun run = clitest::startTul({"enhance", "-q", "-", target});
    // ADD_FAILURE with a return is used because ASSERT cannot leave a function that returns a
    // value. The -1 matches no expected 128 + sig, so the caller's check fails too.
    if (run.pid <= 0) {
        ADD_FAILURE() << "cannot start the tool";
        return -1;
    }
    // The header and 16000 frames, 64044 bytes in all. That fits the usual 65536-byte pipe buffer
    // on Linux, so the write below need not wait for the tool to read.
    const size_t part = 44 + 4 * 16000;
    EXPECT_EQ(write(run.in, bytes.data(), part), static_cast<ssize_t>(part));
    // Gives the tool time to start, read the part and begin its output, so that the signal lands
    // in the middle of a run rather than before it has opened anything.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(run.pid, sig);
    // Its end awaited with the input still open: the run is cut off
    // mid-stream, never completed by the input's end racing the signal.
    int status = 0;
    // finishTul would close the input before waiting, and the tool could then complete normally.
    // Hence the direct wait here, with the pipe still open.
    waitpid(run.pid, &status, 0);
    // The child has been waited for, so its pid must not be used again. finishTul is then called
    // only for the pipes that are still open.
    run.pid = -1;
    clitest::finishTul(&run);
    // The same convention as RunResult::status: a run ended by SIGTERM (15) gives 143, whether the
    // signal killed the tool or the tool exited with that status.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(Outputs, NoTemporaryFileOutlivesASignal) {
    signal(SIGPIPE, SIG_IGN);
    const std::string dir = work("signals");
    mkdir(dir.c_str(), 0777);
    // SIGKILL is the hard case: it cannot be caught, so no clean-up code runs. The directory can
    // stay empty only if the unfinished output has no name in it yet.
    for (int sig : {SIGKILL, SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM}) {
        // First with no target present, then with an old one. The first must leave nothing at all,
        // the second exactly the old file with its old content.
        EXPECT_EQ(killMidWrite(dir + "/new.wav", sig), 128 + sig) << strsignal(sig);
        EXPECT_TRUE(clitest::filesIn(dir).empty()) << strsignal(sig) << ": " << clitest::filesIn(dir).size();
        // An existing target stays as it was.
        std::ofstream(dir + "/old.wav") << "previous content";
        EXPECT_EQ(killMidWrite(dir + "/old.wav", sig), 128 + sig) << strsignal(sig);
        EXPECT_EQ(clitest::filesIn(dir), std::vector<std::string>{"old.wav"}) << strsignal(sig);
        EXPECT_EQ(clitest::readText(dir + "/old.wav"), "previous content");
        unlink((dir + "/old.wav").c_str());
    }
}

// Where unnamed files cannot be made, outputs go under a hidden name
// beside the target: complete outputs are the same, a caught signal
// removes the name, and what SIGKILL leaves is removed by the next run once
// it is stale.
TEST(Outputs, WithoutUnnamedFilesTheHiddenNameFallbackHolds) {
#ifndef TUL_NO_TMPFILE_SHIM
    // Without the library to preload there is no way here to make unnamed files fail, so the test
    // is skipped rather than passed.
    GTEST_SKIP() << "a sanitizer build: no preloaded library";
#else
    signal(SIGPIPE, SIG_IGN);
    // The variable takes effect when a program starts, so it changes the tool's runs below and not
    // this process. Every run up to the unsetenv uses the hidden-name route.
    setenv("LD_PRELOAD", TUL_NO_TMPFILE_SHIM, 1);
    const std::string dir = work("fallback");
    mkdir(dir.c_str(), 0777);
    RunResult r = runTul({"enhance", "-q", scene(), dir + "/t.wav"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(clitest::sameBytes(dir + "/t.wav", referenceOutput()));
    EXPECT_EQ(clitest::filesIn(dir), std::vector<std::string>{"t.wav"});
    // A signal that can be caught: the tool has to remove its hidden file itself, and the finished
    // t.wav from the run before must still be the only entry.
    EXPECT_EQ(killMidWrite(dir + "/t.wav", SIGTERM), 128 + SIGTERM);
    EXPECT_EQ(clitest::filesIn(dir), std::vector<std::string>{"t.wav"});
    // Nothing can clean up after SIGKILL, so this run is expected to leave its hidden file behind;
    // the rest of the test is about what later runs do with it.
    EXPECT_EQ(killMidWrite(dir + "/t.wav", SIGKILL), 128 + SIGKILL);
    std::vector<std::string> left = clitest::filesIn(dir);
    ASSERT_EQ(left.size(), 2u);  // the target and what the killed run left
    // The names come back sorted and '.' sorts before 't', so the first entry is the hidden file
    // and the second is t.wav.
    const std::string stale = dir + "/" + left[0];
    // rfind with position 0 can match only at the start, so this asks whether the name begins with
    // the target's own name, hidden and with the tool's mark added.
    EXPECT_EQ(left[0].rfind(".t.wav.tul-", 0), 0u) << left[0];
    // Fresh: a run now leaves it (it could be a live writer's) ...
    r = runTul({"enhance", "-q", scene(), dir + "/t.wav"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(clitest::filesIn(dir).size(), 2u);
    // ... unchanged for an hour and unlocked, it goes.
    timeval times[2];
    // Sets both the access and the modification time to exactly 3600 seconds ago. By the time the
    // tool looks, the file is at least an hour old. Nobody holds a lock on it, since its writer is
    // dead.
    gettimeofday(&times[0], nullptr);
    times[0].tv_sec -= 3600;
    times[1] = times[0];
    utimes(stale.c_str(), times);
    r = runTul({"enhance", "-q", scene(), dir + "/t.wav"});
    // Done as soon as the last run that needs it is over, so that the tests that follow run the
    // tool without the preloaded library.
    unsetenv("LD_PRELOAD");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(clitest::filesIn(dir), std::vector<std::string>{"t.wav"});
    EXPECT_TRUE(clitest::sameBytes(dir + "/t.wav", referenceOutput()));
#endif
}

// Five leftovers differ in one property each: age, lock, target and form of name. A run that
// writes t.wav may remove only the one that is old, unlocked, its own target's and properly named.
TEST(Outputs, StaleTemporaryFilesOfDeadWritersAreRemoved) {
    const std::string dir = work("stale");
    mkdir(dir.c_str(), 0777);
    // Creates a leftover with the given age. The stream is closed before utimes is called; a later
    // write would set the modification time back to now.
    auto make = [&](const std::string& name, int ageSeconds) {
        std::ofstream(dir + "/" + name) << "left by a killed run";
        timeval times[2];
        gettimeofday(&times[0], nullptr);
        times[0].tv_sec -= ageSeconds;
        times[1] = times[0];
        utimes((dir + "/" + name).c_str(), times);
    };
    make(".t.wav.tul-AbC123", 3600);  // old, no writer: removed
    // The names tell by their endings: six characters after "tul-" in the first four, seven in the
    // last, which therefore does not fit the pattern and must be left alone.
    make(".t.wav.tul-Locked", 3600);  // old, but a writer holds its lock
    make(".t.wav.tul-Fresh1", 0);     // being written just now
    make(".u.wav.tul-Other1", 3600);  // another target's
    make(".t.wav.tul-TooLong", 3600); // not of the tool's naming
    // The lock belongs to this open descriptor, so it stands in for a live writer as long as the
    // descriptor is open. Read access is enough for an exclusive flock.
    const int held = open((dir + "/.t.wav.tul-Locked").c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    const RunResult r = runTul({"enhance", "-q", scene(), dir + "/t.wav"});
    // Releases the lock, and so must come after the run. Closed earlier, the file would look like
    // any other stale one and be removed.
    close(held);
    ASSERT_EQ(r.status, 0) << r.err;
    // Of the five files only .t.wav.tul-AbC123 has gone. The expected names are in sorted order,
    // as filesIn returns them.
    EXPECT_EQ(clitest::filesIn(dir), (std::vector<std::string>{".t.wav.tul-Fresh1", ".t.wav.tul-Locked",
                                                                ".t.wav.tul-TooLong", ".u.wav.tul-Other1", "t.wav"}));
    EXPECT_TRUE(clitest::sameBytes(dir + "/t.wav", referenceOutput()));
}

// Reads what has arrived on fd within timeoutMs (nothing: empty).
std::string readWithin(int fd, int timeoutMs) {
    // An empty result can mean a timeout, the end of the stream or an error; callers treat all
    // three as the end. Data is returned as soon as some is there, at most 65536 bytes at a time,
    // so callers that need more must loop.
    pollfd p{fd, POLLIN, 0};
    std::string got;
    if (poll(&p, 1, timeoutMs) <= 0) return got;
    char buffer[65536];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) got.assign(buffer, static_cast<size_t>(n));
    return got;
}

TEST(Streaming, OutputArrivesBeforeTheInputEnds) {
    signal(SIGPIPE, SIG_IGN);
    // The scene as raw 16-bit samples, and as WAV; at 48 kHz as raw floats.
    const std::string wav = clitest::readText(scene());
    // Leaves out the WAV header, so that the same samples can be fed as headerless data.
    const std::string raw16 = wav.substr(44);
    clitest::Sound s;
    ASSERT_TRUE(clitest::readSound(scene(), &s));
    std::vector<float> a(s.samples.size() / 2), b(a.size());
    for (size_t n = 0; n < a.size(); ++n) {
        a[n] = s.samples[2 * n];
        b[n] = s.samples[2 * n + 1];
    }
    const std::vector<float> a48 = tools::resample(a, 16000, 48000), b48 = tools::resample(b, 16000, 48000);
    std::string raw48;
    for (size_t n = 0; n < a48.size(); ++n) {
        // The four bytes of each float go in as they lie in memory, A before B, which makes frames
        // of 8 bytes for the f32 case.
        raw48.append(reinterpret_cast<const char*>(&a48[n]), 4);
        raw48.append(reinterpret_cast<const char*>(&b48[n]), 4);
    }
    // The input is held by pointer, so the strings above must outlive the cases. frameBytes also
    // serves to tell the 48 kHz case from the others further down.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const std::string* input;
        size_t frameBytes;  // input bytes per frame
    };
    const Case cases[] = {
        {"raw", {"enhance", "-q", "-t", "raw", "-", "-t", "raw", "-"}, &raw16, 4},
        {"--raw", {"enhance", "-q", "--raw", "-e", "signed-integer", "-b", "16", "-", "-"}, &raw16, 4},
        {"wav", {"enhance", "-q", "-", "-"}, &wav, 4},
        {"f32 48 kHz", {"enhance", "-q", "-t", "f32", "-r", "48000", "-c", "2", "-", "-t", "s16", "-r", "48000", "-"},
         &raw48, 8},
    };
    std::printf("input delivered in blocks of 16 ms in real time; latency = arrival of an output sample less the\n"
                "time its input block went in\n");
    for (const Case& c : cases) {
        // Deterministic: a quarter of the input, then nothing more until
        // output has come (or 20 s have passed), then the rest.
        clitest::LiveRun run = clitest::startTul(c.args);
        // Shared between this thread, which sets it once output has come, and the thread that
        // feeds the tool. It is atomic because both touch it without a lock.
        std::atomic<bool> seen{false};
        const size_t part = c.input->size() / 4;
        // Writing needs its own thread: a quarter of the input can be more than a pipe holds, and
        // the write then waits until the tool reads, while this thread has to be reading the
        // output.
        std::thread partial([&]() {
            if (write(run.in, c.input->data(), part) != static_cast<ssize_t>(part)) return;
            for (int i = 0; i < 2000 && !seen.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            const size_t rest = c.input->size() - part;
            if (write(run.in, c.input->data() + part, rest) != static_cast<ssize_t>(rest)) return;
        });
        std::string early;
        // Up to 200 waits of 100 ms, 20 seconds at most. 1024 bytes are 512 samples, a small part
        // of what a quarter of the input yields, so a tool that holds everything until the end of
        // its input fails here.
        for (int i = 0; i < 200 && early.size() < 1024; ++i) early += readWithin(run.out, 100);
        // Set even when nothing came, so the feeding thread goes on with the rest and the run can
        // end.
        seen.store(true);
        EXPECT_GE(early.size(), 1024u) << c.name << ": no output before the input's end";
        if (std::string(c.name) == "wav") {
            ASSERT_GE(early.size(), 44u);
            EXPECT_EQ(early.compare(0, 4, "RIFF"), 0);
            // Bytes 40 to 43 are the length of the data. On a pipe the tool cannot go back to fill
            // it in, so the field holds all ones.
            EXPECT_EQ(early.substr(40, 4), std::string(4, '\xff')) << "a streamed header has no length";
        }
        std::string all = early;
        // The output is read while the rest of the input is still being written. If nobody read
        // it, the tool would stall on a full output pipe, stop reading, and leave the feeding
        // thread stuck in its write.
        std::thread drain([&]() {
            for (;;) {
                const std::string more = readWithin(run.out, 20000);
                if (more.empty()) break;
                all += more;
            }
        });
        // The order matters: first all input is written, then the pipe is closed to tell the tool
        // it is over, and only then can the reading thread meet the end of the output and be
        // joined.
        partial.join();
        close(run.in);
        // Marks the descriptor as closed, so that finishTul does not close the same number a
        // second time.
        run.in = -1;
        drain.join();
        EXPECT_EQ(clitest::finishTul(&run), 0) << c.name;
        // Every sample came out: the input's frames at the output's rate, mono 16-bit.
        const size_t wavHeader = std::string(c.name) == "wav" ? 44 : 0;
        // Input bytes without header, divided by the frame size, give frames, and each frame gives
        // one 2-byte output sample. For the 48 kHz case 800 bytes are 100 frames and must give 200
        // bytes. The streamed WAV output has a 44-byte header like its input.
        EXPECT_EQ(all.size() - wavHeader, (c.input->size() - wavHeader) / c.frameBytes * 2) << c.name;

        // Timed, for the figure: blocks of 256 frames at 16 kHz (16 ms) as a
        // sound card delivers them.
        run = clitest::startTul(c.args);
        const size_t rate = c.frameBytes == 8 ? 48000 : 16000;
        // The bytes of 16 ms of input: 256 * 4 = 1024 at 16 kHz, and 768 * 8 = 6144 at 48 kHz with
        // float samples.
        const size_t chunk = 256 * rate / 16000 * c.frameBytes;
        const auto start = std::chrono::steady_clock::now();
        // The first two seconds; a WAV header goes with the first block.
        const size_t header = std::string(c.name) == "wav" ? 44 : 0;
        const size_t total = std::min(c.input->size(), header + 2 * rate * c.frameBytes);
        std::thread feeder([&]() {
            size_t done = 0;
            for (int k = 0; done < total; ++k) {
                // Waits for a fixed point in time counted from the start, not for 16 ms after the
                // last block, so that small delays do not add up and block k goes in at 16 * k ms.
                std::this_thread::sleep_until(start + std::chrono::milliseconds(16 * k));
                const size_t n = std::min(chunk + (k == 0 ? header : 0), total - done);
                if (write(run.in, c.input->data() + done, n) != static_cast<ssize_t>(n)) break;
                done += n;
            }
            // Closed by the feeding thread itself, as soon as the two seconds are in, so that the
            // tool ends. run.in is reset only after that thread has been joined, which keeps the
            // two threads from using it at once.
            close(run.in);
        });
        // The latency of each output sample: when it arrived, less when
        // the block holding the same input frame went in.
        const size_t framesPerChunk = chunk / c.frameBytes;
        size_t received = 0;
        double firstMs = -1.0;
        std::vector<double> latencies;
        // Ends at the close of the output, or when 5 seconds pass without any.
        for (;;) {
            const std::string more = readWithin(run.out, 5000);
            if (more.empty()) break;
            const double now = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            if (firstMs < 0) firstMs = now;
            received += more.size();
            // The header is not sound and must not count; above this size at least one whole
            // sample has arrived, so the subtraction below cannot go under zero.
            if (received > header + 2) {
                // The newest whole sample received. With 1024 bytes of raw output it is sample
                // 511, which lies in block 511 / 256 = 1, sent at 16 ms; had it arrived at 40 ms,
                // the latency would be 24 ms.
                const size_t last = (received - header) / 2 - 1;  // output sample = input frame
                latencies.push_back(now - 16.0 * static_cast<double>(last / framesPerChunk));
            }
        }
        feeder.join();
        run.in = -1;
        EXPECT_EQ(clitest::finishTul(&run), 0) << c.name;
        // The median and percentile below index into the vector, so it must not be empty. The
        // figures are printed and not checked, since they depend on the load of the machine.
        ASSERT_FALSE(latencies.empty()) << c.name;
        std::sort(latencies.begin(), latencies.end());
        std::printf("%-11s  first output at %.1f ms; latency median %.1f ms, 95th percentile %.1f ms\n", c.name,
                    firstMs, latencies[latencies.size() / 2], latencies[latencies.size() * 95 / 100]);
    }
}

TEST(Batch, SeveralFilesAtOnceEqualOneAtATime) {
    // The first and third of these are also given by name below, in reverse order, to show that
    // each output follows its own input and not the order of the arguments.
    const std::vector<std::string> names = {"scene.wav", "scene_snr00.wav", "scene_appliance_snr10.wav",
                                            "scene_snr10.wav"};
    const std::string inDir = work("batch_in");
    mkdir(inDir.c_str(), 0777);
    for (const std::string& n : names) {
        ASSERT_TRUE(clitest::convertSound(clitest::sourcePath("data/sample/" + n), inDir + "/" + n,
                                          SF_FORMAT_WAV | SF_FORMAT_PCM_16));
        // These runs, one file at a time, are what every later output is compared with: from the
        // directory batch, the named batch, -o and the pipe.
        const RunResult r = runTul({"enhance", "-q", inDir + "/" + n, work("single_" + n)});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    // One directory stands for all its files here, and the output directory does not exist
    // beforehand: the tool has to make it.
    RunResult r = runTul({"enhance", "-q", "--jobs", "4", "--output-dir", work("batch_out"), inDir});
    ASSERT_EQ(r.status, 0) << r.err;
    r = runTul({"enhance", "-q", "-j", "3", "--output-dir", work("batch_files"), inDir + "/" + names[2], inDir + "/" + names[0]});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(clitest::filesIn(work("batch_out")).size(), names.size());
    // -o names the output file, as in sox and ffmpeg.
    r = runTul({"enhance", "-q", inDir + "/" + names[3], "-o", work("named_by_o.wav")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(clitest::sameBytes(work("named_by_o.wav"), work("single_" + names[3])));
    for (const std::string& n : names) {
        EXPECT_TRUE(clitest::sameBytes(work("batch_out/" + n), work("single_" + n))) << n;
    }
    EXPECT_TRUE(clitest::sameBytes(work("batch_files/" + names[2]), work("single_" + names[2])));
    EXPECT_TRUE(clitest::sameBytes(work("batch_files/" + names[0]), work("single_" + names[0])));
    // Pipes give the same bytes as files.
    RunOptions piped;
    piped.stdinPath = inDir + "/" + names[1];
    piped.stdinAsPipe = true;
    piped.stdoutPath = work("piped.wav");
    // Run without -q on purpose. A progress bar would be allowed by the options, so its absence
    // from standard error shows that the tool noticed there is no terminal.
    r = runTul({"enhance", "-", "-"}, piped);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(clitest::sameBytes(work("piped.wav"), work("single_" + names[1])));
    // Not a terminal: no progress bar.
    EXPECT_EQ(r.err.find('\r'), std::string::npos);
}

TEST(Memory, ATwentyMinuteRecordingStreamsInConstantMemory) {
    // 20 minutes of the scene repeated, made here and removed afterwards.
    clitest::Sound piece;
    ASSERT_TRUE(clitest::readSound(scene(), &piece));
    const std::string big = work("long.wav");
    SF_INFO info{};
    info.samplerate = 16000;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(big.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    // 19,200,000 frames of 4 bytes, about 77 MB of sound. The memory limit of 20 MB below is far
    // less, so a tool that loads the whole recording cannot pass.
    const sf_count_t frames = 20 * 60 * 16000;
    const sf_count_t pieceFrames = static_cast<sf_count_t>(piece.samples.size() / 2);
    for (sf_count_t done = 0; done < frames;) {
        // The last piece is cut so that the file has exactly the planned number of frames, which
        // the output's length is later compared with.
        const sf_count_t n = std::min(pieceFrames, frames - done);
        ASSERT_EQ(sf_writef_float(f, piece.samples.data(), n), n);
        done += n;
    }
    sf_close(f);

    RunResult r = runTul({"enhance", "-q", big, work("long_out.flac")});
    ASSERT_EQ(r.status, 0) << r.err;
    std::printf("20-minute file to file: peak memory %.1f MB\n", r.maxRssKb / 1024.0);
    EXPECT_LT(r.maxRssKb, 20 * 1024);
    SF_INFO outInfo{};
    SNDFILE* g = sf_open(work("long_out.flac").c_str(), SFM_READ, &outInfo);
    ASSERT_NE(g, nullptr);
    // Low memory alone would prove little if the tool had stopped early; the full length shows
    // that it went through all of the recording.
    EXPECT_EQ(outInfo.frames, frames);
    sf_close(g);
    unlink(work("long_out.flac").c_str());

    RunOptions piped;
    piped.stdinPath = big;
    piped.stdinAsPipe = true;
    // The output is thrown away rather than captured, so the test need not hold twenty minutes of
    // sound itself.
    piped.stdoutPath = "/dev/null";
    r = runTul({"enhance", "-q", "-", "-"}, piped);
    ASSERT_EQ(r.status, 0) << r.err;
    std::printf("20-minute pipe to pipe: peak memory %.1f MB\n", r.maxRssKb / 1024.0);
    EXPECT_LT(r.maxRssKb, 20 * 1024);

    // On a terminal, a progress bar with the time left; interrupted
    // halfway, neither the output nor its temporary files stay.
    const std::string dir = work("interrupted");
    mkdir(dir.c_str(), 0777);
    std::string terminal;
    // The long input is what makes this work: after one second the run must still be going. Both
    // the audio and the table are being written then, and -q is left out so that the progress bar
    // appears.
    EXPECT_EQ(clitest::interruptTul({"enhance", big, dir + "/out.wav", "--dump", dir + "/d.csv"}, 1000, &terminal),
              128 + SIGINT);
    EXPECT_TRUE(clitest::filesIn(dir).empty());
    EXPECT_NE(terminal.find("\r["), std::string::npos) << terminal;
    EXPECT_NE(terminal.find(" left"), std::string::npos) << terminal;

    // compare holds whole files: under a memory limit it fails with a
    // message, never an uncaught exception.
    RunOptions small;
    // RLIMIT_AS limits address space, so an allocation beyond it fails inside the program, which
    // can then report it, instead of the system killing the process.
    small.memoryLimit = 160L * 1024 * 1024;
    r = runTul({"compare", big, big}, small);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("out of memory"), std::string::npos) << r.err;
    unlink(big.c_str());
}

TEST(Diagnostics, TheBlockTableAndTheSkippedBlocks) {
    // The scene with one second of exact zeros on both channels at 3-4 s.
    clitest::Sound s;
    ASSERT_TRUE(clitest::readSound(scene(), &s));
    // Frames 48000 to 63999, both channels. Saved as 16-bit below, they stay exact zeros.
    for (size_t n = 48000; n < 64000; ++n) s.samples[2 * n] = s.samples[2 * n + 1] = 0.0f;
    s.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    const std::string in = work("gap.wav");
    ASSERT_TRUE(clitest::writeSound(in, s));
    const RunResult r = runTul({"enhance", in, work("gap_out.wav"), "--dump", work("gap.csv")});
    ASSERT_EQ(r.status, 0) << r.err;
    // Blocks 188..249 lie wholly inside the gap.
    EXPECT_NE(r.err.find("skipped 62 of"), std::string::npos) << r.err;
    // Blocks have 256 frames, 16 ms. The gap starts at 48000 / 256 = 187.5, so block 188 is the
    // first wholly inside, at 3.008 s; it ends at 64000 / 256 = 250, so block 249 is the last.
    // That makes 249 - 188 + 1 = 62 blocks.
    EXPECT_NE(r.err.find("3.008-4.000 s"), std::string::npos) << r.err;

    std::istringstream table(clitest::readText(work("gap.csv")));
    std::string line;
    std::getline(table, line);
    EXPECT_EQ(line, "block,time_s,speech_prob,smoothed_speech_prob,mean_presence,mean_gain,state");
    const size_t frames = s.samples.size() / 2;
    size_t rows = 0, skipped = 0;
    while (std::getline(table, line)) {
        long block = -1;
        double t = 0, p = 0, q = 0, presence = 0, gain = 0;
        char state[32] = {0};
        // A skipped row has empty fields after the time, where %lf finds no number, so sscanf
        // returns 2 and the row goes to the other branch. %31s leaves room for the terminating
        // zero in state.
        if (std::sscanf(line.c_str(), "%ld,%lf,%lf,%lf,%lf,%lf,%31s", &block, &t, &p, &q, &presence, &gain, state) ==
            7) {
            EXPECT_STREQ(state, "processed");
            EXPECT_TRUE(p >= 0 && p <= 1 && q >= 0 && q <= 1 && presence >= 0 && presence <= 1 && gain > 0 && gain <= 1)
                << line;
        } else {
            // The literal commas require the five middle fields... to be empty, so a skipped row
            // that carries a figure fails here.
            ASSERT_EQ(std::sscanf(line.c_str(), "%ld,%lf,,,,,%31s", &block, &t, state), 3) << line;
            EXPECT_STREQ(state, "skipped");
            EXPECT_GE(block, 188);
            EXPECT_LE(block, 249);
            ++skipped;
        }
        // Rows are numbered from 0 without gaps or repeats, skipped ones included.
        EXPECT_EQ(block, static_cast<long>(rows));
        // The block's start in milliseconds, 256 / 16 = 16 per block, brought to seconds: block
        // 188 gives 3008 and so 3.008.
        EXPECT_DOUBLE_EQ(t, std::round(block * 256.0 / 16.0) / 1000.0);
        ++rows;
    }
    // Rounded up, because a last block that is only partly filled has a row too: 1000 frames would
    // give 4 rows.
    EXPECT_EQ(rows, (frames + 255) / 256);
    EXPECT_EQ(skipped, 62u);
    // The same table on standard output.
    const RunResult toStdout = runTul({"enhance", "-q", in, work("gap_out2.wav"), "--dump", "-"});
    EXPECT_EQ(toStdout.status, 0) << toStdout.err;
    // Equality with the file also shows that nothing else is written to standard output along with
    // the table.
    EXPECT_EQ(toStdout.out, clitest::readText(work("gap.csv")));
    EXPECT_TRUE(clitest::sameBytes(work("gap_out2.wav"), work("gap_out.wav")));
}

TEST(Diagnostics, SamplesNoValidRecordingHoldsAreReportedWithTheirTimes) {
    clitest::Sound s;
    ASSERT_TRUE(clitest::readSound(scene(), &s));
    // Has to be a float format: integer samples can hold neither NaN nor infinity, nor a value of
    // 3.0.
    s.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    // Index 2 * frame is channel A and 2 * frame + 1 channel B, and 16000 frames are one second.
    // The three single frames here are the "3 frames" of the message, and the loop adds frames
    // 64000 to 64159, the 160 beyond full scale.
    s.samples[2 * 16000] = INFINITY;           // A at 1.000 s
    s.samples[2 * 40000 + 1] = NAN;            // B at 2.500 s
    s.samples[2 * 40040] = -INFINITY;          // A 2.5 ms later: the same span
    for (size_t n = 64000; n < 64160; ++n) s.samples[2 * n + 1] = 3.0f;  // B beyond full scale, 4.00-4.01 s
    const std::string in = work("hostile.wav");
    ASSERT_TRUE(clitest::writeSound(in, s));
    const RunResult r = runTul({"enhance", "-q", in, work("hostile_out.wav")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("warning: " + in + " holds 3 frames with non-finite samples (NaN or infinity) and 160 frames "
                         "with samples beyond full scale"),
              std::string::npos)
        << r.err;
    // Three spans for four places: the two bad samples around 2.5 s lie in different channels but
    // only 40 frames apart, and are reported as one. The warning appears despite -q.
    EXPECT_NE(r.err.find("at 1.000-1.000 s, 2.500-2.503 s, 4.000-4.010 s"), std::string::npos) << r.err;
    // A valid recording gets no such note.
    const RunResult clean = runTul({"enhance", scene(), work("clean_out.wav")});
    EXPECT_EQ(clean.err.find("non-finite"), std::string::npos) << clean.err;
    EXPECT_EQ(clean.err.find("beyond full scale"), std::string::npos) << clean.err;
}

TEST(Diagnostics, APlotOfTheSpectrogramsAndTheSpeechProbability) {
    const std::string scratch = work("plot_tmp");
    mkdir(scratch.c_str(), 0777);
    // The tool and the gnuplot it starts inherit this, so their scratch files land in a directory
    // that holds nothing else and can be checked for leftovers afterwards.
    setenv("TMPDIR", scratch.c_str(), 1);
    const std::string png = work("scene.png");
    RunResult r = runTul({"enhance", "-q", scene(), work("plotted.wav"), "--plot", png});
    unsetenv("TMPDIR");
    ASSERT_EQ(r.status, 0) << r.err;
    // The audio is what it is without the plot.
    EXPECT_TRUE(clitest::sameBytes(work("plotted.wav"), referenceOutput()));
    // A PNG of three panels (1400 x 3 * 170 + 60 pixels), and gnuplot's
    // scratch files gone.
    const std::string bytes = clitest::readText(png);
    // A PNG starts with 8 signature bytes, then the length and type of its first chunk, then width
    // at byte 16 and height at byte 20. The reads below therefore need the first 24 bytes.
    ASSERT_GT(bytes.size(), 24u);
    EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    // Reads a big-endian number. Each byte goes through unsigned char first, since a char above
    // 127 may be negative and would otherwise spread ones over the upper bits.
    auto be32 = [&](size_t at) {
        return (static_cast<uint32_t>(static_cast<unsigned char>(bytes[at])) << 24) |
               (static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 16) |
               (static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 8) |
               static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 3]));
    };
    EXPECT_EQ(be32(16), 1400u);
    EXPECT_EQ(be32(20), 570u);
    EXPECT_TRUE(clitest::filesIn(scratch).empty());
    // Two inputs and one plot file is an error of usage, so the status is 2; the plot aimed at an
    // input, next, is well-formed usage and gives 1.
    r = runTul({"enhance", "-q", "--output-dir", work("plots"), scene(), scene(), "--plot", png});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--plot takes one input"), std::string::npos) << r.err;
    r = runTul({"enhance", "-q", scene(), work("x.wav"), "--plot", scene()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("refusing to overwrite an input"), std::string::npos) << r.err;
}

TEST(Compare, MachineReadableAndFromStandardInput) {
    const std::string clean = clitest::sourcePath(kScene + "_speech_a.wav");
    // The limit given with --min-sisdr is what "pass" reports on. The last key is searched for
    // with the closing brace, so it must be the final field of the object.
    RunResult json = runTul({"compare", clean, referenceOutput(), "--noisy", scene(), "--json", "--min-sisdr", "5"});
    ASSERT_EQ(json.status, 0) << json.err;
    for (const char* key :
         {"\"sisdr_db\": ", "\"stoi\": ", "\"noisy_sisdr_db\": ", "\"pause_attenuation_db\": ", "\"pass\": true}"}) {
        EXPECT_NE(json.out.find(key), std::string::npos) << key << " in " << json.out;
    }
    RunOptions fromStdin;
    fromStdin.stdinPath = referenceOutput();
    fromStdin.stdinAsPipe = true;
    const RunResult piped =
        runTul({"compare", clean, "-", "--noisy", scene(), "--json", "--min-sisdr", "5"}, fromStdin);
    EXPECT_EQ(piped.status, 0) << piped.err;
    // The two texts must be equal in full, so the output cannot mention where the enhanced sound
    // came from.
    EXPECT_EQ(piped.out, json.out);
    // A limit of 40 dB is out of reach for this output: the comparison itself works and prints its
    // row, but the verdict is false and the status 1.
    const RunResult csv = runTul({"compare", clean, referenceOutput(), "--csv", "--min-sisdr", "40"});
    EXPECT_EQ(csv.status, 1);
    EXPECT_EQ(csv.out.substr(0, csv.out.find('\n')),
              "sisdr_db,stoi,lag,noisy_sisdr_db,noisy_stoi,sisdr_change_db,stoi_change,pause_attenuation_db,pass");
    // Without --noisy there is nothing to measure the change against, so the columns just before
    // the verdict stay empty instead of holding a zero that looks like a result.
    EXPECT_NE(csv.out.find(",,,,,false\n"), std::string::npos) << csv.out;
}

TEST(Compare, PipesInEveryFormatOneMessagePerFailureAndNoSilentReference) {
    const std::string clean = clitest::sourcePath(kScene + "_speech_a.wav");
    const std::string flac = work("compare_out.flac");
    ASSERT_TRUE(clitest::convertSound(referenceOutput(), flac, SF_FORMAT_FLAC | SF_FORMAT_PCM_16));
    const RunResult file = runTul({"compare", clean, referenceOutput(), "--json"});
    ASSERT_EQ(file.status, 0) << file.err;
    RunOptions piped;
    // FLAC is lossless, so the piped copy holds the same samples as the WAV file and must give the
    // same text to the last digit.
    piped.stdinPath = flac;
    piped.stdinAsPipe = true;
    const RunResult fromPipe = runTul({"compare", clean, "-", "--json"}, piped);
    EXPECT_EQ(fromPipe.status, 0) << fromPipe.err;
    EXPECT_EQ(fromPipe.out, file.out);
    // A failure is one line, whatever tried to read the file.
    std::ofstream(work("not_audio.wav")) << "not audio at all";
    for (const std::string& bad : {work("nope.wav"), work("not_audio.wav")}) {
        const RunResult r = runTul({"compare", bad, referenceOutput()});
        EXPECT_EQ(r.status, 1) << bad;
        // Counting line ends catches a second message from another reader that tried the same
        // file; the prefix check below then fixes which command speaks and which file it names.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.err.rfind("tul compare: cannot read " + bad + ": ", 0), 0u) << r.err;
    }
    // Silence as the reference gives no measure.
    clitest::Sound silence;
    silence.rate = 16000;
    silence.channels = 1;
    silence.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    // One second of exact zeros. SI-SDR is a ratio to the reference's energy, which is zero here,
    // so no number could be given.
    silence.samples.assign(16000, 0.0f);
    ASSERT_TRUE(clitest::writeSound(work("silence.wav"), silence));
    const RunResult silent = runTul({"compare", work("silence.wav"), work("silence.wav")});
    EXPECT_EQ(silent.status, 1);
    EXPECT_NE(silent.err.find("is silent"), std::string::npos) << silent.err;
    EXPECT_EQ(silent.out, "");
}

TEST(DetectMarker, ResamplesAndReadsPipes) {
    const std::string marked = work("marked48.flac");
    // The marked file is written at 48 kHz, so finding the marker shows that it survives the rate
    // change on the way out and again on the way into the detector.
    RunResult r = runTul({"enhance", "-q", scene(), marked, "--marker", "--rate", "48000"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = runTul({"detect-marker", marked});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("marker present"), std::string::npos) << r.out;
    RunOptions piped;
    piped.stdinPath = marked;
    piped.stdinAsPipe = true;
    r = runTul({"detect-marker", "-"}, piped);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("standard input: marker present"), std::string::npos) << r.out;
    // The statuses of every command: 1 for an unreadable file, as for an
    // absent marker; 2 for usage only.
    r = runTul({"detect-marker", work("nope.wav")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    // A readable recording without a marker, next to the unreadable one above: both give 1, so a
    // caller has to look at the messages to tell them apart.
    r = runTul({"detect-marker", scene()});
    EXPECT_EQ(r.status, 1);
    r = runTul({"detect-marker"});
    EXPECT_EQ(r.status, 2);
}

TEST(Batch, InputsThatAreNotTwoChannelAreSkippedAndTheRestDone) {
    const std::string dir = work("mixed_in");
    mkdir(dir.c_str(), 0777);
    ASSERT_TRUE(clitest::convertSound(scene(), dir + "/a.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    ASSERT_TRUE(clitest::convertSound(clitest::sourcePath(kScene + "_speech_a.wav"), dir + "/b_mono.wav",
                                      SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    ASSERT_TRUE(clitest::convertSound(scene(), dir + "/c.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16));
    // The input directory holds a usable WAV, a mono file between the two others in name order,
    // and a FLAC. Two jobs run at once, and the one refusal must not stop either of them.
    const RunResult r = runTul({"enhance", "-q", "--jobs", "2", "--output-dir", work("mixed_out"), dir});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("warning: skipping " + dir + "/b_mono.wav: need two channels"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("1 of 3 inputs skipped"), std::string::npos) << r.err;
    // There is no b_mono.wav, and c.flac has become c.wav: in a batch the output takes the input's
    // name but not its extension.
    EXPECT_EQ(clitest::filesIn(work("mixed_out")), (std::vector<std::string>{"a.wav", "c.wav"}));
    EXPECT_TRUE(clitest::sameBytes(work("mixed_out/a.wav"), referenceOutput()));
    EXPECT_TRUE(clitest::sameBytes(work("mixed_out/c.wav"), referenceOutput()));
}

TEST(Inputs, AnMp3LinesUpWithTheOriginal) {
    // libsndfile writes MP3 through LAME, with or without the encoder-delay
    // tag depending on its version; either way the output lines up.
    const std::string mp3 = work("scene.mp3");
    ASSERT_TRUE(clitest::convertSound(scene(), mp3, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III));
    const RunResult r = runTul({"enhance", "-q", mp3, work("from_mp3.wav")});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<float> reference, decoded;
    std::string error;
    ASSERT_TRUE(tools::loadMono(referenceOutput(), 16000, &reference, &error)) << error;
    ASSERT_TRUE(tools::loadMono(work("from_mp3.wav"), 16000, &decoded, &error)) << error;
    // Starts at a value that would fail the check below, so a pass means the search really found
    // 0.
    int lag = 99;
    // MP3 is lossy, so the bytes cannot be compared. Instead the lag must be exactly 0 and the
    // likeness above 10 dB, judged against the output of the WAV input.
    double sisdr = tools::bestSiSdr(reference, decoded, -2048, 2048, &lag);
    std::printf("MP3 input: output lag %d samples, SI-SDR %.1f dB against the WAV input's output\n", lag, sisdr);
    EXPECT_EQ(lag, 0);
    EXPECT_GT(sisdr, 10.0);

    // The same stream without its encoder-delay tag (the Xing frame, the
    // first): decoders then start it 1105 samples late, which is removed.
    std::string bytes = clitest::readText(mp3);
    const size_t xing = bytes.find("Xing");
    // Accepts the tag only near the start, inside the first frame; the same four letters later on
    // would be chance bytes of sound. When the encoder wrote no such tag, this part is passed
    // over.
    if (xing != std::string::npos && xing < 64) {
        // MPEG-2 layer III at 16 kHz: 72 * bitrate / rate bytes, plus padding.
        static const int kBitrates[] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
        // The third byte of the frame header: its upper four bits are the index of the bit rate,
        // and bit 1 tells whether the frame has a padding byte.
        const unsigned char b2 = static_cast<unsigned char>(bytes[2]);
        // Index 4, for example, is 32 kbit/s: 72 * 32 * 1000 / 16000 = 144 bytes, or 145 with
        // padding.
        const size_t length = static_cast<size_t>(72 * kBitrates[b2 >> 4] * 1000 / 16000 + ((b2 >> 1) & 1));
        // A frame begins with 0xFF, so this confirms the computed length before the first frame is
        // cut off at that point.
        ASSERT_EQ(static_cast<unsigned char>(bytes[length]), 0xFF);
        std::ofstream(work("untagged.mp3"), std::ios::binary) << bytes.substr(length);
        const RunResult u = runTul({"enhance", "-q", work("untagged.mp3"), work("from_untagged.wav")});
        ASSERT_EQ(u.status, 0) << u.err;
        EXPECT_NE(u.err.find("without an encoder-delay tag: its first 1105 samples are dropped"), std::string::npos) << u.err;
        ASSERT_TRUE(tools::loadMono(work("from_untagged.wav"), 16000, &decoded, &error)) << error;
        // Measured against the same reference as before. The lag must again be 0, which fails if
        // the late start is left in or if too much is dropped.
        sisdr = tools::bestSiSdr(reference, decoded, -2048, 2048, &lag);
        std::printf("untagged MP3: output lag %d samples, SI-SDR %.1f dB\n", lag, sisdr);
        EXPECT_EQ(lag, 0);
        EXPECT_GT(sisdr, 10.0);
    }
}

TEST(Conventions, HelpVersionAndExitStatuses) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* says;  // in standard output (status 0) or error
    };
    const std::string version = std::string("(tul) ") + TUL_VERSION;
    // Status 0 rows are searched for in standard output and the others in standard error. The rows
    // with status 2 need no real files, because the arguments are judged before any input is
    // opened; missing.wav has valid arguments and so gets as far as status 1.
    const Case cases[] = {
        {{"--help"}, 0, "Examples:"},
        {{"-h"}, 0, "Usage: tul"},
        {{"--version"}, 0, "tul (tul) " TUL_VERSION},
        {{"enhance", "--help"}, 0, "Examples:"},
        {{"enhance", "-h"}, 0, "--dump"},
        {{"enhance", "--version"}, 0, "tul enhance (tul) " TUL_VERSION},
        {{"compare", "--help"}, 0, "Usage: tul compare [OPTIONS] CLEAN ENHANCED\n"},
        {{"detect-marker", "--help"}, 0, "Exit status"},
        {{}, 2, "subcommand"},
        {{"frobnicate"}, 2, "'frobnicate' is not a command"},
        {{"enhanse", "a.wav", "b.wav"}, 2, "did you mean 'enhance'?"},
        {{"detect-marke", "a.wav"}, 2, "did you mean 'detect-marker'?"},
        {{"enhance", "--channels", "0,2", "a.wav", "b.wav"}, 2, "counted from 1"},
        {{"enhance", "--jobs", "0", "a.wav", "b.wav"}, 2, "jobs"},
        {{"enhance", "--jobs", "x", "a.wav", "b.wav"}, 2, "jobs"},
        {{"enhance", "--rate", "5", "a.wav", "b.wav"}, 2, "8000 to 192000"},
        {{"enhance", "--channels", "2,2", "a.wav", "b.wav"}, 2, "two different"},
        {{"enhance", "--format", "xyz", "a.wav", "b.wav"}, 2, "unknown output format"},
        {{"enhance", "--format", "flac", "--subtype", "float", "a.wav", "b.wav"}, 2, "cannot write"},
        {{"enhance", "a.wav"}, 2, "INPUT OUTPUT"},
        {{"enhance", "--nope", "a.wav", "b.wav"}, 2, "--nope"},
        {{"compare", "a.wav", "b.wav", "--min-stoi", "x"}, 2, "min-stoi"},
        {{"compare", "a.wav", "b.wav", "--json", "--csv"}, 2, "excludes"},
        {{"compare", "-", "-"}, 2, "only one file"},
        {{"enhance", "a.wav", "-", "--dump", "-"}, 2, "both go to standard output"},
        {{"enhance", "missing.wav", "b.wav"}, 1, "cannot read"},
        {{"enhance", "-r", "8000", "a.wav", "b.wav"}, 2, "describe raw samples"},
        {{"enhance", "-t", "s16", "-e", "floating-point", "-", "b.wav"}, 2, "names the sample format"},
        {{"enhance", "-t", "raw", "-e", "unsigned-integer", "-b", "16", "-", "b.wav"}, 2, "no raw sample format"},
        {{"enhance", "-t", "nope", "a.wav", "b.wav"}, 2, "unknown type"},
        {{"enhance", "a.wav", "-c", "2", "b.wav"}, 2, "one channel"},
        {{"enhance", "a.wav", "-o", "b.wav", "c.wav"}, 2, "-o OUTPUT takes one INPUT"},
        {{"enhance", "a.wav", "-o", "b.wav", "--output-dir", "d"}, 2, "give one of them"},
    };
    for (const Case& c : cases) {
        // No input is set, so standard input is /dev/null and a row that names "-" cannot wait for
        // data.
        const RunResult r = runTul(c.args);
        std::string all;
        for (const std::string& a : c.args) all += a + " ";
        EXPECT_EQ(r.status, c.status) << all << "\n" << r.err;
        const std::string& text = c.status == 0 ? r.out : r.err;
        EXPECT_NE(text.find(c.says), std::string::npos) << all << ": " << text;
    }
#ifdef TUL_MAN_DIR
    // A page for every installed program and command.
    for (const char* page : {"tul.1", "tul-enhance.1", "tul-compare.1", "tul-detect-marker.1", "tul-train-gmm.1",
                             "tul-calibrate-rtf.1", "tul-eval-classifier.1", "tul-evaluate.1", "tul-make-scenes.1",
                             "tul-tune-profile.1"}) {
        // A page that is absent must not pass unnoticed: with no text read, both searches below
        // fail and name the page.
        const std::string man = clitest::readText(std::string(TUL_MAN_DIR) + "/" + page);
        EXPECT_NE(man.find(".SH EXAMPLES"), std::string::npos) << page;
        EXPECT_NE(man.find(TUL_VERSION), std::string::npos) << page;
    }
#endif
}

}  // namespace
