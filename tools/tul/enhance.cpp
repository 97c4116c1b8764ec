// tul enhance: two-channel recordings in, enhanced mono recordings out.
#include "enhance.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "profiles.h"
#include "sound_stream.h"
#include "tool_cli.h"

namespace cli {

namespace {

struct EnhanceArgs {
    std::vector<std::string> files;
    std::string outputDir;
    int jobs = 1;
    std::string rate = "16000";
    std::string channels;
    std::string format;
    std::string subtype;
    std::string dump;
    std::string profile = tools::kDefaultProfileName;
    bool marker = false;
    bool bypass = false;
    bool quiet = false;
};

struct Job {
    std::string input, output;
};

// A plain decimal within low..high (the tools' number syntax).
bool parseInt(const std::string& text, long low, long high, long* value) {
    std::string plain = text;
    if (!toolcli::integerIn(low, high)(plain).empty()) return false;
    *value = std::strtol(plain.c_str(), nullptr, 10);
    return true;
}

std::string checkRate(const std::string& text) {
    long v = 0;
    if (text == "input" || parseInt(text, kMinRate, kMaxRate, &v)) return "";
    return "--rate takes a rate in Hz from 8000 to 192000, or 'input'; got " + text;
}

bool parseChannels(const std::string& text, int* a, int* b) {
    const size_t comma = text.find(',');
    long x = 0, y = 0;
    if (comma == std::string::npos || !parseInt(text.substr(0, comma), 1, 4096, &x) ||
        !parseInt(text.substr(comma + 1), 1, 4096, &y) || x == y) {
        return false;
    }
    *a = static_cast<int>(x - 1);
    *b = static_cast<int>(y - 1);
    return true;
}

bool isDirectory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The audio files of a folder (by extension), sorted by name.
bool listFolder(const std::string& dir, std::vector<std::string>* files, std::string* error) {
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) {
        *error = "cannot read the folder " + dir;
        return false;
    }
    std::vector<std::string> names;
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        int subtype = 0;
        if (name[0] == '.' || formatFromPath(name, &subtype) == 0) continue;
        const std::string path = dir + "/" + name;
        struct stat st;
        if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) names.push_back(path);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    files->insert(files->end(), names.begin(), names.end());
    return true;
}

std::string stemOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = base.rfind('.');
    return dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
}

void say(const std::string& text) { std::fprintf(stderr, "tul enhance: %s\n", text.c_str()); }

