// Two-microphone beamformer of the transfer-function generalised-sidelobe-
// canceller kind: relative transfer function from microphone A to B, fixed
// beamformer and blocking branch built from it, and an adaptive noise
// canceller, advanced on a 128-sample sub-hop.
#ifndef TUL_BEAMFORMER_BEAMFORMER_H
#define TUL_BEAMFORMER_BEAMFORMER_H

#include <cstdint>

struct Instance;

namespace tul {

struct NoiseTracker;

struct Complex {
    float re;
    float im;
};

struct BeamformerState {
    Instance* owner;
    int32_t frameCount;
    int32_t quietRun;
    int32_t rtfActive;
    float historyA[128];
    float historyB[128];
    float* power;           // the instance's powerSpec
    float* spectrumA;       // the instance's specA
    float* spectrumB;       // the instance's specB
    Complex crossSpec[256];
    Complex noiseCrossSpec[256];
    Complex rtf[256];
    Complex ancFilter[256];
    float refPower[256];
    float speechPower[256];
    float meanPower[256];
    NoiseTracker* tracker;  // the instance's refTracker
};

int beamformerInit(Instance* owner, BeamformerState* state);
int beamformerRun(BeamformerState* state, float speechProb);

void estimateRtf(BeamformerState* state, const float* a, const float* b, const float* presence,
                 const float* gain, const float* wiener, float smoothedProb, float speechProb);
void cancelNoise(BeamformerState* state, const float* a, const float* b, const float* presence,
                 const float* snr, float smoothedProb, float speechProb);

}  // namespace tul

#endif
