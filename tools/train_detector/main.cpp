// tul-train-detector: trains the enhanced profile's speech detector on
// device scenes of the training talkers (training.h) and writes
// data/speech_detector.txt (or --out).
#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdio>
#include <string>

#include "tool_cli.h"
#include "training.h"

namespace {

// Writes to path.part and renames it only once the whole text has been written and closed, so a
// failed write leaves a weights file already at path as it was. False means the new text is not at
// path.
bool writeText(const std::string& path, const std::string& text) {
    const std::string temporary = path + ".part";
    std::FILE* f = std::fopen(temporary.c_str(), "w");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose comes first in the condition so that the file is closed after a short write too. It
    // also flushes the buffer, so a full disk may show only here.
    if (std::fclose(f) != 0 || !ok) {
        std::remove(temporary.c_str());
        return false;
    }
    return std::rename(temporary.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    traindetector::Options o;
    std::string out = "speech_detector.txt";
    CLI::App app;
    static const toolcli::ToolText text = {
        "tul-train-detector",
        "Trains the enhanced profile's speech detector (two logistic stages over causal per-block features,\n"
        "src/classifier/speech_detector.h) on reverberant device scenes of the TRAINING talkers only, with\n"
        "every kind of training noise (the evaluation set's four constructions, white, pink, brown, hum,\n"
        "clicks, babble, music, short effects) at -6..22 dB and speech levels of -40..-16 dBFS, and writes\n"
        "the weights for gentables. The same options give the same bytes.",
        "  tul-train-detector --out data/speech_detector.txt && cmake --build build/host --target regen-tables\n"
        "      the library's detector (480 scenes, seed 1001)\n"
        "  tul-train-detector --out /tmp/d.txt --scenes 240 --validate 120\n"
        "      a smaller fit, scored on 120 scenes of another seed\n",
    };
    toolcli::describe(&app, text);
    app.add_option("--out", out, "the data file written")->capture_default_str();
    toolcli::addInt(&app, "--scenes", &o.scenes, 12, 100000, "training scenes");
    toolcli::addSeed(&app, "--seed", &o.seed, "seed of the training scenes");
    toolcli::addInt(&app, "--threads", &o.threads, 0, 256, "worker threads for the scenes (0: one per hardware thread)");
    toolcli::addReal(&app, "--l2", &o.l2, 0.0, 1e9, "L2 penalty on the standardised weights");
    toolcli::addInt(&app, "--validate", &o.validate, 0, 100000,
                    "scenes of another seed (training talkers) to score the model on after the fit");
    toolcli::addInt(&app, "--held-out", &o.heldOut, 0, 100000,
                    "scenes of the HELD-OUT talkers with the other part of every noise kind, scored after the fit "
                    "beside the energy detector and WebRTC's voice detection (a check only: never fitted)");
    return toolcli::run(&app, argc, argv, [&]() {
        const auto start = std::chrono::steady_clock::now();
        // One vector serves both passes: buildTrainingData refills it, and the scenes of the
        // second pass stay for the in-sample report.
        std::vector<traindetector::SceneData> scenes;
        std::string error;
        // The detector steers the beamformer that its own features come from, and no model exists
        // yet; null leaves the steering to the mixture models' probability.
        if (!traindetector::buildTrainingData(o, o.seed, o.scenes, nullptr, &scenes, &error)) {
            std::fprintf(stderr, "tul-train-detector: %s\n", error.c_str());
            return toolcli::kExitFailure;
        }
        std::string log = "First fit (the mixture models' probability steering the beamformer):\n";
        const tul::DetectorModel first = traindetector::train(o, scenes, &log);
        // Same seed and count, so the same scenes are built again and only the steering differs.
        // The second fit thus sees features made with a trained detector in the loop.
        if (!traindetector::buildTrainingData(o, o.seed, o.scenes, &first, &scenes, &error)) {
            std::fprintf(stderr, "tul-train-detector: %s\n", error.c_str());
            return toolcli::kExitFailure;
        }
        log += "Second fit (the first model steering):\n";
        const tul::DetectorModel model = traindetector::train(o, scenes, &log);
        char l2[32];
        std::snprintf(l2, sizeof l2, "%g", o.l2);
        // This command goes into the data file's header. It leaves out --threads because each
        // scene draws from a seed of its own index, so the number of workers does not change the
        // scenes.
        const std::string command = "tul-train-detector --scenes " + std::to_string(o.scenes) + " --seed " +
                                    std::to_string(o.seed) + " --l2 " + l2;
        const std::string about = "device scenes of the training talkers only (tools/common/corpus.h), " +
                                  std::to_string(o.scenes) + " scenes";
        // Written before the optional checks below, so the fitted weights are kept even when
        // building the check scenes fails and the command exits with a failure.
        if (!writeText(out, traindetector::modelFile(model, command, about))) {
            std::fprintf(stderr, "tul-train-detector: cannot write %s\n", out.c_str());
            return toolcli::kExitFailure;
        }
        // The model was fitted on these very scenes, so their AUC tends to flatter it; the checks
        // below use scenes drawn from other seeds.
        std::printf("%s\n%sTraining scenes (in-sample AUC):\n%s", command.c_str(), log.c_str(),
                    traindetector::validationReport(model, scenes).c_str());
        if (o.validate > 0) {
            std::vector<traindetector::SceneData> check;
            // With --seed 1001 the validation scenes use seed 1002. The final model both steers
            // and is scored here, while the training scenes above were steered by the first model.
            if (!traindetector::buildTrainingData(o, o.seed + 1, o.validate, &model, &check, &error)) {
                std::fprintf(stderr, "tul-train-detector: %s\n", error.c_str());
                return toolcli::kExitFailure;
            }
            std::printf("Validation scenes (seed %llu, %d scenes):\n%s", static_cast<unsigned long long>(o.seed + 1),
                        o.validate, traindetector::validationReport(model, check).c_str());
        }
        if (o.heldOut > 0) {
            std::vector<traindetector::SceneData> check;
            // The last argument switches talkers and noises to the held-out split and also fills
            // the energy and WebRTC scores, which the report below reads because its peers
            // argument is true.
            if (!traindetector::buildTrainingData(o, o.seed + 2, o.heldOut, &model, &check, &error, true)) {
                std::fprintf(stderr, "tul-train-detector: %s\n", error.c_str());
                return toolcli::kExitFailure;
            }
            std::printf("Held-out talkers, the other part of every noise (seed %llu, %d scenes):\n%s",
                        static_cast<unsigned long long>(o.seed + 2), o.heldOut,
                        traindetector::validationReport(model, check, true).c_str());
        }
        std::printf("Written: %s (%.1f s)\n", out.c_str(),
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        return toolcli::kExitOk;
    });
}
