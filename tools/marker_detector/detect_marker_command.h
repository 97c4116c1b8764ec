// Whether a recording holds the library's output marker, as a command's
// report and exit status, for tul-detect-marker and `tul detect-marker`.
#ifndef TUL_TOOLS_MARKER_DETECT_COMMAND_H
#define TUL_TOOLS_MARKER_DETECT_COMMAND_H

#include <string>

namespace markerdetect {

// Exit statuses, those of every command: the marker found (0), not found or
// the file unusable (1); 2 is left to usage errors.
enum MarkerStatus : int { kMarkerPresent = 0, kMarkerAbsent = 1, kMarkerUnusable = 1 };

// The statuses as a command's help lists them.
extern const char* const kMarkerExitStatus;

// Reads the recording at path ("-": standard input; channel 1 of a
// multi-channel file; other rates resampled to 16 kHz),
// prints the report on stdout (messages on stderr, each starting with
// program) and returns kMarkerPresent, kMarkerAbsent or kMarkerUnusable.
int detectMarkerInFile(const std::string& program, const std::string& path);

}  // namespace markerdetect

#endif
