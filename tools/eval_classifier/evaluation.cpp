// tul-eval-classifier: frame-level evaluation of the speech classifier on the
// held-out talkers, against the voice-activity detector of WebRTC's audio
// processing module as the peer.
//
// Scenes are built as for training (tools/classifier_lab/scenes.h) from the
// evaluation talkers only, with the evaluation part of every noise (the last
// 30 % of the real recordings, other seeds for the synthetic noises, babble
// of the other evaluation talkers). Each condition (quiet, 20, 10, 5, 0 dB)
// gets the same number of scenes, the noise categories in rotation.
//
// Alignment: hop n's speechProb scores the 512 samples 256 n - 256 ..
// 256 n + 255, and so does its label (the clean speech's energy). The peer
// decides per 10 ms frame; its decision for hop n is "voice" when at least
// half of the same 512 samples lie in 10 ms frames it called voice. Hop 0
// (half of its window before the recording) is left out for both.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "evaluation.h"

#include "classifier_run.h"
#include "corpus.h"
#include "detection_metrics.h"
#include "gmm_em.h"
#include "noise_bank.h"
#include "scenes.h"
#include "webrtc_peer.h"

namespace evalclassifier {

namespace {

using classifierlab::Scored;

// A condition is stored elsewhere as its index into this array, which also gives the row order of
// the report. kQuiet stands for a scene without noise, and kConditionCount has to match the number
// of entries.
const double kConditions[] = {classifierlab::kQuiet, 20.0, 10.0, 5.0, 0.0};
constexpr int kConditionCount = 5;

std::string conditionName(double snr) {
    if (snr >= classifierlab::kQuiet) return "quiet";
    char text[16];
    std::snprintf(text, sizeof text, "%g dB", snr);
    return text;
}

// What a worker keeps of one scene. ours, labels, blocks, windowDb and each peer[p] are parallel:
// entry k of each belongs to the same hop, so they must grow together.
struct SceneResult {
    int condition;
    std::string category;
    std::vector<Scored> ours;
    std::vector<uint8_t> labels;
    std::vector<uint8_t> peer[webrtcpeer::kPeerSettings];
    std::vector<int> blocks;
    std::vector<float> windowDb;  // clean window energy re the scene's loudest window
};

// Area under the peer's ROC curve by the trapezoid rule, through its few operating points and the
// corners (0,0) and (1,1). A single point with false alarm 0.1 and hit 0.8 gives 0.1 * 0.4 + 0.9 *
// 0.9 = 0.85.
double pointsAuc(std::vector<classifierlab::Rates> points) {
    points.push_back({0.0, 0.0});
    points.push_back({1.0, 1.0});
    std::sort(points.begin(), points.end(), [](const classifierlab::Rates& a, const classifierlab::Rates& b) {
        // Points with equal false-alarm rate add no area between themselves, but their order
        // decides which hit rate each neighbouring trapezoid uses, so the lower hit comes first.
        return a.falseAlarm < b.falseAlarm || (a.falseAlarm == b.falseAlarm && a.hit < b.hit);
    });
    double area = 0.0;
    for (size_t i = 1; i < points.size(); ++i) {
        area += (points[i].falseAlarm - points[i - 1].falseAlarm) * 0.5 * (points[i].hit + points[i - 1].hit);
    }
    return area;
}

}  // namespace

// Runs in three stages: one thread draws all scene plans, the workers build and score the scenes,
// then one thread writes the dump and the tables from the collected results.
int evaluate(const Options& o) {
    std::string error;
    std::vector<tools::Utterance> speech;
    classifierlab::NoiseBank bank;
    if (!classifierlab::loadMaterial(classifierlab::NoisePart::Eval, o.seed, &speech, &bank, &error)) {
        std::fprintf(stderr, "tul-eval-classifier: %s\n", error.c_str());
        return 1;
    }
    // The pointers refer to elements of speech, which must not be resized from here on. The map
    // iterates in key order, so the talker list does not depend on the order of loading.
    std::map<std::string, std::vector<const tools::Utterance*>> byTalker;
    for (const tools::Utterance& u : speech) byTalker[u.talker].push_back(&u);
    std::vector<std::string> talkers;
    for (const auto& e : byTalker) talkers.push_back(e.first);

    // Scene specifications, drawn in a fixed order.
    struct Job {
        classifierlab::SceneSetup plan;
        int condition;
        std::string category;
    };
    std::vector<Job> jobs;
    // One generator serves all plans in turn, so changing the number or order of draws changes the
    // later scenes too. Drawing before the threads start keeps the plans independent of the thread
    // count.
    classifierlab::Rng rng(o.seed);
    for (int c = 0; c < kConditionCount; ++c) {
        for (int s = 0; s < o.scenes; ++s) {
            Job job;
            job.condition = c;
            // Talkers rotate with the scene and shift by one per condition: with three talkers,
            // condition 0 starts at talker 0 and condition 1 at talker 1.
            const std::string& talker = talkers[(s + c) % talkers.size()];
            job.category = kConditions[c] < classifierlab::kQuiet
                               ? bank.categories[static_cast<size_t>(s) % bank.categories.size()]
                               : "none";
            job.plan = classifierlab::heldOutScene(byTalker[talker], talker, kConditions[c], job.category, bank, &rng);
            jobs.push_back(job);
        }
    }

    // Sized before the threads start, so each worker writes just its own element and no lock or
    // reallocation is involved.
    std::vector<SceneResult> results(jobs.size());
    std::atomic<size_t> next{0};
    auto worker = [&]() {
        for (;;) {
            // The atomic increment hands each index to one worker; an index past the end tells
            // that worker to stop.
            const size_t i = next++;
            if (i >= jobs.size()) return;
            const classifierlab::Scene scene = classifierlab::buildScene(jobs[i].plan);
            std::vector<int16_t> pcm(scene.mix.size());
            for (size_t k = 0; k < pcm.size(); ++k) pcm[k] = static_cast<int16_t>(scene.mix[k]);
            std::vector<uint8_t> peerFrames[webrtcpeer::kPeerSettings];
            for (int p = 0; p < webrtcpeer::kPeerSettings; ++p) peerFrames[p] = webrtcpeer::peerDecisions(pcm, p);
            SceneResult& r = results[i];
            r.condition = jobs[i].condition;
            r.category = jobs[i].category;
            // The peer decides on complete frames, so hops whose window reaches past this length
            // are dropped below for both detectors. This also keeps the index into peerFrames in
            // range.
            const size_t peerSamples = peerFrames[0].size() * webrtcpeer::kPeerFrame;
            std::vector<double> energy(scene.labels.size(), 0.0);
            // A tiny positive start keeps the division by loudest defined when the clean speech is
            // silent throughout.
            double loudest = 1e-30;
            for (size_t n = 1; n < energy.size(); ++n) {
                for (size_t s = n * 256 - 256; s < n * 256 + 256 && s < scene.clean.size(); ++s) {
                    energy[n] += static_cast<double>(scene.clean[s]) * scene.clean[s];
                }
                loudest = std::max(loudest, energy[n]);
            }
            for (const classifierlab::BlockResult& b : classifierlab::runClassifier(scene.mix)) {
                if (b.block < 1) continue;
                const size_t begin = static_cast<size_t>(b.block) * 256 - 256;
                const size_t end = begin + 512;
                if (end > peerSamples) continue;
                r.ours.push_back({b.speechProb, scene.labels[static_cast<size_t>(b.block)]});
                r.labels.push_back(scene.labels[static_cast<size_t>(b.block)]);
                r.blocks.push_back(b.block);
                // The added 1e-12 limits the level to -120 dB where the window has no energy; the
                // loudest window gets 0 dB and one with a tenth of its energy -10 dB.
                r.windowDb.push_back(static_cast<float>(10.0 * std::log10(energy[static_cast<size_t>(b.block)] / loudest + 1e-12)));
                for (int p = 0; p < webrtcpeer::kPeerSettings; ++p) {
                    size_t voiced = 0;
                    for (size_t s = begin; s < end; ++s) voiced += peerFrames[p][s / webrtcpeer::kPeerFrame];
                    // A tie counts as voice. With 160-sample frames, hop 1 covers samples 0 to
                    // 511: two voiced full frames give 320 of 512 samples and thus voice, a single
                    // one gives 160 and thus no voice.
                    r.peer[p].push_back(voiced * 2 >= 512 ? 1 : 0);
                }
            }
        }
    };
    std::vector<std::thread> pool;
    for (int t = 0; t < o.threads; ++t) pool.emplace_back(worker);
    // The results may be read only after every worker has been joined; the workers also refer to
    // locals of this function.
    for (std::thread& t : pool) t.join();

    if (!o.dump.empty()) {
        std::FILE* f = std::fopen(o.dump.c_str(), "w");
        if (f == nullptr) {
            std::fprintf(stderr, "tul-eval-classifier: cannot write %s\n", o.dump.c_str());
            return 1;
        }
        std::fprintf(f, "scene condition category block label speech_prob window_db peer_moderate\n");
        for (size_t i = 0; i < results.size(); ++i) {
            const SceneResult& r = results[i];
            for (size_t k = 0; k < r.ours.size(); ++k) {
                // Setting 2 of the peer fills the column that the header row calls peer_moderate.
                // Rows follow the job order, not the order in which the threads finished.
                std::fprintf(f, "%zu %d %s %d %d %.6g %.1f %d\n", i, r.condition, r.category.c_str(), r.blocks[k],
                             r.labels[k], r.ours[k].score, r.windowDb[k], r.peer[2][k]);
            }
        }
        // Buffered output may fail only when it is flushed, so the result of fclose counts as well
        // as the error flag.
        if (std::ferror(f) != 0 || std::fclose(f) != 0) {
            std::fprintf(stderr, "tul-eval-classifier: cannot write %s\n", o.dump.c_str());
            return 1;
        }
    }
    std::printf("Classifier evaluation: %zu evaluation utterances of %zu held-out talkers, %d scenes per condition,"
                " seed %llu\n",
                speech.size(), talkers.size(), o.scenes, static_cast<unsigned long long>(o.seed));
    std::printf("Frames: 256-sample hops, each scoring its 512-sample window; peer = WebRTC APM voice detection"
                " (10 ms frames, majority over the window).\n\n");
    std::printf("%-8s %8s %7s | %7s %9s | %8s %9s | %s\n", "SNR", "frames", "speech", "AUC", "acc@0.5", "peer AUC",
                "peer acc", "result");
    std::vector<std::string> detail;
    for (int c = 0; c < kConditionCount; ++c) {
        std::vector<Scored> ours;
        std::vector<uint8_t> labels, peer[webrtcpeer::kPeerSettings];
        // Pools the frames of all scenes of the condition, so a longer scene weighs more. Labels
        // and peer decisions are appended in the same order and stay paired.
        for (const SceneResult& r : results) {
            if (r.condition != c) continue;
            ours.insert(ours.end(), r.ours.begin(), r.ours.end());
            labels.insert(labels.end(), r.labels.begin(), r.labels.end());
            for (int p = 0; p < webrtcpeer::kPeerSettings; ++p) peer[p].insert(peer[p].end(), r.peer[p].begin(), r.peer[p].end());
        }
        double speechShare = 0.0;
        for (uint8_t l : labels) speechShare += l;
        // The lower bound of 1 avoids a division by zero when no frame was scored.
        speechShare /= static_cast<double>(std::max<size_t>(labels.size(), 1));
        const double auc = classifierlab::rocAuc(ours);
        const double acc = classifierlab::accuracyAt(ours, 0.5f);
        std::vector<classifierlab::Rates> points;
        double peerAcc = 0.0;
        char line[200];
        for (int p = 0; p < webrtcpeer::kPeerSettings; ++p) {
            const classifierlab::Rates rates = classifierlab::binaryRates(peer[p], labels);
            points.push_back(rates);
            // Accuracy rebuilt from the two rates and the share of speech: with 60 % speech, hit
            // rate 0.9 and false-alarm rate 0.2 it is 0.9 * 0.6 + 0.8 * 0.4 = 0.86. The table
            // shows the best setting's value.
            const double a = rates.hit * speechShare + (1.0 - rates.falseAlarm) * (1.0 - speechShare);
            peerAcc = std::max(peerAcc, a);
            // Reads our hit rate at the peer's own false-alarm rate, so that the two hit rates can
            // be compared directly.
            const double oursHit = classifierlab::hitRateAtFalseAlarm(ours, rates.falseAlarm);
            std::snprintf(line, sizeof line, "%-8s %-9s | %8.3f %8.3f | %8.3f %+8.3f", conditionName(kConditions[c]).c_str(),
                          webrtcpeer::kPeerSettingNames[p], rates.hit, rates.falseAlarm, oursHit, oursHit - rates.hit);
            detail.push_back(line);
        }
        const double peerAuc = pointsAuc(points);
        // The comparison is strict, so equal areas are reported as BELOW PEER.
        std::printf("%-8s %8zu %6.1f%% | %7.4f %9.4f | %8.4f %9.4f | %s\n", conditionName(kConditions[c]).c_str(),
                    labels.size(), 100.0 * speechShare, auc, acc, peerAuc, peerAcc,
                    auc > peerAuc ? "above peer" : "BELOW PEER");
    }
    std::printf("\nPeer operating points and our hit rate at the same false-alarm rate:\n");
    std::printf("%-8s %-9s | %8s %8s | %8s %8s\n", "SNR", "setting", "peer hit", "peer FA", "our hit", "ours-peer");
    for (const std::string& l : detail) std::printf("%s\n", l.c_str());

    std::printf("\nAUC by noise category (all noisy conditions pooled):\n");
    std::map<std::string, std::vector<Scored>> byCategory;
    // Quiet scenes carry the category "none" and therefore form a row of their own.
    for (const SceneResult& r : results) byCategory[r.category].insert(byCategory[r.category].end(), r.ours.begin(), r.ours.end());
    for (const auto& e : byCategory) {
        std::printf("  %-8s %8zu frames  AUC %.4f  acc@0.5 %.4f\n", e.first.c_str(), e.second.size(),
                    classifierlab::rocAuc(e.second), classifierlab::accuracyAt(e.second, 0.5f));
    }
    return 0;
}

}  // namespace evalclassifier
