// Labelled scenes of the reference device for the enhanced profile's
// models: see buildDeviceScene in scenes.h.
#include <algorithm>
#include <cmath>

#include "dsp_util.h"
#include "scene.h"
#include "scenes.h"

namespace classifierlab {

Scene buildDeviceScene(const SceneSpec& plan) {
    tools::Rng rng(plan.seed ^ 0xD5A1C0DEull);
    tools::SceneSpec device;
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
        const double x = std::nearbyint(static_cast<double>(room.micA[i]) + floorRms * rng.gaussian());
        scene.mix[i] = static_cast<float>(std::min(32767.0, std::max(-32768.0, x)));
    }
    // Labels from the reverberant speech at A: its tails count as speech.
    scene.labels = windowLabels(scene.clean);
    scene.strong = windowLabels(scene.clean, plan.strongRangeDb);
    scene.localSnrDb.assign(scene.labels.size(), -100.0f);
    for (size_t n = 1; n < scene.labels.size(); ++n) {
        double es = 0.0, en = 0.0;
        for (size_t i = n * 256 - 256; i < n * 256 + 256 && i < length; ++i) {
            const double d = static_cast<double>(scene.mix[i]) - scene.clean[i];
            es += static_cast<double>(scene.clean[i]) * scene.clean[i];
            en += d * d;
        }
        scene.localSnrDb[n] = static_cast<float>(10.0 * std::log10((es + 1e-9) / (en + 1e-9)));
    }
    return scene;
}

}  // namespace classifierlab
