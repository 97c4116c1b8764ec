// tul-make-scenes: the bundled sample recordings of the reference device, and
// the evaluation scene set.
//
//   tul-make-scenes --out DIR [--seed N]        (the sample set; seed 1)
//   tul-make-scenes --set evaluation --out DIR [--seed N] [--scenes N]
//
// The sample set writes, at 16 kHz, 16-bit PCM:
//   scene.wav                    A, B: about 9 s of an evaluation talker in a
//                                cafe-like noise (babble and music from two
//                                point sources, diffuse pink noise) at 5 dB
//   scene_snrXX.wav              A, B: about 6 s, one room and talker, input
//                                SNR XX = 00, 05, 10 dB (babble and diffuse pink)
//   scene_snrXX_speech_a.wav     speech component at A of that scene
//   scene_snrXX_noise_a.wav      noise component at A of that scene
//   scene_clean.wav              A, B: the same speech with no noise
//   scene_appliance_snrXX*.wav   the same three SNRs in another room with
//                                stationary noise (pink and hum sources,
//                                diffuse pink), with their components
//   README.md                    what was made, from which files and seeds
// Every scene starts with 2 s of noise only. The talkers are evaluation
// talkers (corpus.h), the babble comes from training talkers.
//
// The evaluation set (evaluation_set.h, the scenes tul-evaluate scores) writes
// evalNN_TYPE_snrXX.wav (A, B) with its speech and noise components at A and
// a README.md listing them.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "audio_io.h"
#include "corpus.h"
#include "evaluation_set.h"
#include "metrics.h"
#include "scene.h"
#include "tool_cli.h"

