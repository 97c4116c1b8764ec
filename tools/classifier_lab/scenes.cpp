#include "scenes.h"

#include <algorithm>
#include <cmath>

#include "corpus.h"
#include "gmm_em.h"

namespace classifierlab {

namespace {

double meanSquare(const std::vector<float>& x, size_t begin, size_t end) {
    double s = 0.0;
    for (size_t i = begin; i < end; ++i) s += static_cast<double>(x[i]) * x[i];
    return end > begin ? s / static_cast<double>(end - begin) : 0.0;
}

}  // namespace

std::vector<uint8_t> windowLabels(const std::vector<float>& clean, double rangeDb) {
    // Hop n's window starts 256 samples before the hop: pad the front so the
    // labeller's frame n is exactly that window.
    std::vector<float> padded(256, 0.0f);
    padded.insert(padded.end(), clean.begin(), clean.end());
    std::vector<uint8_t> labels = tools::speechFrameLabels(padded, 256, 512, rangeDb);
    labels.resize(clean.size() / 256, 0);
    return labels;
}

Scene buildScene(const SceneSetup& plan) {
    Rng rng(plan.seed);
    const int rate = 16000;
    // Layout: a noise-only lead-in, then each utterance after a pause, then
    // a short tail.
    std::vector<float> speech(static_cast<size_t>(rate * (1.0 + rng.uniform())), 0.0f);
    for (const std::vector<float>* u : plan.utterances) {
        if (!speech.empty() && u != plan.utterances.front()) {
            speech.resize(speech.size() + static_cast<size_t>(rate * (0.2 + 1.0 * rng.uniform())), 0.0f);
        }
        speech.insert(speech.end(), u->begin(), u->end());
    }
    speech.resize(speech.size() + static_cast<size_t>(rate * (0.3 + 0.5 * rng.uniform())), 0.0f);
    speech.resize((speech.size() / 256) * 256, 0.0f);

    // The speech level is the RMS over the utterances themselves (trimmed,
    // so close to the active level).
    double active = 0.0;
    size_t activeCount = 0;
    for (const std::vector<float>* u : plan.utterances) {
        active += meanSquare(*u, 0, u->size()) * static_cast<double>(u->size());
        activeCount += u->size();
    }
    active /= static_cast<double>(std::max<size_t>(activeCount, 1));
    const double target = 32768.0 * std::pow(10.0, plan.speechLevelDb / 20.0);
    const double gain = active > 0.0 ? target / std::sqrt(active) : 0.0;
    Scene scene;
    scene.clean.resize(speech.size());
    for (size_t i = 0; i < speech.size(); ++i) scene.clean[i] = static_cast<float>(speech[i] * gain);

    // Noise at the requested SNR against the active speech power, from a
    // random offset of the source (looped when shorter than the scene).
    std::vector<double> noise(speech.size(), 0.0);
    if (plan.snrDb < kQuiet && plan.noise != nullptr && !plan.noise->empty()) {
        const std::vector<float>& src = *plan.noise;
        size_t offset = static_cast<size_t>(rng.below(src.size()));
        for (size_t i = 0; i < noise.size(); ++i) {
            noise[i] = src[offset];
            offset = offset + 1 < src.size() ? offset + 1 : 0;
        }
        double power = 0.0;
        for (double v : noise) power += v * v;
        power /= static_cast<double>(noise.size());
        const double want = target * target / std::pow(10.0, plan.snrDb / 10.0);
        const double scale = power > 0.0 ? std::sqrt(want / power) : 0.0;
        for (double& v : noise) v *= scale;
    }
    // Every microphone has a floor: white noise 50 to 65 dB below the
    // speech level (and never below one 16-bit step RMS).
    const double floorRms = std::max(target * std::pow(10.0, -(50.0 + 15.0 * rng.uniform()) / 20.0), 1.0);
    for (double& v : noise) v += floorRms * rng.gaussian();

    scene.mix.resize(speech.size());
    for (size_t i = 0; i < speech.size(); ++i) {
        scene.mix[i] = pcmSample(static_cast<double>(scene.clean[i]) + noise[i]);
    }
    labelScene(&scene, plan.strongRangeDb);
    return scene;
}

float pcmSample(double x) {
    return static_cast<float>(std::min(32767.0, std::max(-32768.0, std::nearbyint(x))));
}

void labelScene(Scene* scene, double strongRangeDb) {
    const size_t length = scene->mix.size();
    scene->labels = windowLabels(scene->clean);
    scene->strong = windowLabels(scene->clean, strongRangeDb);
    scene->localSnrDb.assign(scene->labels.size(), -100.0f);
    for (size_t n = 1; n < scene->labels.size(); ++n) {
        double es = 0.0, en = 0.0;
        for (size_t i = n * 256 - 256; i < n * 256 + 256 && i < length; ++i) {
            const double d = static_cast<double>(scene->mix[i]) - scene->clean[i];
            es += static_cast<double>(scene->clean[i]) * scene->clean[i];
            en += d * d;
        }
        scene->localSnrDb[n] = static_cast<float>(10.0 * std::log10((es + 1e-9) / (en + 1e-9)));
    }
}

}  // namespace classifierlab
