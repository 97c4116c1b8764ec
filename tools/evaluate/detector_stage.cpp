/*
 * Splits the scoring of a two-microphone scene in two: a trace computes the detector's input
 * features block by block with the library's own stages, and a replay turns stored features into
 * scores with a given model. The trace carries a detector state from block to block, because the
 * logit of one block steers the beamformer in the next. The replay starts from a cleared state and
 * needs no audio, so one trace can be scored repeatedly.
 */
#include "detector_stage.h"

#include "beamformer/beamformer.h"
#include "classifier/classifier.h"
#include "interface/binding.h"
#include "interface/instance.h"
#include "interface/profile.h"
#include "postfilter/noise_tracker.h"
#include "tables/constant_tables.h"

namespace evaluate {

DetectorTrace detectorTrace(const std::vector<float>& micA, const std::vector<float>& micB,
                            const tul::DetectorModel* steering) {
    DetectorTrace t;
    // Rounded up, so a partial last block gets a row too: 1000 samples in blocks of 256 make 4.
    t.blocks = (micA.size() + kDetectBlock - 1) / kDetectBlock;
    t.features.assign(t.blocks * tul::kDetectorStageOne, 0.0f);
    t.processed.assign(t.blocks, 0);
    tul::SpeechDetectorState state;
    tul::speechDetectorClear(&state);
    runBlocks(
        micA, micB, [](Instance* block) { tulControl(block, TUL_CONTROL_PROFILE, 1); },
        [&](Instance* in, size_t n) {
            // A block that fails this test keeps its zero features and processed flag 0, and
            // leaves the detector state untouched, so the next processed block continues from the
            // last processed one.
            if (in->processingOn != 0 && in->energyA > 0.0f && in->energyB > 0.0f) {
                // The stages of interface/pipeline.h up to the detector, with
                // the enhanced profile's record.
                const tul::Profile& profile = tul::kEnhancedProfile;
                const tul::TrackerArrays trackerIo = tul::trackerArrays(in);
                tul::BeamformerArrays beamformerIo = tul::beamformerArrays(in);
                beamformerIo.cancellerStep = profile.cancellerStep;
                // The order matters from here on: the mixture models read the features that the
                // two classifier calls have prepared, and the tracker needs the resulting
                // probability.
                tul::mfccFrame(&in->classifier, in->ringA, in->ringPos, in->scratch);
                tul::cmnUpdate(&in->classifier, profile.energyMean);
                float llr = 0.0f;
                tul::speechProbability(&in->gmm, in->classifier.features, &in->speechProb, &llr);
                tul::beamformerAnalyse(&in->beamformer, beamformerIo);
                tul::noiseTrackerRun(&in->refTracker, trackerIo, in->speechProb);
                // state still holds the logit of the previous processed block here, since this
                // block's features do not exist yet. The update below also takes the tracker's
                // smoothed probability, so it has to come after noiseTrackerRun.
                const float steer = steering != nullptr ? tul::detectorSteering(&state, in->speechProb) : in->speechProb;
                tul::beamformerUpdate(&in->beamformer, beamformerIo, steer, in->refTracker.smoothedProbOut);
                // Filled after beamformerUpdate, so the features see the transfer function as
                // adapted in this block.
                tul::DetectorInputs d;
                d.spectrumA = in->specA;
                d.spectrumB = in->specB;
                d.power = in->powerSpec;
                d.rtf = &in->beamformer.rtf[0].re;
                d.calibratedRtf = tul::kTables.beamformer.initialRtf;
                d.noise = in->refTracker.noisePsd;
                d.presence = in->presenceCopy;
                d.smoothedPresence = in->refTracker.smoothedProbOut;
                d.logLikelihoodRatio = llr;
                float* f = t.features.data() + n * tul::kDetectorStageOne;
                tul::detectorFeatures(&state, d, f);
                if (steering != nullptr) {
                    // The rest of the detector's run, for the next block's steering.
                    float context[tul::kDetectorContext];
                    tul::detectorContext(&state, tul::detectorStageOne(*steering, f), context);
                    // Stored for detectorSteering, which reads it in the next processed block.
                    state.logit = tul::detectorStageTwo(*steering, f, context);
                }
                t.processed[n] = 1;
            }
            // The output stages do not feed the features: not run.
            return static_cast<const float*>(in->specB);
        });
    return t;
}

std::vector<float> detectorScores(const DetectorTrace& trace, const tul::DetectorModel& model, bool logits) {
    std::vector<float> out(trace.blocks, 0.0f);
    tul::SpeechDetectorState state;
    tul::speechDetectorClear(&state);
    float last = 0.0f;
    float context[tul::kDetectorContext];
    for (size_t n = 0; n < trace.blocks; ++n) {
        // Skipped blocks do not advance the context, matching the trace. With flags 0, 1, 0 and a
        // probability of 0.8 for the middle block, the output is 0, 0.8, 0.8.
        if (trace.processed[n] != 0) {
            const float* f = trace.block(n);
            tul::detectorContext(&state, tul::detectorStageOne(model, f), context);
            const float logit = tul::detectorStageTwo(model, f, context);
            last = logits ? logit : tul::detectorProbability(logit);
        }
        out[n] = last;
    }
    return out;
}

}  // namespace evaluate
