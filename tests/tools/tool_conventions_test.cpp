// The command-line conventions of the host tools, run as a user would:
// help and version exit 0, a malformed or out-of-range number and a missing
// output folder are usage errors (status 2) reported before any work, with a
// message naming the option, and nothing is written by default. None of
// these cases needs the speech corpus: a tool that read its data before
// checking its arguments would fail differently here.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct ToolRun {
    int status;
    std::string out;  // stdout
    std::string err;  // stderr
};

std::string slurp(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

ToolRun runTool(const std::string& tool, const std::string& arguments) {
    // Per process: the cases run side by side under ctest.
    const std::string stem = testing::TempDir() + "tool_conventions_" + std::to_string(getpid());
    const std::string out = stem + "_stdout.txt";
    const std::string err = stem + "_stderr.txt";
    const std::string command = tool + " " + arguments + " > " + out + " 2> " + err + " < /dev/null";
    const int raw = std::system(command.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(out), slurp(err)};
}

struct Tool {
    const char* program;
    const char* path;
    const char* minimal;  // arguments that pass validation apart from the case's own
};

const Tool kTools[] = {
    {"tul-train-gmm", TUL_TRAIN_GMM_TOOL, "--out /tmp/tul-conventions-unused.txt"},
    {"tul-calibrate-rtf", TUL_CALIBRATE_RTF_TOOL, "--out /tmp/tul-conventions-unused.txt"},
    {"tul-eval-classifier", TUL_EVAL_CLASSIFIER_TOOL, ""},
    {"tul-detect-marker", TUL_DETECT_MARKER_TOOL, "marked.wav"},
    {"gentables", TUL_GENTABLES_TOOL, "/tmp/tul-conventions-unused " TUL_SOURCE_DIR "/data"},
    {"tul-evaluate", TUL_EVALUATE_TOOL, "--out /tmp/tul-conventions-unused --no-plots"},
    {"tul-make-scenes", TUL_MAKE_SCENES_TOOL, "--out /tmp/tul-conventions-unused"},
    {"tul-tune-profile", TUL_TUNE_PROFILE_TOOL, ""},
    {"tul-dump-gain-features", TUL_DUMP_GAIN_FEATURES_TOOL, "--out /tmp/tul-conventions-unused.bin"},
};

TEST(ToolConventions, HelpAndVersionOfEveryTool) {
    for (const Tool& tool : kTools) {
        for (const char* flag : {"--help", "-h"}) {
            const ToolRun help = runTool(tool.path, flag);
            EXPECT_EQ(help.status, 0) << tool.program << " " << flag << "\n" << help.err;
            EXPECT_NE(help.out.find(std::string("Usage: ") + tool.program), std::string::npos) << tool.program;
            EXPECT_NE(help.out.find("Examples:\n  " + std::string(tool.program)), std::string::npos) << tool.program;
            EXPECT_NE(help.out.find("Exit status:\n  0  "), std::string::npos) << tool.program;
            EXPECT_EQ(help.err, "") << tool.program;
        }
        const ToolRun version = runTool(tool.path, "--version");
        EXPECT_EQ(version.status, 0) << tool.program;
        EXPECT_EQ(version.out, std::string(tool.program) + " (tul) " TUL_VERSION "\n");
    }
}

// Each case is a usage error of one tool: status 2, the message on stderr
// names the fault, and a usage line follows.
TEST(ToolConventions, UsageErrorsAreReportedBeforeAnyWork) {
    struct Case {
        const char* program;
        std::string arguments;  // added to the tool's minimal arguments
        std::string says;
    };
    const std::string missing = "/tmp/tul-conventions-no-such-folder/deeper";
    const Case cases[] = {
        // Numbers: malformed, out of range, not plain decimals.
        {"tul-train-gmm", "--threads abc", "--threads: expected a whole number from 1 to 256, got 'abc'"},
        {"tul-train-gmm", "--threads 0", "--threads: '0' is out of range 1 to 256"},
        {"tul-train-gmm", "--threads 0x8", "got '0x8'"},
        {"tul-train-gmm", "--threads 8.5", "got '8.5'"},
        {"tul-train-gmm", "--fold 4", "--fold: '4' is out of range 0 to 3"},
        {"tul-train-gmm", "--seed -1", "--seed: '-1' is out of range 0 to 18446744073709551615"},
        {"tul-train-gmm", "--seed 99999999999999999999", "--seed: '99999999999999999999' is out of range"},
        {"tul-train-gmm", "--refine-rate inf", "--refine-rate: expected a number"},
        {"tul-train-gmm", "--quiet-share 1.5", "--quiet-share: '1.5' is out of range 0 to 1"},
        {"tul-train-gmm", "--babble some", "--babble"},
        {"tul-calibrate-rtf", "--rooms -3", "--rooms: '-3' is out of range 1 to 100000"},
        {"tul-calibrate-rtf", "--seconds nan", "--seconds: expected a number from 1 to 3600, got 'nan'"},
        {"tul-calibrate-rtf", "--seconds 20s", "got '20s'"},
        {"tul-calibrate-rtf", "--recording " + missing + ".wav", "--recording"},
        {"tul-eval-classifier", "--scenes 0", "--scenes: '0' is out of range 1 to 100000"},
        {"tul-eval-classifier", "--threads ''", "--threads: expected a whole number"},
        {"tul-evaluate", "--scenes 0x3", "--scenes: expected a whole number from 1 to 100000, got '0x3'"},
        {"tul-evaluate", "--threads -1", "--threads: '-1' is out of range 0 to 256"},
        {"tul-make-scenes", "--scenes 0", "--scenes: '0' is out of range 1 to 100000"},
        {"tul-tune-profile", "--step 0.08,-1", "--step: '-1' is out of range"},
        {"tul-tune-profile", "--lean 10,x", "--lean: expected a number"},
        {"tul-tune-profile", "--form room", "--form: room not in {full,fitting}"},
        {"tul-tune-profile", "--gain mixed", "--gain: mixed not in"},
        {"tul-tune-profile", "--set trustBelow=x", "--set: takes NAME=V"},
        {"tul-tune-profile", "--set nothing=1", "got 'nothing=1'"},
        {"tul-tune-profile", "--sweep trustBelow=0,x", "--sweep: takes NAME=V1,V2,..."},
        {"tul-tune-profile", "--sweep nothing=1,2", "got 'nothing=1,2'"},
        {"tul-tune-profile", "--sweep trustBelow", "--sweep: takes NAME=V1,V2,..."},
        {"tul-dump-gain-features", "--scenes 0", "--scenes: '0' is out of range 1 to 100000"},
        {"tul-dump-gain-features", "--threads x", "--threads: expected a whole number"},
        {"tul-make-scenes", "--set other", "--set"},
        // Outputs: a folder that does not exist, a folder where a file goes.
        {"tul-train-gmm", "--out " + missing + "/models.txt", "the folder " + missing + " does not exist"},
        {"tul-calibrate-rtf", "--out " + missing + "/rtf.txt", "the folder " + missing + " does not exist"},
        {"tul-make-scenes", "--out /dev/null", "/dev/null exists and is not a folder"},
        {"tul-eval-classifier", "--dump " + missing + "/frames.txt", "the folder " + missing + " does not exist"},
        {"tul-train-gmm", "--out /tmp", "/tmp is a folder, not a file"},
        // Unknown options and missing arguments.
        {"tul-calibrate-rtf", "--room 3", "--room"},
        {"tul-detect-marker", "a.wav b.wav", "b.wav"},
        {"gentables", "extra", "extra"},
    };
    for (const Case& c : cases) {
        const Tool* tool = nullptr;
        for (const Tool& t : kTools) {
            if (std::string(t.program) == c.program) tool = &t;
        }
        ASSERT_NE(tool, nullptr) << c.program;
        const std::string arguments = std::string(tool->minimal) + " " + c.arguments;
        const ToolRun run = runTool(tool->path, arguments);
        EXPECT_EQ(run.status, 2) << c.program << " " << arguments << "\n" << run.err;
        EXPECT_NE(run.err.find(std::string(c.program) + ": "), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << c.program << " " << arguments << "\n" << run.err;
        EXPECT_NE(run.err.find(std::string("Usage: ") + c.program), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "") << c.program << " " << arguments;
    }
}

// The outputs are named, never defaulted into the source tree.
TEST(ToolConventions, OutputsAreRequired) {
    for (const char* program : {"tul-train-gmm", "tul-calibrate-rtf", "tul-make-scenes"}) {
        for (const Tool& tool : kTools) {
            if (std::string(tool.program) != program) continue;
            const ToolRun run = runTool(tool.path, "");
            EXPECT_EQ(run.status, 2) << program;
            EXPECT_NE(run.err.find("--out is required"), std::string::npos) << run.err;
        }
    }
    // The long runs start only when asked with an argument: a bare call is
    // a usage error at once, naming an explicit call.
    for (const char* program : {"tul-evaluate", "tul-eval-classifier", "tul-tune-profile"}) {
        for (const Tool& tool : kTools) {
            if (std::string(tool.program) != program) continue;
            const ToolRun run = runTool(tool.path, "");
            EXPECT_EQ(run.status, 2) << program;
            EXPECT_NE(run.err.find(std::string(program) + ": this run takes a while"), std::string::npos) << run.err;
            EXPECT_NE(run.err.find("  " + std::string(program) + " --"), std::string::npos) << run.err;
            EXPECT_EQ(run.out, "") << program;
        }
    }
    const ToolRun gentables = runTool(TUL_GENTABLES_TOOL, "");
    EXPECT_EQ(gentables.status, 2);
    EXPECT_NE(gentables.err.find("OUT_DIR is required"), std::string::npos) << gentables.err;
}

// The generator's output folder is created before it writes; one that
// cannot be created (a file in the way) is a usage error.
TEST(ToolConventions, GeneratorCreatesItsOutputFolder) {
    const std::string root = testing::TempDir() + "tool_conventions_gentables";
    std::system(("rm -rf " + root).c_str());
    const ToolRun made = runTool(TUL_GENTABLES_TOOL, root + "/a/b " TUL_SOURCE_DIR "/data");
    EXPECT_EQ(made.status, 0) << made.err;
    struct stat info {};
    EXPECT_EQ(stat((root + "/a/b/marker_tables.inc").c_str(), &info), 0);

    std::ofstream(root + "/file") << "in the way";
    const ToolRun blocked = runTool(TUL_GENTABLES_TOOL, root + "/file/sub " TUL_SOURCE_DIR "/data");
    EXPECT_EQ(blocked.status, 2);
    EXPECT_NE(blocked.err.find("cannot create the folder " + root + "/file/sub"), std::string::npos) << blocked.err;

    const ToolRun noData = runTool(TUL_GENTABLES_TOOL, root + "/c " + root + "/no-data");
    EXPECT_EQ(noData.status, 2);
    EXPECT_NE(noData.err.find("DATA_DIR"), std::string::npos) << noData.err;
}

}  // namespace
