// The peer noise suppressor: WebRTC audio processing's noise suppression at
// its highest level with every other component off, mono. One setting for
// the evaluation (tools/evaluate) and the benchmark (bench/pipeline_bench),
// so that both compare with the same peer. Header only: the benchmark uses
// it without the tools being built.
#ifndef TUL_TOOLS_WEBRTC_NOISE_SUPPRESSION_H
#define TUL_TOOLS_WEBRTC_NOISE_SUPPRESSION_H

#include "webrtc/modules/audio_processing/include/audio_processing.h"

namespace webrtcpeer {

// Sets up apm as the peer suppressor at `rate` Hz; true when the module
// accepted the setting.
inline bool setUpNoiseSuppression(webrtc::AudioProcessing* apm, int rate) {
    apm->echo_cancellation()->Enable(false);
    apm->echo_control_mobile()->Enable(false);
    apm->gain_control()->Enable(false);
    apm->high_pass_filter()->Enable(false);
    apm->level_estimator()->Enable(false);
    apm->voice_detection()->Enable(false);
    apm->noise_suppression()->Enable(true);
    apm->noise_suppression()->set_level(webrtc::NoiseSuppression::kVeryHigh);
    return apm->Initialize(rate, rate, rate, webrtc::AudioProcessing::kMono, webrtc::AudioProcessing::kMono,
                           webrtc::AudioProcessing::kMono) == webrtc::AudioProcessing::kNoError;
}

}  // namespace webrtcpeer

#endif
