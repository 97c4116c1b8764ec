/*
 * Turns package file lists into decoded 16 kHz speech and noise, and synthesises noise and babble
 * to go with them. For speech, the dpkg listing becomes path and talker pairs, the split picks
 * among them, and a thread pool decodes, trims and filters the picks into slots that are compacted
 * in path order. Decoding goes through a disk cache shared by the speech and noise loaders, so a
 * later run can skip it. The synthetic paths draw from a seeded Rng, so the order and number of
 * draws are part of the result. Babble takes the utterances the speech loader returns as its
 * input.
 */
#include "corpus.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "audio_io.h"
#include "dsp_util.h"

namespace tools {

// These must equal the labels speechCandidates builds, such as "klettres-" + "de". A misspelt
// entry matches nothing, and that talker then lands in the training split without an error.
const char* const kEvalTalkers[] = {"asterisk-it", "klettres-de", "klettres-pt_BR", "ktuberling-en"};
const size_t kEvalTalkerCount = sizeof kEvalTalkers / sizeof kEvalTalkers[0];

bool isEvalTalker(const std::string& talker) {
    for (size_t i = 0; i < kEvalTalkerCount; ++i) {
        if (talker == kEvalTalkers[i]) return true;
    }
    return false;
}

namespace {

// The match is case-sensitive, so "a.WAV" is rejected. Directories that dpkg lists drop out here
// too, unless their name ends in one of these extensions.
bool isAudioFile(const std::string& p) {
    const size_t dot = p.rfind('.');
    if (dot == std::string::npos) return false;
    const std::string ext = p.substr(dot + 1);
    return ext == "wav" || ext == "ogg" || ext == "g722" || ext == "opus" || ext == "flac";
}

// Empty parts are dropped, so "/usr//share/" gives {"usr", "share"}. The leading slash is lost as
// well, and makeDirs puts it back.
std::vector<std::string> splitPath(const std::string& p) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(p);
    while (std::getline(in, part, '/')) {
        if (!part.empty()) parts.push_back(part);
    }
    return parts;
}

std::string baseName(const std::string& p) {
    const size_t slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

// An empty XDG_CACHE_HOME counts as unset. With HOME unset too, the result is
// /tmp/.cache/tul-corpus.
std::string cacheDir() {
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    std::string base;
    if (xdg != nullptr && xdg[0] != '\0') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        base = std::string(home != nullptr ? home : "/tmp") + "/.cache";
    }
    return base + "/tul-corpus";
}

// mkdir makes one level at a time, so each prefix is tried from the root down. Its result is not
// checked: an existing directory is the normal case, and a real failure shows up when
// loadMonoCached cannot open its temporary file and goes on without a cache entry.
void makeDirs(const std::string& dir) {
    std::string at;
    for (const std::string& part : splitPath(dir)) {
        at += "/" + part;
        mkdir(at.c_str(), 0755);
    }
}

// 64-bit FNV-1a. Cache file names depend on it, so it has to give the same value in each run and
// build, which std::hash does not promise. Changing it orphans the existing entries.
uint64_t fnv1a(const std::string& s) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : s) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    return h;
}

struct Candidate {
    std::string path;
    std::string talker;
};

