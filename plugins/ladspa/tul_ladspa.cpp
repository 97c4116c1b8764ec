// The LADSPA plugin: the adapter behind the port layout of plugins/ports.h.
// LADSPA has no latency property; hosts (PipeWire's filter-chain, Ardour)
// read an output control port named "latency", as here.
#include <ladspa.h>

#include <new>

#include "../adapter.h"
#include "../ports.h"

namespace {

using tulplugin::Adapter;

// Not registered with a central list of LADSPA identifiers.
constexpr unsigned long kUniqueId = 4962;

// One instance per host handle. It owns the adapter, while the port entries are the host's own
// buffers, null until connectPort() fills them in, so every use checks for null first.
struct Plugin {
    Adapter* adapter = nullptr;
    bool fresh = true;  // created and not yet run: activate() need not start over
    LADSPA_Data* ports[tulplugin::kPortCount] = {};
};

// Reads the switches from the ports as they stand now. An unconnected port gives enhanced on,
// bypass off and marker off, the same values as a default Controls.
tulplugin::Controls controlsOf(const Plugin* p) {
    tulplugin::Controls c;
    c.enhanced = tulplugin::switchedOn(p->ports[tulplugin::kPortProfile], true);
    c.bypass = tulplugin::switchedOn(p->ports[tulplugin::kPortBypass], false);
    c.marker = tulplugin::switchedOn(p->ports[tulplugin::kPortMarker], false);
    return c;
}

// No port is connected yet, so the adapter starts from the default controls; activate() and run()
// hand over the real ones.
LADSPA_Handle instantiate(const LADSPA_Descriptor*, unsigned long rate) {
    Plugin* p = new (std::nothrow) Plugin;
    if (p == nullptr) return nullptr;
    p->adapter = Adapter::create(static_cast<double>(rate), tulplugin::Controls());
    if (p->adapter == nullptr) {  // a rate outside 8-192 kHz, or no memory
        delete p;
        return nullptr;
    }
    return p;
}

// Only the pointer is kept and it is read again on each call, so the host may reconnect a port
// between runs. Unknown port numbers are ignored.
void connectPort(LADSPA_Handle handle, unsigned long port, LADSPA_Data* data) {
    Plugin* p = static_cast<Plugin*>(handle);
    if (port < tulplugin::kPortCount) p->ports[port] = data;
}

void activate(LADSPA_Handle handle) {
    Plugin* p = static_cast<Plugin*>(handle);
    // Set before reset(), which configures the library from the stored controls.
    p->adapter->setControls(controlsOf(p));
    // create() has just done the same work for a fresh adapter. If reset() fails, the adapter is
    // left not ready and outputs silence.
    if (!p->fresh) p->adapter->reset();
    p->fresh = false;
    if (LADSPA_Data* latency = p->ports[tulplugin::kPortLatency]) *latency = static_cast<LADSPA_Data>(p->adapter->latency());
}

void run(LADSPA_Handle handle, unsigned long frames) {
    Plugin* p = static_cast<Plugin*>(handle);
    // Cleared here too, so that an activate() after any run starts the stream over.
    p->fresh = false;
    p->adapter->setControls(controlsOf(p));
    const LADSPA_Data* a = p->ports[tulplugin::kPortMicA];
    const LADSPA_Data* b = p->ports[tulplugin::kPortMicB];
    LADSPA_Data* out = p->ports[tulplugin::kPortOutput];
    if (a != nullptr && b != nullptr && out != nullptr) {
        p->adapter->run(a, b, out, static_cast<uint32_t>(frames));
    } else if (out != nullptr) {
        // With an input missing the adapter is not run: its stream stands still and resumes with
        // the next complete call.
        for (unsigned long i = 0; i < frames; ++i) out[i] = 0.0f;
    }
    if (LADSPA_Data* latency = p->ports[tulplugin::kPortLatency]) *latency = static_cast<LADSPA_Data>(p->adapter->latency());
}

void cleanup(LADSPA_Handle handle) {
    Plugin* p = static_cast<Plugin*>(handle);
    delete p->adapter;
    delete p;
}

// This table and the two below are indexed by tulplugin::Port, so their entries must stay in that
// order.
const LADSPA_PortDescriptor kPortKinds[tulplugin::kPortCount] = {
    LADSPA_PORT_INPUT | LADSPA_PORT_AUDIO,    LADSPA_PORT_INPUT | LADSPA_PORT_AUDIO,
    LADSPA_PORT_OUTPUT | LADSPA_PORT_AUDIO,   LADSPA_PORT_INPUT | LADSPA_PORT_CONTROL,
    LADSPA_PORT_INPUT | LADSPA_PORT_CONTROL,  LADSPA_PORT_INPUT | LADSPA_PORT_CONTROL,
    LADSPA_PORT_OUTPUT | LADSPA_PORT_CONTROL,
};
const char* const kPortNames[tulplugin::kPortCount] = {
    // The LV2 plugin's port symbols, by which hosts such as PipeWire's
    // filter-chain name ports and controls.
    "mic_a", "mic_b", "out", "profile", "bypass", "marker", "latency",
};
// The default hints agree with the fallbacks in controlsOf(): profile 1, bypass and marker 0.
const LADSPA_PortRangeHint kPortHints[tulplugin::kPortCount] = {
    {0, 0.0f, 0.0f},
    {0, 0.0f, 0.0f},
    {0, 0.0f, 0.0f},
    {LADSPA_HINT_BOUNDED_BELOW | LADSPA_HINT_BOUNDED_ABOVE | LADSPA_HINT_INTEGER | LADSPA_HINT_DEFAULT_1, 0.0f, 1.0f},
    {LADSPA_HINT_TOGGLED | LADSPA_HINT_DEFAULT_0, 0.0f, 0.0f},
    {LADSPA_HINT_TOGGLED | LADSPA_HINT_DEFAULT_0, 0.0f, 0.0f},
    {0, 0.0f, 0.0f},
};

// Positional, in the order of the LADSPA struct. The first null is the implementation data; the
// later three are run_adding, set_run_adding_gain and deactivate, which are optional.
const LADSPA_Descriptor kDescriptor = {
    kUniqueId,
    "tul",
    LADSPA_PROPERTY_HARD_RT_CAPABLE,
    "tul two-microphone speech enhancement",
    "tul",
    "None",
    tulplugin::kPortCount,
    kPortKinds,
    kPortNames,
    kPortHints,
    nullptr,
    instantiate,
    connectPort,
    activate,
    run,
    nullptr,
    nullptr,
    nullptr,
    cleanup,
};

}  // namespace

// Hosts count up from index 0 until they get null, so this library offers one plugin.
extern "C" __attribute__((visibility("default"))) const LADSPA_Descriptor* ladspa_descriptor(unsigned long index) {
    return index == 0 ? &kDescriptor : nullptr;
}
