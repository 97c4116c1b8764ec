// Writes every table fragment of src/tables/generated from the tables' rules,
// the trained models and the calibration in the data directory.
// Usage: gentables OUT_DIR DATA_DIR
#include <cstdio>
#include <string>

#include "emit.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: gentables OUT_DIR DATA_DIR\n");
        return 2;
    }
    const std::string out = argv[1];
    const std::string data = argv[2];
    gentables::emitFft(out);
    gentables::emitKernels(out);
    gentables::emitSmoothing(out);
    gentables::emitSynthesis(out);
    gentables::emitClassifier(out);
    gentables::emitGmm(out, data);
    gentables::emitBeamformer(out, data);
    gentables::emitMarker(out);
    return 0;
}
