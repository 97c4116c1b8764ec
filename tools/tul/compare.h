#ifndef TUL_TOOLS_TUL_COMPARE_H
#define TUL_TOOLS_TUL_COMPARE_H

#include <CLI/CLI.hpp>
#include <functional>

namespace cli {

// Adds `tul compare` to the application; the returned function runs it once
// the command line is parsed and returns the exit status.
std::function<int()> addCompareCommand(CLI::App* app);

}  // namespace cli

#endif