// Speech files of every talker, from the package file lists.
bool speechCandidates(std::vector<Candidate>* out, std::string* error) {
    struct Source {
        const char* package;
        const char* anchor;  // path segment before the talker's folder
        // Allowed talker folders. It stays empty for the asterisk packages, whose branch below
        // does not consult it.
        std::vector<std::string> folders;
    };
    const std::vector<Source> sources = {
        {"asterisk-core-sounds-en-g722", "sounds", {}},
        {"asterisk-core-sounds-es-g722", "sounds", {}},
        {"asterisk-core-sounds-it-g722", "sounds", {}},
        {"klettres-data", "klettres", {"da", "de", "en", "en_GB", "es", "he", "it", "pt_BR", "tn"}},
        {"ktuberling-data", "sounds", {"ca", "da", "de", "el", "en", "es", "nn", "sl", "sr"}},
        {"alsa-utils", "sounds", {"alsa"}},
    };
    for (const Source& source : sources) {
        std::vector<std::string> files;
        // One missing package fails the whole scan, so a split is not quietly built from fewer
        // talkers.
        if (!packageFiles(source.package, &files, error)) return false;
        const std::string pkg = source.package;
        for (const std::string& f : files) {
            if (!isAudioFile(f)) continue;
            const std::vector<std::string> parts = splitPath(f);
            // Finds the first segment equal to the anchor. For /usr/share/sounds/alsa/X.wav there
            // are 5 parts and at = 2, so the folder is parts[3], "alsa". The size test below needs
            // a folder plus something after it, and also rejects paths without the anchor, where
            // at ends equal to the size.
            size_t at = 0;
            while (at < parts.size() && parts[at] != source.anchor) ++at;
            if (at + 2 >= parts.size()) continue;
            const std::string& folder = parts[at + 1];
            std::string talker;
            if (pkg.rfind("asterisk-core-sounds-", 0) == 0) {
                // Silence prompts are not speech.
                if (std::find(parts.begin(), parts.end(), "silence") != parts.end()) continue;
                // The English and Spanish packages share one label, so that voice cannot fall on
                // both sides of a split or count as two talkers in babble.
                talker = pkg == "asterisk-core-sounds-it-g722" ? "asterisk-it" : "asterisk-f";
            } else {
                if (std::find(source.folders.begin(), source.folders.end(), folder) == source.folders.end()) continue;
                if (pkg == "alsa-utils") {
                    if (baseName(f) == "Noise.wav") continue;
                    talker = "alsa";
                } else {
                    talker = (pkg == "klettres-data" ? "klettres-" : "ktuberling-") + folder;
                }
            }
            out->push_back({f, talker});
        }
    }
    // unique removes neighbours only, so the sort has to come first. The path order also fixes the
    // order of loadSpeech's result, which babble's seeded picks index into.
    std::sort(out->begin(), out->end(), [](const Candidate& a, const Candidate& b) { return a.path < b.path; });
    out->erase(std::unique(out->begin(), out->end(),
                           [](const Candidate& a, const Candidate& b) { return a.path == b.path; }),
               out->end());
    return true;
}

// Runs job(i) for i = 0..count-1 on a few threads.
template <typename Job>
void parallelFor(size_t count, Job job) {
    // hardware_concurrency may return 0 when the count is unknown; the outer max then still gives
    // one worker.
    const unsigned threads = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    std::atomic<size_t> next(0);
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) {
        pool.emplace_back([&] {
            // The atomic increment hands each index to exactly one worker, whichever is free, so
            // slow files do not hold up the others. Jobs run concurrently, so a job may write only
            // to its own slot or under a lock.
            for (size_t i = next++; i < count; i = next++) job(i);
        });
    }
    // The workers hold references to next, count and job on this stack frame, so they must finish
    // before it returns.
    for (auto& th : pool) th.join();
}

}  // namespace

bool packageFiles(const std::string& package, std::vector<std::string>* files, std::string* error) {
    std::string listing;
    const int status = runCapture({"dpkg", "-L", package}, &listing);
    if (status != 0) {
        *error = "package " + package + " is not installed (apt-get install " + package + ")";
        return false;
    }
    // Cleared only once dpkg has succeeded; on failure the caller's list is left as it was.
    files->clear();
    std::istringstream in(listing);
    std::string line;
    while (std::getline(in, line)) {
        // dpkg -L can mix in notes about diverted files, which do not start with a slash.
        // Directories do, so they stay in the list and callers have to filter by name.
        if (!line.empty() && line[0] == '/') files->push_back(line);
    }
    return true;
}

