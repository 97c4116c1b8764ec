// tul-eval-classifier: frame-level evaluation of the speech classifier on
// held-out talkers (evaluation.cpp); this file reads the options.
#include <string>

#include "evaluation.h"
#include "tool_cli.h"

namespace {

// The figure 40 is written out in this text, while the bare-call hint in main takes it from
// Options; a new default for scenes has to be entered here by hand.
const toolcli::ToolText kText = {
    "tul-eval-classifier",
    "Scores the library's speech classifier frame by frame on scenes of the\n"
    "held-out evaluation talkers (quiet, 20, 10, 5 and 0 dB SNR, the evaluation\n"
    "part of every noise) and compares it with WebRTC's voice-activity detection:\n"
    "ROC AUC and accuracy per condition, the peer's operating points, and AUC by\n"
    "noise category. Needs the Debian speech and noise packages (docs/classifier.md).",
    "  tul-eval-classifier --scenes 40\n"
    "      the report with the default 40 scenes per condition (a call without\n"
    "      options does no work)\n"
    "  tul-eval-classifier --scenes 10 --dump build/host/frames.txt\n"
    "      a quick run, with every scored frame listed (a header row, then one\n"
    "      line per frame)\n",
};

}  // namespace

int main(int argc, char** argv) {
    // Checked before any option is set up, so a call without arguments stops here and starts no
    // evaluation. The suggested command is built from a default Options, which gives "--scenes 40"
    // now and follows a changed default.
    if (toolcli::refuseBareCall("tul-eval-classifier", argc, "tul-eval-classifier --scenes " +
                                                                 std::to_string(evalclassifier::Options().scenes))) {
        return toolcli::kExitUsage;
    }
    // The member initialisers are the defaults: an option absent from the command line leaves its
    // field as it is here. The lambda below holds o by reference, so evaluate sees the values
    // after parsing.
    evalclassifier::Options o;
    CLI::App app;
    toolcli::describe(&app, kText);
    toolcli::addInt(&app, "--scenes", &o.scenes, 1, 100000, "Scenes per condition");
    toolcli::addSeed(&app, "--seed", &o.seed, "Seed of the scene draws");
    toolcli::addInt(&app, "--threads", &o.threads, 1, 256, "Worker threads");
    app.add_option("--dump", o.dump, "Also list every scored frame in this file")->check(toolcli::outputFile())->type_name("FILE");
    return toolcli::run(&app, argc, argv, [&]() { return evalclassifier::evaluate(o); });
}
