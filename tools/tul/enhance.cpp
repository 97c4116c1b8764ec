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
#include <memory>
#include <mutex>
#include <thread>

#include "audio_stream.h"
#include "plot.h"
#include "profiles.h"
#include "tool_cli.h"

namespace cli {

namespace {

// Holds the options almost as typed: most stay text here and are turned into numbers and
// libsndfile codes by runEnhance. CLI11 writes into these members while parsing, so the object
// must stay at one address until the run is over.
struct EnhanceArgs {
    std::vector<std::string> files;
    std::string outputDir;
    int jobs = 1;
    // Text rather than a number, because the word 'input' is accepted as well as a rate in Hz.
    std::string rate = "16000";
    std::string channels;
    std::string format;
    std::string subtype;
    std::string dump;
    std::string plot;
    std::string profile = tools::kEnhancedProfileName;  // the CLI's default
    bool marker = false;
    bool bypass = false;
    bool quiet = false;
    std::string outputFile;  // -o FILE
    bool raw = false;        // --raw: raw samples in and out
    // Options that apply to the file after them (sox's order): before the
    // input they describe the input, after it the output.
    std::vector<std::string> types, rates, counts, encodings, bits;
    // Null until addEnhanceCommand registers the options. splitSides compares these pointers with
    // the parse order to tell which option stood where on the command line.
    CLI::Option *typeOption = nullptr, *rateOption = nullptr, *countOption = nullptr, *encodingOption = nullptr,
                *bitsOption = nullptr, *filesOption = nullptr;
    // Kept for its parse_order(), the record of the order in which options and files were given.
    CLI::App* command = nullptr;
};

// The per-file options of one side (input or output), as given.
struct SideOptions {
    // An empty string means that the option was not given for this side.
    std::string type, rate, count, encoding, bits;
    bool any() const { return !type.empty() || !rate.empty() || !count.empty() || !encoding.empty() || !bits.empty(); }
};

// Splits the per-file options between the input (before the first file)
// and the output (after it). A side given the same option twice keeps the
// last.
void splitSides(const EnhanceArgs& args, SideOptions* input, SideOptions* output) {
    // Ties an option to the values CLI11 collected for it and to the SideOptions field it fills.
    // next is the position of the first value not yet handed out.
    struct Track {
        CLI::Option* option;
        const std::vector<std::string>* values;
        std::string SideOptions::*field;
        size_t next;
    };
    // The values of one option sit in command-line order, so walking the parse order and taking
    // them one by one matches each value to its place.
    Track tracks[] = {{args.typeOption, &args.types, &SideOptions::type, 0},
                      {args.rateOption, &args.rates, &SideOptions::rate, 0},
                      {args.countOption, &args.counts, &SideOptions::count, 0},
                      {args.encodingOption, &args.encodings, &SideOptions::encoding, 0},
                      {args.bitsOption, &args.bits, &SideOptions::bits, 0}};
    size_t filesSeen = 0;
    // Each occurrence of an option and each file is one entry here. With '-t raw - -t s16 -' the
    // first -t is met with filesSeen 0 and goes to the input; the second is met with filesSeen 1
    // and goes to the output. Options after the second file also describe the output.
    for (const CLI::Option* o : args.command->parse_order()) {
        if (o == args.filesOption) {
            ++filesSeen;
            continue;
        }
        for (Track& t : tracks) {
            // The bound on next keeps a parse order with more entries than values from reading
            // past the vector. A later value overwrites an earlier one in the same field.
            if (o == t.option && t.next < t.values->size()) {
                (filesSeen == 0 ? input : output)->*t.field = (*t.values)[t.next++];
            }
        }
    }
}

// sox's names of raw sample types (-t s16) and of encodings (-e), and
// arecord's format names (-t S16_LE), as libsndfile subtypes.
int compactRawType(const std::string& name) {
    // Lower-cased by hand for A to Z only, so the result does not depend on the locale and S16_LE
    // finds the s16_le entry.
    std::string n;
    for (char c : name) n += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    struct Name {
        const char* name;
        int subtype;
    };
    // 'raw' is deliberately not an entry: it names no sample format, so it yields 0 and callers
    // turn to -e and -b instead.
    static const Name kNames[] = {
        {"s8", SF_FORMAT_PCM_S8},   {"u8", SF_FORMAT_PCM_U8},      {"s16", SF_FORMAT_PCM_16},
        {"s24", SF_FORMAT_PCM_24},  {"s32", SF_FORMAT_PCM_32},     {"f32", SF_FORMAT_FLOAT},
        {"f64", SF_FORMAT_DOUBLE},  {"ul", SF_FORMAT_ULAW},        {"al", SF_FORMAT_ALAW},
        {"s16_le", SF_FORMAT_PCM_16}, {"s24_3le", SF_FORMAT_PCM_24}, {"s32_le", SF_FORMAT_PCM_32},
        {"float_le", SF_FORMAT_FLOAT}, {"float64_le", SF_FORMAT_DOUBLE}, {"mu_law", SF_FORMAT_ULAW},
        {"a_law", SF_FORMAT_ALAW},
    };
    for (const Name& x : kNames) {
        if (n == x.name) return x.subtype;
    }
    // 0 can mean "no match" because none of the libsndfile subtypes in the table is 0.
    return 0;
}

// -e ENCODING -b BITS as a subtype; 0 when they name none.
int encodingSubtype(const std::string& encoding, const std::string& bits) {
    // A missing encoding is signed-integer, except that 64 bits exist here only as floating point:
    // '-b 64' alone becomes SF_FORMAT_DOUBLE, while '-b 24' alone becomes SF_FORMAT_PCM_24.
    const std::string e = encoding.empty() ? (bits == "64" ? "floating-point" : "signed-integer") : encoding;
    // A missing width follows from the encoding: floating-point gives 32, mu-law, a-law and
    // unsigned-integer give 8, signed-integer gives 16. With neither option given the result is
    // therefore 16-bit signed.
    const std::string b = !bits.empty() ? bits
                          : e == "floating-point" ? "32"
                          : (e == "mu-law" || e == "a-law" || e == "unsigned-integer") ? "8"
                                                                                          : "16";
    struct Pair {
        const char* encoding;
        const char* bits;
        int subtype;
    };
    // Only listed pairs are accepted. Each half can be valid alone and the pair still fail, as
    // with unsigned-integer and 16, which ends at the return of 0.
    static const Pair kPairs[] = {
        {"signed-integer", "8", SF_FORMAT_PCM_S8},   {"signed-integer", "16", SF_FORMAT_PCM_16},
        {"signed-integer", "24", SF_FORMAT_PCM_24},  {"signed-integer", "32", SF_FORMAT_PCM_32},
        {"unsigned-integer", "8", SF_FORMAT_PCM_U8}, {"floating-point", "32", SF_FORMAT_FLOAT},
        {"floating-point", "64", SF_FORMAT_DOUBLE},  {"mu-law", "8", SF_FORMAT_ULAW},
        {"a-law", "8", SF_FORMAT_ALAW},
    };
    for (const Pair& p : kPairs) {
        if (e == p.encoding && b == p.bits) return p.subtype;
    }
    return 0;
}

// Both spellings count: the generic 'raw', whose sample format comes from -e and -b, and the
// compact names that include it.
bool isRawType(const std::string& type) { return type == "raw" || compactRawType(type) != 0; }

// The comparison is case-sensitive, and the length test also keeps the substring position from
// wrapping on names shorter than the suffix.
bool hasRawExtension(const std::string& path) {
    return path.size() > 4 && path.compare(path.size() - 4, 4, ".raw") == 0;
}

// One recording and the file its enhanced version goes to; '-' stands for standard input or
// output.
struct Job {
    std::string input, output;
};

// A plain decimal within low..high (the tools' number syntax).
bool parseInt(const std::string& text, long low, long high, long* value) {
    std::string plain = text;
    // The check follows CLI11's convention that an empty string means accepted. On a refusal
    // *value is left as it was, so a caller that ignores the result keeps its starting value.
    // Since the range is tested first, the conversion below sees accepted text only.
    if (!toolcli::integerIn(low, high)(plain).empty()) return false;
    *value = std::strtol(plain.c_str(), nullptr, 10);
    return true;
}

// Returns an empty string when the text is accepted and the error message otherwise, as a CLI11
// validator must. The limits in the message are written out, so a change to kMinRate or kMaxRate
// has to be repeated there.
std::string checkRate(const std::string& text) {
    long v = 0;
    if (text == "input" || parseInt(text, kMinRate, kMaxRate, &v)) return "";
    return "--rate takes a rate in Hz from 8000 to 192000, or 'input'; got " + text;
}

// Turns the 1-based pair of the command line into 0-based indexes: '1,3' gives 0 and 2. A missing
// comma or the same channel twice ('2,2') is refused, and *a and *b are written only on success.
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

// stat follows symbolic links, so a link to a folder counts as a folder. A path that does not
// exist gives false, the same as a plain file.
bool isDirectory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The audio files of a folder (by extension), sorted by name.
bool listFolder(const std::string& dir, std::vector<std::string>* files, std::string* error) {
    // An unreadable folder is the one case that fails and sets *error; a folder without audio
    // files succeeds and adds nothing.
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) {
        *error = "cannot read the folder " + dir;
        return false;
    }
    std::vector<std::string> names;
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        int subtype = 0;
        // The leading-dot test drops '.' and '..' along with hidden files; a format of 0 means
        // that the extension names no known container.
        if (name[0] == '.' || formatFromPath(name, &subtype) == 0) continue;
        const std::string path = dir + "/" + name;
        struct stat st;
        // stat looks through symbolic links, so linked recordings are taken. Subfolders are not
        // regular files and are not descended into.
        if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) names.push_back(path);
    }
    closedir(d);
    // readdir promises no order, so sorting makes the order of jobs and messages repeatable. The
    // paths share one prefix, which makes this an order by name.
    std::sort(names.begin(), names.end());
    // Appended, not assigned: the caller collects several folders and files in the same vector.
    files->insert(files->end(), names.begin(), names.end());
    return true;
}

