// Output files that appear only once complete. A regular target (new or
// existing) is written as an unnamed file in its folder (O_TMPFILE) and
// linked into place on commit, so that nothing is left to see whatever ends
// the program, SIGKILL included. Where the file system cannot make unnamed
// files, it is written under a hidden name beside the target
// (.NAME.tul-XXXXXX, locked while written, removed on the signals that can
// be caught) and renamed; such names that a killed run left behind are
// removed before the target is written again once no writer holds them.
// "-" and other targets that cannot be rewound (pipes, devices) are written
// to an unnamed spool and copied out on commit. A failure or an interruption
// leaves the target as it was.
#ifndef TUL_TOOLS_TUL_OUTPUT_FILE_H
#define TUL_TOOLS_TUL_OUTPUT_FILE_H

#include <cstdint>
#include <cstdio>
#include <string>

namespace cli {

class AtomicFile {
public:
    AtomicFile() = default;
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;
    ~AtomicFile() { abandon(); }  // an uncommitted output leaves nothing

    // Prepares the output. A target that cannot be written fails here,
    // before any work.
    bool open(const std::string& target, std::string* error);
    // Where the content goes (seekable in every case).
    int fd() const { return fd_; }
    // The target's name for messages ("standard output" for "-").
    std::string name() const;
    // Makes the content appear under the target's name (or copies it out).
    bool commit(std::string* error);
    void abandon();

private:
    enum Kind { kNone, kUnnamed, kNamed, kSpooled };
    bool linkUnnamed(std::string* why);
    bool renameIntoPlace(std::string* why);

    int fd_ = -1;
    int out_ = -1;       // a non-regular target, opened up front
    Kind kind_ = kNone;  // unnamed (O_TMPFILE) or named beside the target, or spooled
    int slot_ = -1;      // cleanup registration of a temporary name
    std::string target_, temporary_;
};

// A text file (the --dump table) written the same way; "-" is standard
// output, written as it goes.
class TextOutput {
public:
    TextOutput() = default;
    TextOutput(const TextOutput&) = delete;
    TextOutput& operator=(const TextOutput&) = delete;
    ~TextOutput() { abandon(); }
    bool open(const std::string& target, std::string* error);
    std::FILE* file() { return file_; }
    bool commit(std::string* error);
    void abandon();

private:
    AtomicFile atomic_;
    std::FILE* file_ = nullptr;
    bool toStdout_ = false;
};

// Device and inode of a path; false when it does not exist.
bool fileIdentity(const std::string& path, uint64_t* device, uint64_t* inode);

// Registers a temporary file to remove if a signal ends the program;
// returns a slot, or -1 when none is free.
int registerTemporary(const char* path);
void unregisterTemporary(int slot);
// Installs the signal handlers that remove registered temporary files, and
// makes an oversized write fail instead of killing the process.
void installCleanupHandlers();

}  // namespace cli

#endif
