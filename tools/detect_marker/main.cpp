// tul-detect-marker FILE: tells whether a recording holds the library's
// output marker. Exit status 0 when found, 1 when absent, 2 on errors.
#include "detect_marker_command.h"

int main(int argc, char** argv) {
    return markerdetect::detectMarkerCommand("tul-detect-marker", argc - 1, argv + 1);
}
