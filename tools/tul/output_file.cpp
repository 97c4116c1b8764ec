#include "output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>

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

constexpr const char* kTemporaryTag = ".tul-";  // .NAME.tul-XXXXXX
constexpr int kStaleSeconds = 60;

// The mode a new target gets, or an existing target keeps.
mode_t targetMode(const std::string& target) {
    struct stat st;
    if (stat(target.c_str(), &st) == 0) return st.st_mode & 07777;
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// A named temporary file beside `target` (.NAME.tul-XXXXXX), locked while
// this process holds it: a lock that can be taken means its writer is gone.
int makeTemporaryBeside(const std::string& target, std::string* temporary, std::string* error) {
    *temporary = folderOf(target) + "/." + baseOf(target) + kTemporaryTag + "XXXXXX";
    const int fd = mkostemp(&(*temporary)[0], O_CLOEXEC);
    if (fd < 0) {
        *error = "cannot write " + target + ": " + std::strerror(errno);
        return -1;
    }
    flock(fd, LOCK_EX | LOCK_NB);
    fchmod(fd, targetMode(target));
    return fd;
}

// An unnamed file in `folder` (O_TMPFILE): nothing to see, nothing to
// remove, whatever ends the program. -1 where the file system or the kernel
// cannot make one.
int makeUnnamedIn(const std::string& folder, mode_t mode) {
#ifdef O_TMPFILE
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    if (fd >= 0) {
        flock(fd, LOCK_EX | LOCK_NB);
        fchmod(fd, mode);
    }
    return fd;
#else
    (void)folder;
    (void)mode;
    return -1;
#endif
}

// Removes what earlier runs left beside `target` under the temporary names
// of this tool: files not changed for a minute whose lock can be taken (no
// live writer holds them). Files of concurrent writers stay.
void removeStaleTemporaries(const std::string& target) {
    const std::string folder = folderOf(target);
    const std::string prefix = "." + baseOf(target) + kTemporaryTag;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return;
    const time_t now = time(nullptr);
    while (const dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string path = folder + "/" + name;
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) continue;
        struct stat st;
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
            now - st.st_mtime >= kStaleSeconds && flock(fd, LOCK_EX | LOCK_NB) == 0) {
            // Still the same file under that name: remove it.
            struct stat again;
            if (lstat(path.c_str(), &again) == 0 && again.st_ino == st.st_ino && again.st_dev == st.st_dev) {
                unlink(path.c_str());
            }
        }
        close(fd);
    }
    closedir(dir);
}

// An unnamed temporary file (a spool for targets that cannot be rewound).
int makeSpool(std::string* error) {
    const char* dir = std::getenv("TMPDIR");
    const std::string folder = dir != nullptr && *dir != '\0' ? dir : "/tmp";
    int fd = makeUnnamedIn(folder, 0600);
    if (fd >= 0) return fd;
    std::string path = folder + "/tul-spool-XXXXXX";
    fd = mkostemp(&path[0], O_CLOEXEC);
    if (fd < 0) {
        *error = "cannot create a temporary file in " + folder + ": " + std::strerror(errno);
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

// Set by the first terminating signal: no output is put into place after it.
std::atomic<bool> gTerminating{false};

extern "C" void removeTemporariesAndDie(int sig) {
    gTerminating.store(true);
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
        kind_ = kSpooled;
        // Opened now, so that a target that cannot be written fails before
        // any work.
        if (target != "-") {
            out_ = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
            if (out_ < 0) {
                *error = "cannot write " + target + ": " + std::strerror(errno);
                return false;
            }
        }
        fd_ = makeSpool(error);
    } else {
        removeStaleTemporaries(target);
        fd_ = makeUnnamedIn(folderOf(target), targetMode(target));
        if (fd_ >= 0) {
            kind_ = kUnnamed;
        } else {
            kind_ = kNamed;
            fd_ = makeTemporaryBeside(target, &temporary_, error);
            if (fd_ >= 0) slot_ = registerTemporary(temporary_.c_str());
        }
    }
    if (fd_ < 0) {
        abandon();
        return false;
    }
    return true;
}

// Gives the unnamed file a name: the target itself when it does not exist,
// else a temporary name renamed over the target (the target is replaced in
// one step, never seen half-written).
bool AtomicFile::linkUnnamed(std::string* why) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target_.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    if (errno != EEXIST) {
        // No /proc (or a file system that refuses): write a named copy.
        std::string ignored;
        const int copy = makeTemporaryBeside(target_, &temporary_, why);
        if (copy < 0) return false;
        slot_ = registerTemporary(temporary_.c_str());
        const bool copied = copyAll(fd_, copy, why) && fsync(copy) == 0;
        if (close(copy) != 0 && copied) *why = std::strerror(errno);
        kind_ = kNamed;
        return copied && why->empty() && renameIntoPlace(why);
    }
    const std::string base = folderOf(target_) + "/." + baseOf(target_) + kTemporaryTag;
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned seed = static_cast<unsigned>(getpid()) * 2654435761u ^ static_cast<unsigned>(time(nullptr));
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = base;
        for (int i = 0; i < 6; ++i) {
            seed = seed * 1103515245u + 12345u;
            name += kLetters[(seed >> 16) % 62];
        }
        temporary_ = name;
        slot_ = registerTemporary(temporary_.c_str());
        if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            kind_ = kNamed;
            return renameIntoPlace(why);
        }
        unregisterTemporary(slot_);
        slot_ = -1;
        temporary_.clear();
        if (errno != EEXIST) break;
    }
    *why = std::strerror(errno);
    return false;
}

bool AtomicFile::renameIntoPlace(std::string* why) {
    if (rename(temporary_.c_str(), target_.c_str()) != 0) {
        *why = std::strerror(errno);
        return false;
    }
    unregisterTemporary(slot_);
    slot_ = -1;
    temporary_.clear();
    return true;
}

bool AtomicFile::commit(std::string* error) {
    std::string why;
    if (kind_ == kNamed || kind_ == kUnnamed) {
        if (fsync(fd_) != 0) why = std::strerror(errno);
        // A signal is ending the program (another thread runs its handler):
        // the output stays unseen, as for a signal a moment earlier.
        if (why.empty() && gTerminating.load()) why = "interrupted";
        if (why.empty()) {
            if (kind_ == kUnnamed) {
                linkUnnamed(&why);
            } else {
                renameIntoPlace(&why);
            }
        }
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
    if (fd_ >= 0 && close(fd_) != 0) {
        // The content is in place; a late error still reports the failure.
        *error = "cannot write " + name() + ": " + std::strerror(errno);
        fd_ = -1;
        kind_ = kNone;
        return false;
    }
    fd_ = -1;
    kind_ = kNone;
    return true;
}

void AtomicFile::abandon() {
    if (out_ >= 0) close(out_);
    out_ = -1;
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (kind_ == kNamed && !temporary_.empty()) unlink(temporary_.c_str());
    temporary_.clear();
    unregisterTemporary(slot_);
    slot_ = -1;
    kind_ = kNone;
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
    // Every signal whose default ends the program (SIGKILL cannot be
    // caught: there only the unnamed files, and the next run's removal of
    // stale names, keep the folder clean).
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGPOLL}) {
        std::signal(sig, removeTemporariesAndDie);
    }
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
