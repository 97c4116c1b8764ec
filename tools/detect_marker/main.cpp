// tul-detect-marker FILE: tells whether a recording holds the library's
// output marker.
#include <string>

#include "detect_marker_command.h"
#include "tool_cli.h"

namespace {

// The help text for describe. Its first field is also the program name handed to
// detectMarkerInFile, so a rename here reaches both.
const toolcli::ToolText kText = {
    "tul-detect-marker",
    "Tells whether a recording holds the output marker that the tul library adds\n"
    "when its marker is switched on: a cycle of short pulses near 8 kHz whose\n"
    "intervals spell the library's flags. FILE is a recording in any format\n"
    "libsndfile reads (- for standard input; other rates than 16 kHz are resampled\n"
    "keeping the marker's band); of a multi-channel file, channel 1 is analysed. The\n"
    "report names the cycles found, their score (1 when the band holds the\n"
    "marker alone) and their level, or the best score reached without it.",
    "  tul-detect-marker enhanced.wav\n"
    "  tul-detect-marker enhanced.wav > /dev/null && echo marked\n",
    markerdetect::kMarkerExitStatus,
};

}  // namespace

int main(int argc, char** argv) {
    CLI::App app;
    toolcli::describe(&app, kText);
    std::string path;
    app.add_option("FILE", path, "The recording")->required()->type_name("");
    // The command line is parsed inside run, so the lambda captures path by reference and reads it
    // once FILE has been stored there; a capture by value would keep the empty string path holds
    // at this point.
    return toolcli::run(
        &app, argc, argv, [&]() { return markerdetect::detectMarkerInFile(kText.program, path); },
        markerdetect::kMarkerUnusable);
}
