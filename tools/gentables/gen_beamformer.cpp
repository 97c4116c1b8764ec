// Initial relative transfer function of the microphone pair.
#include "emit.h"

namespace gentables {

void emitBeamformer(const std::string& dir, const std::string& dataDir) {
    (void)dataDir;
    Fragment out(dir, "beamformer_tables.inc", "initial relative transfer function (bootstrap)");
    std::vector<int64_t> rtf(512, 0);
    out.ints("InitialRtf", rtf);
}

}  // namespace gentables