// Looks for a cache entry first, then falls back to loadMono and stores what it decoded. Trouble
// with the cache itself is not an error: the call fails only when the source file cannot be found
// or decoded.
bool loadMonoCached(const std::string& path, int rate, std::vector<float>* out, std::string* error,
                    int* nativeRate) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        *error = "cannot find " + path;
        return false;
    }
    char key[160];
    // Hashing size and modification time with the path gives a changed file a new key, so its old
    // entry is no longer looked up. The '|' keeps fields apart: without it, path "a1" with size 2
    // and path "a" with size 12 would hash alike. The rate is in the name because one file can be
    // cached at several rates.
    std::snprintf(key, sizeof key, "%016llx-%d",
                  static_cast<unsigned long long>(fnv1a(path + "|" + std::to_string(st.st_size) + "|" +
                                                        std::to_string(st.st_mtime))),
                  rate);
    const std::string dir = cacheDir();
    const std::string file = dir + "/" + key + ".f32";
    if (std::FILE* in = std::fopen(file.c_str(), "rb")) {
        char magic[4];
        int32_t native = 0;
        uint64_t count = 0;
        // An entry is the 4-byte tag, an int32 native rate, a uint64 sample count and then raw
        // floats in host byte order. The reads must mirror the writes below, and a new layout
        // needs a new tag. The count limit keeps a damaged header from asking resize for an absurd
        // size.
        bool ok = std::fread(magic, 1, 4, in) == 4 && std::memcmp(magic, "TUC1", 4) == 0 &&
                  std::fread(&native, sizeof native, 1, in) == 1 && std::fread(&count, sizeof count, 1, in) == 1 &&
                  count < (1ull << 32);
        if (ok) {
            out->resize(count);
            ok = std::fread(out->data(), sizeof(float), count, in) == count;
        }
        std::fclose(in);
        // A bad header or a short read counts as a miss, and control drops through to decoding,
        // which replaces the entry.
        if (ok) {
            if (nativeRate != nullptr) *nativeRate = native;
            return true;
        }
    }
    int native = 0;
    if (!loadMono(path, rate, out, error, &native)) return false;
    if (nativeRate != nullptr) *nativeRate = native;
    // Write then rename, so concurrent runs never see a partial entry.
    makeDirs(dir);
    const std::string tmp = file + ".tmp" + std::to_string(static_cast<unsigned long>(std::hash<std::thread::id>()(std::this_thread::get_id())));
    if (std::FILE* o = std::fopen(tmp.c_str(), "wb")) {
        const int32_t n32 = native;
        const uint64_t count = out->size();
        bool ok = std::fwrite("TUC1", 1, 4, o) == 4 && std::fwrite(&n32, sizeof n32, 1, o) == 1 &&
                  std::fwrite(&count, sizeof count, 1, o) == 1 &&
                  std::fwrite(out->data(), sizeof(float), count, o) == count;
        // fclose comes first in the expression so that it runs even after a failed write. Its
        // result matters because buffered data may reach the disk only here, for instance when the
        // disk is full.
        ok = std::fclose(o) == 0 && ok;
        if (ok) {
            // On POSIX, rename replaces the target in one step, so a reader opens either the old
            // entry or the complete new one.
            std::rename(tmp.c_str(), file.c_str());
        } else {
            std::remove(tmp.c_str());
        }
    }
    return true;
}

// Sums Hann-windowed 512-point spectra at half overlap and compares two bands. Input must be at 16
// kHz, as the bin width is fixed at 16000 / 512 = 31.25 Hz. High power of one millionth of the low
// power gives -60 dB, the limit used by loadSpeech.
double highBandRatioDb(const std::vector<float>& x) {
    const size_t n = 512;
    // -200 stands for "no usable measurement", here and for an empty low band. It lies below
    // loadSpeech's limit, so such input is rejected.
    if (x.size() < n) return -200.0;
    std::vector<double> power(n / 2 + 1, 0.0);
    std::vector<std::complex<double>> frame(n);
    for (size_t start = 0; start + n <= x.size(); start += n / 2) {
        for (size_t i = 0; i < n; ++i) {
            const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * (i + 0.5) / n);
            frame[i] = x[start + i] * w;
        }
        fft(&frame, false);
        for (size_t k = 0; k <= n / 2; ++k) power[k] += std::norm(frame[k]);
    }
    double low = 0.0;
    double high = 0.0;
    for (size_t k = 0; k <= n / 2; ++k) {
        const double hz = k * 16000.0 / n;
        // These limits take bins 4 to 127 as low and 138 to 249 as high. The gap from 4000 to 4300
        // Hz leaves out the slope of a band-limiting filter at 4 kHz, which would otherwise count
        // as high-band power.
        if (hz >= 100.0 && hz < 4000.0) low += power[k];
        if (hz >= 4300.0 && hz < 7800.0) high += power[k];
    }
    if (low <= 0.0) return -200.0;
    // The lower bound on high avoids the logarithm of zero.
    return 10.0 * std::log10(std::max(high, 1e-30) / low);
}

