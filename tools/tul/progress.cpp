/*
 * Shows how much audio is done and estimates the time left. Workers add to an atomic counter,
 * while one drawing thread reads it and overwrites a single line on standard error. The drawing
 * state has no lock, so draw() and finish() belong to the same thread.
 */
#include "progress.h"

#include <unistd.h>

#include <cstdio>

namespace cli {

namespace {

// Rounds to whole seconds first, so 59.6 shows as 1:00 and 3725 as 1:02:05.
void formatTime(double seconds, char* out, size_t size) {
    const long s = static_cast<long>(seconds + 0.5);
    if (s >= 3600) {
        std::snprintf(out, size, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    } else {
        std::snprintf(out, size, "%ld:%02ld", s / 60, s % 60);
    }
}

}  // namespace

bool stderrIsTerminal() { return isatty(2) == 1; }

Progress::Progress(bool enabled, double totalSeconds)
    : enabled_(enabled), total_(totalSeconds), start_(std::chrono::steady_clock::now()) {}

// Kept as whole microseconds so that concurrent workers can use an integer fetch_add.
void Progress::add(double seconds) { doneMicro_.fetch_add(static_cast<int64_t>(seconds * 1e6)); }

void Progress::draw() {
    if (!enabled_) return;
    const double done = static_cast<double>(doneMicro_.load()) * 1e-6;
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    char spent[32], left[32];
    formatTime(elapsed, spent, sizeof spent);
    if (total_ > 0.0) {
        const double fraction = done < total_ ? done / total_ : 1.0;
        const int width = 30;
        char bar[width + 1];
        const int filled = static_cast<int>(fraction * width);
        for (int i = 0; i < width; ++i) bar[i] = i < filled ? '#' : '.';
        bar[width] = '\0';
        if (fraction > 0.0) {
            // Assumes a steady pace: 30 s spent at a quarter done gives 30 / 0.25 - 30 = 90 s
            // left.
            formatTime(elapsed / fraction - elapsed, left, sizeof left);
        } else {
            std::snprintf(left, sizeof left, "?");
        }
        std::fprintf(stderr, "\r[%s] %3d%%  %s elapsed, %s left ", bar, static_cast<int>(fraction * 100.0), spent,
                     left);
    } else {
        std::fprintf(stderr, "\r%.1f s of audio done, %s elapsed ", done, spent);
    }
    std::fflush(stderr);
    drawn_ = true;
}

void Progress::finish() {
    if (!enabled_ || !drawn_) return;
    std::fprintf(stderr, "\r%70s\r", "");
    std::fflush(stderr);
    drawn_ = false;
}

}  // namespace cli
