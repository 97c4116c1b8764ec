// tul-calibrate-rtf: the initial relative transfer function of the
// microphone pair (calibration.cpp); this file reads the options.
#include <string>

#include "calibration.h"
#include "tool_cli.h"

namespace {

// Help text for toolcli::describe. Its program member is also passed to toolcli::commandLine,
// whose result calibrate writes into the file header.
const toolcli::ToolText kText = {
    "tul-calibrate-rtf",
    "Estimates the relative transfer function H_k = B/A of the microphone pair,\n"
    "bins 0..255, as the least-squares fit of B to A over speech-active frames,\n"
    "with the library's own analysis, and writes it in the layout of\n"
    "data/initial_rtf.txt (read by gentables). By default from speech of the\n"
    "training talkers through the simulated reference device in --rooms rooms;\n"
    "with --recording, from two-channel recordings of a real device (channel 1 =\n"
    "microphone A, channel 2 = microphone B, any rate).",
    "  tul-calibrate-rtf --out build/host/initial_rtf.txt\n"
    "      the simulated calibration into the build folder\n"
    "  tul-calibrate-rtf --out data/initial_rtf.txt --seed 1 --rooms 64 --seconds 20\n"
    "      reproduces the checked-in calibration\n"
    "  tul-calibrate-rtf --out my_rtf.txt --recording talk1.wav --recording talk2.wav\n"
    "      calibrates another device from its recordings\n",
};

}  // namespace

int main(int argc, char** argv) {
    // The options below are bound to the members of o, so a member whose option is not given keeps
    // its default from the struct.
    calibratertf::Options o;
    CLI::App app;
    toolcli::describe(&app, kText);
    app.add_option("--out", o.out, "The calibration file to write")->required()->check(toolcli::outputFile())->type_name("FILE");
    toolcli::addSeed(&app, "--seed", &o.seed, "Seed of the simulated rooms and talkers");
    // The lower bound of 1 means that a simulation has at least one room to pool.
    toolcli::addInt(&app, "--rooms", &o.rooms, 1, 100000, "Simulated rooms");
    toolcli::addReal(&app, "--seconds", &o.seconds, 1.0, 3600.0, "Seconds of speech per simulated room");
    // A single recording is enough to switch calibrate away from the simulation; the seed, the
    // rooms and the seconds then have no effect on the estimate. The check here covers only that
    // the file exists, and calibrate itself tests the channel count.
    app.add_option("--recording", o.recordings, "A two-channel recording of the device (repeatable)")
        ->check(CLI::ExistingFile)
        ->type_name("FILE");
    toolcli::addReal(&app, "--active-db", &o.activeDb, 1.0, 200.0,
                     "Frames within this many dB of the loudest count as speech");
    // The callback captures o by reference because its members are filled in by parsing, after
    // this lambda is made.
    return toolcli::run(&app, argc, argv, [&]() {
        // Where the calibration goes does not change it.
        return calibratertf::calibrate(o, toolcli::commandLine(kText.program, argc, argv, {"--out"}));
    });
}
