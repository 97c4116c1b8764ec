/*
 * Cuts the recording into consecutive blocks, passes them in order through one voice detector, and
 * collects its answer for each block as 0 or 1.
 */
#include "webrtc_peer.h"

#include <cstring>
#include <memory>

#include "webrtc/modules/audio_processing/include/audio_processing.h"
#include "webrtc/modules/interface/module_common_types.h"

namespace webrtcpeer {

// Indexed by the same setting as the likelihoods table in peerDecisions, so both must keep the
// same order.
const char* const kPeerSettingNames[kPeerSettings] = {"very low", "low", "moderate", "high"};

std::vector<uint8_t> peerDecisions(const std::vector<int16_t>& samples, int setting) {
    static const webrtc::VoiceDetection::Likelihood likelihoods[kPeerSettings] = {
        webrtc::VoiceDetection::kVeryLowLikelihood, webrtc::VoiceDetection::kLowLikelihood,
        webrtc::VoiceDetection::kModerateLikelihood, webrtc::VoiceDetection::kHighLikelihood};
    std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create());
    apm->voice_detection()->Enable(true);
    apm->voice_detection()->set_likelihood(likelihoods[setting]);
    // Must agree with kPeerFrame: 10 ms at 16000 Hz is 160 samples.
    apm->voice_detection()->set_frame_size_ms(10);
    std::vector<uint8_t> out;
    // Integer division drops an incomplete tail: 1000 samples give 6 frames and the last 40 are
    // ignored; fewer than 160 give an empty result.
    const size_t frames = samples.size() / kPeerFrame;
    webrtc::AudioFrame frame;
    for (size_t m = 0; m < frames; ++m) {
        frame.sample_rate_hz_ = 16000;
        frame.num_channels_ = 1;
        frame.samples_per_channel_ = kPeerFrame;
        // The module works on this copy, as ProcessStream may change the frame in place.
        std::memcpy(frame.data_, &samples[m * kPeerFrame], kPeerFrame * sizeof(int16_t));
        apm->ProcessStream(&frame);
        // The flag describes the frame just processed, so it is read before the next ProcessStream
        // call.
        out.push_back(apm->voice_detection()->stream_has_voice() ? 1 : 0);
    }
    return out;
}

}  // namespace webrtcpeer
