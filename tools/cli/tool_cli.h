// Command-line conventions of the host tools, on CLI11:
// - `--help`/`-h` prints what the program does, the options, examples and the exit
//   statuses, and exits 0; `--version` prints "<program> (tul) <version>";
// - exit status 0 on success, 1 when the work fails, 2 for a usage error (an
//   unknown option, a missing or malformed value, an output folder that
//   does not exist);
// - numbers are read as plain decimals and checked against their range
//   before any work starts, with a message naming the option;
// - output paths are checked (or output folders created) while the
//   arguments are read, so that a run never computes for minutes and then
//   fails to write;
// - no exception leaves main: it becomes a message and exit status 1.
#ifndef TUL_TOOLS_CLI_TOOL_CLI_H
#define TUL_TOOLS_CLI_TOOL_CLI_H

#include <CLI/CLI.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace toolcli {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// The exit statuses of a tool that follows the conventions, for its help.
extern const char* const kStandardExitStatus;

struct ToolText {
    const char* program;      // e.g. "tul-train-gmm"
    const char* description;  // what the tool does, a few lines
    const char* examples;     // command lines with a word on each
    const char* exitStatus = kStandardExitStatus;
};

// "<program> (tul) <project version>", the first line of `--version`.
std::string versionText(const std::string& program);

// Sets up the tool's description, `--version`, the failure message and a
// footer with the examples and the exit statuses.
void describe(CLI::App* app, const ToolText& text);

// The name, `--version` and the failure message alone, for a tool that
// writes its own description and footer (examples and exit statuses).
void nameAndVersion(CLI::App* app, const std::string& program);

// The same for a command of a tool (`tul enhance`): text.program is the
// command as typed ("tul enhance", for `--version`); the command keeps its
// name and the one-line summary it was added with, and text.description
// opens its footer, before the examples and the exit statuses.
void describeCommand(CLI::App* command, const ToolText& text);

// Options holding numbers: the value must be a plain decimal (no hex, no
// octal, no trailing characters, no inf/nan) within lo..hi. The current
// value of *value is the default shown in the help.
CLI::Option* addInt(CLI::App* app, const std::string& name, int* value, int lo, int hi, const std::string& help);
CLI::Option* addCount(CLI::App* app, const std::string& name, size_t* value, size_t lo, size_t hi,
                      const std::string& help);
CLI::Option* addSeed(CLI::App* app, const std::string& name, uint64_t* value, const std::string& help);
CLI::Option* addReal(CLI::App* app, const std::string& name, double* value, double lo, double hi,
                     const std::string& help);

// The validators behind the number options, for positional arguments and
// tests: they accept a decimal in range and rewrite it to its plain form.
CLI::Validator integerIn(long long lo, long long hi);
CLI::Validator unsignedIn(unsigned long long lo, unsigned long long hi);
CLI::Validator realIn(double lo, double hi);

// A file the tool will write: not a folder, and its folder exists and is
// writable. Checked while the arguments are read.
CLI::Validator outputFile();
// A folder the tool will write into: created with its parents when missing,
// and writable. Created while the arguments are read.
CLI::Validator outputFolder();

// Parses the arguments and runs body. Returns 0 after `--help` or
// `--version`, kExitUsage after a parse or validation error (its message on
// stderr), else body's status; an exception thrown by body prints
// "<program>: error: ..." ("out of memory" for a failed allocation) and
// returns failureStatus.
int run(CLI::App* app, int argc, char** argv, const std::function<int()>& body, int failureStatus = kExitFailure);

// The two halves of run, for a main that reads its arguments in its body.
// parse returns false when the program is to stop at once with *status (0
// after `--help` or `--version`, kExitUsage after an error, its message on
// stderr); guarded runs body and turns an exception into a message and
// failureStatus.
bool parse(CLI::App* app, int argc, char** argv, int* status);
int guarded(const std::string& program, const std::function<int()>& body, int failureStatus = kExitFailure);

// For a tool that runs for a long time: a call without any argument does
// no work. Returns true (after a message naming an explicit call, e.g.
// `example`, and the usage hint) when argc says there are none; the caller
// then exits kExitUsage.
bool refuseBareCall(const std::string& program, int argc, const std::string& example);

// The command line as one string, leaving out the options named in
// `without` and their values (for provenance lines: where the output went
// does not change what it holds).
std::string commandLine(const std::string& program, int argc, char** argv, const std::vector<std::string>& without = {});

}  // namespace toolcli

#endif
