/*
 * Turns command-line text into checked values and process exit statuses on top of CLI11. The
 * describing functions fill in the help, version and failure texts before parsing. The option
 * helpers bind a caller's variable and attach a validator, which checks the raw text and rewrites
 * numbers before CLI11 converts them. run then ties the pieces together: it parses inside guarded,
 * so body starts only after every argument has passed, and exceptions end as a message and a
 * status.
 */
#include "tool_cli.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <limits>
#include <new>
#include <system_error>

#ifndef TUL_VERSION
#error "TUL_VERSION (the project version) must be defined by the build"
#endif

namespace toolcli {

// The numbers repeat kExitOk, kExitFailure and kExitUsage from the header, so a change to either
// must be made in both.
const char* const kStandardExitStatus =
    "  0  success\n"
    "  1  the work failed (unreadable input, missing data, a write error)\n"
    "  2  usage error (unknown option, bad value, missing output folder)\n";

namespace {

namespace fs = std::filesystem;

// Digits with an optional leading minus: the only integer syntax accepted.
bool plainInteger(const std::string& s, bool allowMinus) {
    size_t i = 0;
    if (allowMinus && !s.empty() && s[0] == '-') i = 1;
    // Rejects the empty string and a lone minus: for "-", i is 1 and equals the size.
    if (i == s.size()) return false;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
    }
    return true;
}

// Without the leading zeros, which the conversion would read as octal.
std::string withoutLeadingZeros(const std::string& s) {
    const bool negative = !s.empty() && s[0] == '-';
    // Skips past the sign and keeps the last digit, so "-007" gives "-7" and "000" gives "0".
    size_t first = negative ? 1 : 0;
    while (first + 1 < s.size() && s[first] == '0') ++first;
    std::string digits = s.substr(first);
    // Negative zero loses its sign: "-00" becomes "0", which an unsigned conversion can take.
    return negative && digits != "0" ? "-" + digits : digits;
}

std::string rangeText(long double lo, long double hi, bool whole) {
    char text[128];
    if (whole) {
        std::snprintf(text, sizeof text, "%.0Lf to %.0Lf", lo, hi);
    } else {
        // Six significant digits are for display only; the validators compare against the exact
        // bounds.
        std::snprintf(text, sizeof text, "%.6Lg to %.6Lg", lo, hi);
    }
    return text;
}

std::string inQuotes(const std::string& s) { return "'" + s + "'"; }

std::string folderOf(const std::string& path) {
    // A bare file name has an empty parent, so "out.csv" gives "." and "a/out.csv" gives "a".
    const fs::path parent = fs::path(path).parent_path();
    return parent.empty() ? std::string(".") : parent.string();
}

}  // namespace

std::string versionText(const std::string& program) { return program + " (tul) " + TUL_VERSION; }

namespace {

std::string examplesAndExitStatus(const ToolText& text) {
    std::string footer;
    // The heading goes in only when there are examples; a null or empty text leaves just the exit
    // statuses, which must not be null.
    if (text.examples != nullptr && text.examples[0] != '\0') footer += std::string("Examples:\n") + text.examples + "\n";
    footer += std::string("Exit status:\n") + text.exitStatus;
    return footer;
}

}  // namespace

void describeCommand(CLI::App* command, const ToolText& text) {
    command->set_version_flag("--version", versionText(text.program), "Print the version and exit");
    std::string footer;
    // The long description goes in the footer because the command's own description holds the
    // one-line summary from when it was added.
    if (text.description != nullptr && text.description[0] != '\0') footer += std::string(text.description) + "\n\n";
    command->footer(footer + examplesAndExitStatus(text));
}

void nameAndVersion(CLI::App* app, const std::string& program) {
    app->name(program);
    app->set_version_flag("--version", versionText(program), "Print the version and exit");
    // The handler runs during parsing, after this function has returned, so it holds its own copy
    // of program. That name also goes into the usage line, whatever the failing app is called.
    app->failure_message([program](const CLI::App* failed, const CLI::Error& e) {
        return program + ": " + e.what() + "\n" + CLI::Formatter().make_usage(failed, program) + "Try '" +
               program + " --help' for more information.\n";
    });
}

