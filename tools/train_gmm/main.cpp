// tul-train-gmm: trains the classifier's speech and non-speech models
// (training.cpp); this file reads the options.
#include <string>

#include "profiles.h"
#include "tool_cli.h"
#include "training.h"

namespace {

const toolcli::ToolText kText = {
    "tul-train-gmm",
    "Trains the speech classifier's two mixture models (speech, non-speech) from\n"
    "the training talkers' speech and the allowed noises (Debian data packages, see\n"
    "docs/classifier.md) and writes them in the layout of data/gmm_models.txt.\n"
    "The defaults are the chosen procedure; the other options are for experiments.\n"
    "The result depends on the seed and the options, not on the thread count.",
    "  tul-train-gmm --out build/host/gmm_models.txt\n"
    "      trains the models into the build folder\n"
    "  tul-train-gmm --out data/gmm_models.txt && cmake --build build/host --target regen-tables\n"
    "      reproduces the checked-in models and their tables\n"
    "  tul-train-gmm --profile enhanced --out data/gmm_models_enhanced.txt\n"
    "      reproduces the enhanced profile's models\n"
    "  tul-train-gmm --out /tmp/m.txt --validate 24 --fold 2\n"
    "      also scores held-out training talkers (every fourth, from fold 2)\n",
};

}  // namespace

int main(int argc, char** argv) {
    traingmm::Options o;
    CLI::App app;
    toolcli::describe(&app, kText);
    app.add_option("--out", o.out, "The models file to write")->required()->check(toolcli::outputFile())->type_name("FILE");
    // train derives separate streams from this seed, such as 7919 * seed + 17 for the scene plans
    // and 31 * seed + 5 for the validation scenes.
    toolcli::addSeed(&app, "--seed", &o.seed, "Seed of every random draw");
    // Workers fill one slot per scene and the slots are joined in scene order, which keeps the
    // result independent of this number.
    toolcli::addInt(&app, "--threads", &o.threads, 1, 256, "Worker threads");
    // With one group per condition, each group gets a quarter of this, so the minimum of 4 leaves
    // at least one frame per group.
    toolcli::addCount(&app, "--max-frames", &o.maxFrames, 4, 1000000000, "Frames per model for EM (subsampled)");
    toolcli::addReal(&app, "--quiet-share", &o.quietShare, 0.0, 1.0, "Share of speech scenes without added noise");
    toolcli::addReal(&app, "--min-local-snr", &o.minLocalSnrDb, -100.0, 100.0,
                     "Speech frames below this local SNR (dB) train neither model");
    toolcli::addReal(&app, "--speech-range", &o.strongRangeDb, 0.0, 200.0,
                     "Speech frames more than this many dB below the scene's loudest train neither model");
    // The check admits two words, so the comparison with "condition" below is enough to tell them
    // apart.
    std::string groups = "condition";
    app.add_option("--groups", groups, "Mixture groups: one per condition, or from a two-level k-means start")
        ->check(CLI::IsMember({"condition", "kmeans"}))
        ->default_str(groups);
    std::string babble = "both";
    app.add_option("--babble", babble, "Babble scenes: train both models, speech only, or are left out")
        ->check(CLI::IsMember({"both", "speech-only", "none"}))
        ->default_str(babble);
    toolcli::addReal(&app, "--variance-floor", &o.variance, 1e-9, 1.0, "Variance floor, share of the data's variance");
    toolcli::addInt(&app, "--restarts", &o.restarts, 1, 1000, "Seeded EM restarts (the best is kept)");
    // Each speech weight is multiplied by exp(prior) after EM and before the refinement: 0.7 nats
    // about doubles them, 0 leaves them alone.
    toolcli::addReal(&app, "--prior", &o.priorNats, -100.0, 100.0, "Nats added to the speech model's weights");
    // With 2, a label change at block 10 leaves out blocks 8 to 11: two before the change, and two
    // from it on.
    toolcli::addInt(&app, "--edge", &o.edge, 0, 1000, "Frames this close to a label change train neither model");
    toolcli::addInt(&app, "--validate", &o.validate, 0, 100000,
                    "Scenes per condition of held-out training talkers to score (0: off)");
    // Counts talkers in name order from 0, so fold 2 holds out the third, seventh, eleventh and so
    // on. It has no effect while --validate is 0, when all talkers are trained on.
    toolcli::addInt(&app, "--fold", &o.fold, 0, 3, "Which fourth of the training talkers --validate holds out");
    // Runs just with --groups condition, because its frames are drawn per condition group; 0 keeps
    // the EM fit.
    toolcli::addInt(&app, "--refine", &o.refine, 0, 1000000, "Discriminative refinement iterations after EM");
    toolcli::addReal(&app, "--refine-rate", &o.refineRate, 1e-12, 10.0, "Adam step of the refinement");
    // A group with fewer frames still counts fully, as each frame weighs 1 / n within its class
    // and group.
    toolcli::addCount(&app, "--refine-frames", &o.refineFrames, 1, 1000000000,
                      "Frames per class and condition group for the refinement");
    toolcli::addInt(&app, "--refine-report", &o.refineReport, 0, 1000000,
                    "With --validate: print the AUC every this many refinement iterations");
    std::string profile = tools::kDefaultProfileName;
    app.add_option("--profile", profile,
                   "Whose models: the default profile's, or the enhanced profile's (device scenes, slow c0 mean)")
        ->check(CLI::IsMember(tools::profileNames()))
        ->default_str(profile);
    return toolcli::run(&app, argc, argv, [&]() {
        // Switches both the scene builder and the classifier's feature normalisation, so training
        // and validation frames are made the same way.
        o.enhanced = profile == tools::kEnhancedProfileName;
        o.groupsByCondition = groups == "condition";
        // train compares these numbers: 0 keeps babble for both models, 1 drops the non-speech
        // frames of babble scenes, and 2 draws another noise until it is not babble. Both 1 and 2
        // also skip the scenes of babble alone.
        o.babble = babble == "both" ? 0 : babble == "speech-only" ? 1 : 2;
        // Where the models go and how many threads made them do not change them.
        return traingmm::train(o, toolcli::commandLine(kText.program, argc, argv, {"--out", "--threads"}));
    });
}
