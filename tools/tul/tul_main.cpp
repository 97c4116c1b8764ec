// tul: the command-line tool.
//   tul enhance INPUT OUTPUT [options]   (or inputs with --output-dir DIR)
//   tul detect-marker FILE
//   tul compare CLEAN ENHANCED [--noisy NOISY] [--min-sisdr DB] [--min-stoi X] [--json|--csv]
// Exit status: 0 success, 1 failure (or a missed threshold, an absent
// marker), 2 usage error. The conventions (help, version, checked numbers,
// no exception leaving main) are those of every tool (tools/cli).
#include <functional>
#include <string>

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
    "Reads a 16 kHz recording (channel 1 of a multi-channel file) and tells where the marker's cycles\n"
    "start and which flag pattern it decodes.",
    "  tul enhance noisy.wav marked.wav --marker && tul detect-marker marked.wav\n",
    markerdetect::kMarkerExitStatus,
};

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
    return toolcli::run(&app, argc, argv, [&]() {
        cli::installCleanupHandlers();
        if (app.got_subcommand("enhance")) return enhance();
        if (app.got_subcommand("compare")) return compare();
        return markerdetect::detectMarkerInFile(kDetectText.program, markerFile);
    });
}