int runEnhance(const EnhanceArgs& args) {
    EnhanceOptions options;
    options.marker = args.marker;
    options.bypass = args.bypass;
    options.profileControl = tools::findProfileName(args.profile)->control;
    options.dump = args.dump;
    long outputRate = 0;  // 0: the input's rate ('input'); the option's check accepted the value
    if (args.rate != "input") parseInt(args.rate, kMinRate, kMaxRate, &outputRate);
    options.rate = static_cast<int>(outputRate);
    if (!args.channels.empty()) parseChannels(args.channels, &options.channelA, &options.channelB);
    if (!args.format.empty()) options.container = formatFromName(args.format, &options.containerSubtype);
    if (!args.subtype.empty()) options.subtype = subtypeFromName(args.subtype);

    // The work: INPUT OUTPUT, or inputs (files, folders) into --output-dir.
    std::vector<Job> jobs;
    std::string error;
    if (args.outputDir.empty()) {
        if (args.files.size() != 2) {
            say("give INPUT OUTPUT, or several inputs with --output-dir DIR (see tul enhance --help)");
            return 2;
        }
        if (isDirectory(args.files[0])) {
            say(args.files[0] + " is a folder: use --output-dir DIR for a folder of recordings");
            return 2;
        }
        jobs.push_back({args.files[0], args.files[1]});
    } else {
        std::vector<std::string> inputs;
        for (const std::string& f : args.files) {
            if (f == "-") {
                say("standard input cannot be one of several inputs");
                return 2;
            }
            if (isDirectory(f)) {
                if (!listFolder(f, &inputs, &error)) {
                    say(error);
                    return 1;
                }
            } else {
                inputs.push_back(f);
            }
        }
        if (inputs.empty()) {
            say("no audio files to enhance");
            return 1;
        }
        if (!isDirectory(args.outputDir) && mkdir(args.outputDir.c_str(), 0777) != 0) {
            say("cannot create the output folder " + args.outputDir + ": " + std::strerror(errno));
            return 1;
        }
        const std::string extension = options.container != 0 ? extensionOf(options.container | options.subtype) : "wav";
        for (const std::string& in : inputs) jobs.push_back({in, args.outputDir + "/" + stemOf(in) + "." + extension});
    }
    if (!options.dump.empty() && jobs.size() != 1) {
        say("--dump takes one input");
        return 2;
    }
    if (options.dump == "-" && jobs[0].output == "-") {
        say("the output and the --dump table cannot both go to standard output");
        return 2;
    }

    // Checked before any work: no output may name an input (the same file
    // under any name), no two outputs may coincide, every input must open.
    std::vector<std::pair<uint64_t, uint64_t>> inputIds;
    for (const Job& j : jobs) {
        uint64_t dev = 0, ino = 0;
        if (j.input != "-" && fileIdentity(j.input, &dev, &ino)) inputIds.push_back({dev, ino});
    }
    std::vector<std::string> outputs;
    for (const Job& j : jobs) outputs.push_back(j.output);
    if (!options.dump.empty()) outputs.push_back(options.dump);
    for (size_t i = 0; i < outputs.size(); ++i) {
        uint64_t dev = 0, ino = 0;
        if (outputs[i] != "-" && fileIdentity(outputs[i], &dev, &ino)) {
            for (const auto& id : inputIds) {
                if (id.first == dev && id.second == ino) {
                    say("refusing to overwrite an input: " + outputs[i] + " is an input file");
                    return 1;
                }
            }
        }
        for (size_t k = 0; k < i; ++k) {
            if (outputs[k] == outputs[i] && outputs[i] != "-") {
                say("two outputs would be written to " + outputs[i]);
                return 1;
            }
        }
    }
    auto formatUsable = [&](const Job& j, int rate) {
        SF_INFO check{};
        check.samplerate = rate == 0 ? kLibraryRate : rate;
        check.channels = 1;
        check.format = outputFormatFor(j.output, options);
        if (sf_format_check(&check)) return true;
        say("libsndfile cannot write mono " + extensionOf(check.format) + " at " + std::to_string(check.samplerate) +
            " Hz" + (args.subtype.empty() ? std::string() : " with the subtype " + args.subtype) + " (" + j.output +
            ")");
        return false;
    };
    for (const Job& j : jobs) {
        if (!formatUsable(j, options.rate)) return 2;
    }
    double totalSeconds = 0.0;
    for (const Job& j : jobs) {
        int rate = options.rate;
        if (j.input != "-") {
            InputStream probe;
            std::string warning;
            if (!probe.open(j.input, options.channelA, options.channelB, &error, &warning)) {
                say(error);
                return 1;
            }
            totalSeconds += static_cast<double>(probe.declaredFrames()) / probe.rate();
            if (rate == 0) rate = probe.rate();
        }
        if (!formatUsable(j, rate)) return 2;
    }

    // One instance per file; the files are shared out among the workers.
    Progress progress(!args.quiet && stderrIsTerminal(), totalSeconds);
    std::vector<EnhanceResult> results(jobs.size());
    std::atomic<size_t> next{0};
    std::atomic<size_t> finished{0};
    std::mutex mutex;
    std::condition_variable done;
    auto work = [&]() {
        for (;;) {
            const size_t i = next.fetch_add(1);
            if (i >= jobs.size()) break;
            try {
                enhanceFile(jobs[i].input, jobs[i].output, options, &progress, &results[i]);
            } catch (const std::exception& e) {
                results[i].error = jobs[i].input + ": " + e.what();
            }
            finished.fetch_add(1);
            std::lock_guard<std::mutex> lock(mutex);
            done.notify_all();
        }
    };
    const size_t workers = std::min(static_cast<size_t>(args.jobs), jobs.size());
    std::vector<std::thread> threads;
    for (size_t w = 0; w < workers; ++w) threads.emplace_back(work);
    {
        std::unique_lock<std::mutex> lock(mutex);
        while (finished.load() < jobs.size()) {
            done.wait_for(lock, std::chrono::milliseconds(200));
            progress.draw();
        }
    }
    for (std::thread& t : threads) t.join();
    progress.finish();

    int failed = 0;
    for (size_t i = 0; i < jobs.size(); ++i) {
        const EnhanceResult& r = results[i];
        const std::string name = jobs[i].input == "-" ? std::string("standard input") : jobs[i].input;
        for (const std::string& w : r.warnings) {
            say("warning: " + (w.compare(0, name.size(), name) == 0 ? w : name + ": " + w));
        }
        if (!r.error.empty()) {
            say(r.error);
            ++failed;
        } else if (!args.quiet && jobs[i].output != "-") {
            std::fprintf(stderr, "tul: wrote %s (%lld samples at %d Hz)\n", jobs[i].output.c_str(), r.samples, r.rate);
        }
    }
    if (failed > 0 && jobs.size() > 1)
        say(std::to_string(failed) + " of " + std::to_string(jobs.size()) + " files failed");
    return failed > 0 ? 1 : 0;
}

}  // namespace

