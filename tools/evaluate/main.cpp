// tul-evaluate: enhancement quality of the library against the peers on the
// evaluation scene set of tul-make-scenes, in one run. See evaluation.h.
#include <CLI/CLI.hpp>

#include <sys/stat.h>

#include <climits>
#include <cstdint>
#include <cstdlib>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>

#include "evaluation.h"
#include "plots.h"
#include "tool_cli.h"

namespace {

// Creates the path one folder at a time: "/tmp/eval" tries "/tmp/" and then "/tmp/eval/". The
// results of mkdir are ignored because it also fails for folders that already exist; the stat at
// the end decides. An empty path gives false.
bool makeDirs(const std::string& dir) {
    std::string at;
    std::stringstream in(dir);
    std::string part;
    if (!dir.empty() && dir[0] == '/') at = "/";
    while (std::getline(in, part, '/')) {
        // A leading or doubled slash yields an empty part, which names no folder.
        if (part.empty()) continue;
        at += part + "/";
        mkdir(at.c_str(), 0755);
    }
    struct stat st;
    return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// True when dir lies in the source tree but outside its build folders
// (build/, build-*/): results never go into the repository.
bool insideRepository(const std::string& dir) {
    // The deepest existing folder on the path, resolved, then the rest.
    std::string head = dir.empty() ? "." : dir;
    // The part of the path that does not exist yet, with a slash after each name; it stays empty
    // when dir itself exists.
    std::string tail;
    char resolved[PATH_MAX];
    char source[PATH_MAX];
    // realpath fails on a path that does not exist, so names move from the end of head to the
    // front of tail until the rest resolves. If only /src exists, "/src/build/eval" leaves head
    // "/src" and tail "build/eval/". Links in the existing part are followed, so a link into the
    // source tree is recognised.
    while (realpath(head.c_str(), resolved) == nullptr) {
        const size_t slash = head.find_last_of('/');
        // A relative name without a slash, such as "eval", is taken as lying in the working
        // folder.
        if (slash == std::string::npos) {
            tail = head + "/" + tail;
            head = ".";
        } else {
            tail = head.substr(slash + 1) + "/" + tail;
            // Keeps "/" for a name directly under the root. An empty head would be taken as the
            // working folder in the next round.
            head = slash == 0 ? "/" : head.substr(0, slash);
        }
        if (head == "." && realpath(".", resolved) != nullptr) break;
    }
    // Without the source folder on this machine there is no tree to protect, so every output
    // folder is accepted.
    if (realpath(TUL_SOURCE_DIR, source) == nullptr) return false;
    const std::string d = std::string(resolved) + "/" + tail;
    // The closing slash limits the match to whole folder names: with root "/src/tul/", the folder
    // "/src/tul2/" does not count as inside. d ends in a slash as well, so the source folder
    // itself does match.
    const std::string root = std::string(source) + "/";
    if (d.compare(0, root.size(), root) != 0) return false;
    const std::string rest = d.substr(root.size());
    // The slash after "build" matters: "build/eval/" and "build-debug/" may be used, "builds/" may
    // not.
    return !(rest.compare(0, 6, "build/") == 0 || rest.compare(0, 6, "build-") == 0);
}

// Returns true only if the file was opened, fully written and closed without an error. An existing
// file is replaced.
bool writeText(const std::string& path, const std::string& text) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose comes first in the condition so that the file is closed even after a short write. Its
    // result counts because buffered data may reach the disk only at this point.
    return std::fclose(f) == 0 && ok;
}

}  // namespace

