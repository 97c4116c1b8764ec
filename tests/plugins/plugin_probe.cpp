// The plugin tests' tool: loads the plugins as a host does, converts and compares files.
//   plugin_probe latency lv2|ladspa PLUGIN.so RATE   the latency port's value
//   plugin_probe run lv2|ladspa PLUGIN.so IN OUT BLOCK  runs a two-channel file through the
//       plugin (default controls) in host calls of BLOCK frames; OUT is 32-bit float
//   plugin_probe convert IN OUT RATE                  32-bit float copy at RATE (libsoxr)
//   plugin_probe compare TEST REF SHIFT [floor16|snrDB]  TEST[SHIFT..] against REF[0..N-SHIFT]:
//       bit for bit, or (floor16) TEST's 16-bit samples against floor(32768 REF) (either
//       neighbour within 1e-4 of a step), or
//       (a number) the signal-to-difference ratio at least that many dB
// Exits 0 when the comparison holds, 1 otherwise, 2 on a usage or file error.
#include <dlfcn.h>
#include <ladspa.h>
#include <lv2/core/lv2.h>
#include <sndfile.h>
#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// One plugin instance, either kind, behind the shared port layout.
struct Host {
    void* so = nullptr;
    const LV2_Descriptor* lv2 = nullptr;
    const LADSPA_Descriptor* ladspa = nullptr;
    void* handle = nullptr;
    // The control and latency ports point straight at these fields, so a Host must stay at one
    // address while its instance runs. The first three are the settings a run uses; reported
    // starts at -1, which shows up as the latency if the plugin never writes that port.
    float profile = 1, bypass = 0, marker = 0, reported = -1;

    // Any kind other than "lv2" is taken as LADSPA. The other methods choose the interface by
    // whether lv2 is null, so only one of the two descriptors may be set; they also need the
    // handle, so call them only after this has returned true.
    bool open(const std::string& kind, const char* path, double rate) {
        // RTLD_NOW resolves the plugin's undefined functions here, so a missing one fails with a
        // dlerror message instead of in the middle of a run. RTLD_LOCAL keeps its symbols from
        // serving libraries loaded later.
        so = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (so == nullptr) {
            std::fprintf(stderr, "%s\n", dlerror());
            return false;
        }
        if (kind == "lv2") {
            auto get = reinterpret_cast<LV2_Descriptor_Function>(dlsym(so, "lv2_descriptor"));
            lv2 = get != nullptr ? get(0) : nullptr;
            // LV2 ends the feature array with a null pointer, so this is an empty list: a plugin
            // that requires a host feature gets none.
            const LV2_Feature* none[] = {nullptr};
            handle = lv2 != nullptr ? lv2->instantiate(lv2, rate, "", none) : nullptr;
        } else {
            auto get = reinterpret_cast<LADSPA_Descriptor_Function>(dlsym(so, "ladspa_descriptor"));
            ladspa = get != nullptr ? get(0) : nullptr;
            // LADSPA takes a whole number of hertz, so a fractional rate is cut here (44100.5
            // becomes 44100), while LV2 receives the double.
            handle = ladspa != nullptr ? ladspa->instantiate(ladspa, static_cast<unsigned long>(rate)) : nullptr;
        }
        if (handle == nullptr) std::fprintf(stderr, "%s: no instance at %g Hz\n", path, rate);
        return handle != nullptr;
    }
    void connect(unsigned long port, float* data) {
        if (lv2 != nullptr) lv2->connect_port(handle, static_cast<uint32_t>(port), data);
        else ladspa->connect_port(handle, port, data);
    }
    // The array order is the port numbering both plugin kinds must share: the two inputs, the
    // output, the three controls, the latency. The plugin keeps the pointers, so the buffers must
    // stay in place and hold at least as many frames as the largest run.
    void connectAll(float* a, float* b, float* out) {
        float* ports[7] = {a, b, out, &profile, &bypass, &marker, &reported};
        for (unsigned long p = 0; p < 7; ++p) connect(p, ports[p]);
    }
    void activate() {
        if (lv2 != nullptr) lv2->activate(handle);
        else ladspa->activate(handle);
    }
    void run(unsigned long frames) {
        if (lv2 != nullptr) lv2->run(handle, static_cast<uint32_t>(frames));
        else ladspa->run(handle, frames);
    }
    // The handle is null after a failed open, and then there is nothing to clean up even if a
    // descriptor was found.
    ~Host() {
        if (handle != nullptr) {
            if (lv2 != nullptr) lv2->cleanup(handle);
            else ladspa->cleanup(handle);
        }
    }
};

