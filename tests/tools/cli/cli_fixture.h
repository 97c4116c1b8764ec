// Running the command-line tool from the tests: a child process with its
// standard streams redirected, an optional file-size or memory limit, and
// its peak memory; and sound files made and read with libsndfile.
#ifndef TUL_TESTS_TOOLS_CLI_FIXTURE_H
#define TUL_TESTS_TOOLS_CLI_FIXTURE_H

#include <sndfile.h>

#include <string>
#include <vector>

namespace clitest {

struct RunResult {
    int status = -1;       // exit status, or 128 + signal
    long maxRssKb = 0;     // peak resident memory of the child
    std::string out, err;  // what it wrote to standard output and error
};

struct RunOptions {
    std::string stdinPath;     // file fed to standard input (empty: /dev/null)
    bool stdinAsPipe = false;  // through a pipe rather than the open file
    std::string stdoutPath;    // where standard output goes (empty: captured)
    long fileSizeLimit = 0;    // RLIMIT_FSIZE in bytes (0: none)
    long memoryLimit = 0;      // RLIMIT_AS in bytes (0: none)
};

// Runs the tool (TUL_CLI_TOOL) with the arguments.
RunResult runTul(const std::vector<std::string>& args, const RunOptions& options = RunOptions());

// Starts the tool with standard error on a terminal (a pseudo-terminal),
// sends it SIGINT after `delayMs` and returns how it ended; *terminal
// receives what it showed there.
int interruptTul(const std::vector<std::string>& args, int delayMs, std::string* terminal);

// A run the test drives while it works: its standard input is a pipe the
// test writes (`in`), its standard output a pipe the test reads (`out`),
// its standard error goes to errPath.
struct LiveRun {
    int pid = -1;
    int in = -1;
    int out = -1;
};
LiveRun startTul(const std::vector<std::string>& args, const std::string& errPath = "/dev/null");
// Closes what is still open of its pipes and waits: the exit status, or
// 128 + the signal that ended it.
int finishTul(LiveRun* run);

struct Sound {
    int rate = 0;
    int channels = 0;
    int format = 0;
    std::vector<float> samples;  // interleaved, +-1 full scale (libsndfile normalised)
};

bool readSound(const std::string& path, Sound* sound);
// 16-bit samples as they are stored (integer files only).
bool readShorts(const std::string& path, std::vector<short>* samples, int* rate = nullptr, int* channels = nullptr);
// Writes interleaved samples of +-1 full scale.
bool writeSound(const std::string& path, const Sound& sound);
// Rewrites a 16-bit file in another libsndfile format with no change of
// value where the format holds 16 bits: integer formats through 32-bit
// words, float formats as s/32768.
bool convertSound(const std::string& from, const std::string& to, int format);

std::string readText(const std::string& path);
bool sameBytes(const std::string& a, const std::string& b);
std::string sourcePath(const std::string& relative);  // under the source tree
std::string workDir();                                // fresh per test process
std::vector<std::string> filesIn(const std::string& dir);

}  // namespace clitest

#endif