int outputFormatFor(const std::string& path, const EnhanceOptions& options) {
    int subtype = SF_FORMAT_PCM_16;
    int container = options.container;
    if (container != 0) {
        subtype = options.containerSubtype;
    } else {
        container = formatFromPath(path, &subtype);
        if (container == 0) {
            container = SF_FORMAT_WAV;
            subtype = SF_FORMAT_PCM_16;
        }
    }
    return container | (options.subtype != 0 ? options.subtype : subtype);
}

std::function<int()> addEnhanceCommand(CLI::App* app) {
    auto args = std::make_shared<EnhanceArgs>();
    CLI::App* cmd = app->add_subcommand("enhance", "enhance two-channel recordings into mono recordings");
    cmd->add_option("files", args->files,
                    "INPUT OUTPUT (- is standard input/output), or with --output-dir: input files and folders")
        ->required()
        ->type_name("FILE");
    cmd->add_option("-o,--output-dir", args->outputDir,
                    "write each input to DIR/NAME.EXT (created if missing); inputs may be folders")
        ->type_name("DIR");
    toolcli::addInt(cmd, "-j,--jobs", &args->jobs, 1, 256, "files processed at the same time, one library instance each");
    cmd->add_option("--rate", args->rate,
                    "output sample rate in Hz (8000-192000), or 'input' for the input's rate (default 16000)")
        ->check(CLI::Validator(checkRate, ""))
        ->type_name("HZ|input");
    cmd->add_option("--channels", args->channels,
                    "the channels (1-based) that hold microphones A and B, for files with more than two")
        ->check(CLI::Validator(
            [](std::string& s) {
                int a = 0, b = 0;
                return parseChannels(s, &a, &b) ? std::string()
                                                : "--channels takes two different channel numbers A,B; got " + s;
            },
            ""))
        ->type_name("A,B");
    cmd->add_option("--format", args->format,
                    std::string("output container (default: from the output name, else wav): ") + formatNames())
        ->check(CLI::Validator(
            [](std::string& s) {
                int subtype = 0;
                return formatFromName(s, &subtype) != 0 ? std::string() : "unknown output format " + s;
            },
            ""))
        ->type_name("FORMAT");
    cmd->add_option("--subtype", args->subtype,
                    std::string("output sample format (default pcm16; vorbis/opus for ogg/opus): ") + subtypeNames())
        ->check(CLI::Validator(
            [](std::string& s) { return subtypeFromName(s) != 0 ? std::string() : "unknown subtype " + s; }, ""))
        ->type_name("SUBTYPE");
    cmd->add_option("--dump", args->dump,
                    "write a CSV table (- for standard output), one row per block: block, time_s, speech_prob, "
                    "smoothed_speech_prob, "
                    "mean_presence, mean_gain (of microphone A's postfilter), state (processed, skipped or bypass)")
        ->type_name("FILE.csv");
    cmd->add_option("--profile", args->profile,
                    "the library's profile: default (the library's default profile) or enhanced "
                    "(the output leans toward microphone A where it is already clean, a faster noise canceller, a "
                    "constant -15 dB gain floor, a classifier with a slow energy mean)")
        ->check(CLI::IsMember(tools::profileNames()))
        ->type_name("PROFILE");
    cmd->add_flag("--marker", args->marker, "add the output marker (and limit the band to 7.7 kHz)");
    cmd->add_flag("--bypass", args->bypass, "processing off: the output is microphone A");
    cmd->add_flag("-q,--quiet", args->quiet, "no progress bar, no notes (warnings and errors still show)");
    static const toolcli::ToolText text = {
        "tul enhance",
        "Reads two-channel recordings (channel 1 = microphone A, the reference; channel 2 = microphone B)\n"
        "in any format and sample format libsndfile reads; other rates than 16 kHz are resampled (libsoxr).\n"
        "Writes the enhanced mono signal aligned with the input sample for sample: 16-bit WAV at 16 kHz\n"
        "unless the output name (out.flac), --format, --subtype or --rate say otherwise. Streams block by\n"
        "block in constant memory; shows a progress bar with the time left on a terminal.\n"
        "Outputs are written under a temporary name beside the target and renamed when complete; an output\n"
        "that names an input is refused. Blocks the library skipped (a channel without energy) are reported.",
        "  tul enhance recording.wav enhanced.wav\n"
        "  tul enhance recording.flac enhanced.flac --rate input\n"
        "  tul enhance array.wav out.wav --channels 1,3 --subtype pcm24\n"
        "  tul enhance --jobs 4 --output-dir enhanced/ recordings/\n"
        "  tul enhance noisy.wav out.wav --dump blocks.csv\n"
        "  tul enhance recording.wav enhanced.wav --profile enhanced\n"
        "  tul enhance - - < recording.wav > enhanced.wav\n",
        "  0  success\n"
        "  1  failure (nothing written under the output's name)\n"
        "  2  usage error (unknown option, bad value)\n",
    };
    toolcli::describeCommand(cmd, text);
    return [args]() { return runEnhance(*args); };
}

}  // namespace cli
