#ifndef TUL_TOOLS_DETECT_MARKER_COMMAND_H
#define TUL_TOOLS_DETECT_MARKER_COMMAND_H

namespace markerdetect {

// Runs the detect-marker command on its arguments (argv[0] is the FILE);
// program names the command in messages. Returns the exit status.
int detectMarkerCommand(const char* program, int argc, char** argv);

}  // namespace markerdetect

#endif
