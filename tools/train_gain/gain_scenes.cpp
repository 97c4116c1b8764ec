/*
 * Makes training rows for a learned gain by running noisy scenes through the library and recording
 * what it computed. dumpScenes loads speech and noises once; its worker threads then draw each
 * scene from the scene's own index, get the noises from noiseOf and hand the scene to runScene.
 * runScene feeds a fresh instance block by block, copies the features and has bandPowers measure
 * speech and noise separately for the target. The threads write separate slots of a vector sized
 * beforehand, so the rows stay in scene order. writeDump needs the rows and the talker list of the
 * same run.
 */
#include "gain_scenes.h"

#include <atomic>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <thread>

#include "corpus.h"
#include "dsp_util.h"
#include "interface/enhanced_room.h"
#include "noise_bank.h"
#include "scene.h"
#include "tables/constant_tables.h"
#include "tul/tul.h"

namespace traingain {

namespace {

// Forty seconds per synthetic or babble signal, whatever the scene's length; recordings from the
// bank keep their own length.
constexpr size_t kNoiseLength = 40 * tools::kCorpusRate;
constexpr size_t kBlock = TUL_BLOCK_FRAMES;
// Seeds of the synthetic noises: apart from the evaluation set's (0xE7A1 << 32)
// and the classifier trainer's small ones.
constexpr uint64_t kNoiseSeedBase = 0x7A1Dull << 32;

// Indexed by kind, so the order must follow the cases of noiseOf: entry 4 is white because kinds[4
// - 4] is White there. If kNoiseKinds grows without a new entry here, the new label is a null
// pointer.
const char* const kKindLabels[kNoiseKinds] = {"babble", "music", "appliance", "office", "white", "pink",
                                              "brown",  "hum",   "clicks",    "effects", "mixed"};

// Folds the run's seed and the scene index into one seed, so a scene's draws depend on these two
// alone and not on the thread that builds it. The unsigned product may wrap.
uint64_t mix(uint64_t a, uint64_t b) {
    tools::Rng rng(a * 0x9E3779B97F4A7C15ull + b + 0x6A17);
    return rng.next();
}

// The reference points at the bank's samples, so the bank must outlive it; noiseOf copies them at
// once with push_back.
const std::vector<float>& pickSource(const classifierlab::NoiseBank& bank, const char* category, uint64_t seed) {
    return *bank.pickCategory(category, seed)->samples;
}

// Returns two signals for music and three for the other kinds, with the header's diffuse noise
// last. Counting up from s gives the signals of one scene different seeds.
std::vector<std::vector<float>> noiseOf(int kind, uint64_t s, const std::string& talker,
                                        const std::vector<tools::Utterance>& speech,
                                        const classifierlab::NoiseBank& bank) {
    using tools::NoiseKind;
    using tools::synthNoise;
    std::vector<std::vector<float>> n;
    switch (kind) {
        case 0:
            for (uint64_t k = 0; k < 3; ++k) n.push_back(tools::babble(speech, talker, 3, s + k, kNoiseLength));
            break;
        case 1:
            n.push_back(pickSource(bank, "music", s));
            n.push_back(synthNoise(NoiseKind::Pink, s + 1, kNoiseLength));
            break;
        case 2:
            n.push_back(synthNoise(NoiseKind::Pink, s, kNoiseLength));
            n.push_back(synthNoise(NoiseKind::Hum, s + 1, kNoiseLength));
            n.push_back(synthNoise(NoiseKind::Brown, s + 2, kNoiseLength));
            break;
        case 3:
            n.push_back(synthNoise(NoiseKind::Clicks, s, kNoiseLength));
            n.push_back(tools::babble(speech, talker, 3, s + 1, kNoiseLength));
            n.push_back(synthNoise(NoiseKind::Pink, s + 2, kNoiseLength));
            break;
        case 4:
        case 5:
        case 6:
        case 7:
        // The five plain noises share this body: kind 7 gives kinds[3], the hum. The case numbers
        // and this array must change together.
        case 8: {
            const NoiseKind kinds[] = {NoiseKind::White, NoiseKind::Pink, NoiseKind::Brown, NoiseKind::Hum,
                                       NoiseKind::Clicks};
            const NoiseKind k = kinds[kind - 4];
            n.push_back(synthNoise(k, s, kNoiseLength));
            n.push_back(synthNoise(k, s + 1, kNoiseLength));
            // White noise keeps a white background. For the pink kind all three signals are pink
            // and differ by seed alone.
            n.push_back(synthNoise(k == NoiseKind::White ? NoiseKind::White : NoiseKind::Pink, s + 2, kNoiseLength));
            break;
        }
        case 9:
            n.push_back(pickSource(bank, "effects", s));
            n.push_back(pickSource(bank, "effects", s + 1));
            n.push_back(synthNoise(NoiseKind::Pink, s + 2, kNoiseLength));
            break;
        // Kind 10, the mixed one: dumpScenes takes the kind modulo kNoiseKinds, so nothing larger
        // arrives.
        default:
            n.push_back(pickSource(bank, "music", s));
            n.push_back(tools::babble(speech, talker, 3, s + 1, kNoiseLength));
            n.push_back(synthNoise(NoiseKind::Brown, s + 2, kNoiseLength));
            break;
    }
    return n;
}

// Band powers of one 512-sample window of x ending at sample end (zeros
// before 0 and past the end), sine window, the library's band shares.
void bandPowers(const std::vector<float>& x, long end, const std::vector<double>& window, double* bands) {
    std::vector<std::complex<double>> buf(512);
    const long start = end - 512;
    for (long i = 0; i < 512; ++i) {
        const long t = start + i;
        // The first block ends at 256, so t runs from -256 to 255 and the first half of its window
        // is zeros.
        const double v = t >= 0 && t < static_cast<long>(x.size()) ? x[static_cast<size_t>(t)] : 0.0;
        buf[static_cast<size_t>(i)] = v * window[static_cast<size_t>(i)];
    }
    tools::fft(&buf, false);
    const tul::LearnedGainTables& t = tul::kTables.learnedGain;
    for (int b = 0; b < kDumpBands; ++b) bands[b] = 0.0;
    // The Nyquist bin 256 stays out. Each bin's power is shared between two neighbouring bands, so
    // bandIndex may be at most 30, or the second write would pass the end of the 32 bands.
    for (int k = 0; k < 256; ++k) {
        const double p = std::norm(buf[static_cast<size_t>(k)]);
        bands[t.bandIndex[k]] += t.weightLower[k] * p;
        bands[t.bandIndex[k] + 1] += t.weightUpper[k] * p;
    }
}

SceneRows runScene(const tools::Scene& scene) {
    SceneRows r;
    // Doubles give the block an aligned start. The division rounds down, so the extra element
    // covers a remainder: 1001 bytes would give 125 + 1 doubles, or 1008 bytes.
    std::unique_ptr<double[]> storage(new double[TUL_ENHANCED_INSTANCE_BYTES / sizeof(double) + 1]);
    Instance* block = reinterpret_cast<Instance*>(storage.get());
    tulInitialise(block);
    // The block's size is stated before profile 1 is requested, because that profile's room lies
    // behind the instance in the same block.
    tulControl(block, TUL_CONTROL_BLOCK_BYTES, static_cast<int>(TUL_ENHANCED_INSTANCE_BYTES));
    tulControl(block, TUL_CONTROL_PROFILE, 1);
    // Points into storage, so it holds for the whole loop and shows the newest features after each
    // tulProcess. The offset must match the place where the library puts its room.
    const tul::EnhancedRoom* room =
        reinterpret_cast<const tul::EnhancedRoom*>(reinterpret_cast<const unsigned char*>(block) + kInstanceBytes);
    std::vector<double> window(512);
    for (int n = 0; n < 512; ++n) window[static_cast<size_t>(n)] = tul::kTables.synthesis.sineWindowFloat[n];
    const size_t frames = scene.micA.size();
    // Samples after the last whole block are dropped: with blocks of 256, 1000 frames give 3
    // blocks and leave 232 unused.
    const size_t blocks = frames / kBlock;
    FramePair pairs[kBlock];
    for (size_t n = 0; n < blocks; ++n) {
        for (size_t i = 0; i < kBlock; ++i) {
            pairs[i].a = scene.micA[n * kBlock + i];
            pairs[i].b = scene.micB[n * kBlock + i];
        }
        tulPush(block, pairs, static_cast<int16_t>(kBlock));
        float* outputs[2];
        int16_t count = 0;
        // The output audio is ignored; the call is made for the features it leaves in the room,
        // which must be copied before the next block replaces them.
        tulProcess(block, outputs, &count);
        // The window of this block: samples 256 (n - 1) .. 256 n + 255.
        const long end = static_cast<long>((n + 1) * kBlock);
        double s[kDumpBands], noise[kDumpBands];
        // Both measurements use the same window end as the features, so row n describes one
        // stretch of time in all three arrays.
        bandPowers(scene.speechA, end, window, s);
        bandPowers(scene.noiseA, end, window, noise);
        r.features.insert(r.features.end(), room->learnedGain.features, room->learnedGain.features + kDumpFeatures);
        for (int b = 0; b < kDumpBands; ++b) {
            const double total = s[b] + noise[b];
            // Speech power 3 and noise power 1 give a target of 0.75 and an energy of 4. A band
            // without any power gets 0 instead of a division by zero.
            r.target.push_back(total > 0.0 ? static_cast<float>(s[b] / total) : 0.0f);
            r.energy.push_back(static_cast<float>(total));
        }
    }
    r.blocks = static_cast<int>(blocks);
    return r;
}

}  // namespace

const char* noiseKindLabel(int kind) { return kind >= 0 && kind < kNoiseKinds ? kKindLabels[kind] : "?"; }

bool dumpScenes(const DumpOptions& o, std::vector<SceneRows>* rows, std::vector<std::string>* talkers,
                std::string* error) {
    std::vector<tools::Utterance> speech;
    classifierlab::NoiseBank bank;
    if (!classifierlab::loadMaterial(classifierlab::NoisePart::Train, o.seed, &speech, &bank, error)) return false;
    // The set sorts the names and removes duplicates, so a talker's index in the dump does not
    // depend on the order in which utterances were loaded.
    std::set<std::string> names;
    for (const tools::Utterance& u : speech) names.insert(u.talker);
    talkers->assign(names.begin(), names.end());
    for (const std::string& t : *talkers) {
        if (tools::isEvalTalker(t)) {
            *error = "talker " + t + " of the training speech is an evaluation talker";
            return false;
        }
    }
    // Sized before the threads start: each one assigns to its own element, and a vector growing
    // meanwhile would move the others' slots.
    rows->assign(static_cast<size_t>(o.scenes), SceneRows());
    std::atomic<int> next(0);
    auto work = [&]() {
        // The atomic increment hands each index to one thread, so no scene is built twice.
        for (int i = next++; i < o.scenes; i = next++) {
            // The draws below are taken in a fixed order; adding or moving one changes the later
            // values, and so the dump, for the same seed.
            tools::Rng rng(mix(o.seed, static_cast<uint64_t>(i)));
            const int kind = i % kNoiseKinds;
            // The added i / kNoiseKinds shifts the pairing by one each round. With 11 talkers, i
            // alone would always give kind 0 the first talker; with the shift, scene 11 takes the
            // second.
            const std::string& talker = (*talkers)[static_cast<size_t>(i / kNoiseKinds + i) % talkers->size()];
            tools::SceneSetup setup;
            setup.seed = rng.next();
            const uint64_t noiseSeed = kNoiseSeedBase + (rng.next() >> 16);
            setup.snrDb = rng.uniform(-6.0, 22.0);
            // Music comes with two signals, so it gets one point source and leaves the other as
            // background. The other kinds draw one or two.
            setup.pointSources = kind == 1 ? 1 : 1 + static_cast<int>(rng.below(2));
            setup.diffuseShare = rng.uniform(0.1, 0.5);
            setup.speechLevelDb = rng.uniform(-40.0, -14.0);
            setup.leadInSeconds = rng.uniform(0.5, 2.5);
            setup.gapSeconds[0] = 0.3;
            setup.gapSeconds[1] = 1.2;
            setup.tailSeconds = 0.6;
            const std::vector<std::vector<float>> utterances =
                tools::pickUtterances(speech, talker, o.speechSeconds, noiseSeed);
            const tools::Scene scene = tools::makeScene(setup, utterances, noiseOf(kind, noiseSeed, talker, speech, bank));
            SceneRows r = runScene(scene);
            r.talker = talker;
            r.kind = kind;
            r.snrDb = scene.snrDb;
            (*rows)[static_cast<size_t>(i)] = std::move(r);
        }
    };
    std::vector<std::thread> pool;
    for (int t = 0; t < (o.threads < 1 ? 1 : o.threads); ++t) pool.emplace_back(work);
    for (std::thread& t : pool) t.join();
    return true;
}

bool writeDump(const std::string& path, const std::vector<SceneRows>& rows, const std::vector<std::string>& talkers,
               std::string* error) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        *error = "cannot write " + path;
        return false;
    }
    // Writes the value as it lies in memory, so the little-endian layout promised in the header
    // relies on a little-endian host.
    auto i32 = [f](int32_t v) { std::fwrite(&v, sizeof v, 1, f); };
    std::fwrite("TULGAIN1", 1, 8, f);
    i32(kDumpFeatures);
    i32(kDumpBands);
    i32(static_cast<int32_t>(talkers.size()));
    i32(static_cast<int32_t>(rows.size()));
    for (const std::string& t : talkers) {
        i32(static_cast<int32_t>(t.size()));
        std::fwrite(t.data(), 1, t.size(), f);
    }
    for (const SceneRows& r : rows) {
        // The file stores the talker's position in the list written above. dumpScenes takes each
        // row's talker from that list, so the search ends on a match.
        int32_t index = 0;
        while (index < static_cast<int32_t>(talkers.size()) && talkers[static_cast<size_t>(index)] != r.talker) ++index;
        i32(index);
        i32(r.kind);
        i32(r.blocks);
        const float snr = static_cast<float>(r.snrDb);
        std::fwrite(&snr, sizeof snr, 1, f);
        // One block is 258 + 32 + 32 = 322 floats, or 1288 bytes. The three vectors must hold
        // r.blocks full rows, since their sizes are not checked here.
        for (int n = 0; n < r.blocks; ++n) {
            std::fwrite(&r.features[static_cast<size_t>(n) * kDumpFeatures], sizeof(float), kDumpFeatures, f);
            std::fwrite(&r.target[static_cast<size_t>(n) * kDumpBands], sizeof(float), kDumpBands, f);
            std::fwrite(&r.energy[static_cast<size_t>(n) * kDumpBands], sizeof(float), kDumpBands, f);
        }
    }
    const bool ok = std::fclose(f) == 0;
    if (!ok) *error = "cannot write " + path;
    return ok;
}

}  // namespace traingain
