// The port layout both plugins share (LV2 port indices, LADSPA port numbers).
#ifndef TUL_PLUGINS_PORTS_H
#define TUL_PLUGINS_PORTS_H

namespace tulplugin {

enum Port {
    kPortMicA = 0,     // audio in: microphone A (the reference)
    kPortMicB = 1,     // audio in: microphone B
    kPortOutput = 2,   // audio out: the enhanced signal
    kPortProfile = 3,  // control in: 0 the default profile, 1 the enhanced profile (default 1)
    kPortBypass = 4,   // control in: 1 processing off (microphone A, same latency)
    kPortMarker = 5,   // control in: 1 adds the output marker
    kPortLatency = 6,  // control out: the latency in frames
    kPortCount = 7
};

// A control port's value as a switch (hosts pass floats).
inline bool switchedOn(const float* port, bool otherwise) { return port == nullptr ? otherwise : *port > 0.5f; }

}  // namespace tulplugin

#endif
