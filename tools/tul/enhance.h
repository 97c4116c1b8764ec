#ifndef TUL_TOOLS_TUL_ENHANCE_H
#define TUL_TOOLS_TUL_ENHANCE_H

#include <string>
#include <vector>

namespace cli {

struct EnhanceOptions {
    bool marker = false;   // add the output marker (and limit the band)
    bool bypass = false;   // processing off: microphone A delayed by one block
};

// Runs the library over a two-channel recording at 16 kHz (interleaved A, B)
// and returns the mono output aligned with the input sample for sample.
std::vector<float> enhance(const std::vector<float>& interleaved, const EnhanceOptions& options);

// `tul enhance` with its arguments (after the subcommand); returns the exit status.
int enhanceCommand(int argc, char** argv);

}  // namespace cli

#endif
