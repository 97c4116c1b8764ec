// Whether a recording holds the library's output marker, as a command's
// report and exit status: 0 when found, 1 when absent or when the file cannot
// be analysed. Used by tul-detect-marker and by `tul detect-marker`.
#include "detect_marker_command.h"

#include <cstdio>
#include <string>
#include <vector>

#include "audio_io.h"
#include "detect_marker.h"

namespace markerdetect {

const char* const kMarkerExitStatus =
    "  0  the marker is present\n"
    "  1  the marker is absent, or the file cannot be analysed (unreadable, shorter\n"
    "     than one marker cycle; the message says which)\n"
    "  2  usage error (unknown option, missing FILE)\n";

int detectMarkerInFile(const std::string& programName, const std::string& path) {
    const char* program = programName.c_str();
    // Any format, from a file or a pipe ("-"); channel 1; other rates are
    // resampled to the marker's 16 kHz with a filter that keeps its band.
    std::vector<float> interleaved;
    int channels = 0, rate = 0;
    std::string error;
    if (!tools::readWav(path, &interleaved, &channels, &rate, &error)) {
        std::fprintf(stderr, "%s: %s\n", program, error.c_str());
        return kMarkerUnusable;
    }
    const std::string name = path == "-" ? std::string("standard input") : path;
    const size_t frames = interleaved.size() / static_cast<size_t>(channels);
    if (frames == 0) {
        std::fprintf(stderr, "%s: %s holds no samples\n", program, name.c_str());
        return kMarkerUnusable;
    }
    if (channels > 1) {
        std::fprintf(stderr, "%s: %s has %d channels; analysing channel 1 only\n", program, name.c_str(), channels);
    }
    std::vector<float> mono(frames);
    for (size_t i = 0; i < frames; ++i) mono[i] = interleaved[i * static_cast<size_t>(channels)];
    if (rate != markerdetect::kSampleRate) {
        std::fprintf(stderr, "%s: %s: resampled from %d Hz to the marker's %d Hz\n", program, name.c_str(), rate,
                     markerdetect::kSampleRate);
        mono = tools::resample(mono, rate, markerdetect::kSampleRate, true);
    }

    const markerdetect::MarkerDetection result = markerdetect::detectMarker(mono.data(), static_cast<long>(mono.size()));
    const std::string report = markerdetect::describeDetection(name, result);
    if (result.tooShort) {
        std::fprintf(stderr, "%s: %s", program, report.c_str());
        return kMarkerUnusable;
    }
    std::fputs(report.c_str(), stdout);
    return result.present ? kMarkerPresent : kMarkerAbsent;
}

}  // namespace markerdetect
