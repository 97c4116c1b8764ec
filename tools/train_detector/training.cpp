/*
 * Builds labelled feature blocks from synthetic two-microphone scenes, fits a two-stage logistic
 * detector to them and formats the weights and AUC tables as text. buildTrainingData fills one
 * SceneData per scene in parallel; train flattens the usable blocks into rows, fits stage one,
 * replays it through the library's context code and fits stage two on the result. The range
 * first..end and the processed flags of SceneData decide which blocks count, and fitting and
 * scoring must read them alike. Random draws are seeded per scene and sums are added in a fixed
 * chunk order, so thread timing does not change the result.
 */
#include "training.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

#include "corpus.h"
#include "detection_metrics.h"
#include "detector_stage.h"
#include "detectors.h"
#include "dsp_util.h"
#include "evaluation_set.h"
#include "noise_bank.h"
#include "scene.h"
#include "scoring.h"
#include "tuning.h"

namespace traindetector {

namespace {

constexpr size_t kNoiseLength = 40 * tools::kCorpusRate;
constexpr uint64_t kNoiseSeedBase = 0xD37Bull << 32;  // far from the evaluation set's
constexpr uint64_t kBankSeed = 77;
// A fixed number, not the thread count: it decides how the floating-point sums are split, so the
// rounding is the same on machines with different numbers of cores.
constexpr size_t kChunks = 64;

// Turns a seed and a scene index into a well-scattered 64-bit seed, so neighbouring scenes get
// unrelated random streams. The i + 1 keeps seed 0 with index 0 from giving 0.
uint64_t mix(uint64_t seed, uint64_t i) {
    uint64_t z = seed * 0x9E3779B97F4A7C15ull + (i + 1) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 30)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Parallel to kDiffuseKinds: one random index picks both the label and the noise, so the two
// arrays must keep the same order.
const char* const kDiffuseNames[3] = {"white", "pink", "brown"};
const tools::NoiseKind kDiffuseKinds[3] = {tools::NoiseKind::White, tools::NoiseKind::Pink, tools::NoiseKind::Brown};

// Returns a reference into the bank, which must outlive its use, and sets name to the source
// chosen. The seed matters only outside babble.
const std::vector<float>& bankSource(const classifierlab::NoiseBank& bank, const std::string& category,
                                     const std::string& talker, uint64_t seed, std::string* name) {
    if (category == "babble") {
        *name = "babble";
        // Babble mixed without the scene's own talker, so the target's voice is not also labelled
        // as noise. at() throws for a talker without an entry.
        return *bank.babbleExcluding.at(talker);
    }
    const classifierlab::NoiseSource* s = bank.pickCategory(category, seed);
    *name = s->name;
    return *s->samples;
}

// Cholesky solve of the symmetric positive definite n x n system a x = b.
bool solve(std::vector<double> a, std::vector<double> b, size_t n, std::vector<double>* x) {
    // Factors a = L L' in place, column by column. For a = [4 2; 2 5] and b = [8 8], L has 2 on
    // the diagonal twice and 1 below it; the forward pass gives y = [4 2] and the backward pass x
    // = [1.5 1].
    for (size_t j = 0; j < n; ++j) {
        double d = a[j * n + j];
        for (size_t k = 0; k < j; ++k) d -= a[j * n + k] * a[j * n + k];
        // Written as a negation so that a NaN pivot is refused along with zero and negative ones.
        // x is left untouched then.
        if (!(d > 0.0)) return false;
        d = std::sqrt(d);
        a[j * n + j] = d;
        for (size_t i = j + 1; i < n; ++i) {
            double s = a[i * n + j];
            for (size_t k = 0; k < j; ++k) s -= a[i * n + k] * a[j * n + k];
            a[i * n + j] = s / d;
        }
    }
    // Forward substitution, L y = b, with y overwriting b.
    for (size_t i = 0; i < n; ++i) {
        double s = b[i];
        for (size_t k = 0; k < i; ++k) s -= a[i * n + k] * b[k];
        b[i] = s / a[i * n + i];
    }
    // Back substitution, L' x = y. The decrement inside the condition lets the unsigned index
    // reach 0 without wrapping round.
    for (size_t i = n; i-- > 0;) {
        double s = b[i];
        for (size_t k = i + 1; k < n; ++k) s -= a[k * n + i] * b[k];
        b[i] = s / a[i * n + i];
    }
    *x = b;
    return true;
}

// Runs work(0) to work(chunks - 1), each once, on whichever thread is free, and returns after all
// have ended. Calls overlap, so work may write only to places belonging to its own chunk.
template <typename F>
void parallelChunks(size_t chunks, const F& work) {
    std::atomic<size_t> next{0};
    // hardware_concurrency may return 0 when the number is unknown; the outer max still leaves one
    // thread to do the work.
    const size_t threads = std::max<size_t>(1, std::min<size_t>(chunks, std::thread::hardware_concurrency()));
    std::vector<std::thread> pool;
    for (size_t t = 0; t < threads; ++t) {
        pool.emplace_back([&]() {
            for (size_t c = next++; c < chunks; c = next++) work(c);
        });
    }
    for (std::thread& t : pool) t.join();
}

float toFloat(double v) { return static_cast<float>(v); }

}  // namespace

// Newton's method on the L2-penalised logistic loss. rows holds dims values per label, row after
// row, and there must be at least one row. The result is the bias followed by dims weights, ready
// for raw features, since the standardisation is folded back in at the end.
std::vector<double> fitLogistic(const std::vector<float>& rows, const std::vector<uint8_t>& labels, size_t dims,
                                double l2, int iterations, std::string* log) {
    const size_t count = labels.size();
    const size_t n = dims + 1;
    // Standardised features: (x - mean) / sd, a feature without spread kept at 0.
    std::vector<double> mean(dims, 0.0), sd(dims, 0.0);
    for (size_t r = 0; r < count; ++r)
        for (size_t j = 0; j < dims; ++j) mean[j] += rows[r * dims + j];
    for (double& m : mean) m /= static_cast<double>(count);
    for (size_t r = 0; r < count; ++r)
        for (size_t j = 0; j < dims; ++j) {
            const double d = rows[r * dims + j] - mean[j];
            sd[j] += d * d;
        }
    for (double& s : sd) s = std::sqrt(s / static_cast<double>(count));
    std::vector<double> scale(dims);
    // Scale 0 turns a constant feature into a column of zeros instead of dividing by almost
    // nothing; its weight then stays 0 in the result as well.
    for (size_t j = 0; j < dims; ++j) scale[j] = sd[j] > 1e-9 ? 1.0 / sd[j] : 0.0;
    std::vector<double> w(n, 0.0);  // bias, then standardised weights
    // Negative log-likelihood summed over the rows, plus half of l2 times the squared weights. The
    // bias is not penalised, here or in the gradient below; the two must agree or the step halving
    // would test another function than the one being minimised.
    auto lossOf = [&](const std::vector<double>& v) {
        std::vector<double> part(kChunks, 0.0);
        parallelChunks(kChunks, [&](size_t c) {
            double s = 0.0;
            // Chunk bounds by integer division meet without gap or overlap. With 100 rows, chunk 0
            // takes row 0, chunk 1 rows 1 and 2, and chunk 63 ends at 100; with fewer than 64 rows
            // some chunks are empty.
            for (size_t r = c * count / kChunks; r < (c + 1) * count / kChunks; ++r) {
                double z = v[0];
                for (size_t j = 0; j < dims; ++j) z += v[1 + j] * (rows[r * dims + j] - mean[j]) * scale[j];
                // -log sigmoid(+-z), stable
                const double t = labels[r] != 0 ? -z : z;
                // Both branches equal log(1 + exp(t)). Taking t out when it is positive avoids
                // overflow: at t = 1000 exp(t) would be infinite, while this gives 1000.
                s += t > 0 ? t + std::log1p(std::exp(-t)) : std::log1p(std::exp(t));
            }
            part[c] = s;
        });
        // Added in chunk order after the join, so the sum does not depend on which thread finished
        // first.
        double s = 0.0;
        for (double p : part) s += p;
        for (size_t j = 1; j < n; ++j) s += 0.5 * l2 * v[j] * v[j];
        return s;
    };
    double loss = lossOf(w);
    char line[200];
    for (int it = 0; it < iterations; ++it) {
        // Each chunk gathers its own Hessian and gradient, which needs no lock; they are merged in
        // order below.
        std::vector<std::vector<double>> hParts(kChunks), gParts(kChunks);
        parallelChunks(kChunks, [&](size_t c) {
            std::vector<double> h(n * n, 0.0), g(n, 0.0), x(n);
            x[0] = 1.0;
            for (size_t r = c * count / kChunks; r < (c + 1) * count / kChunks; ++r) {
                for (size_t j = 0; j < dims; ++j) x[1 + j] = (rows[r * dims + j] - mean[j]) * scale[j];
                double z = 0.0;
                for (size_t j = 0; j < n; ++j) z += w[j] * x[j];
                const double p = 1.0 / (1.0 + std::exp(-z));
                const double q = p * (1.0 - p);
                // Label minus probability, so g is the gradient of the log-likelihood, pointing
                // uphill. The step solved from it is therefore added to w, not subtracted.
                const double e = (labels[r] != 0 ? 1.0 : 0.0) - p;
                for (size_t i = 0; i < n; ++i) {
                    g[i] += e * x[i];
                    const double qi = q * x[i];
                    // Only the lower triangle is summed, as the matrix is symmetric.
                    for (size_t j = 0; j <= i; ++j) h[i * n + j] += qi * x[j];
                }
            }
            hParts[c] = std::move(h);
            gParts[c] = std::move(g);
        });
        std::vector<double> h(n * n, 0.0), g(n, 0.0);
        for (size_t c = 0; c < kChunks; ++c) {
            for (size_t i = 0; i < n * n; ++i) h[i] += hParts[c][i];
            for (size_t i = 0; i < n; ++i) g[i] += gParts[c][i];
        }
        for (size_t i = 0; i < n; ++i)
            for (size_t j = 0; j < i; ++j) h[j * n + i] = h[i * n + j];
        // The penalty's share of the Hessian and gradient, from index 1 to spare the bias. A
        // positive l2 also keeps the pivot of a constant feature above zero, where the data add
        // nothing.
        for (size_t j = 1; j < n; ++j) {
            h[j * n + j] += l2;
            g[j] -= l2 * w[j];
        }
        // The bias has no penalty, so this tiny term keeps its pivot positive even when the
        // probabilities are so near 0 or 1 that p (1 - p) vanishes.
        h[0] += 1e-9;
        std::vector<double> step;
        // Without a usable step the fit ends with the last accepted weights.
        if (!solve(h, g, n, &step)) break;
        // Newton step, halved while the loss rises.
        double t = 1.0, next = loss;
        std::vector<double> candidate(n);
        // Tries the full step, then 1/2, 1/4 and so on down to 2^-19. If the loss still rises
        // after that, the check below drops the candidate and keeps w.
        for (int half = 0; half < 20; ++half) {
            for (size_t j = 0; j < n; ++j) candidate[j] = w[j] + t * step[j];
            next = lossOf(candidate);
            if (next <= loss) break;
            t *= 0.5;
        }
        if (next > loss) break;
        double largest = 0.0;
        for (size_t j = 0; j < n; ++j) largest = std::max(largest, std::fabs(candidate[j] - w[j]));
        w = candidate;
        const double gain = loss - next;
        loss = next;
        std::snprintf(line, sizeof line, "  step %d: mean loss %.6f, largest change %.2e\n", it + 1,
                      loss / static_cast<double>(count), largest);
        *log += line;
        // Converged when no standardised weight moved by 1e-6 or the loss fell by less than a
        // billionth of itself.
        if (largest < 1e-6 || gain < 1e-9 * loss) break;
    }
    // Back to the raw features: b - sum w_j mean_j scale_j, w_j scale_j.
    std::vector<double> out(n);
    // Example for one feature: weight 2, mean 3 and sd 0.5 give a raw weight of 4 and take 12 off
    // the bias. At x = 3.5 both forms then add 2.
    double bias = w[0];
    for (size_t j = 0; j < dims; ++j) {
        out[1 + j] = w[1 + j] * scale[j];
        bias -= out[1 + j] * mean[j];
    }
    out[0] = bias;
    return out;
}

// Replaces scenes with count new ones, decided by seed and count for a given heldOut; steering
// changes only the features traced from them. On false, error holds the reason.
bool buildTrainingData(const Options& o, uint64_t seed, int count, const tul::DetectorModel* steering,
                       std::vector<SceneData>* scenes, std::string* error, bool heldOut) {
    makescenes::EvalMaterial material;
    if (heldOut ? !makescenes::loadMaterial(tools::Split::Eval, makescenes::MusicPart::Last30, &material, error)
                : !evaluate::loadTrainingMaterial(&material, error)) {
        return false;
    }
    std::vector<tools::Utterance> bankSpeech;
    classifierlab::NoiseBank bank;
    if (!classifierlab::loadMaterial(heldOut ? classifierlab::NoisePart::Eval : classifierlab::NoisePart::Train,
                                     kBankSeed, &bankSpeech, &bank, error)) {
        return false;
    }
    const std::vector<std::string> talkers = evaluate::talkersOf(material.speech);
    // Training scenes take training talkers only, held-out ones held-out talkers only.
    for (const std::string& t : talkers) {
        // Stops the run if a talker is on the wrong side of the split, since one leaked talker
        // would make the held-out figures meaningless. The bank's speech gets the same check
        // below, as babble is made of voices too.
        if (tools::isEvalTalker(t) != heldOut) {
            *error = "talker " + t + (heldOut ? " is not a held-out talker" : " of the training speech is an evaluation talker");
            return false;
        }
    }
    for (const tools::Utterance& u : bankSpeech) {
        if (tools::isEvalTalker(u.talker) != heldOut) {
            *error = "talker " + u.talker + " of the noise bank's speech is in the other split";
            return false;
        }
    }
    // Both sizes are divisors in the modulo operations below, so neither may be zero.
    if (talkers.empty() || bank.categories.empty()) {
        *error = "no training talkers or noises";
        return false;
    }
    // Sized before the workers start: each fills only its own element, so the vector never moves
    // and needs no lock.
    scenes->assign(static_cast<size_t>(count), SceneData{});
    std::mutex failureLock;
    std::string failure;
    evaluate::forEachInParallel(static_cast<size_t>(count), o.threads, [&](size_t j) {
        tools::Rng rng(mix(seed, j));
        SceneData& d = (*scenes)[j];
        const std::string talker = talkers[j % talkers.size()];
        tools::SceneSetup setup;
        // The order of the draws from rng is part of the result: a draw added or moved here
        // changes the values after it, and so the scenes and the trained weights for a given seed.
        setup.seed = rng.next();
        setup.snrDb = rng.uniform(-6.0, 22.0);
        setup.pointSources = 1 + static_cast<int>(rng.below(2));
        setup.diffuseShare = rng.uniform(0.1, 0.5);
        setup.speechLevelDb = rng.uniform(-40.0, -16.0);
        setup.leadInSeconds = rng.uniform(1.0, 2.5);
        setup.gapSeconds[0] = 0.3;
        setup.gapSeconds[1] = 1.2;
        setup.tailSeconds = 0.6;
        // The shift keeps 40 random bits, so the sum stays well inside 64 bits.
        const uint64_t noiseSeed = kNoiseSeedBase + (rng.next() >> 24);
        tools::Scene scene;
        // Scenes 0, 3, 6 and so on use the evaluation set's constructions, with j / 3 stepping
        // through the noise types. The others are counted without gaps by j - j / 3 - 1: j = 1, 2,
        // 4, 5 give 0, 1, 2, 3, so the bank's categories come round evenly.
        if (j % 3 == 0) {
            makescenes::EvalScenePlan p;
            p.index = static_cast<int>(j);
            p.talker = talker;
            p.noise = static_cast<makescenes::NoiseType>((j / 3) % makescenes::kNoiseTypeCount);
            p.setup = setup;
            if (p.noise == makescenes::NoiseType::Music) p.setup.pointSources = 1;
            p.noiseSeed = noiseSeed;
            p.speechSeconds = 6.0;
            scene = makescenes::buildEvaluationScene(p, material);
            d.noise = makescenes::noiseTypeName(p.noise);
        } else {
            // The other scenes take the bank's categories in turn.
            const std::string first = bank.categories[(j - j / 3 - 1) % bank.categories.size()];
            std::string name;
            std::vector<std::vector<float>> noise;
            // The list holds the point sources first and the diffuse noise last, pointSources + 1
            // tracks in all.
            noise.push_back(bankSource(bank, first, talker, rng.next(), &name));
            d.noise = first;
            if (setup.pointSources == 2) {
                const std::string second = bank.categories[rng.below(bank.categories.size())];
                noise.push_back(bankSource(bank, second, talker, rng.next(), &name));
                d.noise += "+" + second;
            }
            const size_t diffuse = rng.below(3);
            noise.push_back(tools::synthNoise(kDiffuseKinds[diffuse], noiseSeed + 7, kNoiseLength));
            // The label reads like babble+music/pink: first source, optional second, then the
            // diffuse kind. validationReport cuts it at the first + or /, so those separators must
            // stay in step.
            d.noise += std::string("/") + kDiffuseNames[diffuse];
            const std::vector<std::vector<float>> utterances =
                tools::pickUtterances(material.speech, talker, 6.0, noiseSeed + 11);
            scene = tools::makeScene(setup, utterances, noise);
        }
        d.talker = talker;
        d.snrDb = setup.snrDb;
        const evaluate::DetectorTrace trace = evaluate::detectorTrace(scene.micA, scene.micB, steering);
        d.features = trace.features;
        d.processed = trace.processed;
        d.labels = evaluate::blockLabels(scene.speechA);
        // Block 0 is neither fitted nor scored, though train still runs it through the stage-two
        // context.
        d.first = 1;
        // The shortest of the three lengths, so that every index below end is valid in the labels
        // and the trace.
        d.end = std::min({evaluate::scoredBlockCount(scene.micA.size()), d.labels.size(), trace.blocks});
        // The peers' scores exist for held-out scenes only. They may be shorter than the trace, so
        // end shrinks again to keep one common range of blocks.
        if (heldOut) {
            d.energy = evaluate::energyFloorScores(scene.micA);
            d.webrtc = evaluate::webrtcVadScores(scene.micA, 0);
            d.end = std::min({d.end, d.energy.size(), d.webrtc.size()});
        }
    });
    if (!failure.empty()) {
        *error = failure;
        return false;
    }
    return true;
}

// Fits stage one on single blocks, then stage two on the same blocks with stage one's recent
// output as added context. Progress is appended to log.
tul::DetectorModel train(const Options& o, const std::vector<SceneData>& scenes, std::string* log) {
    tul::DetectorModel model{};
    const size_t one = tul::kDetectorStageOne;
    std::vector<float> rows;
    std::vector<uint8_t> labels;
    for (const SceneData& s : scenes) {
        for (size_t n = s.first; n < s.end; ++n) {
            if (s.processed[n] == 0) continue;
            rows.insert(rows.end(), s.features.begin() + static_cast<long>(n * one),
                        s.features.begin() + static_cast<long>((n + 1) * one));
            labels.push_back(s.labels[n]);
        }
    }
    char line[200];
    std::snprintf(line, sizeof line, "%zu blocks (%zu speech) of %zu scenes\nstage one:\n", labels.size(),
                  static_cast<size_t>(std::count(labels.begin(), labels.end(), 1)), scenes.size());
    *log += line;
    const std::vector<double> w1 = fitLogistic(rows, labels, one, o.l2, o.iterations, log);
    // Rounded to float before stage two is prepared, so its context comes from the weights as they
    // will be stored, not from the more precise fit.
    for (size_t i = 0; i < w1.size(); ++i) model.stageOne[i] = toFloat(w1[i]);
    // Stage two: the features and the context of stage one as the library runs it.
    const size_t two = tul::kDetectorStageTwo;
    std::vector<float> rows2;
    for (const SceneData& s : scenes) {
        // A fresh state per scene, so no context carries over from the end of the scene before.
        tul::SpeechDetectorState state;
        tul::speechDetectorClear(&state);
        float context[tul::kDetectorContext];
        for (size_t n = 0; n < s.end; ++n) {
            if (s.processed[n] == 0) continue;
            const float* f = s.features.data() + n * one;
            // Run for processed blocks before s.first too, because the state builds up over time;
            // only afterwards are those blocks left out of the rows.
            tul::detectorContext(&state, tul::detectorStageOne(model, f), context);
            if (n < s.first) continue;
            // Features first, then context: the order fixes which weight belongs to which input.
            // These are the same blocks in the same order as in stage one, which is why labels can
            // be used again.
            rows2.insert(rows2.end(), f, f + one);
            rows2.insert(rows2.end(), context, context + tul::kDetectorContext);
        }
    }
    *log += "stage two:\n";
    const std::vector<double> w2 = fitLogistic(rows2, labels, two, o.l2, o.iterations, log);
    for (size_t i = 0; i < w2.size(); ++i) model.stageTwo[i] = toFloat(w2[i]);
    return model;
}

std::string modelFile(const tul::DetectorModel& model, const std::string& command, const std::string& about) {
    std::string out = "# The enhanced profile's speech detector (src/classifier/speech_detector.h).\n"
                      "# Written by tools/train_detector: " + command + "\n# " + about + "\n"
                      "# Stage one: bias, then 36 weights (x, d, z of the 12 raw features);\n"
                      "# stage two: bias, then 42 weights (x, d, z, s1, two means, peak, lags 4 and 8).\n";
    char v[40];
    for (float w : model.stageOne) {
        // Nine significant digits are enough to read back a 32-bit float exactly.
        std::snprintf(v, sizeof v, "%.9g\n", static_cast<double>(w));
        out += v;
    }
    for (float w : model.stageTwo) {
        std::snprintf(v, sizeof v, "%.9g\n", static_cast<double>(w));
        out += v;
    }
    return out;
}

// Scores the stored features with model and returns a Markdown table of AUCs. With peers set, the
// scenes must have been built as held-out ones, since their energy and webrtc scores are read.
std::string validationReport(const tul::DetectorModel& model, const std::vector<SceneData>& scenes, bool peers) {
    std::map<std::string, std::vector<classifierlab::Scored>> groups, energyGroups, webrtcGroups;
    std::vector<double> sceneAucs;
    double perScene = 0.0;
    for (const SceneData& s : scenes) {
        // Wraps the stored features as a trace, so the audio need not be made again. The steering
        // stays the one used when the scenes were built, whatever model is passed here.
        evaluate::DetectorTrace t;
        t.blocks = s.processed.size();
        t.features = s.features;
        t.processed = s.processed;
        const std::vector<float> p = evaluate::detectorScores(t, model);
        std::vector<classifierlab::Scored> b;
        for (size_t n = s.first; n < s.end; ++n) b.push_back({p[n], s.labels[n]});
        sceneAucs.push_back(classifierlab::rocAuc(b));
        perScene += sceneAucs.back();
        std::vector<classifierlab::Scored> e, w;
        if (peers) {
            for (size_t n = s.first; n < s.end; ++n) {
                e.push_back({s.energy[n], s.labels[n]});
                w.push_back({s.webrtc[n], s.labels[n]});
            }
        }
        // Lower bounds belong to the band: 2.5 dB counts in the middle one and 12.5 dB in the top
        // one.
        const char* band = s.snrDb < 2.5 ? "SNR -6..2.5" : (s.snrDb < 12.5 ? "SNR 2.5..12.5" : "SNR 12.5..22");
        // babble+music/pink is filed under babble. A name without either separator is kept whole,
        // as find_first_of then returns npos.
        const std::string kind = s.noise.substr(0, s.noise.find_first_of("+/"));
        // Each block goes into three groups. Their AUC compares blocks across scenes and so also
        // needs scores on a common scale, unlike the per-scene mean in the last row.
        for (const std::string& g : {std::string("all"), std::string(band), "noise " + kind}) {
            groups[g].insert(groups[g].end(), b.begin(), b.end());
            energyGroups[g].insert(energyGroups[g].end(), e.begin(), e.end());
            webrtcGroups[g].insert(webrtcGroups[g].end(), w.begin(), w.end());
        }
    }
    std::string out = peers ? "| scenes | blocks | detector | energy, 3 s minimum | WebRTC VAD, very low |\n|---|---|---|---|---|\n"
                            : "| scenes | blocks | detector |\n|---|---|---|\n";
    char line[200];
    for (auto& g : groups) {
        std::snprintf(line, sizeof line, "| %s | %zu | %.4f |", g.first.c_str(), g.second.size(),
                      classifierlab::rocAuc(g.second));
        out += line;
        if (peers) {
            std::snprintf(line, sizeof line, " %.4f | %.4f |", classifierlab::rocAuc(energyGroups[g.first]),
                          classifierlab::rocAuc(webrtcGroups[g.first]));
            out += line;
        }
        out += "\n";
    }
    // Sorted so that percentiles can be read by index: of 480 scenes, entries 24 and 456. With a
    // single scene both are entry 0, and without scenes zeros are printed.
    std::sort(sceneAucs.begin(), sceneAucs.end());
    const size_t m = sceneAucs.size();
    std::snprintf(line, sizeof line, "| mean per-scene AUC (5 %%, 95 %% of scenes) | %zu scenes | %.4f (%.3f, %.3f) |\n", m,
                  perScene / static_cast<double>(std::max<size_t>(1, m)), m > 0 ? sceneAucs[m * 5 / 100] : 0.0,
                  m > 0 ? sceneAucs[std::min(m - 1, m * 95 / 100)] : 0.0);
    return out + line;
}

}  // namespace traindetector
