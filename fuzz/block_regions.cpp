// Prints the fields of the state block as "name first-word end-word" lines
// (4-byte words), for summarising block_attack's per-word results by field.
#include <cstddef>
#include <cstdio>

#include "interface/instance.h"

// The end word is exclusive: a 4-byte field at offset 8 prints 2 3, and an array prints one range
// over all its elements. Both divisions round down, so a one-byte field at offset 8 prints 2 2, an
// empty range. sizeof does not evaluate its operand, so the null pointer is never dereferenced and
// no block is needed.
#define FIELD(path) std::printf("%s %zu %zu\n", #path, offsetof(Instance, path) / 4, \
                                (offsetof(Instance, path) + sizeof(((Instance*)nullptr)->path)) / 4)

int main() {
    // Offsets depend on the build's pointer width, so compare these ranges only with results from
    // a build of the same width. A field added to Instance gets a line only once it is listed
    // here.
    FIELD(magic); FIELD(ringPos); FIELD(ringA); FIELD(ringB); FIELD(olaTail); FIELD(energyA); FIELD(energyB);
    FIELD(scratch); FIELD(specA); FIELD(specB); FIELD(snrCopy); FIELD(presenceCopy); FIELD(gain);
    FIELD(avgSnr); FIELD(avgWiener); FIELD(avgPresence); FIELD(avgGain); FIELD(powerSpec);
// The argument is substituted before FIELD turns its path into text, so TRACKER(outTracker) prints
// outTracker.owner, not t.owner.
#define TRACKER(t) FIELD(t.owner); FIELD(t.peakSnrDb); FIELD(t.frameSnrMean); FIELD(t.snrOut); FIELD(t.vOut); \
    FIELD(t.lsaGainOut); FIELD(t.smoothOut); FIELD(t.prevCleanSnr); FIELD(t.smoothedSnr); FIELD(t.noisePsd); \
    FIELD(t.noiseUnbiased); FIELD(t.minPower2); FIELD(t.smoothPower1); FIELD(t.smoothPower2); FIELD(t.subMin1); \
    FIELD(t.subMin2); FIELD(t.minCode1); FIELD(t.runMin1); FIELD(t.runMin2); FIELD(t.presenceOut); \
    FIELD(t.smoothedProbOut); FIELD(t.smoothedProb); FIELD(t.speechProbIn); FIELD(t.framesSeen); \
    FIELD(t.subWindowFrames); FIELD(t.floorMode)
    TRACKER(outTracker);
    FIELD(beamformer.owner); FIELD(beamformer.frameCount); FIELD(beamformer.quietRun); FIELD(beamformer.rtfActive);
    FIELD(beamformer.historyA); FIELD(beamformer.historyB); FIELD(beamformer.power); FIELD(beamformer.spectrumA);
    FIELD(beamformer.spectrumB); FIELD(beamformer.crossSpec); FIELD(beamformer.noiseCrossSpec); FIELD(beamformer.rtf);
    FIELD(beamformer.ancFilter); FIELD(beamformer.refPower); FIELD(beamformer.speechPower);
    FIELD(beamformer.meanPower); FIELD(beamformer.tracker);
    TRACKER(refTracker);
    FIELD(classifier.owner); FIELD(classifier.cmnFrames); FIELD(classifier.cmnCount); FIELD(classifier.spectrum);
    FIELD(classifier.frame); FIELD(classifier.bandLog); FIELD(classifier.features); FIELD(classifier.featureSum);
    FIELD(classifier.initialMean); FIELD(classifier.cmnMean);
    // gmm and marker are each printed as one range spanning all their members.
    FIELD(gmm); FIELD(speechProb); FIELD(lastSpeechProb); FIELD(lastSmoothedProb); FIELD(marker);
    FIELD(processingOn); FIELD(markerOn); FIELD(binLimit);
    return 0;
}
