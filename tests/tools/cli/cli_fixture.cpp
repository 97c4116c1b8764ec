/*
 * Runs the command-line tool as a child process and gives tests the means to prepare its input and
 * inspect its output. One launcher runs it to the end and captures everything, one interrupts it
 * while its stderr is a terminal, and one hands back live pipes, which finishTul must later close
 * and reap. Each builds the argument vector before forking, and the parent closes its copies of
 * the child's pipe ends so that end of file can arrive. The remaining helpers read, write and
 * convert audio through libsndfile and compare or list files.
 */
#include "cli_fixture.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace clitest {

namespace {

// Returns at end of file, which a pipe reports once every copy of its write end is closed. An
// error other than EINTR also ends the read and keeps what has arrived.
std::string slurpFd(int fd) {
    std::string s;
    char buffer[65536];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got > 0) {
            s.append(buffer, static_cast<size_t>(got));
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else {
            return s;
        }
    }
}

// The tool's argument vector for execv: the program, args, a null; it owns
// its strings.
struct ToolArgv {
    std::vector<std::string> strings;
    std::vector<char*> pointers;
    explicit ToolArgv(const std::vector<std::string>& args) : strings(args) {
        strings.insert(strings.begin(), TUL_CLI_TOOL);
        // Addresses are taken after the insert, which may move the strings. They point into this
        // object, so it must stay alive and unchanged until execv.
        for (std::string& a : strings) pointers.push_back(&a[0]);
        pointers.push_back(nullptr);
    }
};

}  // namespace