// With 100 frames of which 10 to 79 reach the threshold, the result is samples 1280 to 13119: 1600
// - 320 up to 12800 + 320. Input shorter than one frame, or with no frame above kSpeechFloor,
// gives an empty vector.
std::vector<float> trimSilence(const std::vector<float>& x) {
    const size_t frame = 160;
    const size_t frames = x.size() / frame;
    if (frames == 0) return {};
    std::vector<double> energy(frames);
    double loudest = 0.0;
    for (size_t i = 0; i < frames; ++i) {
        energy[i] = meanSquare(&x[i * frame], frame);
        loudest = std::max(loudest, energy[i]);
    }
    if (loudest <= kSpeechFloor) return {};
    const double threshold = std::max(loudest * 1e-4, kSpeechFloor);
    // Neither scan needs a bounds check: the loudest frame is above kSpeechFloor and so always
    // meets the threshold, which stops both loops.
    size_t first = 0;
    while (energy[first] < threshold) ++first;
    size_t last = frames - 1;
    while (energy[last] < threshold) --last;
    const size_t margin = 320;
    // Compared before subtracting because size_t would wrap round below zero.
    const size_t begin = first * frame > margin ? first * frame - margin : 0;
    const size_t end = std::min(x.size(), (last + 1) * frame + margin);
    return std::vector<float>(x.begin() + static_cast<long>(begin), x.begin() + static_cast<long>(end));
}

std::vector<Utterance> loadSpeech(Split split, std::string* error) {
    std::vector<Candidate> candidates;
    if (!speechCandidates(&candidates, error)) return {};
    std::vector<Candidate> chosen;
    for (const Candidate& c : candidates) {
        const bool eval = isEvalTalker(c.talker);
        // For Train the inner comparison is false, so it equals eval only for talkers that are not
        // held out; for Eval it is the reverse.
        if (split == Split::All || (split == Split::Eval) == eval) chosen.push_back(c);
    }
    // One slot per chosen file lets workers store results without a lock and keeps the order
    // independent of thread timing.
    std::vector<Utterance> decoded(chosen.size());
    // char rather than bool: vector<bool> packs neighbouring flags into one word, and workers
    // setting them at once would race.
    std::vector<char> keep(chosen.size(), 0);
    std::mutex errorLock;
    std::string firstError;
    parallelFor(chosen.size(), [&](size_t i) {
        std::vector<float> samples;
        std::string why;
        int native = 0;
        if (!loadMonoCached(chosen[i].path, kCorpusRate, &samples, &why, &native)) {
            std::lock_guard<std::mutex> lock(errorLock);
            // Only one message is kept. When several files fail, which one is reported depends on
            // thread timing.
            if (firstError.empty()) firstError = why;
            return;
        }
        if (native < kCorpusRate) return;
        samples = trimSilence(samples);
        // 0.3 * 16000 is 4800 samples. The empty result trimSilence gives for silent input is
        // dropped here too.
        if (samples.size() < static_cast<size_t>(0.3 * kCorpusRate)) return;
        // Band-limited recordings (upsampled telephone audio) sit 60 dB or more
        // down above 4 kHz; dull but wideband speech stays well above that.
        if (highBandRatioDb(samples) < -60.0) return;
        decoded[i].path = chosen[i].path;
        decoded[i].talker = chosen[i].talker;
        decoded[i].samples = std::move(samples);
        keep[i] = 1;
    });
    // One file that cannot be decoded empties the whole result, whereas files rejected by the
    // filters above are simply left out.
    if (!firstError.empty()) {
        *error = firstError;
        return {};
    }
    std::vector<Utterance> out;
    for (size_t i = 0; i < decoded.size(); ++i) {
        if (keep[i]) out.push_back(std::move(decoded[i]));
    }
    return out;
}

