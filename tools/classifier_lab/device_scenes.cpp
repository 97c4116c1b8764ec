// Labelled scenes of the reference device for the enhanced profile's
// models: see buildDeviceScene in scenes.h.
#include <algorithm>
#include <cmath>

#include "dsp_util.h"
#include "scene.h"
#include "scenes.h"

namespace classifierlab {

Scene buildDeviceScene(const SceneSetup& plan) {
    tools::Rng rng(plan.seed ^ 0xD5A1C0DEull);
    tools::SceneSetup device;
    device.seed = rng.next();
    device.withNoise = plan.snrDb < kQuiet && plan.noise != nullptr && !plan.noise->empty();
    device.snrDb = device.withNoise ? plan.snrDb : 0.0;
    device.pointSources = rng.uniform() < 0.5 ? 1 : 2;
    device.diffuseShare = rng.uniform(0.2, 0.4);
    device.speechLevelDb = plan.speechLevelDb;
    device.leadInSeconds = 1.0 + rng.uniform();
    std::vector<std::vector<float>> utterances;
    for (const std::vector<float>* u : plan.utterances) utterances.push_back(*u);
    std::vector<std::vector<float>> noise;
    if (device.withNoise) noise.push_back(*plan.noise);
    const tools::Scene room = tools::makeScene(device, utterances, noise);

    // Microphone A with a sensor floor at -80 dBFS, rounded to 16 bits.
    const size_t length = (room.micA.size() / 256) * 256;
    const double floorRms = 32768.0 * 1e-4;
    Scene scene;
    scene.clean.assign(room.speechA.begin(), room.speechA.begin() + static_cast<long>(length));
    scene.mix.resize(length);
    for (size_t i = 0; i < length; ++i) {
        scene.mix[i] = pcmSample(static_cast<double>(room.micA[i]) + floorRms * rng.gaussian());
    }
    // Labels from the reverberant speech at A: its tails count as speech.
    labelScene(&scene, plan.strongRangeDb);
    return scene;
}

}  // namespace classifierlab
