// The calibration of tul-calibrate-rtf (calibration.cpp describes it); the
// tool's main reads the options.
#ifndef TUL_TOOLS_CALIBRATE_RTF_CALIBRATION_H
#define TUL_TOOLS_CALIBRATE_RTF_CALIBRATION_H

#include <cstdint>
#include <string>
#include <vector>

namespace calibratertf {

struct Options {
    std::string out;  // the calibration file (required)
    uint64_t seed = 1;
    int rooms = 64;         // simulated rooms
    double seconds = 20.0;  // of speech per room
    double activeDb = 30.0; // frames within this many dB of the loudest are used
    std::vector<std::string> recordings;  // two-channel recordings instead of the simulation
};

// Estimates the relative transfer function and writes it to options.out,
// with command in its header. Returns the exit status (0, or 1 with a
// message).
int calibrate(const Options& options, const std::string& command);

}  // namespace calibratertf

#endif