// Drops the folder and the last extension: 'rec/a.b.wav' gives 'a.b'. A name whose only dot comes
// first, like '.wav', is kept whole so the stem is not empty.
std::string stemOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = base.rfind('.');
    return dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
}

// Messages go to standard error because standard output may be carrying the audio or the --dump
// table.
void say(const std::string& text) { std::fprintf(stderr, "tul enhance: %s\n", text.c_str()); }

// Works in stages: translate the options, build the list of jobs, check outputs and inputs, run
// the workers, report. Usage errors return 2 and other failures 1. It relies on the option checks
// having run during parsing, so most conversions here ignore their result.
int runEnhance(const EnhanceArgs& args) {
    EnhanceOptions options;
    options.marker = args.marker;
    options.bypass = args.bypass;
    // The pointer is used without a test because --profile accepts only names from
    // tools::profileNames(), and the default is itself a profile name constant.
    options.profileControl = tools::findProfileName(args.profile)->control;
    options.dump = args.dump;
    options.plot = args.plot;
    long outputRate = 0;  // 0: the input's rate ('input'); the option's check accepted the value
    if (args.rate != "input") parseInt(args.rate, kMinRate, kMaxRate, &outputRate);
    options.rate = static_cast<int>(outputRate);
    if (!args.channels.empty()) parseChannels(args.channels, &options.channelA, &options.channelB);
    // These general options are applied first, and the per-file options before the output
    // overwrite them further down: with '--rate 16000 in.wav -r 8000 out.wav' the output is at
    // 8000 Hz.
    if (!args.format.empty()) options.container = formatFromName(args.format, &options.containerSubtype);
    if (!args.subtype.empty()) options.subtype = subtypeFromName(args.subtype);
    if (!args.outputFile.empty() && !args.outputDir.empty()) {
        say("-o names one output file, --output-dir a folder for several: give one of them");
        return 2;
    }

    // Raw samples and the per-file options (sox's order).
    SideOptions inSide, outSide;
    splitSides(args, &inSide, &outSide);
    const std::string firstInput = args.files.empty() ? std::string() : args.files[0];
    // An explicit -t before the input decides alone; --raw and the .raw extension count only
    // without one. In a batch the first name decides for the whole run, since all jobs share the
    // same options.
    const bool rawIn = isRawType(inSide.type) || (inSide.type.empty() && (args.raw || hasRawExtension(firstInput)));
    if (inSide.any() && !rawIn) {
        say("-r, -c, -e and -b before the input describe raw samples (-t raw); the input's header gives its own");
        return 2;
    }
    if (!inSide.type.empty() && !rawIn && formatFromName(inSide.type, &options.containerSubtype) == 0) {
        say("unknown input type " + inSide.type);
        return 2;
    }
    if (rawIn) {
        // 0 here means plain 'raw' or no type at all, the two cases where -e and -b may name the
        // sample format.
        const int compact = compactRawType(inSide.type);
        if (compact != 0 && (!inSide.encoding.empty() || !inSide.bits.empty())) {
            say("-t " + inSide.type + " names the sample format already; -e and -b go with -t raw");
            return 2;
        }
        options.raw.subtype = compact != 0 ? compact : encodingSubtype(inSide.encoding, inSide.bits);
        if (options.raw.subtype == 0) {
            say("no raw sample format is -e " + (inSide.encoding.empty() ? std::string("signed-integer") : inSide.encoding) +
                " -b " + (inSide.bits.empty() ? std::string("(default)") : inSide.bits));
            return 2;
        }
        long value = 0;
        if (!inSide.rate.empty()) {
            parseInt(inSide.rate, kMinRate, kMaxRate, &value);
            options.raw.rate = static_cast<int>(value);
        }
        if (!inSide.count.empty()) {
            parseInt(inSide.count, 1, 256, &value);
            options.raw.channels = static_cast<int>(value);
        }
    }
    // --raw reaches the output only when neither -t nor --format names a container for it. The
    // output's extension plays no part here; outputFormatFor looks at it later if the container is
    // still 0.
    const bool rawOut = isRawType(outSide.type) || (outSide.type.empty() && args.raw && args.format.empty());
    if (rawOut) {
        const int compact = compactRawType(outSide.type);
        options.container = SF_FORMAT_RAW;
        // 16-bit is only the fallback of the raw container. A compact type such as f32 goes into
        // options.subtype, which outputFormatFor prefers, and with plain 'raw' an earlier
        // --subtype stays in force.
        options.containerSubtype = SF_FORMAT_PCM_16;
        if (compact != 0) options.subtype = compact;
    } else if (!outSide.type.empty()) {
        options.container = formatFromName(outSide.type, &options.containerSubtype);
        if (options.container == 0) {
            say("unknown output type " + outSide.type);
            return 2;
        }
    }
    // Comes after the type handling so that -e and -b have the last word on the output's sample
    // format, over --subtype and over a compact type: '-t s24 -b 32' writes 32-bit samples.
    if (!outSide.encoding.empty() || !outSide.bits.empty()) {
        options.subtype = encodingSubtype(outSide.encoding, outSide.bits);
        if (options.subtype == 0) {
            say("no sample format is -e " + outSide.encoding + " -b " + outSide.bits);
            return 2;
        }
    }
    if (!outSide.rate.empty()) {
        // Stays 0 for 'input', which carries on the meaning of options.rate 0: use the rate of the
        // input.
        long value = 0;
        if (outSide.rate != "input") parseInt(outSide.rate, kMinRate, kMaxRate, &value);
        options.rate = static_cast<int>(value);
    }
    if (!outSide.count.empty() && outSide.count != "1") {
        say("the output has one channel (-c 1)");
        return 2;
    }

    // The work: INPUT OUTPUT, or inputs (files, folders) into --output-dir.
    std::vector<Job> jobs;
    std::string error;
    if (args.outputDir.empty()) {
        // With -o the output is not among the positional files, so one is expected instead of two.
        // Once the count matches, files[0] exists, and so does files[1] when there is no -o.
        const size_t wanted = args.outputFile.empty() ? 2 : 1;
        if (args.files.size() != wanted) {
            say(args.outputFile.empty()
                    ? "give INPUT OUTPUT (or INPUT -o OUTPUT), or several inputs with --output-dir DIR (see tul enhance "
                      "--help)"
                    : "-o OUTPUT takes one INPUT; several inputs go to a folder with --output-dir DIR");
            return 2;
        }
        if (isDirectory(args.files[0])) {
            say(args.files[0] + " is a folder: use --output-dir DIR for a folder of recordings");
            return 2;
        }
        jobs.push_back({args.files[0], args.outputFile.empty() ? args.files[1] : args.outputFile});
    } else {
        std::vector<std::string> inputs;
        for (const std::string& f : args.files) {
            // Refused even as the only input, because in this branch the output's name is built
            // from the input's name.
            if (f == "-") {
                say("standard input cannot be one of several inputs");
                return 2;
            }
            if (isDirectory(f)) {
                if (!listFolder(f, &inputs, &error)) {
                    say(error);
                    // A folder that cannot be read ends the whole run, unlike a single recording
                    // that cannot be used, which is skipped later.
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
        // mkdir makes just the last component of the path, so the parent folder has to exist
        // already.
        if (!isDirectory(args.outputDir) && mkdir(args.outputDir.c_str(), 0777) != 0) {
            say("cannot create the output folder " + args.outputDir + ": " + std::strerror(errno));
            return 1;
        }
        // Without a chosen container the name gets '.wav', and outputFormatFor then arrives at WAV
        // from that name.
        const std::string extension = options.container != 0 ? extensionOf(options.container | options.subtype) : "wav";
        // Only the stem survives, so a/x.wav and b/x.flac both map to DIR/x.wav; the comparison of
        // outputs below stops the run in that case.
        for (const std::string& in : inputs) jobs.push_back({in, args.outputDir + "/" + stemOf(in) + "." + extension});
    }
    // The table and the picture are one file each, so with several jobs each would write over the
    // other's. The later use of jobs[0] also rests on this.
    if (!options.dump.empty() && jobs.size() != 1) {
        say("--dump takes one input");
        return 2;
    }
    if (!options.plot.empty() && jobs.size() != 1) {
        say("--plot takes one input");
        return 2;
    }
    // Tested before any audio is processed, so that a missing gnuplot does not surface only after
    // a long run.
    if (!options.plot.empty() && !tools::gnuplotAvailable()) {
        say("--plot draws with gnuplot, which cannot be run (apt-get install gnuplot-nox)");
        return 1;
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
    // The dump and the plot join the list so they get the same two checks as the audio outputs.
    if (!options.dump.empty()) outputs.push_back(options.dump);
    if (!options.plot.empty()) outputs.push_back(options.plot);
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
        // Comparing only with earlier entries looks at each pair once.
        for (size_t k = 0; k < i; ++k) {
            if (outputs[k] == outputs[i] && outputs[i] != "-") {
                say("two outputs would be written to " + outputs[i]);
                return 1;
            }
        }
    }
    // Asks libsndfile whether it can write this container, subtype and rate in mono, without
    // creating a file. A rate of 0 is not known yet, so the library's own rate takes its place
    // until the input has been opened.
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
    // First pass, with the rate asked for, before any input is opened. The loop over the inputs
    // repeats the test with the actual rate.
    for (const Job& j : jobs) {
        if (!formatUsable(j, options.rate)) return 2;
    }
    // Each input is opened once: a single input (perhaps a pipe or a FIFO)
    // stays open for the run; of several, the regular files are checked
    // here and opened again by their worker.
    // In a batch, an input that cannot be used (not two channels, not
    // readable) is skipped with a warning; the rest are processed and the
    // run ends with status 1.
    double totalSeconds = 0.0;
    // Set only when there is a single job; the workers take a null pointer as the sign to open the
    // file themselves.
    std::unique_ptr<InputStream> opened;
    std::string openWarning;
    const bool batch = jobs.size() > 1;
    std::vector<Job> usable;
    size_t skippedInputs = 0;
    for (const Job& j : jobs) {
        int rate = options.rate;
        struct stat st;
        // In a batch, a path that is not a regular file is not probed, including one that does not
        // exist. It stays in the list, and any error from it counts as a failed file instead of a
        // skipped input.
        const bool regular = j.input != "-" && stat(j.input.c_str(), &st) == 0 && S_ISREG(st.st_mode);
        if (jobs.size() == 1 || regular) {
            // Unless moved into opened, the probe is destroyed at the end of this round, so
            // checking a large batch holds one file open at a time.
            std::unique_ptr<InputStream> probe(new InputStream);
            std::string warning;
            if (!probe->open(j.input, options.raw, options.channelA, options.channelB, &error, &warning)) {
                if (!batch) {
                    say(error);
                    return 1;
                }
                say("warning: skipping " + error);
                ++skippedInputs;
                continue;
            }
            // The cast forces a floating-point division: 24000 frames at 48000 Hz add 0.5 seconds,
            // not 0.
            if (probe->declaredFrames() > 0) totalSeconds += static_cast<double>(probe->declaredFrames()) / probe->rate();
            if (rate == 0) rate = probe->rate();
            if (jobs.size() == 1) {
                opened = std::move(probe);
                openWarning = warning;
            }
        }
        // The rate is still 0 for an unprobed input with --rate input, and the test is then left
        // out. An output format that cannot be written ends the whole run with a usage error; it
        // is not a reason to skip one file.
        if (rate != 0 && !formatUsable(j, rate)) return 2;
        usable.push_back(j);
    }
    // From here on jobs holds the usable inputs only, and indexes into it match those of results.
    // A batch cut down to one job still has a null opened, so its worker opens the file itself.
    jobs.swap(usable);
    if (jobs.empty()) {
        say("none of the " + std::to_string(skippedInputs) + " inputs could be enhanced");
        return 1;
    }

    // One instance per file; the files are shared out among the workers.
    Progress progress(!args.quiet && stderrIsTerminal(), totalSeconds);
    // Sized once before the threads start. Each worker writes only the element of the job it drew,
    // so the results need no lock; resizing the vector during the run would break that.
    std::vector<EnhanceResult> results(jobs.size());
    std::atomic<size_t> next{0};
    std::atomic<size_t> finished{0};
    std::mutex mutex;
    std::condition_variable done;
    // Captures the locals by reference, which holds only because every thread is joined before
    // this function returns.
    auto work = [&]() {
        for (;;) {
            // The atomic increment gives each index to exactly one worker. With 2 workers and 3
            // jobs, indexes 0 to 2 are processed, and the draws of 3 and 4 end the two loops.
            const size_t i = next.fetch_add(1);
            if (i >= jobs.size()) break;
            try {
                // Only a single job can have an opened stream, so just one worker ever uses it.
                if (opened != nullptr) {
                    if (!openWarning.empty()) results[i].warnings.push_back(openWarning);
                    enhanceStream(opened.get(), jobs[i].input, jobs[i].output, options, &progress, &results[i]);
                } else {
                    enhanceFile(jobs[i].input, jobs[i].output, options, &progress, &results[i]);
                }
            } catch (const std::exception& e) {
                // An exception that left the thread function would terminate the process; turned
                // into the error of its file, it lets the other jobs go on.
                results[i].error = jobs[i].input + ": " + e.what();
            }
            // Counted for failed jobs as well, otherwise the waiting loop below would not end.
            // Taking the mutex before notifying means the main thread cannot miss the wake-up
            // between testing the count and going to sleep.
            finished.fetch_add(1);
            std::lock_guard<std::mutex> lock(mutex);
            done.notify_all();
        }
    };
    // No more threads than files: --jobs 8 with 3 files starts 3. Both numbers are at least 1
    // here, so there is a worker to finish the jobs.
    const size_t workers = std::min(static_cast<size_t>(args.jobs), jobs.size());
    std::vector<std::thread> threads;
    for (size_t w = 0; w < workers; ++w) threads.emplace_back(work);
    {
        std::unique_lock<std::mutex> lock(mutex);
        while (finished.load() < jobs.size()) {
            // The timeout redraws the progress about five times a second even when no file
            // finishes; a notification ends the wait early. Only this thread draws.
            done.wait_for(lock, std::chrono::milliseconds(200));
            progress.draw();
        }
    }
    // All jobs are counted by now, but the threads may still be leaving their loops and still
    // refer to the mutex and the other locals.
    for (std::thread& t : threads) t.join();
    progress.finish();

    // Reporting waits until the workers are done, so messages come in job order and those of
    // different files do not mix.
    int failed = 0;
    for (size_t i = 0; i < jobs.size(); ++i) {
        const EnhanceResult& r = results[i];
        const std::string name = jobs[i].input == "-" ? std::string("standard input") : jobs[i].input;
        for (const std::string& w : r.warnings) {
            // Some warnings already begin with the input's name; the comparison avoids printing it
            // twice.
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
    if (skippedInputs > 0) {
        // jobs no longer contains the skipped inputs, so they are added back for the total. Of 5
        // inputs with 2 skipped this says '2 of 5', while the failure line above counts out of 3.
        say(std::to_string(skippedInputs) + " of " + std::to_string(jobs.size() + skippedInputs) +
            " inputs skipped (see the warnings above)");
    }
    // A batch with skipped inputs ends with 1 even if every remaining file was written.
    return failed > 0 || skippedInputs > 0 ? 1 : 0;
}

}  // namespace

// The container comes from the options if one is set, else from the extension of the path, else it
// is WAV. Each choice brings its own default subtype, and options.subtype replaces that:
// 'out.flac' with pcm24 gives SF_FORMAT_FLAC | SF_FORMAT_PCM_24.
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
    // libsndfile keeps container and subtype in separate bits of one integer, so joining them with
    // OR loses nothing.
    return container | (options.subtype != 0 ? options.subtype : subtype);
}

// Registers the options with checks that run during parsing, so a bad value is reported before
// runEnhance starts. Rules that involve several options or the side of a file are left to
// runEnhance.
std::function<int()> addEnhanceCommand(CLI::App* app) {
    // CLI11 keeps references to these members, and the returned function holds the shared pointer.
    // The caller must therefore keep that function until parsing is over, or the options would
    // write into freed memory.
    auto args = std::make_shared<EnhanceArgs>();
    CLI::App* cmd = app->add_subcommand("enhance", "enhance two-channel recordings into mono recordings");
    args->command = cmd;
    // The returned pointer is what splitSides counts as a file. The output given with -o is a
    // separate option and is not counted.
    args->filesOption = cmd->add_option("files", args->files,
                                        "INPUT OUTPUT (- is standard input/output), INPUT -o OUTPUT, or with "
                                        "--output-dir: input files and folders")
                            ->required()
                            ->type_name("FILE");
    cmd->add_option("-o", args->outputFile, "the output file (as in sox and ffmpeg): tul enhance INPUT -o OUTPUT")
        ->type_name("OUTPUT");
    cmd->add_option("--output-dir", args->outputDir,
                    "write each input to DIR/NAME.EXT (created if missing); inputs may be folders")
        ->type_name("DIR");
    cmd->add_flag("--raw", args->raw,
                  "raw samples in and out (no header; little-endian; 16-bit signed, 2 channels at 16 kHz in unless "
                  "-r, -c, -e, -b say otherwise; 16-bit mono out): the same as -t raw before both files");
    // allow_extra_args(false) limits each -t to one value, so in '-t raw in.raw' the file name is
    // not taken as a second type. take_all keeps the values of every occurrence, which splitSides
    // needs. The other per-file options are set up the same way.
    args->typeOption =
        cmd->add_option("-t,--type", args->types,
                        "the type of the file that follows: raw (headerless samples, with -r -c -e -b), a raw sample "
                        "type as sox names them (s8 u8 s16 s24 s32 f32 f64 ul al) or as arecord does (S16_LE, "
                        "S24_3LE, S32_LE, FLOAT_LE, FLOAT64_LE), or a container (wav, flac, ...; for the output, as "
                        "--format)")
            ->check(CLI::Validator(
                [](std::string& v) {
                    // At this point it is not known which side the type belongs to, so a name
                    // valid for either raw samples or a container passes.
                    int subtype = 0;
                    return isRawType(v) || formatFromName(v, &subtype) != 0 ? std::string() : "unknown type " + v;
                },
                ""))
            ->type_name("TYPE")
            ->allow_extra_args(false)
            ->take_all();
    args->rateOption = cmd->add_option("-r", args->rates,
                                       "before a raw input: its rate in Hz (default 16000); before the output: the "
                                       "output's rate, as --rate")
                           ->check(CLI::Validator(checkRate, ""))
                           ->type_name("HZ")
            ->allow_extra_args(false)
            ->take_all();
    args->countOption = cmd->add_option("-c", args->counts,
                                        "before a raw input: its number of channels (default 2; --channels picks "
                                        "microphones A and B among them); the output has 1")
                            ->check(CLI::Validator(
                                [](std::string& v) {
                                    long n = 0;
                                    return parseInt(v, 1, 256, &n) ? std::string()
                                                                   : "-c takes a channel count from 1 to 256; got " + v;
                                },
                                ""))
                            ->type_name("N")
            ->allow_extra_args(false)
            ->take_all();
    args->encodingOption =
        cmd->add_option("-e,--encoding", args->encodings,
                        "the sample encoding of the file that follows, as sox names it: signed-integer (default), "
                        "unsigned-integer, floating-point, mu-law, a-law")
            ->check(CLI::IsMember({"signed-integer", "unsigned-integer", "floating-point", "mu-law", "a-law"}))
            ->type_name("ENCODING")
            ->allow_extra_args(false)
            ->take_all();
    // Checked on its own here; whether the width fits the encoding is decided by encodingSubtype
    // once both are known.
    args->bitsOption = cmd->add_option("-b,--bits", args->bits,
                                       "the bits per sample of the file that follows: 8, 16 (default), 24, 32, 64")
                           ->check(CLI::IsMember({"8", "16", "24", "32", "64"}))
                           ->type_name("BITS")
            ->allow_extra_args(false)
            ->take_all();
    // The lower limit of 1 matters: with 0 no worker would start and runEnhance would wait
    // forever.
    toolcli::addInt(cmd, "-j,--jobs", &args->jobs, 1, 256, "files processed at the same time, one library instance each");
    cmd->add_option("--rate", args->rate,
                    "output sample rate in Hz (8000-192000), or 'input' for the input's rate (default 16000)")
        ->check(CLI::Validator(checkRate, ""))
        ->type_name("HZ|input");
    cmd->add_option("--channels", args->channels,
                    "the channels (1-based) that hold microphones A and B, for files with more than two")
        ->check(CLI::Validator(
            [](std::string& s) {
                // The two numbers are thrown away: this call only tests the text, and runEnhance
                // parses it again into the options.
                int a = 0, b = 0;
                return parseChannels(s, &a, &b) ? std::string()
                                                : "--channels takes two different channel numbers A,B, counted from 1 (the first channel is 1); got " + s;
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
    cmd->add_option("--plot", args->plot,
                    "draw a PNG (gnuplot) of channel A's spectrogram, the output's and the speech probability of "
                    "each block (the first 5 minutes)")
        ->type_name("FILE.png");
    cmd->add_option("--profile", args->profile,
                    "the library's profile: enhanced (the default here: the output leans toward microphone A where "
                    "it is already clean, a faster noise canceller, a constant -15 dB gain floor, a classifier with a "
                    "slow energy mean) or default (the library's default profile, what a host gets without setting "
                    "control code 4)")
        ->check(CLI::IsMember(tools::profileNames()))
        ->type_name("PROFILE");
    cmd->add_flag("--marker", args->marker, "add the output marker (and limit the band to 7.7 kHz)");
    cmd->add_flag("--bypass", args->bypass, "processing off: the output is microphone A");
    cmd->add_flag("-q,--quiet", args->quiet, "no progress bar, no notes (warnings and errors still show)");
    // The defaults and exit codes in this help are plain text, so they have to be changed by hand
    // together with EnhanceArgs and runEnhance.
    static const toolcli::ToolText text = {
        "tul enhance",
        "Reads two-channel recordings (channel 1 = microphone A, the reference; channel 2 = microphone B)\n"
        "in any format and sample format libsndfile reads; other rates than 16 kHz are resampled (libsoxr).\n"
        "Writes the enhanced mono signal aligned with the input sample for sample: 16-bit WAV at 16 kHz\n"
        "unless the output name (out.flac), --format, --subtype or --rate say otherwise. Streams block by\n"
        "block in constant memory; shows a progress bar with the time left on a terminal. Pipes, FIFOs and\n"
        "devices are read as streams in every format; WAV and raw samples to a pipe are written block by\n"
        "block (WAV with a header of unknown length), so a live chain has one block of latency.\n"
        "Options -t, -r, -c, -e and -b apply to the file that follows them, as in sox.\n"
        "Runs the library's enhanced profile (control code 4) unless --profile default asks for the library's\n"
        "default profile.\n"
        "Outputs are written as unnamed files beside the target and linked into place when complete; an output\n"
        "that names an input is refused. Blocks the library skipped (a channel without energy) are reported.",
        "  tul enhance recording.wav enhanced.wav\n"
        "  tul enhance recording.flac enhanced.flac --rate input\n"
        "  tul enhance array.wav out.wav --channels 1,3 --subtype pcm24\n"
        "  tul enhance --jobs 4 --output-dir enhanced/ recordings/\n"
        "  tul enhance noisy.wav out.wav --dump blocks.csv\n"
        "  tul enhance noisy.wav out.wav --plot noisy.png\n"
        "  tul enhance recording.wav enhanced.wav --profile default\n"
        "  tul enhance - - < recording.wav > enhanced.wav\n"
        "  tul enhance recording.wav -o enhanced.wav\n"
        "  arecord -f S16_LE -c 2 -r 16000 | tul enhance -q -t raw - -t raw - | aplay -f S16_LE -r 16000\n"
        "  tul enhance -t f32 -r 48000 -c 4 capture.f32 --channels 1,3 -o out.wav --rate input\n",
        "  0  success\n"
        "  1  failure (nothing written under the output's name), or inputs of a batch skipped\n"
        "  2  usage error (unknown option, bad value)\n",
    };
    toolcli::describeCommand(cmd, text);
    // Capturing the pointer by value keeps the parsed options alive for as long as this function
    // object exists.
    return [args]() { return runEnhance(*args); };
}

}  // namespace cli
