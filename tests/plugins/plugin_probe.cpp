// The plugin tests' helper.
//   plugin_probe latency lv2|ladspa PLUGIN.so RATE   the latency port's value
//   plugin_probe convert IN OUT RATE                  32-bit float copy at RATE (libsoxr)
//   plugin_probe compare TEST REF SHIFT [floor16|snrDB]  TEST[SHIFT..] against REF[0..N-SHIFT]:
//       bit for bit, or (floor16) TEST's 16-bit samples against floor(32768 REF), or
//       (a number) the signal-to-difference ratio at least that many dB
// Exits 0 when the comparison holds, 1 otherwise, 2 on a usage or file error.
#include <dlfcn.h>
#include <ladspa.h>
#include <lv2/core/lv2.h>
#include <sndfile.h>
#include <soxr.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

int latency(const std::string& kind, const char* path, double rate) {
    void* so = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (so == nullptr) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    float a[1] = {0}, b[1] = {0}, out[1] = {0}, profile = 1, bypass = 0, marker = 0, reported = -1;
    void* ports[7] = {a, b, out, &profile, &bypass, &marker, &reported};
    if (kind == "lv2") {
        auto get = reinterpret_cast<LV2_Descriptor_Function>(dlsym(so, "lv2_descriptor"));
        const LV2_Descriptor* d = get != nullptr ? get(0) : nullptr;
        const LV2_Feature* none[] = {nullptr};
        LV2_Handle h = d != nullptr ? d->instantiate(d, rate, "", none) : nullptr;
        if (h == nullptr) return 2;
        for (uint32_t p = 0; p < 7; ++p) d->connect_port(h, p, ports[p]);
        d->activate(h);
        d->run(h, 1);
        d->cleanup(h);
    } else {
        auto get = reinterpret_cast<LADSPA_Descriptor_Function>(dlsym(so, "ladspa_descriptor"));
        const LADSPA_Descriptor* d = get != nullptr ? get(0) : nullptr;
        LADSPA_Handle h = d != nullptr ? d->instantiate(d, static_cast<unsigned long>(rate)) : nullptr;
        if (h == nullptr) return 2;
        for (unsigned long p = 0; p < 7; ++p) d->connect_port(h, p, static_cast<LADSPA_Data*>(ports[p]));
        d->activate(h);
        d->run(h, 1);
        d->cleanup(h);
    }
    std::printf("%.0f\n", reported);
    return 0;
}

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
    std::vector<float> y = x;
    if (rate != info.samplerate) {
        size_t made = 0;
        y.resize(static_cast<size_t>(static_cast<double>(x.size()) * rate / info.samplerate) + 64);
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
        if (soxr_oneshot(info.samplerate, rate, static_cast<unsigned>(info.channels), x.data(),
                         static_cast<size_t>(info.frames), nullptr, y.data(), y.size() / info.channels, &made, &io,
                         &q, nullptr) != nullptr)
            return 2;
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
        SNDFILE* f = sf_open(test, SFM_READ, &ti);
        t16.resize(static_cast<size_t>(ti.frames));
        sf_readf_short(f, t16.data(), ti.frames);
        sf_close(f);
    }
    const size_t n = std::min(t.size() - static_cast<size_t>(shift), r.size());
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
        const double snr = difference > 0 ? 10 * std::log10(signal / difference) : 999.0;
        std::printf("%s: %zu samples (%s from %ld on, %s from 0), signal to difference %.1f dB (at least %.0f)\n",
                    snr >= snrFloor ? "close" : "FAIL", n, test, shift, ref, snr, snrFloor);
        return snr >= snrFloor ? 0 : 1;
    }
    for (size_t i = 0; i < n; ++i) {
        bool same;
        if (floor16) {
            const double v = std::floor(static_cast<double>(r[i]) * 32768.0);
            same = t16[shift + i] == static_cast<short>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
        } else {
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

int main(int argc, char** argv) {
    const std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "latency" && argc == 5) return latency(argv[2], argv[3], std::atof(argv[4]));
    if (cmd == "convert" && argc == 5) return convert(argv[2], argv[3], std::atof(argv[4]));
    if (cmd == "compare" && (argc == 5 || argc == 6)) {
        const bool floor16 = argc == 6 && std::strcmp(argv[5], "floor16") == 0;
        return compare(argv[2], argv[3], std::atol(argv[4]), floor16, argc == 6 && !floor16 ? std::atof(argv[5]) : 0);
    }
    std::fprintf(stderr, "usage: see the head of plugin_probe.cpp\n");
    return 2;
}