std::vector<uint8_t> speechFrameLabels(const std::vector<float>& clean, int hop, int window, double rangeDb) {
    const size_t h = static_cast<size_t>(hop);
    // Rounds up: 1000 samples at hop 256 give (1000 + 255) / 256 = 4 frames. With window 512, the
    // last one holds just samples 768 to 999.
    const size_t frames = (clean.size() + h - 1) / h;
    std::vector<double> energy(frames, 0.0);
    double loudest = 0.0;
    for (size_t i = 0; i < frames; ++i) {
        const size_t begin = i * h;
        const size_t end = std::min(clean.size(), begin + static_cast<size_t>(window));
        double e = 0.0;
        for (size_t n = begin; n < end; ++n) e += static_cast<double>(clean[n]) * clean[n];
        energy[i] = e;
        loudest = std::max(loudest, e);
    }
    std::vector<uint8_t> labels(frames, 0);
    // Frame energies are sums, not means, so the floor is scaled by the window: 10 * 512 = 5120. A
    // frame cut short by the end of the signal is thus judged as if padded with zeros.
    const double floorEnergy = kSpeechFloor * window;
    const double relative = loudest * std::pow(10.0, -rangeDb / 10.0);
    for (size_t i = 0; i < frames; ++i) {
        // With all-zero input the relative test passes as 0 >= 0, and the strict floor test is
        // what keeps the labels at 0.
        labels[i] = energy[i] >= relative && energy[i] > floorEnergy ? 1 : 0;
    }
    return labels;
}

std::vector<std::vector<float>> loadNoiseRecordings(std::string* error, std::vector<std::string>* names) {
    // The order here is the order of the returned recordings and names, so inserting or moving an
    // entry shifts the indices after it.
    const std::vector<std::pair<const char*, std::vector<std::string>>> lists = {
        {"asterisk-moh-opsound-g722",
         {"macroform-cold_day.g722", "macroform-the_simplicity.g722", "manolo_camp-morning_coffee.g722"}},
        {"colobot-common-sounds",
         {"Hv2.ogg",      "Infinite.ogg", "Intro2.ogg",   "Prototype.ogg", "Quite.ogg",    "music006.ogg",
          "music008.ogg", "music010.ogg", "sound001.wav", "sound004.wav",  "sound005.wav", "sound006.wav",
          "sound009.wav", "sound011.wav", "sound013.wav", "sound015.wav",  "sound017.wav", "sound019.wav",
          "sound021.wav", "sound022.wav", "sound023.wav", "sound025.wav",  "sound026.wav", "sound027.wav",
          "sound032.wav", "sound033.wav", "sound035.wav", "sound036.wav",  "sound039.wav", "sound041.wav",
          "sound044.wav", "sound045.wav", "sound051.wav", "sound054.wav",  "sound055.wav", "sound057.wav",
          "sound061.wav", "sound062.wav", "sound063.wav", "sound064.wav",  "sound065.wav", "sound066.wav",
          "sound067.wav", "sound068.wav", "sound070.wav", "sound071.wav",  "sound072.wav", "sound076.wav",
          "sound079.wav", "sound080.wav", "sound081.wav"}},
    };
    std::vector<std::string> paths;
    std::vector<std::string> wanted;
    for (const auto& list : lists) {
        std::vector<std::string> files;
        if (!packageFiles(list.first, &files, error)) return {};
        for (const std::string& name : list.second) {
            std::string found;
            for (const std::string& f : files) {
                // Matches by file name alone, whatever the directory; the first hit in dpkg's
                // order wins.
                if (baseName(f) == name) {
                    found = f;
                    break;
                }
            }
            // A listed name that is absent is an error and not skipped, since skipping would shift
            // the later recordings to other indices.
            if (found.empty()) {
                *error = std::string("package ") + list.first + " does not hold " + name;
                return {};
            }
            paths.push_back(found);
            wanted.push_back(name);
        }
    }
    std::vector<std::vector<float>> out(paths.size());
    std::mutex errorLock;
    std::string firstError;
    parallelFor(paths.size(), [&](size_t i) {
        std::string why;
        if (!loadMonoCached(paths[i], kCorpusRate, &out[i], &why)) {
            std::lock_guard<std::mutex> lock(errorLock);
            if (firstError.empty()) firstError = why;
        }
    });
    if (!firstError.empty()) {
        *error = firstError;
        return {};
    }
    if (names != nullptr) *names = wanted;
    return out;
}

const char* noiseKindName(NoiseKind kind) {
    switch (kind) {
        case NoiseKind::White: return "white";
        case NoiseKind::Pink: return "pink";
        case NoiseKind::Brown: return "brown";
        case NoiseKind::Hum: return "hum";
        case NoiseKind::Clicks: return "clicks";
    }
    // Reached only for a value outside the enum. Leaving out a default lets compilers warn when a
    // new kind has no case.
    return "?";
}