void describe(CLI::App* app, const ToolText& text) {
    nameAndVersion(app, text.program);
    app->description(text.description);
    app->footer(examplesAndExitStatus(text));
}

CLI::Validator integerIn(long long lo, long long hi) {
    return CLI::Validator(
        [lo, hi](std::string& input) -> std::string {
            const std::string range = rangeText(lo, hi, true);
            if (!plainInteger(input, true)) return "expected a whole number from " + range + ", got " + inQuotes(input);
            // strtoll sets errno on overflow but never clears it. The ERANGE test is needed
            // because an overflowing value is clamped to the type's limit, which would pass when
            // hi is that limit.
            errno = 0;
            const long long v = std::strtoll(input.c_str(), nullptr, 10);
            if (errno == ERANGE || v < lo || v > hi) return inQuotes(input) + " is out of range " + range;
            input = withoutLeadingZeros(input);
            return {};
        },
        "");
}

CLI::Validator unsignedIn(unsigned long long lo, unsigned long long hi) {
    return CLI::Validator(
        [lo, hi](std::string& input) -> std::string {
            const std::string range = rangeText(lo, hi, true);
            if (!plainInteger(input, true)) return "expected a whole number from " + range + ", got " + inQuotes(input);
            // Must come before strtoull, which accepts a minus and wraps: "-5" would become
            // 18446744073709551611, inside the range addSeed allows. "-0" passes and is rewritten
            // to "0".
            if (input[0] == '-' && withoutLeadingZeros(input) != "0") return inQuotes(input) + " is out of range " + range;
            input = withoutLeadingZeros(input);
            errno = 0;
            const unsigned long long v = std::strtoull(input.c_str(), nullptr, 10);
            if (errno == ERANGE || v < lo || v > hi) return inQuotes(input) + " is out of range " + range;
            input = withoutLeadingZeros(input);
            return {};
        },
        "");
}

CLI::Validator realIn(double lo, double hi) {
    return CLI::Validator(
        [lo, hi](std::string& input) -> std::string {
            const std::string range = rangeText(lo, hi, false);
            bool plain = !input.empty();
            for (char c : input) {
                // Filters out forms strtod would accept by itself: hex, "inf", "nan" and leading
                // spaces.
                if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E')) plain = false;
            }
            char* end = nullptr;
            errno = 0;
            const double v = plain ? std::strtod(input.c_str(), &end) : 0.0;
            // The end pointer catches text made of allowed characters that is not one number, such
            // as "1.2.3" or "1e"; ERANGE catches overflow such as "1e999".
            if (!plain || end != input.c_str() + input.size() || errno == ERANGE || !std::isfinite(v)) {
                return "expected a number from " + range + ", got " + inQuotes(input);
            }
            if (v < lo || v > hi) return inQuotes(input) + " is out of range " + range;
            // The exact value, in a form every conversion reads back the same.
            char text[40];
            // 17 significant digits identify a double uniquely, and the longest such text, 24
            // characters, fits the buffer.
            std::snprintf(text, sizeof text, "%.17g", v);
            input = text;
            return {};
        },
        "");
}

CLI::Option* addInt(CLI::App* app, const std::string& name, int* value, int lo, int hi, const std::string& help) {
    // CLI11 keeps a reference to *value, so the variable must outlive parsing. The default in the
    // help is its value at this call, so set it first.
    return app->add_option(name, *value, help + " (" + rangeText(lo, hi, true) + ")")
        ->transform(integerIn(lo, hi))
        ->type_name("N")
        ->default_str(std::to_string(*value));
}

CLI::Option* addCount(CLI::App* app, const std::string& name, size_t* value, size_t lo, size_t hi,
                      const std::string& help) {
    return app->add_option(name, *value, help + " (" + rangeText(lo, hi, true) + ")")
        ->transform(unsignedIn(lo, hi))
        ->type_name("N")
        ->default_str(std::to_string(*value));
}

