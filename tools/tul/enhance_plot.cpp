/*
 * Gathers samples and per-block probabilities in memory while a recording is streamed, up to a
 * fixed cap, and turns them into one picture at the end. The add calls only append to the
 * recorder's vectors, so draw must come after the last of them. It has the picture made in a
 * scratch folder, then copies the bytes through an AtomicFile, so a failed drawing leaves the
 * target as it was.
 */
#include "enhance_plot.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "output_file.h"
#include "plot.h"

namespace cli {

namespace {

// A folder for gnuplot's data and script, removed with what it holds.
class ScratchFolder {
public:
    ScratchFolder() {
        const char* dir = std::getenv("TMPDIR");
        // mkdtemp writes the final name over the six X in place. On failure the path is emptied,
        // which draw tests for and which turns the destructor into a no-op.
        path_ = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/tul-plot-XXXXXX";
        if (mkdtemp(&path_[0]) == nullptr) path_.clear();
    }
    ~ScratchFolder() {
        if (path_.empty()) return;
        if (DIR* d = opendir(path_.c_str())) {
            while (const dirent* e = readdir(d)) {
                // Skipping names with a leading dot passes over "." and "..". The files must go
                // first, because rmdir removes only an empty folder.
                if (e->d_name[0] != '.') unlink((path_ + "/" + e->d_name).c_str());
            }
            closedir(d);
        }
        rmdir(path_.c_str());
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace

void PlotRecorder::addInput(const FramePair* frames, int count) {
    // Counted in full even when the samples past the cap are dropped: draw compares this total
    // with the cap to know that the picture is cut short.
    inputSeen_ += count;
    for (int i = 0; i < count && static_cast<long>(micA_.size()) < kMaxSamples; ++i) micA_.push_back(frames[i].a);
}

void PlotRecorder::addOutput(const float* samples, int count) {
    for (int i = 0; i < count && static_cast<long>(output_.size()) < kMaxSamples; ++i) output_.push_back(samples[i]);
}

void PlotRecorder::addBlock(bool processed, float speechProb, float smoothed) {
    if (static_cast<long>(speech_.size()) * TUL_BLOCK_FRAMES >= kMaxSamples) return;
    // A skipped block still takes an entry, because the index gives the time in draw; NaN leaves
    // the gap without shifting later blocks.
    speech_.push_back(processed ? speechProb : NAN);
    smoothed_.push_back(processed ? smoothed : NAN);
}

bool PlotRecorder::draw(const std::string& target, const std::string& title, std::string* error,
                        std::vector<std::string>* warnings) const {
    if (inputSeen_ > kMaxSamples) {
        warnings->push_back("the plot shows the first 5 minutes of the recording");
    }
    ScratchFolder scratch;
    if (scratch.path().empty()) {
        *error = std::string("cannot make a folder for the plot's data: ") + std::strerror(errno);
        return false;
    }
    tools::CurvePanel curves;
    curves.title = "speech probability of each block (the library's classifier; gaps: blocks it skipped)";
    curves.ylabel = "probability";
    curves.low = 0.0;
    curves.high = 1.05;
    curves.names = {"speech probability", "smoothed"};
    // Each point sits at the middle of its 16 ms block: block 0 at 0.008 s, block 1 at 0.024 s.
    for (size_t n = 0; n < speech_.size(); ++n) curves.times.push_back((static_cast<double>(n) + 0.5) * 0.016);
    curves.values = {speech_, smoothed_};
    const std::vector<tools::SpectrogramPanel> panels = {
        {title + " -- microphone A, as the library received it (dB, 16-bit sample units)", &micA_},
        {"output", &output_}};
    const std::string png = scratch.path() + "/plot.png";
    std::string message;
    if (!tools::drawSpectrograms(png, scratch.path(), "plot", "plot.gp", panels, &curves, &message)) {
        *error = "cannot draw " + target + ": " + message;
        return false;
    }
    // Into place like every output: complete or not at all.
    AtomicFile out;
    if (!out.open(target, error)) return false;
    const int in = ::open(png.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        *error = "cannot draw " + target + ": gnuplot wrote nothing";
        return false;
    }
    char buffer[65536];
    bool ok = true;
    for (;;) {
        const ssize_t got = ::read(in, buffer, sizeof buffer);
        if (got <= 0) {
            // Zero is the end of the picture, a negative count a read error; only the first lets
            // the commit below happen.
            ok = got == 0;
            break;
        }
        if (::write(out.fd(), buffer, static_cast<size_t>(got)) != got) {
            ok = false;
            break;
        }
    }
    close(in);
    if (!ok) {
        *error = "cannot write " + target + ": " + std::strerror(errno);
        return false;
    }
    return out.commit(error);
}

}  // namespace cli
