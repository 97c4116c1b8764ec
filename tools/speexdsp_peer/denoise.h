// The SpeexDSP peer: its preprocessor's noise suppressor on one channel,
// suppression down to -30 dB, with automatic gain control, voice-activity
// detection and dereverberation off. One setting for the evaluation
// (tools/evaluate) and the benchmark (bench/pipeline_bench), so that both
// compare with the same peer. Header only: the benchmark uses it without the
// tools being built.
#ifndef TUL_TOOLS_SPEEXDSP_PEER_DENOISE_H
#define TUL_TOOLS_SPEEXDSP_PEER_DENOISE_H

#include <speex/speex_preprocess.h>

namespace speexpeer {

// The largest attenuation the suppressor applies, in dB.
constexpr int kNoiseSuppressDb = -30;

// A preprocessor for frames of `frame` samples at `rate` Hz set up as the
// peer, or null when SpeexDSP could not create one. Destroy it with
// speex_preprocess_state_destroy.
inline SpeexPreprocessState* createDenoiser(int frame, int rate) {
    SpeexPreprocessState* st = speex_preprocess_state_init(frame, rate);
    if (st == nullptr) return nullptr;
    int on = 1, off = 0, suppress = kNoiseSuppressDb;
    speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_DENOISE, &on);
    speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_NOISE_SUPPRESS, &suppress);
    speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_AGC, &off);
    // VAD is off from creation on; setting it (even off) only prints a warning.
    speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_DEREVERB, &off);
    return st;
}

}  // namespace speexpeer

#endif