int latency(const std::string& kind, const char* path, double rate) {
    Host host;
    if (!host.open(kind, path, rate)) return 2;
    float a[1] = {0}, b[1] = {0}, out[1] = {0};
    host.connectAll(a, b, out);
    host.activate();
    // The port is read only after a run, because a plugin fills its output ports while running;
    // one frame is the shortest call that processes audio.
    host.run(1);
    std::printf("%.0f\n", host.reported);
    return 0;
}

// Reads the whole file as interleaved floats. The caller passes a zeroed info, as libsndfile
// expects for reading, and gets the rate, channels and frame count back in it.
bool readFloat(const char* path, std::vector<float>* x, SF_INFO* info) {
    SNDFILE* f = sf_open(path, SFM_READ, info);
    if (f == nullptr) {
        std::fprintf(stderr, "%s: %s\n", path, sf_strerror(nullptr));
        return false;
    }
    x->resize(static_cast<size_t>(info->frames * info->channels));
    sf_readf_float(f, x->data(), info->frames);
    sf_close(f);
    return true;
}

int convert(const char* in, const char* out, double rate) {
    SF_INFO info{};
    std::vector<float> x;
    if (!readFloat(in, &x, &info)) return 2;
    // At an equal rate this copy is written as it is, without passing through the resampler.
    std::vector<float> y = x;
    if (rate != info.samplerate) {
        size_t made = 0;
        // Room for all channels together plus 64 spare samples: 16000 mono samples taken from 16
        // to 48 kHz get 48064. The exact count is known only once soxr returns it in made.
        y.resize(static_cast<size_t>(static_cast<double>(x.size()) * rate / info.samplerate) + 64);
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
        // Lengths here are frames per channel, hence the division of the output size. soxr returns
        // null on success and an error text otherwise.
        if (soxr_oneshot(info.samplerate, rate, static_cast<unsigned>(info.channels), x.data(),
                         static_cast<size_t>(info.frames), nullptr, y.data(), y.size() / info.channels, &made, &io,
                         &q, nullptr) != nullptr)
            return 2;
        // Cuts the spare room, so that no trailing zeros reach the file.
        y.resize(made * static_cast<size_t>(info.channels));
    }
    SF_INFO o{};
    o.samplerate = static_cast<int>(rate);
    o.channels = info.channels;
    o.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(out, SFM_WRITE, &o);
    if (f == nullptr) return 2;
    sf_writef_float(f, y.data(), static_cast<sf_count_t>(y.size() / info.channels));
    sf_close(f);
    return 0;
}

