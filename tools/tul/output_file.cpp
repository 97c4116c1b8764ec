#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace cli {

namespace {

std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A temporary file beside `target`, readable as the target would be.
int makeTemporaryBeside(const std::string& target, std::string* temporary, std::string* error) {
    *temporary = folderOf(target) + "/." + baseOf(target) + ".tul-XXXXXX";
    const int fd = mkstemp(&(*temporary)[0]);
    if (fd < 0) {
        *error = "cannot write " + target + ": " + std::strerror(errno);
        return -1;
    }
    struct stat st;
    if (stat(target.c_str(), &st) == 0) {
        fchmod(fd, st.st_mode & 07777);
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask);
    }
    return fd;
}

// An unlinked temporary file (a spool for targets that cannot be rewound).
int makeSpool(std::string* error) {
    const char* dir = std::getenv("TMPDIR");
    std::string path = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/tul-spool-XXXXXX";
    const int fd = mkstemp(&path[0]);
    if (fd < 0) {
        *error = "cannot create a temporary file in " + folderOf(path) + ": " + std::strerror(errno);
        return -1;
    }
    unlink(path.c_str());
    return fd;
}

bool copyAll(int from, int to, std::string* error) {
    if (lseek(from, 0, SEEK_SET) != 0) {
        *error = std::strerror(errno);
        return false;
    }
    char buffer[65536];
    for (;;) {
        const ssize_t got = read(from, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            *error = std::strerror(errno);
            return false;
        }
        if (got == 0) return true;
        ssize_t done = 0;
        while (done < got) {
            const ssize_t put = write(to, buffer + done, static_cast<size_t>(got - done));
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) {
                *error = put < 0 ? std::strerror(errno) : "nothing written";
                return false;
            }
            done += put;
        }
    }
}

// Temporary names to remove when a signal ends the program.
constexpr int kSlots = 128;
char gTemporaries[kSlots][4096];
std::atomic<bool> gSlotUsed[kSlots];
std::atomic<bool> gSlotClaimed[kSlots];

extern "C" void removeTemporariesAndDie(int sig) {
    for (int i = 0; i < kSlots; ++i) {
        if (gSlotUsed[i].load()) unlink(gTemporaries[i]);
    }
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

}  // namespace

bool fileIdentity(const std::string& path, uint64_t* device, uint64_t* inode) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return false;
    *device = static_cast<uint64_t>(st.st_dev);
    *inode = static_cast<uint64_t>(st.st_ino);
    return true;
}

// ---------------------------------------------------------------- atomic file

std::string AtomicFile::name() const { return target_ == "-" ? std::string("standard output") : target_; }

bool AtomicFile::open(const std::string& target, std::string* error) {
    target_ = target;
    struct stat st;
    const bool special = target == "-" || (stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode));
    if (special) {
        kind_ = 2;
        // Opened now, so that a target that cannot be written fails before
        // any work.
        if (target != "-") {
            out_ = ::open(target.c_str(), O_WRONLY);
            if (out_ < 0) {
                *error = "cannot write " + target + ": " + std::strerror(errno);
                return false;
            }
        }
        fd_ = makeSpool(error);
    } else {
        kind_ = 1;
        fd_ = makeTemporaryBeside(target, &temporary_, error);
        if (fd_ >= 0) slot_ = registerTemporary(temporary_.c_str());
    }
    if (fd_ < 0) {
        abandon();
        return false;
    }
    return true;
}

bool AtomicFile::commit(std::string* error) {
    std::string why;
    if (kind_ == 1) {
        if (fsync(fd_) != 0) why = std::strerror(errno);
        if (close(fd_) != 0 && why.empty()) why = std::strerror(errno);
        fd_ = -1;
        if (why.empty() && rename(temporary_.c_str(), target_.c_str()) != 0) why = std::strerror(errno);
    } else {
        const int out = target_ == "-" ? 1 : out_;
        copyAll(fd_, out, &why);
        if (out_ >= 0 && close(out_) != 0 && why.empty()) why = std::strerror(errno);
        out_ = -1;
    }
    if (!why.empty()) {
        *error = "cannot write " + name() + ": " + why;
        abandon();
        return false;
    }
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    unregisterTemporary(slot_);
    slot_ = -1;
    kind_ = 0;
    return true;
}

void AtomicFile::abandon() {
    if (out_ >= 0) close(out_);
    out_ = -1;
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (kind_ == 1 && !temporary_.empty()) unlink(temporary_.c_str());
    unregisterTemporary(slot_);
    slot_ = -1;
    kind_ = 0;
}

// ---------------------------------------------------------------- cleanup

int registerTemporary(const char* path) {
    if (std::strlen(path) >= sizeof gTemporaries[0]) return -1;
    for (int i = 0; i < kSlots; ++i) {
        bool expected = false;
        // Claimed first, filled, then published to the signal handler.
        if (gSlotClaimed[i].compare_exchange_strong(expected, true)) {
            std::strcpy(gTemporaries[i], path);
            gSlotUsed[i].store(true);
            return i;
        }
    }
    return -1;
}

void unregisterTemporary(int slot) {
    if (slot < 0 || slot >= kSlots) return;
    gSlotUsed[slot].store(false);
    gSlotClaimed[slot].store(false);
}

void installCleanupHandlers() {
    std::signal(SIGINT, removeTemporariesAndDie);
    std::signal(SIGTERM, removeTemporariesAndDie);
    std::signal(SIGHUP, removeTemporariesAndDie);
    std::signal(SIGPIPE, SIG_IGN);  // a closed pipe shows as a write error
    std::signal(SIGXFSZ, SIG_IGN);  // a file size limit shows as a write error
}

// ---------------------------------------------------------------- text

bool TextOutput::open(const std::string& target, std::string* error) {
    if (target == "-") {
        toStdout_ = true;
        file_ = stdout;
        return true;
    }
    if (!atomic_.open(target, error)) return false;
    const int fd = dup(atomic_.fd());
    file_ = fd < 0 ? nullptr : fdopen(fd, "w");
    if (file_ == nullptr) {
        *error = "cannot write " + target + ": " + std::strerror(errno);
        if (fd >= 0) close(fd);
        abandon();
        return false;
    }
    return true;
}

bool TextOutput::commit(std::string* error) {
    if (toStdout_) {
        const bool ok = std::fflush(stdout) == 0 && !std::ferror(stdout);
        if (!ok) *error = std::string("cannot write standard output: ") + std::strerror(errno);
        file_ = nullptr;
        return ok;
    }
    std::string why;
    if (std::ferror(file_) || std::fflush(file_) != 0) why = std::strerror(errno);
    if (std::fclose(file_) != 0 && why.empty()) why = std::strerror(errno);
    file_ = nullptr;
    if (!why.empty()) {
        *error = "cannot write " + atomic_.name() + ": " + why;
        abandon();
        return false;
    }
    return atomic_.commit(error);
}

void TextOutput::abandon() {
    if (file_ != nullptr && !toStdout_) std::fclose(file_);
    file_ = nullptr;
    atomic_.abandon();
}

}  // namespace cli
