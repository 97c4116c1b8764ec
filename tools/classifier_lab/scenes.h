// Labelled scenes for training and evaluating the classifier: utterances of
// one talker with pauses after a noise-only lead-in, scaled to a speech
// level, mixed with a noise at a given SNR (or only a faint floor, "quiet"),
// and frame labels from the clean speech's energy.
#ifndef TUL_TOOLS_CLASSIFIER_LAB_SCENES_H
#define TUL_TOOLS_CLASSIFIER_LAB_SCENES_H

#include <cstdint>
#include <string>
#include <vector>

namespace classifierlab {

constexpr double kQuiet = 1000.0;  // SNR value that stands for "no added noise"

struct SceneSetup {
    std::vector<const std::vector<float>*> utterances;  // 16 kHz, 16-bit range, one talker
    const std::vector<float>* noise = nullptr;          // unused for quiet scenes
    double snrDb = kQuiet;
    double speechLevelDb = -26.0;  // RMS of the speech, dB re full scale (32768)
    uint64_t seed = 1;
    double strongRangeDb = 40.0;  // range of Scene::strong
};

struct Scene {
    std::vector<float> mix;    // what the microphone hears, rounded to 16-bit integers
    std::vector<float> clean;  // the scaled speech alone
    std::vector<uint8_t> labels;  // one per 256-sample hop n: speech in the window ending with hop n
    std::vector<float> localSnrDb;  // per hop: clean speech against everything else in the same window
    std::vector<uint8_t> strong;  // per hop: labelled speech within plan.strongRangeDb of the loudest window
};

Scene buildScene(const SceneSetup& plan);

// The same plan as a scene of the reference device (tools/common/scene.h):
// the talker in a seeded image-source room, the noise from one or two point
// sources plus a diffuse part, what microphone A hears with a sensor floor
// at -80 dBFS; labels (and the local SNR) from the reverberant speech at A,
// so reverberant tails count as speech.
Scene buildDeviceScene(const SceneSetup& plan);

// Labels of the 512-sample windows that end with each 256-sample hop, the
// window the classifier scores for that hop; rangeDb as in
// tools::speechFrameLabels (40 dB gives the labels both tools score against).
std::vector<uint8_t> windowLabels(const std::vector<float>& clean, double rangeDb = 40.0);

// A sample rounded to the nearest integer and held within the 16-bit range.
float pcmSample(double x);

// The labels, the strong labels and the local SNR of each hop's window, from
// the scene's clean speech and its mix (of the same length).
void labelScene(Scene* scene, double strongRangeDb);

}  // namespace classifierlab

#endif
