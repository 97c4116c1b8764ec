// tul-dump-gain-features: the learned gain's training data (gain_scenes.h).
#include <chrono>
#include <cstdio>

#include "gain_scenes.h"
#include "tool_cli.h"

namespace {

const toolcli::ToolText kText = {
    "tul-dump-gain-features",
    "Builds scenes of the training talkers with eleven kinds of noise, runs each\n"
    "through the library's enhanced profile and writes, per block, the features\n"
    "the library's learned gain computed and the band Wiener gain at microphone A\n"
    "(the target), for tools/train_gain/train_gain.py. The same options give the\n"
    "same file.",
    "  tul-dump-gain-features --out /tmp/gain.bin\n"
    "      the 1920 scenes of seed 1001 that scripts/train_gain.sh trains on\n"
    "  tul-dump-gain-features --scenes 22 --out /tmp/small.bin\n"
    "      two scenes of each noise kind, for a quick look\n",
};

}  // namespace

int main(int argc, char** argv) {
    CLI::App app;
    toolcli::describe(&app, kText);
    // The defaults are the training run itself: 1920 scenes over 11 kinds give the first six kinds
    // 175 scenes and the rest 174. speechSeconds has no option and stays at 6.
    traingain::DumpOptions o;
    std::string out;
    toolcli::addInt(&app, "--scenes", &o.scenes, 1, 100000, "Number of scenes");
    toolcli::addSeed(&app, "--seed", &o.seed, "Seed of the scenes");
    toolcli::addInt(&app, "--threads", &o.threads, 1, 64, "Threads (the result does not depend on them)");
    app.add_option("--out", out, "The dump file")->required()->check(toolcli::outputFile());
    // The lambda captures by reference because the options are bound to o and out and get their
    // values when the command line is parsed; copies taken here would hold the defaults.
    return toolcli::run(&app, argc, argv, [&]() {
        const auto start = std::chrono::steady_clock::now();
        std::vector<traingain::SceneRows> rows;
        std::vector<std::string> talkers;
        std::string error;
        // The || stops at the first failure, so nothing is written unless every scene was built,
        // and error holds the message of the step that failed.
        if (!traingain::dumpScenes(o, &rows, &talkers, &error) || !traingain::writeDump(out, rows, talkers, &error)) {
            std::fprintf(stderr, "tul-dump-gain-features: %s\n", error.c_str());
            return toolcli::kExitFailure;
        }
        long blocks = 0;
        for (const traingain::SceneRows& r : rows) blocks += r.blocks;
        // A block is 256 samples at 16 kHz, or 16 ms, so 225000 blocks make one hour. The elapsed
        // time includes writing the file.
        std::printf("%zu scenes of %zu training talkers, %ld blocks (%.2f h), %.0f s\n", rows.size(), talkers.size(),
                    blocks, static_cast<double>(blocks) * 256.0 / 16000.0 / 3600.0,
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        return toolcli::kExitOk;
    });
}