namespace {

void normaliseRms(std::vector<float>* x, double rms) {
    const double ms = meanSquare(x->data(), x->size());
    // Silent or empty input stays unchanged, as there is no gain that would bring it to the
    // target. Otherwise a mean square of 4 and a target of 1000 give a gain of 500.
    if (ms <= 0.0) return;
    const double g = rms / std::sqrt(ms);
    for (float& v : *x) v = static_cast<float>(v * g);
}

}  // namespace

std::vector<float> synthNoise(NoiseKind kind, uint64_t seed, size_t length) {
    // Adding the kind gives the same seed a different random stream for each kind. Adding,
    // removing or reordering draws in a case below changes its noise for existing seeds.
    Rng rng(seed * 0x9E3779B97F4A7C15ull + static_cast<uint64_t>(kind) + 1);
    std::vector<float> x(length, 0.0f);
    const double fs = kCorpusRate;
    switch (kind) {
        case NoiseKind::White:
            for (float& v : x) v = static_cast<float>(rng.gaussian());
            break;
        case NoiseKind::Pink: {
            // Paul Kellet's refined pink filter (-3 dB per octave to within 0.05 dB).
            double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;
            for (float& v : x) {
                const double w = rng.gaussian();
                b0 = 0.99886 * b0 + w * 0.0555179;
                b1 = 0.99332 * b1 + w * 0.0750759;
                b2 = 0.96900 * b2 + w * 0.1538520;
                b3 = 0.86650 * b3 + w * 0.3104856;
                b4 = 0.55000 * b4 + w * 0.5329522;
                b5 = -0.7616 * b5 - w * 0.0168980;
                v = static_cast<float>(b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362);
                // Updated after the sum, so b6 adds the previous sample's white noise, a
                // one-sample delay that is part of the filter.
                b6 = w * 0.115926;
            }
            break;
        }
        case NoiseKind::Brown: {
            // Integrated white noise with a leak (corner near 10 Hz) so it stays bounded.
            double y = 0.0;
            for (float& v : x) {
                y = 0.996 * y + rng.gaussian();
                v = static_cast<float>(y);
            }
            // Remove the remaining very-low-frequency drift (first-order high-pass at ~20 Hz).
            double prevIn = 0.0, prevOut = 0.0;
            const double a = std::exp(-2.0 * M_PI * 20.0 / fs);
            for (float& v : x) {
                const double out = a * (prevOut + v - prevIn);
                // The filter runs in place, so the input has to be saved before v is overwritten.
                prevIn = v;
                prevOut = out;
                v = static_cast<float>(out);
            }
            break;
        }
        case NoiseKind::Hum: {
            const double f0 = rng.uniform() < 0.5 ? 50.0 : 60.0;
            const int harmonics = 12;
            double amp[harmonics];
            double phase[harmonics];
            for (int h = 0; h < harmonics; ++h) {
                // Odd harmonics stronger, as from a transformer or rectifier.
                const double base = (h % 2 == 0 ? 1.0 : 0.45) / (1.0 + 0.6 * h);
                amp[h] = base * rng.uniform(0.6, 1.4);
                phase[h] = rng.uniform(0.0, 2.0 * M_PI);
            }
            const double driftRate = rng.uniform(0.05, 0.3);
            double theta = 0.0;
            for (size_t n = 0; n < length; ++n) {
                const double t = n / fs;
                const double f = f0 * (1.0 + 0.002 * std::sin(2.0 * M_PI * driftRate * t));
                // The phase is accumulated sample by sample, so the drifting frequency (within 0.2
                // %, or 0.1 Hz at 50 Hz) bends the wave without phase jumps. The harmonics share
                // theta and stay exact multiples of the fundamental.
                theta += 2.0 * M_PI * f / fs;
                double s = 0.0;
                for (int h = 0; h < harmonics; ++h) s += amp[h] * std::sin((h + 1) * theta + phase[h]);
                x[n] = static_cast<float>(s + 0.01 * rng.gaussian());
            }
            break;
        }
        case NoiseKind::Clicks: {
            // Key strokes: a sharp press transient and a softer release 40..120 ms later,
            // each a few ms of resonant noise; typing bursts with pauses.
            size_t at = static_cast<size_t>(rng.uniform(0.0, 0.2) * fs);
            while (at < length) {
                for (int part = 0; part < 2; ++part) {
                    const size_t start = at + (part == 0 ? 0 : static_cast<size_t>(rng.uniform(0.04, 0.12) * fs));
                    const double gain = (part == 0 ? 1.0 : 0.5) * rng.uniform(0.5, 1.5);
                    const double decay = rng.uniform(0.0015, 0.004) * fs;
                    const double fr = rng.uniform(1500.0, 5000.0);
                    // Pole radius of the two-pole resonator, from a bandwidth of 300 to 900 Hz:
                    // about 0.89 down to 0.70. Staying below 1 makes the ringing die out.
                    const double r = std::exp(-2.0 * M_PI * rng.uniform(300.0, 900.0) / fs);
                    double y1 = 0.0, y2 = 0.0;
                    const double c1 = 2.0 * r * std::cos(2.0 * M_PI * fr / fs);
                    // After six decay constants the envelope is at e^-6, about 0.0025, so cutting
                    // it there leaves no audible step. That is 144 to 384 samples.
                    const size_t len = static_cast<size_t>(decay * 6.0);
                    for (size_t i = 0; i < len && start + i < length; ++i) {
                        const double e = gain * std::exp(-static_cast<double>(i) / decay) * rng.gaussian();
                        const double y = e + c1 * y1 - r * r * y2;
                        y2 = y1;
                        y1 = y;
                        // Added rather than assigned, since a release can overlap the next press:
                        // it may start 1920 samples after its own press, and the next press may
                        // follow after 1440.
                        x[start + i] += static_cast<float>(y + 0.5 * e);
                    }
                }
                const bool pause = rng.uniform() < 0.08;
                at += static_cast<size_t>((pause ? rng.uniform(0.5, 1.5) : rng.uniform(0.09, 0.3)) * fs);
            }
            // A faint noise floor keeps the gaps from being digital silence. It also gives
            // normaliseRms something to scale when the length is too short to hold a click.
            for (float& v : x) v += static_cast<float>(0.002 * rng.gaussian());
            break;
        }
    }
    normaliseRms(&x, 1000.0);
    return x;
}