namespace {

struct Written {
    std::string name;
    std::string what;
};

bool write(const std::string& dir, const std::string& name, const std::vector<float>& x, int channels,
           std::vector<Written>* log, const std::string& what) {
    std::string error;
    if (!tools::writeWav(dir + "/" + name, x, channels, tools::kCorpusRate, &error)) {
        std::fprintf(stderr, "tul-make-scenes: %s\n", error.c_str());
        return false;
    }
    log->push_back({name, what});
    return true;
}

std::string describe(const tools::Scene& s) {
    char text[256];
    std::snprintf(text, sizeof text, "room %.2f x %.2f x %.2f m, RT60 %.2f s, talker %.2f m, %.1f s, SNR %.1f dB",
                  s.room.size[0], s.room.size[1], s.room.size[2], s.room.rt60,
                  tools::distance(s.device.talker, tools::Vec3{(s.device.micA.x + s.device.micB.x) / 2,
                                                                (s.device.micA.y + s.device.micB.y) / 2,
                                                                (s.device.micA.z + s.device.micB.z) / 2}),
                  static_cast<double>(s.micA.size()) / tools::kCorpusRate, std::round(s.snrDb * 10.0) / 10.0 + 0.0);
    return text;
}

// Utterances of `talker` adding up to `seconds` of speech, at most `maxSeconds`.
std::vector<std::vector<float>> speechFor(const std::vector<tools::Utterance>& speech, const std::string& talker,
                                          double seconds, double maxSeconds, uint64_t seed) {
    for (uint64_t attempt = 0;; ++attempt) {
        std::vector<std::vector<float>> u = tools::pickUtterances(speech, talker, seconds, seed + 1000 * attempt);
        double total = 0.0;
        for (const auto& x : u) total += static_cast<double>(x.size()) / tools::kCorpusRate;
        if (total <= maxSeconds || attempt > 200) return u;
    }
}

// The test scenes' pauses and diffuse share on top of a set's own plan.
tools::SceneSetup withTestPauses(tools::SceneSetup plan) {
    plan.diffuseShare = 0.3;
    plan.gapSeconds[0] = 0.2;
    plan.gapSeconds[1] = 0.5;
    return plan;
}

// One set of test scenes at input SNRs 0, 5 and 10 dB: PREFIXxx.wav (A, B)
// with its speech and noise components at A.
bool writeSceneSet(const std::string& out, const std::string& prefix, const std::string& content,
                   const tools::SceneSetup& setPlan, const std::vector<std::vector<float>>& utterances,
                   const std::vector<std::vector<float>>& noise, std::vector<Written>* log) {
    for (int snr : {0, 5, 10}) {
        tools::SceneSetup plan = withTestPauses(setPlan);
        plan.snrDb = snr;
        const tools::Scene s = tools::makeScene(plan, utterances, noise);
        char number[8];
        std::snprintf(number, sizeof number, "%02d", snr);
        const std::string base = prefix + number;
        if (!write(out, base + ".wav", tools::interleave(s.micA, s.micB), 2, log, content + describe(s)) ||
            !write(out, base + "_speech_a.wav", s.speechA, 1, log, "speech component at A of " + base + ".wav") ||
            !write(out, base + "_noise_a.wav", s.noiseA, 1, log, "noise component at A of " + base + ".wav")) {
            return false;
        }
        std::printf("%s.wav: %s\n", base.c_str(), describe(s).c_str());
    }
    return true;
}

// The evaluation scene set, with a README listing the scenes.
int writeEvaluationSet(const std::string& out, uint64_t seed, int count) {
    std::string error;
    makescenes::EvalMaterial material;
    if (!makescenes::loadEvalMaterial(&material, &error)) {
        std::fprintf(stderr, "tul-make-scenes: %s\n", error.c_str());
        return 1;
    }
    std::vector<Written> log;
    for (const makescenes::EvalScenePlan& plan : makescenes::evaluationPlans(seed, count)) {
        std::string noise;
        const tools::Scene s = makescenes::buildEvaluationScene(plan, material, &noise);
        char base[64];
        std::snprintf(base, sizeof base, "eval%02d_%s_snr%+03d", plan.index, makescenes::noiseTypeName(plan.noise),
                      static_cast<int>(plan.setup.snrDb));
        const std::string b = base;
        const std::string what = plan.talker + ", " + noise + "; " + makescenes::describeScene(s);
        if (!write(out, b + ".wav", tools::interleave(s.micA, s.micB), 2, &log, what) ||
            !write(out, b + "_speech_a.wav", s.speechA, 1, &log, "speech component at A of " + b + ".wav") ||
            !write(out, b + "_noise_a.wav", s.noiseA, 1, &log, "noise component at A of " + b + ".wav")) {
            return 1;
        }
        std::printf("%s.wav: %s\n", base, what.c_str());
    }
    const std::string readme = out + "/README.md";
    std::FILE* f = std::fopen(readme.c_str(), "w");
    if (f == nullptr) {
        std::fprintf(stderr, "tul-make-scenes: cannot write %s\n", readme.c_str());
        return 1;
    }
    std::fprintf(f, "# Evaluation scenes of the reference device\n\n");
    std::fprintf(f, "Written by `tul-make-scenes --set evaluation --out %s --seed %llu --scenes %d`; the same scenes\n",
                 out.c_str(), static_cast<unsigned long long>(seed), count);
    std::fprintf(f, "`tul-evaluate --seed %llu --scenes %d` scores. Talkers: held-out evaluation talkers only.\n\n",
                 static_cast<unsigned long long>(seed), count);
    std::fprintf(f, "| file | content |\n|---|---|\n");
    for (const Written& w : log) std::fprintf(f, "| `%s` | %s |\n", w.name.c_str(), w.what.c_str());
    std::fclose(f);
    return 0;
}

// The chosen set into out (which exists).
int makeScenes(const std::string& set, const std::string& out, uint64_t seed, int count) {
    if (set == "evaluation") return writeEvaluationSet(out, seed, count);
    std::string error;
    const std::vector<tools::Utterance> eval = tools::loadSpeech(tools::Split::Eval, &error);
    if (eval.empty()) {
        std::fprintf(stderr, "tul-make-scenes: %s\n", error.empty() ? "no evaluation speech" : error.c_str());
        return 1;
    }
    const std::vector<tools::Utterance> train = tools::loadSpeech(tools::Split::Train, &error);
    if (train.empty()) {
        std::fprintf(stderr, "tul-make-scenes: %s\n", error.empty() ? "no training speech" : error.c_str());
        return 1;
    }
    std::vector<std::string> noiseNames;
    const std::vector<std::vector<float>> recordings = tools::loadNoiseRecordings(&error, &noiseNames);
    if (recordings.empty()) {
        std::fprintf(stderr, "tul-make-scenes: %s\n", error.c_str());
        return 1;
    }
    std::vector<Written> log;
    const size_t noiseLength = static_cast<size_t>(20 * tools::kCorpusRate);

    // The main sample: sentences of the Italian prompt talker, a cafe-like
    // noise (babble of six training talkers and music from two point sources,
    // diffuse pink noise) at 5 dB.
    size_t music = 0;
    for (size_t i = 0; i < noiseNames.size(); ++i) {
        if (noiseNames[i] == "manolo_camp-morning_coffee.g722") music = i;
    }
    {
        tools::SceneSetup plan;
        plan.seed = seed;
        plan.snrDb = 5.0;
        plan.pointSources = 2;
        plan.diffuseShare = 0.3;
        const auto utterances = speechFor(eval, "asterisk-it", 4.6, 5.4, seed);
        const std::vector<std::vector<float>> noise = {tools::babble(train, "asterisk-it", 6, seed, noiseLength),
                                                       recordings[music],
                                                       tools::synthNoise(tools::NoiseKind::Pink, seed, noiseLength)};
        const tools::Scene s = tools::makeScene(plan, utterances, noise);
        if (!write(out, "scene.wav", tools::interleave(s.micA, s.micB), 2, &log,
                   "asterisk-it, babble + " + noiseNames[music] + " + diffuse pink; " + describe(s))) {
            return 1;
        }
        std::printf("scene.wav: %s\n", describe(s).c_str());
    }

    // Test scenes: one room, talker and noise at three SNRs, plus the clean scene.
    const auto utterances = speechFor(eval, "ktuberling-en", 2.9, 3.3, seed + 1);
    const std::vector<std::vector<float>> noise = {tools::babble(train, "ktuberling-en", 4, seed + 1, noiseLength),
                                                   tools::synthNoise(tools::NoiseKind::Pink, seed + 1, noiseLength)};
    tools::SceneSetup babblePlan;
    babblePlan.seed = seed + 1;
    if (!writeSceneSet(out, "scene_snr", "ktuberling-en, babble + diffuse pink; ", babblePlan, utterances, noise,
                       &log)) {
        return 1;
    }
    babblePlan.snrDb = 10;
    babblePlan.withNoise = false;
    const tools::Scene c = tools::makeScene(withTestPauses(babblePlan), utterances, noise);
    if (!write(out, "scene_clean.wav", tools::interleave(c.micA, c.micB), 2, &log,
               "the speech of the scene_snrXX scenes with no noise (same room, device and level)")) {
        return 1;
    }

    // The same talker in another room of the reference range with stationary
    // appliance-like noise (a pink source and a hum source, diffuse pink):
    // the case the beamformer's canceller and the minimum-statistics tracker
    // are built for, next to the babble scenes above, which are the hardest.
    const std::vector<std::vector<float>> appliance = {
        tools::synthNoise(tools::NoiseKind::Pink, seed + 2, noiseLength),
        tools::synthNoise(tools::NoiseKind::Hum, seed + 2, noiseLength),
        tools::synthNoise(tools::NoiseKind::Pink, seed + 3, noiseLength)};
    tools::SceneSetup appliancePlan;
    appliancePlan.seed = seed + 2;
    appliancePlan.pointSources = 2;
    if (!writeSceneSet(out, "scene_appliance_snr", "ktuberling-en, pink and hum sources + diffuse pink; ",
                       appliancePlan, utterances, appliance, &log)) {
        return 1;
    }

    const std::string readme = out + "/README.md";
    std::FILE* f = std::fopen(readme.c_str(), "w");
    if (f == nullptr) {
        std::fprintf(stderr, "tul-make-scenes: cannot write %s\n", readme.c_str());
        return 1;
    }
    std::fprintf(f, "# Sample scenes of the reference device\n\n");
    std::fprintf(f, "Written by `tul-make-scenes --out %s --seed %llu` (tools/make_scenes) from the Debian data\n",
                 out.c_str(), static_cast<unsigned long long>(seed));
    std::fprintf(f, "packages of the speech and noise corpus (tools/common/corpus.h). 16 kHz, 16-bit PCM;\n");
    std::fprintf(f, "two-channel files hold microphone A then B. Every scene starts with 2 s of noise only.\n");
    std::fprintf(f, "The SNR is the active speech level at A (frames labelled speech) over the mean noise power at A.\n\n");
    std::fprintf(f, "| file | content |\n|---|---|\n");
    for (const Written& w : log) std::fprintf(f, "| `%s` | %s |\n", w.name.c_str(), w.what.c_str());
    std::fclose(f);
    return 0;
}

const toolcli::ToolText kText = {
    "tul-make-scenes",
    "Writes simulated two-microphone scenes of the reference device (16 kHz, 16-bit PCM WAV):\n"
    "the bundled sample set of data/sample, or the evaluation set that tul-evaluate scores,\n"
    "with each scene's speech and noise components at microphone A and a README.md. Reads the\n"
    "speech and noise corpus from its Debian packages (scripts/deps.sh --corpus).",
    "  tul-make-scenes --out data/sample --seed 1\n"
    "      the bundled sample scenes (reproduces data/sample bit for bit)\n"
    "  tul-make-scenes --set evaluation --out /tmp/eval-scenes\n"
    "      the 24 scenes that tul-evaluate scores, for listening\n",
};

}  // namespace

int main(int argc, char** argv) {
    CLI::App app;
    toolcli::describe(&app, kText);
    std::string set = "sample";
    std::string out;
    uint64_t seed = 1;
    int count = 24;
    app.add_option("--set", set, "Which scenes: sample (the bundled set) or evaluation")
        ->check(CLI::IsMember({"sample", "evaluation"}))
        ->default_str(set);
    app.add_option("--out", out, "Output folder (created when missing)")
        ->required()
        ->check(toolcli::outputFolder())
        ->type_name("DIR");
    toolcli::addSeed(&app, "--seed", &seed, "Seed of every random choice");
    toolcli::addInt(&app, "--scenes", &count, 1, 100000,
                    "Evaluation set: number of scenes (6 SNRs x 4 noise types per 24)");
    return toolcli::run(&app, argc, argv, [&]() { return makeScenes(set, out, seed, count); });
}
