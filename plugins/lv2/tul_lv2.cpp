// The LV2 plugin: the adapter behind the port layout of plugins/ports.h
// (described to hosts by tul.ttl).
#include <lv2/core/lv2.h>

#include <new>

#include "../adapter.h"
#include "../ports.h"

namespace {

using tulplugin::Adapter;

// The handle given to the host. The adapter is owned and deleted in cleanup(); the other pointers
// refer to host buffers and stay null until connected.
struct Plugin {
    Adapter* adapter = nullptr;
    bool fresh = true;  // created and not yet run: activate() need not start over
    const float* micA = nullptr;
    const float* micB = nullptr;
    float* output = nullptr;
    const float* profile = nullptr;
    const float* bypass = nullptr;
    const float* marker = nullptr;
    float* latency = nullptr;
};

// A null port falls back to the value given here, so a host that connects no controls gets the
// enhanced profile without bypass or marker.
tulplugin::Controls controlsOf(const Plugin* p) {
    tulplugin::Controls c;
    c.enhanced = tulplugin::switchedOn(p->profile, true);
    c.bypass = tulplugin::switchedOn(p->bypass, false);
    c.marker = tulplugin::switchedOn(p->marker, false);
    return c;
}

// The bundle path and the host features are not used. The controls are defaults because ports are
// connected only afterwards.
LV2_Handle instantiate(const LV2_Descriptor*, double rate, const char*, const LV2_Feature* const*) {
    Plugin* p = new (std::nothrow) Plugin;
    if (p == nullptr) return nullptr;
    p->adapter = Adapter::create(rate, tulplugin::Controls());
    if (p->adapter == nullptr) {  // a rate outside 8-192 kHz, or no memory
        delete p;
        return nullptr;
    }
    return p;
}

// Stores the address without reading through it; values are fetched in activate() and run(). An
// index outside the layout is ignored.
void connectPort(LV2_Handle handle, uint32_t port, void* data) {
    Plugin* p = static_cast<Plugin*>(handle);
    switch (port) {
        case tulplugin::kPortMicA: p->micA = static_cast<const float*>(data); break;
        case tulplugin::kPortMicB: p->micB = static_cast<const float*>(data); break;
        case tulplugin::kPortOutput: p->output = static_cast<float*>(data); break;
        case tulplugin::kPortProfile: p->profile = static_cast<const float*>(data); break;
        case tulplugin::kPortBypass: p->bypass = static_cast<const float*>(data); break;
        case tulplugin::kPortMarker: p->marker = static_cast<const float*>(data); break;
        case tulplugin::kPortLatency: p->latency = static_cast<float*>(data); break;
        default: break;
    }
}

void activate(LV2_Handle handle) {
    Plugin* p = static_cast<Plugin*>(handle);
    // The controls go in first because reset() opens the library with them. On a fresh adapter
    // reset() is skipped, and they are applied when the first block is processed.
    p->adapter->setControls(controlsOf(p));
    if (!p->fresh) p->adapter->reset();
    p->fresh = false;
    if (p->latency != nullptr) *p->latency = static_cast<float>(p->adapter->latency());
}

void run(LV2_Handle handle, uint32_t frames) {
    Plugin* p = static_cast<Plugin*>(handle);
    // Once audio has run, the next activate() must clear it with a reset().
    p->fresh = false;
    // Read once per call; a change takes effect at the next block the adapter completes, not at
    // the first frame of this call.
    p->adapter->setControls(controlsOf(p));
    if (p->micA != nullptr && p->micB != nullptr && p->output != nullptr) {
        p->adapter->run(p->micA, p->micB, p->output, frames);
    } else if (p->output != nullptr) {
        // Silence when an input is unconnected; the adapter's buffered audio is left untouched.
        for (uint32_t i = 0; i < frames; ++i) p->output[i] = 0.0f;
    }
    // The latency is fixed for the adapter's lifetime, so each call writes the same number.
    if (p->latency != nullptr) *p->latency = static_cast<float>(p->adapter->latency());
}

void cleanup(LV2_Handle handle) {
    Plugin* p = static_cast<Plugin*>(handle);
    delete p->adapter;
    delete p;
}

// No extension interfaces are offered, whatever URI is asked for.
const void* extensionData(const char*) { return nullptr; }

// The null entry is deactivate: nothing needs undoing there, since activate() does the starting
// over.
const LV2_Descriptor kDescriptor = {TUL_LV2_URI, instantiate, connectPort, activate, run, nullptr, cleanup,
                                    extensionData};

}  // namespace

// The host asks for index 0, 1 and so on until it gets null.
LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    return index == 0 ? &kDescriptor : nullptr;
}