// A positive snrFloor selects the ratio test, floor16 the 16-bit test, and neither the bitwise
// one. The result is the exit code of the program.
int compare(const char* test, const char* ref, long shift, bool floor16, double snrFloor) {
    SF_INFO ti{}, ri{};
    std::vector<float> t, r;
    if (!readFloat(test, &t, &ti) || !readFloat(ref, &r, &ri)) return 2;
    if (ti.channels != 1 || ri.channels != 1 || shift < 0 || static_cast<size_t>(shift) > t.size()) {
        std::fprintf(stderr, "compare: mono files and a shift within the test file expected\n");
        return 2;
    }
    std::vector<short> t16;
    if (floor16) {
        // The file is read a second time as shorts, so the 16-bit samples are compared as integers
        // rather than rebuilt from floats.
        SNDFILE* f = sf_open(test, SFM_READ, &ti);
        t16.resize(static_cast<size_t>(ti.frames));
        sf_readf_short(f, t16.data(), ti.frames);
        sf_close(f);
    }
    const size_t n = std::min(t.size() - static_cast<size_t>(shift), r.size());
    // The reference must cover all of TEST after the shift, but may be longer. With 1000 test
    // samples and a shift of 511, 489 are compared; a reference of 480 fails here.
    if (n + static_cast<size_t>(shift) != t.size()) {
        std::printf("FAIL %s holds %zu samples, %s %zu\n", test, t.size(), ref, r.size());
        return 1;
    }
    if (snrFloor > 0) {
        double signal = 0, difference = 0;
        for (size_t i = 0; i < n; ++i) {
            const double d = static_cast<double>(t[shift + i]) - r[i];
            signal += static_cast<double>(r[i]) * r[i];
            difference += d * d;
        }
        // Identical signals would divide by zero, so 999 stands for a perfect match. A difference
        // power of a hundredth of the signal power gives 20 dB.
        const double snr = difference > 0 ? 10 * std::log10(signal / difference) : 999.0;
        std::printf("%s: %zu samples (%s from %ld on, %s from 0), signal to difference %.1f dB (at least %.0f)\n",
                    snr >= snrFloor ? "close" : "FAIL", n, test, shift, ref, snr, snrFloor);
        return snr >= snrFloor ? 0 : 1;
    }
    for (size_t i = 0; i < n; ++i) {
        bool same;
        if (floor16) {
            // Within 1e-4 of a 16-bit step the host's own rounding decides
            // which side a sample lands on (a value 2e-6 below -30 was
            // written as -30): either neighbour counts there.
            auto clamp16 = [](double v) { return static_cast<short>(v < -32768 ? -32768 : v > 32767 ? 32767 : v); };
            const double x = static_cast<double>(r[i]) * 32768.0;
            // The second floor matters only just below a whole step: -30.000002 floors to -31, and
            // with 1e-4 added to -30, so both pass. For 12.5 both give 12. Clamping comes before
            // the cast, so a full-scale 1.0 is expected as 32767.
            same = t16[shift + i] == clamp16(std::floor(x)) || t16[shift + i] == clamp16(std::floor(x + 1e-4));
        } else {
            // Comparing bytes tells -0.0 from 0.0 and accepts equal NaN patterns, neither of which
            // == does.
            same = std::memcmp(&t[shift + i], &r[i], sizeof(float)) == 0;
        }
        if (!same) {
            std::printf("FAIL sample %zu differs: %.9g against %.9g\n", i, t[shift + i], r[i]);
            return 1;
        }
    }
    std::printf("equal: %zu samples (%s from %ld on, %s from 0)%s\n", n, test, shift, ref,
                floor16 ? " as 16-bit floor(32768 x)" : " bit for bit");
    return 0;
}

}  // namespace

// The output keeps the plugin's delay: OUT has as many frames as IN and begins with the latency,
// which compare's SHIFT then skips.
int runFile(const std::string& kind, const char* path, const char* in, const char* out, long block) {
    SF_INFO info{};
    std::vector<float> x;
    if (block < 1 || !readFloat(in, &x, &info) || info.channels != 2) return 2;
    Host host;
    if (!host.open(kind, path, info.samplerate)) return 2;
    const size_t n = static_cast<size_t>(info.frames), step = static_cast<size_t>(block);
    std::vector<float> a(step), b(step), y(n);
    host.connectAll(a.data(), b.data(), a.data());  // the output over microphone A, as hosts may do
    host.activate();
    // The last call may be shorter: 1000 frames in blocks of 300 run as 300, 300, 300 and 100.
    for (size_t at = 0; at < n; at += step) {
        const size_t m = std::min(step, n - at);
        for (size_t i = 0; i < m; ++i) {
            a[i] = x[2 * (at + i)];
            b[i] = x[2 * (at + i) + 1];
        }
        host.run(m);
        // The output must be saved before the next pass, which refills the same buffer with input.
        std::copy(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(m), y.begin() + static_cast<std::ptrdiff_t>(at));
    }
    SF_INFO o{};
    o.samplerate = info.samplerate;
    o.channels = 1;
    o.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(out, SFM_WRITE, &o);
    if (f == nullptr) return 2;
    sf_writef_float(f, y.data(), static_cast<sf_count_t>(n));
    sf_close(f);
    return 0;
}

int main(int argc, char** argv) {
    const std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "latency" && argc == 5) return latency(argv[2], argv[3], std::atof(argv[4]));
    if (cmd == "run" && argc == 7) return runFile(argv[2], argv[3], argv[4], argv[5], std::atol(argv[6]));
    if (cmd == "convert" && argc == 5) return convert(argv[2], argv[3], std::atof(argv[4]));
    if (cmd == "compare" && (argc == 5 || argc == 6)) {
        // A sixth argument other than floor16 is read as the dB limit; without one, 0 is passed
        // and the comparison is bit for bit.
        const bool floor16 = argc == 6 && std::strcmp(argv[5], "floor16") == 0;
        return compare(argv[2], argv[3], std::atol(argv[4]), floor16, argc == 6 && !floor16 ? std::atof(argv[5]) : 0);
    }
    std::fprintf(stderr, "usage: see the head of plugin_probe.cpp\n");
    return 2;
}
