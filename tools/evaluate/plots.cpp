/*
 * Averages the per-scene scores over input SNR and over noise type, turns them into gnuplot data
 * and script texts, and has gnuplot draw them. Each plot goes through the same steps: build the
 * data, build the script that reads it by path, write both, then run gnuplot. The plots do not
 * depend on each other, so a failed one is left out of the returned list and the next is still
 * tried. A system's index links its scores, its data set or column, its line style and its
 * spectrogram output, so these must keep one order.
 */
#include "plots.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <map>

#include "audio_io.h"
#include "dsp_util.h"
#include "plot.h"

namespace evaluate {

namespace {

using tools::gnuplotQuoted;
using tools::runGnuplot;

bool writeText(const std::string& path, const std::string& text) { return tools::writeTextFile(path, text); }

std::string quoted(const std::string& s) { return gnuplotQuoted(s); }

// Line style of the s-th line, by its system's or detector's key: the
// library, peers and microphone A solid, the variants dashed.
std::string lineStyle(const std::string& key, size_t s) {
    // The index wraps, so it may exceed the table: colours repeat after ten lines and point types
    // after eight, and the pair first repeats at s = 40. For s = 11 the colour is the second one
    // and the point type 5 + 3 = 8.
    static const char* const colours[] = {"#1b6ac9", "#d95f02", "#1b9e77", "#555555", "#e7298a",
                                          "#66a61e", "#e6ab02", "#7570b3", "#a6761d", "#000000"};
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    const bool variant = key.rfind("var-", 0) == 0;
    // The order of the parts matters: the AUC bars cut their colour out of this text, from "lc rgb
    // " up to " pt ".
    std::string style = "lw 2 lc rgb \"" + std::string(colours[s % 10]) + "\" pt " + std::to_string(5 + s % 8);
    if (variant) style += " dt 2";
    return style;
}

// Means over scenes. The [snr] index follows snrs, which is ascending, and the [type] index
// follows types, in order of first appearance. The four metrics are SI-SDR improvement, STOI
// change, pause attenuation and speech LSD, in that order.
struct Means {
    std::vector<double> snrs;
    std::vector<std::string> types;
    // [system][snr][metric], [system][type] for the SI-SDR improvement
    std::vector<std::vector<std::vector<double>>> bySnr;
    std::vector<std::vector<double>> byType;
};

// Collects the distinct SNRs and noise types first, then goes over all scenes again for each
// system and group. Every scene must hold one score per system, in the order of res.systems.
Means means(const Results& res) {
    Means m;
    for (const SceneResult& r : res.scenes) {
        // SNRs are compared exactly, here and in the sums below, so two scenes share a point only
        // if their values are identical.
        if (std::find(m.snrs.begin(), m.snrs.end(), r.plan.setup.snrDb) == m.snrs.end()) m.snrs.push_back(r.plan.setup.snrDb);
        const std::string t = makescenes::noiseTypeName(r.plan.noise);
        if (std::find(m.types.begin(), m.types.end(), t) == m.types.end()) m.types.push_back(t);
    }
    // Gnuplot joins points in file order, so the SNRs must ascend for the lines to run from left
    // to right.
    std::sort(m.snrs.begin(), m.snrs.end());
    for (size_t s = 0; s < res.systems.size(); ++s) {
        std::vector<std::vector<double>> rows;
        for (double snr : m.snrs) {
            std::vector<double> sum(4, 0.0);
            size_t count = 0;
            for (const SceneResult& r : res.scenes) {
                if (r.plan.setup.snrDb != snr) continue;
                const Scores& c = r.scores[s];
                sum[0] += c.siSdrImprovement;
                sum[1] += c.stoiChange;
                sum[2] += c.pauseAttenuation;
                sum[3] += c.speechLsd;
                ++count;
            }
            // Plain mean over the scenes of the group: improvements of 4 and 6 dB give 5 dB. The
            // lower bound of 1 keeps an empty group from dividing by zero.
            for (double& v : sum) v /= static_cast<double>(std::max<size_t>(count, 1));
            rows.push_back(sum);
        }
        m.bySnr.push_back(rows);
        std::vector<double> types;
        for (const std::string& t : m.types) {
            double sum = 0.0;
            size_t count = 0;
            for (const SceneResult& r : res.scenes) {
                if (t != makescenes::noiseTypeName(r.plan.noise)) continue;
                sum += r.scores[s].siSdrImprovement;
                ++count;
            }
            // Each scene weighs the same here, whatever its SNR, so an SNR with more scenes of
            // this type counts for more.
            types.push_back(sum / static_cast<double>(std::max<size_t>(count, 1)));
        }
        m.byType.push_back(types);
    }
    return m;
}

}  // namespace

std::vector<std::string> writePlots(const Results& res, const std::string& dir, std::string* message) {
    std::vector<std::string> drawn;
    const Means m = means(res);
    const size_t systems = res.systems.size();

    // Measures against input SNR.
    {
        std::string data;
        for (size_t s = 0; s < systems; ++s) {
            data += "# " + res.systems[s].label + "\n# snr_db si_sdr_improvement stoi_change pause_attenuation speech_lsd\n";
            for (size_t i = 0; i < m.snrs.size(); ++i) {
                char line[160];
                // The SNR goes in column 1 and metric k in column k + 2, which the plot commands
                // rely on.
                std::snprintf(line, sizeof line, "%g %.4f %.4f %.4f %.4f\n", m.snrs[i], m.bySnr[s][i][0],
                              m.bySnr[s][i][1], m.bySnr[s][i][2], m.bySnr[s][i][3]);
                data += line;
            }
            // Two blank lines end a gnuplot data set. They make "index s" in the script select the
            // s-th system.
            data += "\n\n";
        }
        // Same order as the metrics in Means::bySnr, since one counter picks both the title and
        // the column.
        const char* titles[] = {"SI-SDR improvement (dB)", "STOI change", "noise attenuation in pauses (dB)",
                                "log-spectral distance, speech frames (dB)"};
        std::string gp = "set terminal pngcairo size 1500,1100 font \"Sans,11\"\nset output " +
                         quoted(dir + "/metrics_vs_snr.png") + "\nset multiplot layout 2,2 title " +
                         quoted("Evaluation scenes: " + std::to_string(res.scenes.size()) +
                                " scenes of the reference device, mean per input SNR") +
                         "\nset grid\nset key outside right top vertical font \",9\"\nset xlabel \"input SNR at microphone A (dB)\"\n"
                         "set xtics 5\n";
        for (int metric = 0; metric < 4; ++metric) {
            gp += "set title " + quoted(titles[metric]) + "\nplot ";
            for (size_t s = 0; s < systems; ++s) {
                // The backslash before the line break continues the gnuplot command, so all
                // systems belong to one plot. Metric 3 of system 2, for example, reads index 2,
                // columns 1 and 5.
                gp += (s > 0 ? ", \\\n     " : "") + quoted(dir + "/metrics_vs_snr.dat") + " index " +
                      std::to_string(s) + " using 1:" + std::to_string(metric + 2) + " with linespoints " +
                      lineStyle(res.systems[s].key, s) + " title " + quoted(res.systems[s].label);
            }
            gp += "\n";
        }
        gp += "unset multiplot\n";
        // The chain stops at the first failure, so gnuplot only runs once the script and the data
        // it reads are written.
        if (writeText(dir + "/metrics_vs_snr.dat", data) && writeText(dir + "/metrics_vs_snr.gp", gp) &&
            runGnuplot(dir + "/metrics_vs_snr.gp", message)) {
            drawn.push_back(dir + "/metrics_vs_snr.png");
        }
    }

    // SI-SDR improvement per noise type.
    {
        // The first row holds the legend texts that columnheader(c) reads. They are quoted so that
        // a label with spaces stays one column.
        std::string data = "type";
        for (size_t s = 0; s < systems; ++s) data += " " + quoted(res.systems[s].label);
        data += "\n";
        for (size_t t = 0; t < m.types.size(); ++t) {
            // Written without quotes, so a type name must not contain spaces: one would shift the
            // values of its row by a column.
            data += m.types[t];
            for (size_t s = 0; s < systems; ++s) {
                char v[32];
                std::snprintf(v, sizeof v, " %.4f", m.byType[s][t]);
                data += v;
            }
            data += "\n";
        }
        // Column 1 holds the type names for the axis, so system s is in column s + 2. Three
        // systems give a loop over c = 2 to 4.
        std::string gp = "set terminal pngcairo size 1400,700 font \"Sans,11\"\nset output " +
                         quoted(dir + "/metrics_by_noise.png") +
                         "\nset title \"SI-SDR improvement by noise type (mean over input SNRs)\"\n"
                         "set ylabel \"dB\"\nset grid ytics\nset style data histograms\n"
                         "set style histogram clustered gap 1\nset style fill solid 0.85 border -1\n"
                         "set key outside right top vertical font \",9\"\nset xzeroaxis lt -1\n"
                         "plot for [c=2:" + std::to_string(systems + 1) + "] " + quoted(dir + "/metrics_by_noise.dat") +
                         " using c:xtic(1) title columnheader(c)\n";
        if (writeText(dir + "/metrics_by_noise.dat", data) && writeText(dir + "/metrics_by_noise.gp", gp) &&
            runGnuplot(dir + "/metrics_by_noise.gp", message)) {
            drawn.push_back(dir + "/metrics_by_noise.png");
        }
    }

    // Frame AUC of the speech detectors against input SNR and by noise type.
    if (!res.detectors.empty()) {
        const AucTable bySnr = detectionAuc(res, true);
        const AucTable byType = detectionAuc(res, false);
        const int best = bestWebrtcDetector(res);
        std::string data;
        // Maps the position in the plot to the detector's index. With five detectors, of which 1
        // to 3 are WebRTC settings and 2 is the best, rows is {0, 2, 4}: detector 4 becomes data
        // set 2 and bar column 4.
        std::vector<size_t> rows;
        for (size_t d = 0; d < res.detectors.size(); ++d) {
            const int setting = res.detectors[d].webrtcSetting;
            // Of the detectors with a WebRTC setting only the best is drawn; those with a negative
            // setting are all kept.
            if (setting >= 0 && static_cast<int>(d) != best) continue;
            rows.push_back(d);
            data += "# " + res.detectors[d].label + "\n# snr_db auc\n";
            for (size_t i = 0; i < bySnr.snrs.size(); ++i) {
                char line[64];
                std::snprintf(line, sizeof line, "%g %.4f\n", bySnr.snrs[i], bySnr.auc[d][i]);
                data += line;
            }
            data += "\n\n";
        }
        std::string types = "type";
        for (size_t d : rows) {
            types += " " + quoted(res.detectors[d].label + (static_cast<int>(d) == best ? " (best setting)" : ""));
        }
        types += "\n";
        // The last column of the table is not drawn: five columns give four groups of bars. Adding
        // 1 on the left, not subtracting it on the right, keeps an empty table from wrapping the
        // unsigned size.
        for (size_t t = 0; t + 1 < byType.columns.size(); ++t) {
            types += byType.columns[t];
            for (size_t d : rows) {
                char v[32];
                std::snprintf(v, sizeof v, " %.4f", byType.auc[d][t]);
                types += v;
            }
            types += "\n";
        }
        // The AUC axis starts at 0.5, the value of a detector that guesses, so anything below it
        // falls outside the plot. The range stays in force for both panels.
        std::string gp = "set terminal pngcairo size 1500,600 font \"Sans,11\"\nset output " +
                         quoted(dir + "/auc_vs_snr.png") + "\nset multiplot layout 1,2 title " +
                         quoted("Speech detection: frame AUC per 256-sample block, " + std::to_string(res.scenes.size()) +
                                " scenes of the reference device (labels from the reverberant speech at A)") +
                         "\nset grid\nset yrange [0.5:1]\nset ylabel \"AUC\"\nset key bottom right font \",10\"\n"
                         "set title \"against input SNR at microphone A\"\nset xlabel \"input SNR (dB)\"\nset xtics 5\nplot ";
        for (size_t i = 0; i < rows.size(); ++i) {
            const size_t d = rows[i];
            std::string label = res.detectors[d].label;
            if (static_cast<int>(d) == best) label += " (best setting)";
            // The data set is chosen by the position i, because skipped detectors have no data
            // set, while label and key need the detector's own index d.
            gp += (i > 0 ? ", \\\n     " : "") + quoted(dir + "/auc_vs_snr.dat") + " index " + std::to_string(i) +
                  " using 1:2 with linespoints " + lineStyle(res.detectors[d].key, i) + " title " + quoted(label);
        }
        // Settings carry over between the panels of a multiplot, so the label and the tic step of
        // the SNR axis are undone before the bars are drawn.
        gp += "\nset title \"by noise type (all SNRs)\"\nunset xlabel\nset xtics autofreq\nset style data histograms\n"
              "set style histogram clustered gap 1\nset style fill solid 0.85 border -1\nset key top right\nplot ";
        for (size_t i = 0; i < rows.size(); ++i) {
            // The bars in the colours of the lines.
            const std::string style = lineStyle(res.detectors[rows[i]].key, i);
            // For i = 1 the style starts with lw 2 lc rgb "#d95f02" pt 6, and the part kept is lc
            // rgb "#d95f02". Width, point type and dashes are dropped.
            const size_t colour = style.find("lc rgb ");
            // The type names on the axis are shared by all bars, so only the first series sets
            // them.
            gp += (i > 0 ? ", \\\n     " : "") + quoted(dir + "/auc_by_noise.dat") + " using " + std::to_string(i + 2) +
                  (i == 0 ? ":xtic(1)" : "") + " " + style.substr(colour, style.find(" pt ") - colour) +
                  " title columnheader(" + std::to_string(i + 2) + ")";
        }
        gp += "\nunset multiplot\n";
        // One script draws both panels, so both data files must be there before it runs.
        if (writeText(dir + "/auc_vs_snr.dat", data) && writeText(dir + "/auc_by_noise.dat", types) &&
            writeText(dir + "/auc_vs_snr.gp", gp) && runGnuplot(dir + "/auc_vs_snr.gp", message)) {
            drawn.push_back(dir + "/auc_vs_snr.png");
        }
    }

    // Spectrograms of one scene.
    const SpectrogramScene& g = res.spectrogram;
    // A negative index means that no scene is held for spectrograms.
    if (g.index >= 0) {
        // The panels point into res and copy no audio; res must stay unchanged until they are
        // drawn.
        std::vector<std::pair<std::string, const std::vector<float>*>> panels = {
            {"speech at microphone A (reference)", &g.speechA}, {"microphone A (input)", &g.micA}};
        // Output s belongs to system s. The second bound stops early if there are fewer outputs
        // than systems.
        for (size_t s = 0; s < systems && s < g.outputs.size(); ++s) {
            // The unprocessed microphone is already the second panel.
            if (res.systems[s].key == "mic-a") continue;
            panels.push_back({res.systems[s].label, &g.outputs[s]});
        }
        std::vector<tools::SpectrogramPanel> drawnPanels;
        for (size_t p = 0; p < panels.size(); ++p) {
            // Only the top panel carries the scene's title and the unit, which hold for all
            // panels.
            const std::string title = p == 0 ? g.title + " (dB, 16-bit sample units) -- " + panels[p].first : panels[p].first;
            drawnPanels.push_back({title, panels[p].second});
        }
        if (tools::drawSpectrograms(dir + "/spectrograms.png", dir, "spectrogram", "spectrograms.gp", drawnPanels, nullptr,
                                    message)) {
            drawn.push_back(dir + "/spectrograms.png");
        }
    }
    return drawn;
}

}  // namespace evaluate