// If a pipe cannot be made, the default RunResult comes back and nothing is started.
RunResult runTul(const std::vector<std::string>& args, const RunOptions& options) {
    RunResult result;
    int outPipe[2], errPipe[2], inPipe[2] = {-1, -1};
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0) return result;
    if (options.stdinAsPipe && pipe(inPipe) != 0) return result;
    ToolArgv argv(args);
    const pid_t pid = fork();
    if (pid == 0) {
        int in = -1;
        if (options.stdinAsPipe) {
            in = inPipe[0];
            // Otherwise the tool would hold a writer to its own stdin and never see it end.
            close(inPipe[1]);
        } else {
            in = open(options.stdinPath.empty() ? "/dev/null" : options.stdinPath.c_str(), O_RDONLY);
        }
        dup2(in, 0);
        if (options.stdoutPath.empty()) {
            dup2(outPipe[1], 1);
        } else {
            const int out = open(options.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, 1);
        }
        dup2(errPipe[1], 2);
        close(outPipe[0]);
        close(errPipe[0]);
        // Limits are set last in the child: they survive execv and bind the tool, not the test
        // process. RLIMIT_AS bounds address space, not resident memory.
        if (options.fileSizeLimit > 0) {
            rlimit limit{static_cast<rlim_t>(options.fileSizeLimit), static_cast<rlim_t>(options.fileSizeLimit)};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (options.memoryLimit > 0) {
            rlimit limit{static_cast<rlim_t>(options.memoryLimit), static_cast<rlim_t>(options.memoryLimit)};
            setrlimit(RLIMIT_AS, &limit);
        }
        execv(argv.pointers[0], argv.pointers.data());
        // Reached only when execv fails. _exit skips the exit handlers and stdio buffers copied
        // from the parent; 127 is the shell's code for a command that could not be found.
        _exit(127);
    }
    // While the parent kept these open, slurpFd would wait for ever.
    close(outPipe[1]);
    close(errPipe[1]);
    std::thread feeder;
    if (options.stdinAsPipe) {
        close(inPipe[0]);
        const int writeEnd = inPipe[1];
        const std::string path = options.stdinPath;
        // Feeding needs its own thread: a file larger than the pipe's buffer would block the write
        // while nobody drained the tool's output.
        feeder = std::thread([writeEnd, path]() {
            const int fd = open(path.c_str(), O_RDONLY);
            char buffer[65536];
            ssize_t got;
            while (fd >= 0 && (got = read(fd, buffer, sizeof buffer)) > 0) {
                if (write(writeEnd, buffer, static_cast<size_t>(got)) != got) break;
            }
            if (fd >= 0) close(fd);
            // Gives the tool end of file, also when the input file could not be opened.
            close(writeEnd);
        });
    }
    // Both outputs are drained at once. Read one after the other, the tool could block on the full
    // second pipe while this process waited on the first.
    std::thread errReader([&]() { result.err = slurpFd(errPipe[0]); });
    result.out = slurpFd(outPipe[0]);
    errReader.join();
    if (feeder.joinable()) feeder.join();
    close(outPipe[0]);
    close(errPipe[0]);
    int status = 0;
    rusage usage{};
    // Waits after the pipes are drained, so the tool cannot be stuck on a full one. wait4 reports
    // the peak memory of this child alone.
    wait4(pid, &status, 0, &usage);
    result.maxRssKb = usage.ru_maxrss;
    // A death by signal becomes 128 plus its number, as in a shell: SIGKILL (9) gives 137.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

// Returns -1 if no pseudo-terminal can be set up. Only stderr is attached to it; stdin and stdout
// go to /dev/null.
int interruptTul(const std::vector<std::string>& args, int delayMs, std::string* terminal) {
    ToolArgv argv(args);
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return -1;
    // ptsname returns a static buffer, so the name is copied.
    const std::string slaveName = ptsname(master);
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        const int slave = open(slaveName.c_str(), O_RDWR | O_NOCTTY);
        dup2(null, 0);
        dup2(null, 1);
        dup2(slave, 2);
        close(master);
        execv(argv.pointers[0], argv.pointers.data());
        _exit(127);
    }
    std::thread reader([&]() {
        // Reads until the last holder of the terminal's other end is gone.
        char buffer[4096];
        for (;;) {
            const ssize_t got = read(master, buffer, sizeof buffer);
            if (got > 0) {
                terminal->append(buffer, static_cast<size_t>(got));
            } else if (got < 0 && errno == EINTR) {
                continue;
            } else {
                // On Linux the read fails with EIO once the other end is closed, which ends the
                // loop here.
                break;
            }
        }
    });
    usleep(static_cast<useconds_t>(delayMs) * 1000);
    kill(pid, SIGINT);
    int status = 0;
    waitpid(pid, &status, 0);
    // The child is gone by now, so the reader finishes; joining completes *terminal before the
    // caller reads it.
    reader.join();
    close(master);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The caller writes to run.in and reads from run.out, then must call finishTul.
LiveRun startTul(const std::vector<std::string>& args, const std::string& errPath) {
    LiveRun run;
    int inPipe[2], outPipe[2];
    if (pipe(inPipe) != 0 || pipe(outPipe) != 0) return run;
    ToolArgv argv(args);
    const pid_t pid = fork();
    if (pid == 0) {
        rlimit noCore{0, 0};  // a signal that dumps core leaves no file
        setrlimit(RLIMIT_CORE, &noCore);
        dup2(inPipe[0], 0);
        dup2(outPipe[1], 1);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(err, 2);
        close(inPipe[0]);
        close(inPipe[1]);
        close(outPipe[0]);
        close(outPipe[1]);
        execv(argv.pointers[0], argv.pointers.data());
        _exit(127);
    }
    close(inPipe[0]);
    close(outPipe[1]);
    run.pid = pid;
    run.in = inPipe[1];
    run.out = outPipe[0];
    return run;
}

// The order matters: closing stdin lets the tool finish, draining stdout keeps it from blocking,
// and only then is it waited for. Fields are reset to -1, so a second call closes nothing and
// returns -1.
int finishTul(LiveRun* run) {
    if (run->in >= 0) close(run->in);
    run->in = -1;
    if (run->out >= 0) {
        slurpFd(run->out);
        close(run->out);
    }
    run->out = -1;
    int status = 0;
    if (run->pid <= 0 || waitpid(run->pid, &status, 0) < 0) return -1;  // never a pid <= 0 to wait for or signal
    run->pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool readSound(const std::string& path, Sound* sound) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (f == nullptr) return false;
    sound->rate = info.samplerate;
    sound->channels = info.channels;
    sound->format = info.format;
    sound->samples.assign(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels), 0.0f);
    const sf_count_t got = sf_readf_float(f, sound->samples.data(), info.frames);
    // Trims to the frames actually read, which may be fewer than the header states.
    sound->samples.resize(static_cast<size_t>(got) * static_cast<size_t>(info.channels));
    sf_close(f);
    return true;
}

