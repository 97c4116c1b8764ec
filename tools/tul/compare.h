#ifndef TUL_TOOLS_TUL_COMPARE_H
#define TUL_TOOLS_TUL_COMPARE_H

namespace cli {

// `tul compare` with its arguments (after the subcommand); returns the exit status.
int compareCommand(int argc, char** argv);

}  // namespace cli

#endif