// Does the whole run and returns the exit status. Options, profiles and the output folder are
// checked before the corpus is loaded, so wrong usage is reported before the slow work starts.
int runEvaluate(int argc, char** argv) {
    evaluate::Options o;
    // Must be set before the options are declared, because capture_default_str takes the
    // variable's value at that moment for the help text.
    o.out = TUL_DEFAULT_EVALUATION_OUT;
    CLI::App app{
        "Scores the library, the SpeexDSP, WebRTC and RNNoise noise suppressors, unprocessed microphone A\n"
        "and the library's stage variants on the seeded evaluation scenes of tul-make-scenes (held-out\n"
        "talkers): SI-SDR improvement, STOI change, noise attenuation in pauses, log-spectral distance of\n"
        "speech frames, each after latency compensation; and the frame AUC of the library's speech\n"
        "probability in each profile (the enhanced profile's: its speech detector) beside WebRTC's voice\n"
        "detection and an energy detector over a 3 s noise floor. Prints the tables, writes results.md,\n"
        "scores.csv, detection.csv and PNG plots (gnuplot) into --out."};
    app.footer(
        "Examples:\n"
        "  tul-evaluate --out " TUL_DEFAULT_EVALUATION_OUT "\n"
        "      the 24 scenes, every system (a call without options does no work)\n"
        "  tul-evaluate --out /tmp/eval --scenes 48 --seed 2\n"
        "      twice the scenes, other rooms, talkers' utterances and noise draws\n"
        "  tul-evaluate --no-variants --no-plots --threads 4\n"
        "      the library, the peers and microphone A only, tables only\n\n"
        "Exit status:\n"
        "  0  success\n"
        "  1  the work failed (missing corpus packages, a write error)\n"
        "  2  usage error (unknown option or profile, bad value, --out inside the repository)\n");
    std::vector<std::string> profiles;
    // The command line has switches that turn parts off, while Options holds what is on; the
    // values are inverted after parsing.
    bool noPeers = false, noVariants = false, noPlots = false, noDetection = false;
    app.add_option("--out", o.out, "output folder (created; outside the repository or under build/)")->capture_default_str();
    app.add_option("--scenes", o.scenes, "number of scenes (6 input SNRs x 4 noise types per 24)")
        ->transform(toolcli::integerIn(1, 100000))
        ->capture_default_str();
    app.add_option("--seed", o.seed, "seed of the scene set")
        ->transform(toolcli::unsignedIn(0, UINT64_MAX))
        ->capture_default_str();
    app.add_option("--threads", o.threads, "worker threads (0: one per hardware thread)")
        ->transform(toolcli::integerIn(0, 256))
        ->capture_default_str();
    app.add_option("--noise-types", o.noiseTypes,
                   "noise types drawn: 4 (babble, music, appliance, office) or 8 (also coloured, hum, clicks, "
                   "effects; 6 SNRs x 8 types per 48 scenes)")
        ->check(CLI::IsMember({4, 8}))
        ->capture_default_str();
    // The profile names joined by commas, used in the help text and again in the message when
    // makeSystems fails.
    std::string known;
    for (const evaluate::Profile& p : evaluate::knownProfiles()) known += (known.empty() ? "" : ", ") + p.name;
    app.add_option("--profile", profiles, "library profile(s) to run (" + known + "; default: every one)");
    app.add_option("--spectrogram-scene", o.spectrogramScene, "scene whose spectrograms are drawn")
        ->transform(toolcli::integerIn(0, 100000))
        ->capture_default_str();
    app.add_flag("--no-peers", noPeers, "leave out the SpeexDSP, WebRTC and RNNoise suppressors");
    app.add_flag("--require-rnnoise", o.requireRnnoise,
                 "fail when RNNoise cannot run (node and the package of scripts/deps.sh --corpus); without it a "
                 "run leaves RNNoise out with a warning");
    app.add_flag("--no-variants", noVariants, "leave out the library's stage variants");
    app.add_flag("--no-detection", noDetection,
                 "leave out the speech detection (classifier, WebRTC voice detection, energy detector)");
    app.add_flag("--no-plots", noPlots, "write no plots");
    app.add_flag("--gain-ablation", o.gainAblation,
                 "add the enhanced profile with its learned gain's network alone, with the statistical gain alone and "
                 "with the two gains' even geometric mean");
    toolcli::nameAndVersion(&app, "tul-evaluate");
    if (int status = 0; !toolcli::parse(&app, argc, argv, &status)) return status;
    // An empty list in Options means every known profile, so leaving out --profile selects them
    // all.
    if (!profiles.empty()) o.profiles = profiles;
    o.peers = !noPeers;
    o.variants = !noVariants;
    o.plots = !noPlots;
    o.detection = !noDetection;

    // Built only as a check and not used afterwards, since runEvaluation makes its own list. An
    // unknown profile ends the program here with status 2, and so does an RNNoise that is required
    // but cannot run.
    std::vector<evaluate::System> systems;
    std::string error;
    if (!evaluate::makeSystems(o, &systems, &error)) {
        std::fprintf(stderr, "tul-evaluate: %s (known: %s)\n", error.c_str(), known.c_str());
        return 2;
    }
    // Kept for the whole run: the text goes to stderr now, into results.md, and to stderr again
    // after the tables.
    const std::string peerWarning = evaluate::missingPeerWarning(o);
    if (!peerWarning.empty()) std::fprintf(stderr, "tul-evaluate: %s\n", peerWarning.c_str());
    // Has to come before makeDirs, otherwise a refused folder would already have been created in
    // the source tree.
    if (insideRepository(o.out)) {
        std::fprintf(stderr, "tul-evaluate: %s is inside the repository; use a folder under build/ or elsewhere\n",
                     o.out.c_str());
        return 2;
    }
    if (!makeDirs(o.out)) {
        std::fprintf(stderr, "tul-evaluate: cannot create %s\n", o.out.c_str());
        return 1;
    }
    // The total time counts from here and includes loading the corpus and drawing the plots;
    // results.seconds covers the scene runs only.
    const auto start = std::chrono::steady_clock::now();
    makescenes::EvalMaterial material;
    if (!makescenes::loadEvalMaterial(&material, &error)) {
        std::fprintf(stderr, "tul-evaluate: %s\n", error.c_str());
        return 1;
    }
    // The models never saw these talkers: check the split on the material.
    const std::vector<tools::Utterance> train = tools::loadSpeech(tools::Split::Train, &error);
    std::string split;
    // train.empty() is tested first, so the split is checked only when there is training speech.
    // If loading left no message, the fixed text "no training speech" is printed instead.
    if (train.empty() || !evaluate::checkTalkerSplit(train, material.speech, &split, &error)) {
        std::fprintf(stderr, "tul-evaluate: %s\n", error.empty() ? "no training speech" : error.c_str());
        return 1;
    }
    evaluate::Results results;
    if (!evaluate::runEvaluation(o, material, &results, &error)) {
        std::fprintf(stderr, "tul-evaluate: %s\n", error.c_str());
        return 1;
    }
    // A message from the plotting is only printed at the end; it neither stops the text files from
    // being written nor changes the exit status.
    std::string plotMessage;
    std::vector<std::string> plots;
    if (o.plots) plots = evaluate::writePlots(results, o.out, &plotMessage);
    const double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    // Rebuilds the command for results.md from the options that choose scenes, systems and
    // detectors. The output folder, thread count, plot switch, spectrogram scene and
    // --require-rnnoise are not repeated. A new option that changes the tables should be added
    // here, or the report will not show how it was made.
    std::string command = "tul-evaluate --scenes " + std::to_string(o.scenes) + " --seed " + std::to_string(o.seed);
    if (o.noiseTypes != 4) command += " --noise-types " + std::to_string(o.noiseTypes);
    for (const std::string& p : o.profiles) command += " --profile " + p;
    if (noPeers) command += " --no-peers";
    if (noVariants) command += " --no-variants";
    if (noDetection) command += " --no-detection";
    if (o.gainAblation) command += " --gain-ablation";
    char timing[200];
    std::snprintf(timing, sizeof timing, "%zu scenes x %zu systems and %zu detectors in %.1f s (scenes and scoring %.1f s)",
                  results.scenes.size(), results.systems.size(), results.detectors.size(), total, results.seconds);
    // Built once because the same text goes into results.md and to stdout.
    const std::string tables = "### Means over all scenes\n\n" + evaluate::summaryTable(results) +
                               evaluate::resultTables(results);
    const std::string detection = evaluate::detectionTables(results);
    std::string md = "# Evaluation of the enhancement\n\n`" + command + "`: " + timing + ".\n\n" +
                     (peerWarning.empty() ? std::string() : "**" + peerWarning + ".**\n\n") +
                     "Scenes of the reference device (tul-make-scenes --set evaluation), held-out talkers only. "
                     "References: the reverberant speech at microphone A. Every measure after latency compensation "
                     "(the lag of best match, per scene and system).\n\n" +
                     tables +
                     (detection.empty()
                          ? std::string()
                          : "## Speech detection\n\nPer 256-sample block, against labels from the reverberant speech "
                            "at microphone A (the 512-sample window ending with the block within 40 dB of the scene's "
                            "loudest window: reverberant tails count as speech); the blocks of a column's scenes "
                            "pooled. See tools/evaluate/detectors.h.\n\n" + detection) +
                     "## Scenes\n\n" + evaluate::sceneTable(results) +
                     "\n## Talkers\n\nThe scenes' talkers and babble come from the evaluation split only; the classifier "
                     "trainer and the calibration read the training split (checked in this run).\n\n" + split;
    // The chain stops at the first write that fails, so with status 1 some of the files may
    // already be in place. detection.csv is written only when detection is on.
    if (!writeText(o.out + "/results.md", md) || !writeText(o.out + "/scores.csv", evaluate::scoresCsv(results)) ||
        (o.detection && !writeText(o.out + "/detection.csv", evaluate::detectionCsv(results)))) {
        std::fprintf(stderr, "tul-evaluate: cannot write into %s\n", o.out.c_str());
        return 1;
    }
    std::printf("%s\n%s%s", timing, tables.c_str(), detection.c_str());
    // The temporary string behind c_str() lives until the end of the full expression, so it is
    // still valid while printf reads it.
    std::printf("Written: %s/results.md, %s/scores.csv%s\n", o.out.c_str(), o.out.c_str(),
                o.detection ? (", " + o.out + "/detection.csv").c_str() : "");
    for (const std::string& p : plots) std::printf("Plot: %s\n", p.c_str());
    if (!plotMessage.empty()) std::fprintf(stderr, "tul-evaluate: %s\n", plotMessage.c_str());
    if (!peerWarning.empty()) std::fprintf(stderr, "tul-evaluate: %s\n", peerWarning.c_str());
    return 0;
}

// No exception leaves the program: a message and exit status 1.
int main(int argc, char** argv) {
    // A call without arguments is turned away before parsing, because the defaults alone would
    // otherwise start a full evaluation.
    if (toolcli::refuseBareCall("tul-evaluate", argc, "tul-evaluate --out " TUL_DEFAULT_EVALUATION_OUT)) {
        return toolcli::kExitUsage;
    }
    return toolcli::guarded("tul-evaluate", [&]() { return runEvaluate(argc, argv); });
}
