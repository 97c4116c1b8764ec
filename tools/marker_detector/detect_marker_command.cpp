// Whether a recording holds the library's output marker, as a command's
// report and exit status: 0 when found, 1 when absent, 2 when the file cannot
// be analysed. Used by tul-detect-marker and by `tul detect-marker`.
#include "detect_marker_command.h"

#include <sndfile.h>

#include <cstdio>
#include <string>
#include <vector>

#include "detect_marker.h"

namespace markerdetect {

const char* const kMarkerExitStatus =
    "  0  the marker is present\n"
    "  1  the marker is absent\n"
    "  2  usage error, or the file cannot be analysed (unreadable, not 16 kHz,\n"
    "     shorter than one marker cycle)\n";

int detectMarkerInFile(const std::string& programName, const std::string& path) {
    const char* program = programName.c_str();
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        std::fprintf(stderr, "%s: cannot read %s: %s\n", program, path.c_str(), sf_strerror(nullptr));
        return kMarkerUnusable;
    }
    if (info.samplerate != markerdetect::kSampleRate) {
        std::fprintf(stderr,
                     "%s: %s: sample rate %d Hz; the marker is defined at %d Hz "
                     "(resample the recording first)\n",
                     program, path.c_str(), info.samplerate, markerdetect::kSampleRate);
        sf_close(file);
        return kMarkerUnusable;
    }
    if (info.channels < 1 || info.frames <= 0) {
        std::fprintf(stderr, "%s: %s holds no samples\n", program, path.c_str());
        sf_close(file);
        return kMarkerUnusable;
    }
    if (info.channels > 1) {
        std::fprintf(stderr, "%s: %s has %d channels; analysing channel 1 only\n", program, path.c_str(),
                     info.channels);
    }
    // Integer formats read as +-1.0 full scale; back to the 16-bit scale of
    // the library's output, so that the reported level is in its units.
    std::vector<float> interleaved(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
    const sf_count_t got = sf_readf_float(file, interleaved.data(), info.frames);
    sf_close(file);
    if (got <= 0) {
        std::fprintf(stderr, "%s: %s: no samples could be read\n", program, path.c_str());
        return kMarkerUnusable;
    }
    std::vector<float> mono(static_cast<size_t>(got));
    for (sf_count_t i = 0; i < got; ++i) mono[i] = interleaved[i * info.channels] * 32768.0f;

    const markerdetect::MarkerDetection result = markerdetect::detectMarker(mono.data(), static_cast<long>(got));
    const std::string report = markerdetect::describeDetection(path, result);
    if (result.tooShort) {
        std::fprintf(stderr, "%s: %s", program, report.c_str());
        return kMarkerUnusable;
    }
    std::fputs(report.c_str(), stdout);
    return result.present ? kMarkerPresent : kMarkerAbsent;
}

}  // namespace markerdetect
