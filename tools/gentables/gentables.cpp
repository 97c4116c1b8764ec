// gentables OUT_DIR DATA_DIR: writes every table fragment of
// src/tables/generated from the tables' rules, the trained models and the
// calibration in the data folder.
#include <unistd.h>

#include <string>

#include "emit.h"
#include "tool_cli.h"

namespace {

const toolcli::ToolText kText = {
    "gentables",
    "Writes every table fragment of the library (src/tables/generated) from the\n"
    "tables' rules, the trained models (DATA_DIR/gmm_models.txt, gmm_models_enhanced.txt,\n"
    "speech_detector.txt, learned_gain.txt) and the calibration (DATA_DIR/initial_rtf.txt). The same inputs give the same bytes on every host.",
    "  gentables build/host/regenerated data\n"
    "      writes the fragments into a build folder (the test tables_match_generator\n"
    "      compares such a copy with the checked-in one)\n"
    "  cmake --build build/host --target regen-tables\n"
    "      rewrites the checked-in fragments after a rule, the models or the\n"
    "      calibration changed\n",
};

}  // namespace

// CLI11 stores the parsed folders in out and data, and the callback captures both by reference, so
// it reads them only once parsing has filled them; both must live until run returns.
int main(int argc, char** argv) {
    CLI::App app;
    toolcli::describe(&app, kText);
    std::string out, data;
    app.add_option("OUT_DIR", out, "Folder for the fragments (created when missing)")
        ->required()
        ->check(toolcli::outputFolder())
        ->type_name("");
    app.add_option("DATA_DIR", data, "Folder holding the models and initial_rtf.txt")
        ->required()
        ->check(CLI::ExistingDirectory)
        ->type_name("");
    return toolcli::run(&app, argc, argv, [&]() {
        // The five data files are tested before the first emitter runs, so an unreadable one ends
        // the run before any fragment is rewritten, not with a mix of new and old tables.
        for (const char* name : {"gmm_models.txt", "gmm_models_enhanced.txt", "initial_rtf.txt", "speech_detector.txt",
                                 "learned_gain.txt"}) {
            const std::string path = data + "/" + name;
            // This tests readability only. The contents are checked later: emitGmm and
            // emitLearnedGain count the numbers they read and exit with status 1 on a mismatch,
            // when the emitters before them have already run.
            if (::access(path.c_str(), R_OK) != 0) {
                std::fprintf(stderr, "gentables: cannot read %s\n", path.c_str());
                return toolcli::kExitFailure;
            }
        }
        // An emitter that starts reading another data file needs that file's name in the list
        // above, or the early test no longer covers it.
        gentables::emitFft(out);
        gentables::emitKernels(out);
        gentables::emitSmoothing(out);
        gentables::emitSynthesis(out);
        gentables::emitClassifier(out);
        gentables::emitGmm(out, data);
        gentables::emitBeamformer(out, data);
        gentables::emitMarker(out);
        gentables::emitNoiseReference(out);
        gentables::emitDetector(out, data);
        gentables::emitLearnedGain(out, data);
        return toolcli::kExitOk;
    });
}
