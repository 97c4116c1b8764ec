/*
 * Turns samples and curves into pictures by writing data files and a gnuplot script, then running
 * gnuplot on them. drawSpectrograms drives the rest: it has writeSpectrogram store one binary
 * matrix per panel, builds the script text alongside, adds an optional text table of curves, and
 * hands the finished script to runGnuplot. The script hard-codes the frame count, time step and
 * bin width of the matrices, so the framing constants in writeSpectrogram and the plot commands
 * must change together.
 */
#include "plot.h"

#include <cmath>
#include <complex>
#include <cstdio>

#include "audio_io.h"
#include "dsp_util.h"

namespace tools {

bool writeTextFile(const std::string& path, const std::string& text) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose comes first in the expression so that the file is closed even after a short write; it
    // also reports errors that show only when the buffer is flushed.
    return std::fclose(f) == 0 && ok;
}

std::string gnuplotQuoted(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        // Backslash and double quote are special inside gnuplot's double-quoted strings, so each
        // gets a backslash before it: a"b becomes "a\"b".
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

bool writeSpectrogram(const std::string& path, const std::vector<float>& x, size_t* frames) {
    constexpr int kFrame = 512;
    // Counts whole frames only: 512 samples give 1, 767 still 1, 768 give 2. Fewer than 512 give 0
    // and an empty file, and samples after the last whole frame are not shown.
    const size_t count = x.size() >= kFrame ? (x.size() - kFrame) / 256 + 1 : 0;
    std::vector<float> db(count * 257);
    std::vector<std::complex<double>> buf(kFrame);
    double windowEnergy = 0.0;
    for (int i = 0; i < kFrame; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * i / kFrame);
        // Dividing by the window's energy (192 for this Hann window) makes the level independent
        // of the window: white noise reads as its mean square in dB.
        windowEnergy += w * w;
    }
    for (size_t f = 0; f < count; ++f) {
        for (int i = 0; i < kFrame; ++i) {
            const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * i / kFrame);
            buf[static_cast<size_t>(i)] = x[f * 256 + static_cast<size_t>(i)] * w;
        }
        fft(&buf, false);
        for (size_t k = 0; k <= 256; ++k) {
            // Stored with the bin as the row and the frame as the column, matching
            // array=(frames,257) in the script. The added 1e-3 keeps the logarithm finite, so
            // digital silence reads -30 dB.
            db[k * count + f] = static_cast<float>(10.0 * std::log10(std::norm(buf[k]) / windowEnergy + 1e-3));
        }
    }
    *frames = count;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool ok = std::fwrite(db.data(), sizeof(float), db.size(), file) == db.size();
    return std::fclose(file) == 0 && ok;
}

bool runGnuplot(const std::string& script, std::string* message) {
    std::string output;
    const int status = runCapture({"gnuplot", script}, &output);
    // The captured output is not used; the status decides. A negative one means gnuplot could not
    // be started, and the note is appended to what *message already holds.
    if (status == 0) return true;
    *message += status < 0 ? "gnuplot not found (apt-get install gnuplot-nox); plots skipped. "
                           : "gnuplot failed on " + script + ". ";
    return false;
}

bool gnuplotAvailable() {
    std::string output;
    return runCapture({"gnuplot", "--version"}, &output) == 0;
}

