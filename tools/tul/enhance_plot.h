// The picture of `tul enhance --plot FILE.png`: channel A's spectrogram
// (the input as the library received it, at 16 kHz), the output's, and the
// speech probability of each block, drawn by gnuplot (tools/common/plot.h).
#ifndef TUL_TOOLS_TUL_ENHANCE_PLOT_H
#define TUL_TOOLS_TUL_ENHANCE_PLOT_H

#include <string>
#include <vector>

#include "tul/tul.h"

namespace cli {

class PlotRecorder {
public:
    // At most this much of a recording is drawn (its start).
    static constexpr long kMaxSamples = 5L * 60 * 16000;

    void addInput(const FramePair* frames, int count);
    void addOutput(const float* samples, int count);
    // A block's speech probability and its smoothed value; processed false
    // for a block the library skipped (a gap in the lines).
    void addBlock(bool processed, float speechProb, float smoothed);
    // Draws the picture into `target` (it appears once complete). title
    // names the recording and the profile.
    bool draw(const std::string& target, const std::string& title, std::string* error,
              std::vector<std::string>* warnings) const;

private:
    std::vector<float> micA_, output_;
    std::vector<double> speech_, smoothed_;
    long inputSeen_ = 0;
};

}  // namespace cli

#endif
