// The mixture-model block: header, then the speech and non-speech models as
// trained by tools/train_gmm (data/gmm_models.txt).
#include <cstdio>
#include <cstdlib>

#include "emit.h"

namespace gentables {

void emitGmm(const std::string& dir, const std::string& dataDir) {
    Fragment out(dir, "gmm_tables.inc", "speech and non-speech mixture models from data/gmm_models.txt");
    out.ints("GmmHeader", {4, 4, 16, 1744});
    const std::vector<double> values = readNumbers(dataDir + "/gmm_models.txt");
    if (values.size() != 2 * 16 * 27) {
        std::fprintf(stderr, "gentables: gmm_models.txt holds %zu numbers, expected 864\n", values.size());
        std::exit(1);
    }
    std::vector<float> a(values.begin(), values.begin() + 432);
    std::vector<float> b(values.begin() + 432, values.end());
    out.floats("GmmModelA", a);
    out.floats("GmmModelB", b);
}

}  // namespace gentables
