// A progress bar with the time left, on standard error when it is a
// terminal (and quiet otherwise).
#ifndef TUL_TOOLS_TUL_PROGRESS_H
#define TUL_TOOLS_TUL_PROGRESS_H

#include <atomic>
#include <chrono>
#include <cstdint>

namespace cli {

class Progress {
public:
    // total: seconds of audio to process (0 when unknown, e.g. a pipe).
    Progress(bool enabled, double totalSeconds);
    // Called by the workers: seconds of audio done.
    void add(double seconds);
    // Called by one thread now and then: redraws the bar.
    void draw();
    // Clears the bar.
    void finish();
    bool enabled() const { return enabled_; }

private:
    bool enabled_;
    double total_;
    std::atomic<int64_t> doneMicro_{0};
    std::chrono::steady_clock::time_point start_;
    bool drawn_ = false;
};

// True when standard error is a terminal.
bool stderrIsTerminal();

}  // namespace cli

#endif
