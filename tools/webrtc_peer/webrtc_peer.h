// The peer detector: the voice-activity detection of WebRTC's audio
// processing module, run on 10 ms frames at 16 kHz.
#ifndef TUL_TOOLS_WEBRTC_PEER_H
#define TUL_TOOLS_WEBRTC_PEER_H

#include <cstdint>
#include <vector>

namespace webrtcpeer {

constexpr int kPeerFrame = 160;  // 10 ms
constexpr int kPeerSettings = 4;
extern const char* const kPeerSettingNames[kPeerSettings];

// One decision per full 10 ms frame of the recording (1 = voice), from a
// fresh processing module at likelihood setting 0..3 (very low .. high).
std::vector<uint8_t> peerDecisions(const std::vector<int16_t>& samples, int setting);

}  // namespace webrtcpeer

#endif