std::vector<float> babble(const std::vector<Utterance>& speech, const std::string& excludeTalker, int talkers,
                          uint64_t seed, size_t length) {
    std::vector<std::string> names;
    {
        std::set<std::string> seen;
        for (const Utterance& u : speech) {
            // The set only detects repeats; names keeps the order of first appearance in speech,
            // so the shuffle depends on the order of the input.
            if (u.talker != excludeTalker && seen.insert(u.talker).second) names.push_back(u.talker);
        }
    }
    Rng rng(seed ^ 0xB0BB1Eull);
    // Seeded shuffle, then the first `talkers` names.
    for (size_t i = names.size(); i > 1; --i) std::swap(names[i - 1], names[rng.below(i)]);
    // With fewer talkers available than asked for, all of them are used. With none, the result is
    // silence.
    if (names.size() > static_cast<size_t>(talkers)) names.resize(static_cast<size_t>(talkers));
    std::vector<float> out(length, 0.0f);
    for (const std::string& name : names) {
        std::vector<const Utterance*> own;
        for (const Utterance& u : speech) {
            // own cannot be empty, as each name was taken from an utterance in speech.
            if (u.talker == name) own.push_back(&u);
        }
        std::vector<float> stream;
        stream.reserve(length + kCorpusRate);
        while (stream.size() < length) {
            const Utterance* u = own[rng.below(own.size())];
            const double ms = meanSquare(u->samples.data(), u->samples.size());
            // Each utterance is scaled to unit RMS, so loud recordings do not dominate. A silent
            // one gets gain 0, which avoids dividing by zero.
            const double g = ms > 0.0 ? 1.0 / std::sqrt(ms) : 0.0;
            for (float v : u->samples) stream.push_back(static_cast<float>(v * g));
            stream.insert(stream.end(), static_cast<size_t>(rng.uniform(0.0, 0.15) * kCorpusRate), 0.0f);
        }
        // Delays each voice by 0 to 7999 samples, under half a second, so the talkers do not all
        // start together. The index n - offset stays below length, which the stream is known to
        // cover.
        const size_t offset = rng.below(kCorpusRate / 2);
        for (size_t n = 0; n < length; ++n) out[n] += n >= offset ? stream[n - offset] : 0.0f;
    }
    normaliseRms(&out, 1000.0);
    return out;
}

}  // namespace tools
