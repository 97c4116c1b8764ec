// The mixture-model block: header, then the speech and non-speech models as
// trained by tools/train_gmm (data/gmm_models.txt).
#include <cstdio>
#include <cstdlib>

#include "emit.h"

namespace gentables {

// One model set: header, speech model, non-speech model, from a file in
// the layout tools/train_gmm writes.
static void emitModelSet(const std::string& dir, const std::string& dataDir, const std::string& fragment,
                         const std::string& file, const std::string& prefix) {
    Fragment out(dir, fragment, "speech and non-speech mixture models from data/" + file);
    out.ints((prefix + "Header").c_str(), {4, 4, 16, 1744});
    const std::vector<double> values = readNumbers(dataDir + "/" + file);
    if (values.size() != 2 * 16 * 27) {
        std::fprintf(stderr, "gentables: %s holds %zu numbers, expected 864\n", file.c_str(), values.size());
        std::exit(1);
    }
    std::vector<float> a(values.begin(), values.begin() + 432);
    std::vector<float> b(values.begin() + 432, values.end());
    out.floats((prefix + "ModelA").c_str(), a);
    out.floats((prefix + "ModelB").c_str(), b);
}

void emitGmm(const std::string& dir, const std::string& dataDir) {
    emitModelSet(dir, dataDir, "gmm_tables.inc", "gmm_models.txt", "Gmm");
    // The enhanced profile's models, trained for its slow c0 normalisation
    // on reverberant device scenes.
    emitModelSet(dir, dataDir, "gmm_enhanced_tables.inc", "gmm_models_enhanced.txt", "EnhancedGmm");
}

}  // namespace gentables