CLI::Option* addSeed(CLI::App* app, const std::string& name, uint64_t* value, const std::string& help) {
    // Allows the full 64-bit range, but describes it in words instead of printing a 20-digit upper
    // bound.
    return app->add_option(name, *value, help + " (a whole number, 0 or more)")
        ->transform(unsignedIn(0, std::numeric_limits<uint64_t>::max()))
        ->type_name("N")
        ->default_str(std::to_string(*value));
}

CLI::Option* addReal(CLI::App* app, const std::string& name, double* value, double lo, double hi,
                     const std::string& help) {
    char text[40];
    // %g shortens only the default shown in the help; without the option, *value keeps its full
    // precision.
    std::snprintf(text, sizeof text, "%g", *value);
    return app->add_option(name, *value, help + " (" + rangeText(lo, hi, false) + ")")
        ->transform(realIn(lo, hi))
        ->type_name("X")
        ->default_str(text);
}

CLI::Validator outputFile() {
    return CLI::Validator(
        [](std::string& path) -> std::string {
            std::error_code ec;
            if (path.empty()) return "an empty path";
            if (fs::is_directory(path, ec)) return path + " is a folder, not a file";
            const std::string folder = folderOf(path);
            if (!fs::is_directory(folder, ec)) return "the folder " + folder + " does not exist";
            // Creating a file needs both write and search permission on its folder; a file that
            // already exists must also be writable itself.
            if (::access(folder.c_str(), W_OK | X_OK) != 0) return "cannot write into the folder " + folder;
            if (fs::exists(path, ec) && ::access(path.c_str(), W_OK) != 0) return "cannot write " + path;
            return {};
        },
        "");
}

CLI::Validator outputFolder() {
    return CLI::Validator(
        [](std::string& path) -> std::string {
            std::error_code ec;
            if (path.empty()) return "an empty path";
            if (fs::exists(path, ec) && !fs::is_directory(path, ec)) return path + " exists and is not a folder";
            // Creation happens during parsing, so the folder can remain even when a later argument
            // is rejected.
            if (!fs::is_directory(path, ec) && !fs::create_directories(path, ec)) {
                return "cannot create the folder " + path + ": " + ec.message();
            }
            if (::access(path.c_str(), W_OK | X_OK) != 0) return "cannot write into the folder " + path;
            return {};
        },
        "");
}

// CLI11 reports help and version requests as exceptions too. app->exit prints the matching text
// and returns 0 for those, while its various error codes are all folded into kExitUsage.
bool parse(CLI::App* app, int argc, char** argv, int* status) {
    try {
        app->parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        *status = app->exit(e) == 0 ? kExitOk : kExitUsage;
        return false;
    }
    return true;
}

int guarded(const std::string& program, const std::function<int()>& body, int failureStatus) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "%s: error: out of memory\n", program.c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: error: %s\n", program.c_str(), e.what());
    } catch (...) {
        std::fprintf(stderr, "%s: error: unexpected failure\n", program.c_str());
    }
    return failureStatus;
}

int run(CLI::App* app, int argc, char** argv, const std::function<int()>& body, int failureStatus) {
    // The name is read before parsing, so describe or nameAndVersion must have set it. Parsing
    // inside guarded also covers exceptions that parse does not catch.
    return guarded(
        app->get_name(),
        [&]() {
            int status = kExitOk;
            if (!parse(app, argc, argv, &status)) return status;
            return body();
        },
        failureStatus);
}

bool refuseBareCall(const std::string& program, int argc, const std::string& example) {
    if (argc > 1) return false;
    std::fprintf(stderr,
                 "%s: this run takes a while, so it starts only with its options given; for the defaults:\n"
                 "  %s\nTry '%s --help' for more information.\n",
                 program.c_str(), example.c_str(), program.c_str());
    return true;
}

std::string commandLine(const std::string& program, int argc, char** argv, const std::vector<std::string>& without) {
    // The given program name replaces argv[0]. With "--out" in without, "--out a --seed 3" leaves
    // "--seed 3".
    std::string command = program;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        bool skip = false;
        for (const std::string& name : without) {
            if (a == name) {
                skip = true;
                ++i;  // and its value
            } else if (a.compare(0, name.size() + 1, name + "=") == 0) {
                skip = true;
            }
        }
        if (!skip) command += " " + a;
    }
    return command;
}

}  // namespace toolcli
