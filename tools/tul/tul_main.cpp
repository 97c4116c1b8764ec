// tul: the command-line tool.
//   tul enhance INPUT OUTPUT [options]   (or inputs with --output-dir DIR)
//   tul detect-marker FILE
//   tul compare CLEAN ENHANCED [--noisy NOISY] [--min-sisdr DB] [--min-stoi X] [--json|--csv]
// Exit status: 0 success, 1 failure (or a missed threshold, an absent
// marker), 2 usage error.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>
#include <functional>
#include <new>
#include <string>

#include "compare.h"
#include "detect_marker_command.h"
#include "enhance.h"
#include "sound_stream.h"

namespace {

int run(int argc, char** argv) {
    CLI::App app("tul: two-microphone speech enhancement for 16 kHz devices, on recordings.", "tul");
    app.set_version_flag("--version", std::string("tul (tul) ") + TUL_VERSION, "print the version and exit");
    app.require_subcommand(1, 1);
    app.fallthrough(false);
    const std::function<int()> enhance = cli::addEnhanceCommand(&app);
    const std::function<int()> compare = cli::addCompareCommand(&app);

    std::string markerFile;
    CLI::App* detect =
        app.add_subcommand("detect-marker", "tell whether a recording holds the library's output marker");
    detect->add_option("file", markerFile, "the recording")->required()->type_name("FILE");
    detect->set_version_flag("--version", std::string("tul detect-marker (tul) ") + TUL_VERSION,
                             "print the version and exit");
    detect->footer(
        "Reads a 16 kHz recording (channel 1 of a multi-channel file) and tells where the marker's cycles\n"
        "start and which flag pattern it decodes.\n"
        "\n"
        "Examples:\n"
        "  tul enhance noisy.wav marked.wav --marker && tul detect-marker marked.wav\n"
        "\n"
        "Exit status: 0 marker present, 1 absent, 2 error.");

    app.footer(
        "Each command has its own --help and --version.\n"
        "\n"
        "Examples:\n"
        "  tul enhance recording.wav enhanced.wav\n"
        "  tul enhance --jobs 4 --output-dir enhanced/ recordings/\n"
        "  tul compare speech.wav enhanced.wav --noisy recording.wav --min-sisdr 5\n"
        "  tul detect-marker enhanced.wav\n"
        "\n"
        "Exit status: 0 success; 1 failure, a missed threshold (compare) or an absent marker\n"
        "(detect-marker); 2 usage error.");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return 2;
    }
    cli::installCleanupHandlers();
    if (app.got_subcommand("enhance")) return enhance();
    if (app.got_subcommand("compare")) return compare();
    std::string program = "tul detect-marker";
    char* args[] = {&markerFile[0]};
    return markerdetect::detectMarkerCommand(program.c_str(), 1, args);
}

}  // namespace

int main(int argc, char** argv) {
    // No exception leaves the program: a message and exit status 1.
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "tul: out of memory\n");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tul: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "tul: unexpected failure\n");
    }
    return 1;
}