bool drawSpectrograms(const std::string& png, const std::string& dir, const std::string& stem,
                      const std::string& script, const std::vector<SpectrogramPanel>& panels,
                      const CurvePanel* curves, std::string* message) {
    const int height = 170;
    const int rows = static_cast<int>(panels.size()) + (curves != nullptr ? 1 : 0);
    // The picture grows with the rows: two spectrograms and a curve panel make 170 * 3 + 60 = 570
    // pixels. The colour range is fixed at 0 to 90 dB so that equal colours mean equal levels
    // across panels.
    std::string gp = "set terminal pngcairo size 1400," + std::to_string(height * rows + 60) +
                     " font \"Sans,10\" noenhanced\nset output " + gnuplotQuoted(png) + "\nset multiplot layout " +
                     std::to_string(rows) + ",1" +
                     "\nset palette defined (0 \"black\", 1 \"#3b0f70\", 2 \"#8c2981\", 3 \"#de4968\", 4 \"#fe9f6d\", 5 \"#fcfdbf\")\n"
                     "set cbrange [0:90]\nset yrange [0:8000]\nset ylabel \"Hz\"\nset ytics 2000\n"
                     "set tmargin 1.5\nset bmargin 1.5\n";
    // With curves under them, every panel keeps the same edges (the colour
    // box sits in the right margin), so that times line up.
    gp += curves != nullptr ? "set lmargin at screen 0.06\nset rmargin at screen 0.86\n" : "set lmargin 10\nset rmargin 12\n";
    bool ok = true;
    double seconds = 0.0;
    for (size_t p = 0; p < panels.size(); ++p) {
        const std::string bin = dir + "/" + stem + "_" + std::to_string(p) + ".bin";
        size_t frames = 0;
        // After one failed write, ok short-circuits the later ones; the script text is still
        // built, but it is neither written nor run.
        ok = ok && writeSpectrogram(bin, *panels[p].samples, &frames);
        // One hop is 256 samples at 16 kHz, or 0.016 s, so 125 frames span 2 s. After the loop
        // this holds the last panel's span, which the curves take as their time axis.
        seconds = static_cast<double>(frames) * 0.016;
        gp += "set title " + gnuplotQuoted(panels[p].title) + " offset 0,-0.5\nset xrange [0:" +
              std::to_string(seconds) + "]\n";
        if (p + 1 == panels.size() && curves == nullptr) gp += "set xlabel \"s\"\n";
        gp += "plot " + gnuplotQuoted(bin) + " binary array=(" + std::to_string(frames) +
              ",257) format=\"%float\" dx=0.016 dy=31.25 with image notitle\n";
    }
    if (curves != nullptr) {
        static const char* const colours[] = {"#1b6ac9", "#d95f02", "#1b9e77", "#555555"};
        std::string data = "# time_s";
        for (const std::string& n : curves->names) data += " " + n;
        data += "\n";
        char cell[64];
        for (size_t t = 0; t < curves->times.size(); ++t) {
            std::snprintf(cell, sizeof cell, "%.3f", curves->times[t]);
            data += cell;
            // Each line needs a value for every entry of times, as t indexes them all.
            for (const std::vector<double>& line : curves->values) {
                if (std::isnan(line[t])) {
                    data += " NaN";
                } else {
                    std::snprintf(cell, sizeof cell, " %.4f", line[t]);
                    data += cell;
                }
            }
            data += "\n";
        }
        const std::string dat = dir + "/" + stem + ".dat";
        ok = ok && writeTextFile(dat, data);
        char range[96];
        std::snprintf(range, sizeof range, "set yrange [%g:%g]\nset ytics auto\n", curves->low, curves->high);
        gp += "set title " + gnuplotQuoted(curves->title) + " offset 0,-0.5\n" + range + "set ylabel " +
              gnuplotQuoted(curves->ylabel) + "\nset xlabel \"s\"\nset key outside right top vertical\nset grid ytics\n";
        if (seconds > 0.0) gp += "set xrange [0:" + std::to_string(seconds) + "]\n";
        gp += "plot ";
        for (size_t i = 0; i < curves->names.size(); ++i) {
            // Column 1 is the time, so curve i sits in column i + 2. names and values must
            // therefore run in the same order; the four colours repeat from the fifth curve on.
            gp += (i > 0 ? ", " : "") + gnuplotQuoted(dat) + " using 1:" + std::to_string(i + 2) +
                  " with lines lw 1.5 lc rgb \"" + colours[i % 4] + "\" title " + gnuplotQuoted(curves->names[i]);
        }
        gp += "\n";
    }
    gp += "unset multiplot\n";
    const std::string scriptPath = dir + "/" + script;
    // The order matters: gnuplot starts only once the data files and the script that names them
    // have been written completely.
    return ok && writeTextFile(scriptPath, gp) && runGnuplot(scriptPath, message);
}

}  // namespace tools
