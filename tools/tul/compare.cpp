// tul compare: objective measures of an enhanced recording against the clean
// speech, with an optional pass threshold.
//
//   tul compare CLEAN ENHANCED [--noisy NOISY] [--min-sisdr DB] [--min-stoi X] [--json|--csv]
//
// CLEAN is the speech alone as the reference microphone receives it,
// ENHANCED the output to judge, NOISY (optional) the unprocessed microphone A
// signal (channel 1 of a two-channel file). All are read at 16 kHz (other
// rates are resampled, channels averaged except for NOISY). The enhanced
// signal is aligned to the clean one by the lag (within +-1024 samples) that
// maximises SI-SDR. Reports SI-SDR and STOI, and with NOISY also their input
// values, the improvement and the attenuation in speech pauses (frames the
// clean speech's energy labels as silent), as text, JSON or CSV. Any one of
// the files may be "-" (standard input). Exit status 0 when every given
// threshold is met, 1 when one is missed or a file cannot be read, 2 on a
// usage error.
#include "compare.h"

#include <CLI/CLI.hpp>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "audio_io.h"
#include "corpus.h"
#include "metrics.h"
#include "tool_cli.h"

namespace cli {

namespace {

constexpr int kRate = 16000;
constexpr int kMaxLag = 1024;

struct CompareArgs {
    std::vector<std::string> files;
    std::string noisy;
    double minSiSdr = 0.0, minStoi = 0.0;
    bool json = false, csv = false;
    CLI::Option* minSiSdrOption = nullptr;
    CLI::Option* minStoiOption = nullptr;
};

// Channel 1 of a recording at 16 kHz.
bool loadFirstChannel(const std::string& path, std::vector<float>* out, std::string* error) {
    std::vector<float> interleaved;
    int channels = 0, rate = 0;
    if (!tools::readWav(path, &interleaved, &channels, &rate, error)) return false;
    out->resize(interleaved.size() / static_cast<size_t>(channels));
    for (size_t i = 0; i < out->size(); ++i) (*out)[i] = interleaved[i * static_cast<size_t>(channels)];
    if (rate != kRate) *out = tools::resample(*out, rate, kRate);
    return true;
}

// The signal shifted back by `lag` samples (lag > 0: the signal is late).
std::vector<float> shifted(const std::vector<float>& x, int lag, size_t length) {
    std::vector<float> y(length, 0.0f);
    for (size_t n = 0; n < length; ++n) {
        const long m = static_cast<long>(n) + lag;
        if (m >= 0 && static_cast<size_t>(m) < x.size()) y[n] = x[static_cast<size_t>(m)];
    }
    return y;
}

int runCompare(const CompareArgs& args) {
    const bool haveSiSdr = args.minSiSdrOption->count() > 0, haveStoi = args.minStoiOption->count() > 0;
    const double minSiSdr = args.minSiSdr, minStoi = args.minStoi;
    int fromStdin = 0;
    for (const std::string& f : args.files) fromStdin += f == "-";
    fromStdin += args.noisy == "-";
    if (fromStdin > 1) {
        std::fprintf(stderr, "tul compare: only one file can come from standard input\n");
        return 2;
    }
    const std::string& cleanPath = args.files[0];
    const std::string& enhancedPath = args.files[1];
    const bool haveNoisy = !args.noisy.empty();
    std::string error;
    std::vector<float> clean, enhanced, noisy;
    if (!tools::loadMono(cleanPath, kRate, &clean, &error) ||
        !tools::loadMono(enhancedPath, kRate, &enhanced, &error) ||
        (haveNoisy && !loadFirstChannel(args.noisy, &noisy, &error))) {
        std::fprintf(stderr, "tul compare: %s\n", error.c_str());
        return 1;
    }
    if (clean.size() < static_cast<size_t>(kRate / 2)) {
        std::fprintf(stderr, "tul compare: %s is shorter than 0.5 s\n", cleanPath.c_str());
        return 1;
    }
    // Against silence every measure is meaningless (SI-SDR would come out
    // at its ceiling): below one 16-bit step RMS the reference is refused.
    double energy = 0.0;
    for (float x : clean) energy += static_cast<double>(x) * x;
    if (!(energy / static_cast<double>(clean.size()) >= 1.0)) {
        std::fprintf(stderr,
                     "tul compare: the reference %s is silent (RMS below one 16-bit step): SI-SDR and STOI need "
                     "speech in it\n",
                     cleanPath == "-" ? "standard input" : cleanPath.c_str());
        return 1;
    }

    int lag = 0;
    const double siSdrOut = tools::bestSiSdr(clean, enhanced, -kMaxLag, kMaxLag, &lag);
    const std::vector<float> aligned = shifted(enhanced, lag, clean.size());
    const double stoiOut = tools::stoi(clean, aligned, kRate);
    double siSdrIn = 0.0, stoiIn = 0.0, attenuation = 0.0;
    if (haveNoisy) {
        int noisyLag = 0;
        siSdrIn = tools::bestSiSdr(clean, noisy, -kMaxLag, kMaxLag, &noisyLag);
        const std::vector<float> noisyAligned = shifted(noisy, noisyLag, clean.size());
        stoiIn = tools::stoi(clean, noisyAligned, kRate);
        const std::vector<uint8_t> labels = tools::speechFrameLabels(clean);
        attenuation = tools::pauseAttenuationDb(noisyAligned, enhanced, labels, lag);
    }
    const bool siSdrPass = !haveSiSdr || siSdrOut >= minSiSdr;
    const bool stoiPass = !haveStoi || stoiOut >= minStoi;
    const bool pass = siSdrPass && stoiPass;

    if (args.json) {
        std::printf("{\"sisdr_db\": %.4f, \"stoi\": %.5f, \"lag\": %d", siSdrOut, stoiOut, lag);
        if (haveNoisy) {
            std::printf(
                ", \"noisy_sisdr_db\": %.4f, \"noisy_stoi\": %.5f, \"sisdr_change_db\": %.4f, "
                "\"stoi_change\": %.5f, \"pause_attenuation_db\": %.4f",
                siSdrIn, stoiIn, siSdrOut - siSdrIn, stoiOut - stoiIn, attenuation);
        }
        if (haveSiSdr) std::printf(", \"min_sisdr_db\": %.4f", minSiSdr);
        if (haveStoi) std::printf(", \"min_stoi\": %.5f", minStoi);
        std::printf(", \"pass\": %s}\n", pass ? "true" : "false");
        return pass ? 0 : 1;
    }
    if (args.csv) {
        std::printf(
            "sisdr_db,stoi,lag,noisy_sisdr_db,noisy_stoi,sisdr_change_db,stoi_change,pause_attenuation_db,"
            "pass\n");
        std::printf("%.4f,%.5f,%d,", siSdrOut, stoiOut, lag);
        if (haveNoisy) {
            std::printf("%.4f,%.5f,%.4f,%.5f,%.4f,", siSdrIn, stoiIn, siSdrOut - siSdrIn, stoiOut - stoiIn,
                        attenuation);
        } else {
            std::printf(",,,,,");
        }
        std::printf("%s\n", pass ? "true" : "false");
        return pass ? 0 : 1;
    }
    std::printf("enhanced  SI-SDR %7.2f dB   STOI %.3f   (aligned with a lag of %d samples)\n", siSdrOut, stoiOut, lag);
    if (haveNoisy) {
        std::printf("noisy     SI-SDR %7.2f dB   STOI %.3f\n", siSdrIn, stoiIn);
        std::printf("change    SI-SDR %+7.2f dB   STOI %+.3f   pause attenuation %.2f dB\n", siSdrOut - siSdrIn,
                    stoiOut - stoiIn, attenuation);
    }
    if (!siSdrPass) std::printf("FAIL: SI-SDR %.2f dB is below %.2f dB\n", siSdrOut, minSiSdr);
    if (!stoiPass) std::printf("FAIL: STOI %.3f is below %.3f\n", stoiOut, minStoi);
    if (pass && (haveSiSdr || haveStoi)) std::printf("PASS\n");
    return pass ? 0 : 1;
}

}  // namespace

std::function<int()> addCompareCommand(CLI::App* app) {
    auto args = std::make_shared<CompareArgs>();
    CLI::App* cmd = app->add_subcommand("compare", "measure an enhanced recording against the clean speech");
    args->files.resize(2);
    cmd->add_option("CLEAN", args->files[0], "the clean speech, the reference (- for standard input)")
        ->required()
        ->type_name("");
    cmd->add_option("ENHANCED", args->files[1], "the recording to judge (- for standard input)")
        ->required()
        ->type_name("");
    cmd->add_option("--noisy", args->noisy, "the unprocessed two-channel recording")->type_name("NOISY");
    args->minSiSdrOption = cmd->add_option("--min-sisdr", args->minSiSdr, "fail (exit 1) below this SI-SDR")
                               ->transform(toolcli::realIn(-1000.0, 1000.0))
                               ->type_name("DB");
    args->minStoiOption =
        cmd->add_option("--min-stoi", args->minStoi, "fail (exit 1) below this STOI")
            ->transform(toolcli::realIn(-1.0, 1.0))
            ->type_name("X");
    CLI::Option* json = cmd->add_flag("--json", args->json, "print one JSON object");
    cmd->add_flag("--csv", args->csv, "print a CSV header row and one row")->excludes(json);
    static const toolcli::ToolText text = {
        "tul compare",
        "Reports SI-SDR after the best alignment within +-1024 samples, and STOI; with --noisy (the\n"
        "unprocessed recording, microphone A = channel 1) also their input values, the improvement and the\n"
        "attenuation in speech pauses. Files are read at 16 kHz (resampled otherwise; channels averaged\n"
        "except for NOISY).",
        "  tul compare speech.wav enhanced.wav --noisy noisy.wav\n"
        "  tul compare speech.wav enhanced.wav --min-sisdr 5 --min-stoi 0.85\n"
        "  tul enhance noisy.wav - | tul compare speech.wav - --json\n",
        "  0  every given threshold met\n"
        "  1  a threshold missed, or a file unreadable\n"
        "  2  usage error (unknown option, bad value)\n",
    };
    toolcli::describeCommand(cmd, text);
    return [args]() { return runCompare(*args); };
}

}  // namespace cli
