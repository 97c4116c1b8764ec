// tul: the command-line tool.
//   tul enhance INPUT OUTPUT [--marker] [--bypass]
//   tul detect-marker FILE
//   tul compare CLEAN ENHANCED [--noisy NOISY] [--min-sisdr DB] [--min-stoi X]
#include <cstdio>
#include <cstring>

#include "compare.h"
#include "detect_marker_command.h"
#include "enhance.h"

namespace {

void usage() {
    std::fprintf(stderr,
                 "usage: tul COMMAND ...\n"
                 "  enhance INPUT OUTPUT [--marker] [--bypass]\n"
                 "      enhance a two-channel recording (microphone A, microphone B); INPUT at any\n"
                 "      rate is resampled to 16 kHz, OUTPUT is mono 16-bit at 16 kHz; - is stdin/stdout\n"
                 "  detect-marker FILE\n"
                 "      tell whether a 16 kHz recording holds the library's output marker\n"
                 "      (exit status 0 present, 1 absent, 2 error)\n"
                 "  compare CLEAN ENHANCED [--noisy NOISY] [--min-sisdr DB] [--min-stoi X]\n"
                 "      SI-SDR and STOI of ENHANCED against the clean speech; with NOISY (microphone A)\n"
                 "      also the improvement and the attenuation in speech pauses; exit status 1 when a\n"
                 "      threshold is missed\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        usage();
        return 2;
    }
    if (std::strcmp(argv[1], "enhance") == 0) return cli::enhanceCommand(argc - 2, argv + 2);
    if (std::strcmp(argv[1], "detect-marker") == 0) {
        return markerdetect::detectMarkerCommand("tul detect-marker", argc - 2, argv + 2);
    }
    if (std::strcmp(argv[1], "compare") == 0) return cli::compareCommand(argc - 2, argv + 2);
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "help") == 0) {
        usage();
        return 0;
    }
    std::fprintf(stderr, "tul: unknown command %s\n", argv[1]);
    usage();
    return 2;
}
