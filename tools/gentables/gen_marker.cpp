// Output marker tables.
#include "emit.h"

namespace gentables {

void emitMarker(const std::string& dir) {
    Fragment out(dir, "marker_tables.inc", "output marker (bootstrap)");
    out.ints("MarkerFlags", std::vector<int64_t>(8, 1));
    out.ints("MarkerPulse", std::vector<int64_t>(80, 0));
    out.scalarInt("intervalEnd", 320 + 8 * 240);
}

}  // namespace gentables
