// tul-stage-diagnosis: a stage-by-stage diagnosis of the end-to-end figures,
// a program for investigating quality, not a test (it checks nothing).
// The block pipeline is driven stage by stage, by the stage variants of
// tul-evaluate (tools/evaluate/variants.h), so that stages can be bypassed or
// replaced, alone or together: the postfilter gain by 1, the beamformer by
// microphone A, the canceller by the fixed beamformer, the classifier by the
// true speech activity, the calibrated transfer function by the scene's true
// direct path. It also prints the
// bound of any one-coefficient-per-bin canceller on each scene's lead-in
// noise. It prints a table; the device scenes are read from data/sample/ when
// present.
#include <cmath>
#include <complex>
#include <cstdio>
#include <string>

#include "beamformer/beamformer_fixture.h"
#include "interface/instance.h"
#include "pipeline/enhancement_metrics.h"
#include "pipeline/scene.h"
#include "support/wav_reader.h"
#include "variants.h"

namespace {

struct Options {
    const char* name;
    bool gainOne;           // postfilter gain replaced by 1
    bool bypassBeamformer;  // beamformer output replaced by microphone A
    bool oracleActivity;    // speech probability from the clean speech
    bool oracleRtf;         // transfer function set to the true direct path
    bool fixedOnly;         // beamformer output replaced by the fixed beamformer Y
};

std::vector<float> runStages(const scene::Scene& s, const Options& o) {
    const size_t block = enhancement::kBlock;
    std::vector<double> energy;
    double loudest = 0.0;
    for (size_t j = 0; (j + 1) * block <= s.a.size(); ++j) {
        double e = 0.0;
        for (size_t i = j * block; i < (j + 1) * block; ++i) e += s.speechA[i] * s.speechA[i];
        energy.push_back(e);
        if (e > loudest) loudest = e;
    }
    evaluate::StageChanges changes;
    changes.gainOne = o.gainOne;
    changes.noBeamformer = o.bypassBeamformer;
    changes.noCanceller = o.fixedOnly;
    changes.replaceSpeechProb = o.oracleActivity;
    const std::vector<float> out = evaluate::runBlocks(
        s.a, s.b,
        [&](Instance* in) {
            if (!o.oracleRtf) return;
            for (int k = 0; k < 256; ++k) {
                const double phase = 2.0 * scene::kPi * k * 2.388 / 512.0;
                in->beamformer.rtf[k] = {static_cast<float>(1.0014 * scene::detCos(phase)),
                                         static_cast<float>(1.0014 * scene::detSin(phase))};
            }
        },
        [&](Instance* in, size_t j) {
            const float prob = j < energy.size() && energy[j] > loudest * 1e-4 ? 0.95f : 0.02f;
            return evaluate::processStages(in, changes, prob);
        });
    // Whole blocks only, without the one block of latency.
    return std::vector<float>(out.begin() + static_cast<long>(block), out.begin() + static_cast<long>(energy.size() * block));
}

// The best that any fixed one-coefficient-per-bin canceller could do on the
// noise of the lead-in (no speech), given the calibrated transfer function:
// 1 - coherence^2 of the fixed beamformer output Y and the blocking branch U,
// weighted by the power of Y, per band.
void printCancellerBound(const scene::Scene& s, const std::string& name) {
    using Z = std::complex<double>;
    const int16_t* q14 = tul::kTables.beamformer.initialRtf;
    std::vector<double> syy(256, 0.0), suu(256, 0.0);
    std::vector<Z> syu(256, Z(0.0, 0.0));
    std::vector<float> spectrumA(514), spectrumB(514);
    for (size_t start = 0; start + 512 <= static_cast<size_t>(scene::kLeadIn) - 512; start += 128) {
        bftest::analyseFrame(&s.a[start], spectrumA.data());
        bftest::analyseFrame(&s.b[start], spectrumB.data());
        for (int k = 0; k < 256; ++k) {
            const Z h(q14[k] / 16384.0, q14[256 + k] / 16384.0);
            const Z a(spectrumA[2 * k], spectrumA[2 * k + 1]), b(spectrumB[2 * k], spectrumB[2 * k + 1]);
            const Z y = (a + std::conj(h) * b) / (std::norm(h) + 1.0);
            const Z u = b - h * a;
            syy[k] += std::norm(y);
            suu[k] += std::norm(u);
            syu[k] += y * std::conj(u);
        }
    }
    const int edges[] = {3, 16, 32, 64, 128, 256};
    std::printf("%-26s %6s", "canceller bound (lead-in)", name.c_str());
    for (int band = 0; band < 5; ++band) {
        double before = 0.0, after = 0.0;
        for (int k = edges[band]; k < edges[band + 1]; ++k) {
            before += syy[k];
            after += syy[k] - std::norm(syu[k]) / suu[k];
        }
        std::printf("  %d-%d Hz %5.2f dB", static_cast<int>(edges[band] * 31.25),
                    static_cast<int>(edges[band + 1] * 31.25), 10.0 * std::log10(before / after));
    }
    std::printf("\n");
}

void diagnoseAll() {
    const Options options[] = {
        {"full pipeline", false, false, false, false, false},
        {"beamformer, gain 1", true, false, false, false, false},
        {"fixed beamf., gain 1", true, false, false, false, true},
        {"postfilter on A", false, true, false, false, false},
        {"postfilter on A, true act.", false, true, true, false, false},
        {"full, true activity", false, false, true, false, false},
        {"beamf. gain 1, true act.", true, false, true, false, false},
        {"full, true H", false, false, false, true, false},
        {"beamf. gain 1, true H", true, false, false, true, false},
        {"fixed, gain 1, true H", true, false, false, true, true},
        {"full, true act. + H", false, false, true, true, false},
        {"beamf. g1, true act.+H", true, false, true, true, false},
    };
    std::printf("%-26s %6s %9s %9s %9s %9s\n", "configuration", "scene", "SI-SDR", "improv.",
                "pause att", "speech");
    auto diagnose = [&](const scene::Scene& s, const std::string& name) {
        if (name != "clean") printCancellerBound(s, name);
        for (const Options& o : options) {
            const std::vector<float> y = runStages(s, o);
            const enhancement::Figures f = enhancement::measure(s.a, y, s.speechA, scene::kLeadIn);
            std::printf("%-26s %6s %9.2f %9.2f %9.2f %+9.2f\n", o.name, name.c_str(), f.siSdrOut,
                        f.improvement(), f.attenuation, f.speechLevel);
        }
    };
    for (double snr : {0.0, 5.0, 10.0, 99.0}) {
        const bool clean = snr > 50.0;
        diagnose(scene::makeScene(8 * 16000, clean ? 0.0 : snr, !clean,
                                  clean ? 2000 : 1000 + static_cast<uint64_t>(snr)),
                 clean ? "clean" : "sim" + std::to_string(static_cast<int>(snr)));
    }
    // The device scenes, when present.
    std::string dir = __FILE__;
    dir = dir.substr(0, dir.rfind("/tests/")) + "/data/sample/";
    for (const char* name : {"scene_snr00", "scene_snr05", "scene_snr10", "scene_clean", "scene"}) {
        testsupport::WavData mix, speech;
        std::string error;
        if (!testsupport::readWavFile(dir + name + ".wav", &mix, &error)) continue;
        scene::Scene s;
        s.a = mix.channel(0);
        s.b = mix.channel(1);
        const bool clean = std::string(name) == "scene_clean";
        const bool plain = std::string(name) == "scene";
        if (clean) {
            s.speechA.assign(s.a.begin(), s.a.end());
        } else if (!plain && testsupport::readWavFile(dir + name + "_speech_a.wav", &speech, &error)) {
            const std::vector<float> x = speech.channel(0);
            s.speechA.assign(x.begin(), x.end());
        } else {
            continue;
        }
        diagnose(s, std::string(name).substr(6).empty() ? "dev" : std::string(name).substr(6));
    }
}

}  // namespace

int main() {
    diagnoseAll();
    return 0;
}
