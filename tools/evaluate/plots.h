// PNG plots of an evaluation, drawn by gnuplot (Debian gnuplot-nox, terminal
// pngcairo) from data files and scripts written next to them, so that a plot
// can be redrawn or restyled by hand:
//   metrics_vs_snr.png   the four measures against input SNR, a line per system
//   metrics_by_noise.png SI-SDR improvement per noise type, a bar per system
//   spectrograms.png     one scene: speech at A, microphone A, each output
//   auc_vs_snr.png       frame AUC of the speech detectors against input SNR
//                        and by noise type
#ifndef TUL_TOOLS_EVALUATE_PLOTS_H
#define TUL_TOOLS_EVALUATE_PLOTS_H

#include <string>
#include <vector>

#include "evaluation.h"

namespace evaluate {

// Writes the data and scripts into dir and runs gnuplot on them. Returns the
// PNG files drawn; *message says why a plot is missing (no gnuplot, an error).
std::vector<std::string> writePlots(const Results& results, const std::string& dir, std::string* message);

}  // namespace evaluate

#endif
