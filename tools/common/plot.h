// Pictures drawn by gnuplot (Debian gnuplot-nox, terminal pngcairo) from
// data files and a script written beside each other, so that a picture
// can be redrawn or restyled by hand: the evaluation's plots and the
// spectrograms of `tul enhance --plot`.
#ifndef TUL_TOOLS_COMMON_PLOT_H
#define TUL_TOOLS_COMMON_PLOT_H

#include <string>
#include <vector>

namespace tools {

bool writeTextFile(const std::string& path, const std::string& text);

// A label for gnuplot inside double quotes.
std::string gnuplotQuoted(const std::string& s);

// Power spectrogram in dB of 16 kHz samples (512-sample Hann frames, hop
// 256, 16-bit sample units), stored bin by bin (the first row is bin 0 over
// all frames), as gnuplot's binary array; *frames receives the count.
bool writeSpectrogram(const std::string& path, const std::vector<float>& x, size_t* frames);

// Runs gnuplot on a script; false with a note appended to *message (no
// gnuplot, or its failure).
bool runGnuplot(const std::string& script, std::string* message);
// Whether gnuplot can be run at all.
bool gnuplotAvailable();

struct SpectrogramPanel {
    std::string title;
    const std::vector<float>* samples;  // 16 kHz
};

// A panel of lines over time under the spectrograms (the speech
// probability of each block, ...).
struct CurvePanel {
    std::string title, ylabel;
    double low = 0.0, high = 1.0;
    std::vector<double> times;                 // seconds
    std::vector<std::string> names;            // one per line
    std::vector<std::vector<double>> values;   // [line][time]; NaN leaves a gap
};

// Spectrograms one above the other (and the curves, if any, below them)
// in one PNG: data and script written as dir/STEM_N.bin, dir/STEM.dat and
// dir/SCRIPT, drawn into png. False with a note in *message.
bool drawSpectrograms(const std::string& png, const std::string& dir, const std::string& stem,
                      const std::string& script, const std::vector<SpectrogramPanel>& panels,
                      const CurvePanel* curves, std::string* message);

}  // namespace tools

#endif
