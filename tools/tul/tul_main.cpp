// tul: the command-line tool.
//   tul enhance INPUT OUTPUT [options]   (or inputs with --output-dir DIR)
//   tul detect-marker FILE
//   tul compare CLEAN ENHANCED [--noisy NOISY] [--min-sisdr DB] [--min-stoi X] [--json|--csv]
// Exit status: 0 success, 1 failure (or a missed threshold, an absent
// marker), 2 usage error. The conventions (help, version, checked numbers,
// no exception leaving main) are those of every tool (tools/cli).
#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "compare.h"
#include "detect_marker_command.h"
#include "enhance.h"
#include "output_file.h"
#include "tool_cli.h"

namespace {

const toolcli::ToolText kText = {
    "tul",
    "tul: two-microphone speech enhancement for 16 kHz devices, on recordings.\n"
    "Each command has its own --help and --version.",
    "  tul enhance recording.wav enhanced.wav\n"
    "  tul enhance --jobs 4 --output-dir enhanced/ recordings/\n"
    "  tul compare speech.wav enhanced.wav --noisy recording.wav --min-sisdr 5\n"
    "  tul detect-marker enhanced.wav\n",
    "  0  success\n"
    "  1  failure, a missed threshold (compare) or an absent marker (detect-marker)\n"
    "  2  usage error (unknown command or option, bad value)\n",
};

const toolcli::ToolText kDetectText = {
    "tul detect-marker",
    "Reads a recording (channel 1 of a multi-channel file; - for standard input; other rates than\n"
    "16 kHz are resampled keeping the marker's band) and tells where the marker's cycles start and\n"
    "which flag pattern it decodes.",
    "  tul enhance noisy.wav marked.wav --marker && tul detect-marker marked.wav\n"
    "  tul enhance noisy.wav marked.flac --marker --rate 48000 && tul detect-marker marked.flac\n",
    markerdetect::kMarkerExitStatus,
};

// Levenshtein distance, for naming the command meant by a mistyped one.
size_t editDistance(const std::string& a, const std::string& b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// A first argument that is no option and no command: named, with the
// nearest command. False when it is fine.
bool unknownCommand(const CLI::App& app, int argc, char** argv) {
    if (argc < 2 || argv[1][0] == '-') return false;
    const std::string typed = argv[1];
    std::string nearest;
    size_t best = static_cast<size_t>(-1);
    for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
        if (sub->get_name() == typed) return false;
        const size_t d = editDistance(typed, sub->get_name());
        if (d < best) {
            best = d;
            nearest = sub->get_name();
        }
    }
    std::fprintf(stderr, "tul: '%s' is not a command", typed.c_str());
    if (best <= std::max<size_t>(2, nearest.size() / 3)) std::fprintf(stderr, "; did you mean '%s'?", nearest.c_str());
    std::fprintf(stderr, "\nCommands: enhance, compare, detect-marker. Try 'tul --help' for more information.\n");
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app;
    toolcli::describe(&app, kText);
    app.require_subcommand(1, 1);
    app.fallthrough(false);
    const std::function<int()> enhance = cli::addEnhanceCommand(&app);
    const std::function<int()> compare = cli::addCompareCommand(&app);

    std::string markerFile;
    CLI::App* detect =
        app.add_subcommand("detect-marker", "tell whether a recording holds the library's output marker");
    detect->add_option("file", markerFile, "the recording")->required()->type_name("FILE");
    toolcli::describeCommand(detect, kDetectText);
    if (unknownCommand(app, argc, argv)) return toolcli::kExitUsage;
    return toolcli::run(&app, argc, argv, [&]() {
        cli::installCleanupHandlers();
        if (app.got_subcommand("enhance")) return enhance();
        if (app.got_subcommand("compare")) return compare();
        return markerdetect::detectMarkerInFile(kDetectText.program, markerFile);
    });
}