// rate and channels may be null.
bool readShorts(const std::string& path, std::vector<short>* samples, int* rate, int* channels) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (f == nullptr) return false;
    samples->assign(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels), 0);
    const sf_count_t got = sf_readf_short(f, samples->data(), info.frames);
    samples->resize(static_cast<size_t>(got) * static_cast<size_t>(info.channels));
    if (rate != nullptr) *rate = info.samplerate;
    if (channels != nullptr) *channels = info.channels;
    sf_close(f);
    return true;
}

bool writeSound(const std::string& path, const Sound& sound) {
    SF_INFO info{};
    info.samplerate = sound.rate;
    info.channels = sound.channels;
    info.format = sound.format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (f == nullptr) return false;
    const sf_count_t frames = static_cast<sf_count_t>(sound.samples.size() / static_cast<size_t>(sound.channels));
    const bool ok = sf_writef_float(f, sound.samples.data(), frames) == frames;
    // sf_close comes first so that it runs even after a failed write; its own result counts too.
    return sf_close(f) == 0 && ok;
}

bool convertSound(const std::string& from, const std::string& to, int format) {
    SF_INFO in{};
    SNDFILE* f = sf_open(from.c_str(), SFM_READ, &in);
    if (f == nullptr) return false;
    SF_INFO out = in;
    out.format = format;
    SNDFILE* g = sf_open(to.c_str(), SFM_WRITE, &out);
    if (g == nullptr) {
        sf_close(f);
        return false;
    }
    const int sub = format & SF_FORMAT_SUBMASK;
    std::vector<int> words(4096 * static_cast<size_t>(in.channels));
    std::vector<float> floats(words.size());
    sf_count_t n;
    bool ok = true;
    while ((n = sf_readf_int(f, words.data(), 4096)) > 0) {
        if (sub == SF_FORMAT_FLOAT || sub == SF_FORMAT_DOUBLE) {
            // Integer reads are scaled to 32 bits, so the shift keeps the top 16: a 16-bit sample
            // of 16384 arrives as 1073741824 and becomes 0.5. Lower bits are dropped.
            for (size_t i = 0; i < words.size(); ++i) floats[i] = static_cast<float>(words[i] >> 16) / 32768.0f;
            ok = ok && sf_writef_float(g, floats.data(), n) == n;
        } else {
            ok = ok && sf_writef_int(g, words.data(), n) == n;
        }
    }
    sf_close(f);
    return sf_close(g) == 0 && ok;
}

// A file that cannot be opened reads as an empty string.
std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool sameBytes(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    // Without this, two missing files would both read as empty and count as equal.
    if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
    return readText(a) == readText(b);
}

std::string sourcePath(const std::string& relative) { return std::string(TUL_SOURCE_DIR) + "/" + relative; }

std::string workDir() {
    // Made once per process; the pid keeps test processes running side by side apart. The parent
    // is created first because mkdir makes one level, and an existing directory is fine.
    static const std::string dir = [] {
        std::string d = std::string(TUL_WORK_DIR) + "/run_" + std::to_string(getpid());
        mkdir(TUL_WORK_DIR, 0777);
        mkdir(d.c_str(), 0777);
        return d;
    }();
    return dir;
}

std::vector<std::string> filesIn(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return names;
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
    // readdir gives no particular order, so sorting makes lists comparable. A directory that
    // cannot be opened gives an empty list.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace clitest
