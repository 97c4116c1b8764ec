// tul-tune-profile: the enhanced profile's lean constant and canceller step
// swept on device scenes of training talkers. See tuning.h.
#include <CLI/CLI.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tool_cli.h"
#include "network/learned_gain.h"
#include "tuning.h"
#include "variants.h"

namespace {

// Grid steps between the best setting and the library's value along one
// axis; -1 when the library's value is not on the grid.
int gridDistance(const std::vector<float>& grid, size_t best, float value) {
    // The match is exact float equality, so a library value that is only close to a grid value
    // counts as absent. If the grid holds the same value twice, the first one is used.
    for (size_t i = 0; i < grid.size(); ++i) {
        // Indices are unsigned, so the smaller is subtracted from the larger. On the grid
        // 2.5,5,10,20,40 with the best at index 1 and a library value of 20 at index 3, the result
        // is 3 - 1 = 2.
        if (grid[i] == value) return static_cast<int>(i > best ? i - best : best - i);
    }
    return -1;
}

// A finite number and nothing after it.
bool parseValue(const std::string& text, float* value) {
    // strtof converts nothing in an empty string and leaves end on the terminator, so without this
    // test an empty text would pass as 0.
    if (text.empty()) return false;
    char* end = nullptr;
    *value = std::strtof(text.c_str(), &end);
    // The end test rejects trailing characters, as in "5x", where end stops at the x. The finite
    // test rejects "nan", "inf" and numbers too large for a float, which strtof returns as
    // infinity. *value is overwritten even when the result is false, so callers use it only after
    // true.
    return *end == '\0' && std::isfinite(*value);
}

// --sweep's NAME=V1,V2,...: a known setting and at least one finite value,
// empty items skipped.
bool parseSweep(const std::string& text, std::string* name, std::vector<float>* values) {
    const size_t eq = text.find('=');
    if (eq == std::string::npos) return false;
    *name = text.substr(0, eq);
    // The caller's vector may hold earlier values; clearing it makes the final emptiness test
    // speak of this text alone. On a false return, *name and *values may be partly filled.
    values->clear();
    // The probe exists to let setSweepSetting judge the name; what is stored in it is thrown away.
    evaluate::EnhancedSettings probe;
    size_t p = eq + 1;
    // For "trustBelow=0,0.8" the = is at 10, so p starts at 11; the comma at 12 ends the item "0",
    // p becomes 13, and the last item "0.8" runs to the end. The bound includes text.size()
    // because substr accepts that position, so a trailing comma or a bare "NAME=" gives an empty
    // item and no exception.
    while (p <= text.size()) {
        const size_t c = text.find(',', p);
        const std::string item = text.substr(p, c == std::string::npos ? std::string::npos : c - p);
        float value = 0.0f;
        if (!item.empty()) {
            // The name is tested together with each value, so one bad number or an unknown name
            // rejects the whole list. A text without any value never reaches this test and fails
            // at the end instead.
            if (!parseValue(item, &value) || !evaluate::setSweepSetting(&probe, *name, value)) return false;
            values->push_back(value);
        }
        if (c == std::string::npos) break;
        p = c + 1;
    }
    return !values->empty();
}

// The options that set what every run starts from, as given (empty for the
// defaults), for the first line of the output.
std::string g_startOptions;

// Loads the training material once, then takes one of two paths: a named sweep if o.sweep is set,
// otherwise the lean and step grid. Errors go to stderr and give the failure code; the tables go
// to stdout, so they can be redirected without the messages.
int tune(const evaluate::TuningOptions& o) {
    makescenes::EvalMaterial material;
    std::string error;
    if (!evaluate::loadTrainingMaterial(&material, &error)) {
        std::fprintf(stderr, "tul-tune-profile: %s\n", error.c_str());
        return toolcli::kExitFailure;
    }
    // The sweep path returns from inside this block, so the grid's leans and steps play no part in
    // a sweep.
    if (!o.sweep.empty()) {
        evaluate::SweepResult sweep;
        if (!evaluate::runSweep(o, material, &sweep, &error)) {
            std::fprintf(stderr, "tul-tune-profile: %s\n", error.c_str());
            return toolcli::kExitFailure;
        }
        std::printf("tul-tune-profile --scenes %d --seed %llu --noise-types %d%s --sweep %s: %zu values in %.1f s\n\n%s",
                    o.scenes, static_cast<unsigned long long>(o.seed), o.noiseTypes, g_startOptions.c_str(),
                    o.sweep.c_str(), o.sweepValues.size(), sweep.seconds,
                    evaluate::sweepTables(sweep, evaluate::startDescription(o.base)).c_str());
        return toolcli::kExitOk;
    }
    evaluate::TuningResult result;
    if (!evaluate::runTuning(o, material, &result, &error)) {
        std::fprintf(stderr, "tul-tune-profile: %s\n", error.c_str());
        return toolcli::kExitFailure;
    }
    std::printf("tul-tune-profile --scenes %d --seed %llu%s: %zu settings on %d scenes in %.1f s\n", o.scenes,
                static_cast<unsigned long long>(o.seed), g_startOptions.c_str(), o.leans.size() * o.steps.size(),
                result.scenes, result.seconds);
    std::string talkers;
    for (const std::string& t : result.talkers) talkers += (talkers.empty() ? "" : ", ") + t;
    std::printf("Training talkers: %s\n\n%s\n", talkers.c_str(),
                evaluate::tuningTables(result, evaluate::startDescription(o.base)).c_str());
    // tuningTables marks its best cell with the same function, so the closing line and the starred
    // cell agree, ties included.
    size_t bl = 0, bs = 0;
    evaluate::bestSetting(result, &bl, &bs);
    // A default-constructed EnhancedSettings holds the library's values. o.base is not used here
    // because --set may have changed it.
    const evaluate::EnhancedSettings library;
    const int dl = gridDistance(o.leans, bl, library.leanSnr);
    const int ds = gridDistance(o.steps, bs, library.cancellerStep);
    std::printf("Best: lean %g, step %g (%.2f dB).", o.leans[bl], o.steps[bs], result.mean[bl][bs]);
    // Both values have to be on the grid for a distance to be printed; a -1 on either axis leads
    // to the other message. The axes are judged separately: distances 1 and 1 are within one step,
    // while 2 and 0 are not.
    if (dl >= 0 && ds >= 0) {
        std::printf(" The library's (%g, %g) is %d and %d grid steps away%s\n", library.leanSnr,
                    library.cancellerStep, dl, ds, dl > 1 || ds > 1 ? ": more than one step, worth a look." : ": within one step.");
    } else {
        std::printf(" The library's (%g, %g) is not on this grid.\n", library.leanSnr, library.cancellerStep);
    }
    return toolcli::kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    // A call without arguments stops here with the usage code, before any option is set up, so it
    // can't start a long run by accident.
    if (toolcli::refuseBareCall("tul-tune-profile", argc, "tul-tune-profile --scenes 48")) return toolcli::kExitUsage;
    evaluate::TuningOptions o;
    CLI::App app;
    static const toolcli::ToolText text = {
        "tul-tune-profile",
        "Sweeps the enhanced profile's two tuned constants, the lean constant c of s/(s + c) and the noise\n"
        "canceller's step, on device scenes of the evaluation set's kind built from the TRAINING talkers\n"
        "only (babble of other training talkers, the first 70 % of the music recordings, a seed of their\n"
        "own), running the profile stage by stage with each setting, and prints the mean SI-SDR\n"
        "improvement per setting. The library's values are 20 and 0.08. Every run is of the profile's full\n"
        "form (the room declared: the noise reference and the learned gain combined with the statistical\n"
        "gain) unless --form, --gain or --set say otherwise; --sweep runs one noise-reference setting\n"
        "instead of the grid.",
        "  tul-tune-profile --threads 8\n"
        "      the 48 training scenes, the 5 x 4 grid (a call without options does no work)\n"
        "  tul-tune-profile --threads 8 --form fitting\n"
        "      the grid on the form that fits the Instance (no room: no noise reference, no learned gain)\n"
        "  tul-tune-profile --lean 5,10 --step 0.04,0.08 --scenes 96 --seed 2002\n"
        "      a finer look on more scenes\n"
        "  tul-tune-profile --scenes 96 --noise-types 8 --gain statistical --set ratioRate=0.05 --sweep trustBelow=0,0.8\n"
        "      one noise-reference setting swept with the statistical gain alone and another setting changed\n",
    };
    toolcli::describe(&app, text);
    toolcli::addInt(&app, "--scenes", &o.scenes, 1, 100000, "number of scenes (6 input SNRs x 4 noise types per 24)");
    toolcli::addSeed(&app, "--seed", &o.seed, "seed of the scene set (the evaluation set's is 1)");
    toolcli::addInt(&app, "--threads", &o.threads, 0, 256, "worker threads (0: one per hardware thread)");
    // The delimiter lets one argument carry the list, so "--lean 5,10" gives two lean constants.
    // The range check applies to each item and keeps every lean constant above zero.
    app.add_option("--lean", o.leans, "lean constants to try (default 2.5,5,10,20,40)")
        ->delimiter(',')
        ->transform(toolcli::realIn(1e-3, 1e6));
    app.add_option("--step", o.steps, "canceller steps to try (default 0.02,0.04,0.08,0.16)")
        ->delimiter(',')
        ->transform(toolcli::realIn(1e-6, 1.0));
    app.add_option("--noise-types", o.noiseTypes,
                   "noise types of the scenes: 4 (those of the evaluation set) or 8 (also coloured, hum, clicks, "
                   "effects)")
        ->check(CLI::IsMember({4, 8}));
    // The names come from the table that setSweepSetting searches, so the help and the messages
    // below follow it when a setting is added there. The validators capture this string by value
    // and hold their own copy.
    std::string known;
    for (const std::string& n : evaluate::sweepSettingNames()) known += (known.empty() ? "" : ", ") + n;
    app.add_option("--talkers", o.talkers,
                   "only these training talkers (e.g. the two the learned gain's training holds out for validation)")
        ->delimiter(',');
    std::string form = "full", gain = "combined";
    app.add_option("--form", form,
                   "full: the room declared, as tul-evaluate runs the profile (the default); fitting: the form that "
                   "fits the Instance, without the noise reference and the learned gain")
        ->check(CLI::IsMember({"full", "fitting"}));
    app.add_option("--gain", gain,
                   "the full form's gain: combined (the library's, the learned gain's g^(3/4) s^(1/4)), statistical "
                   "(the statistical gain alone) or network (the learned gain alone)")
        ->check(CLI::IsMember({"combined", "statistical", "network"}));
    // The items are kept as text and applied in the callback below, since they go on top of what
    // --form and --gain choose, in whatever order the options are given.
    std::vector<std::string> sets;
    app.add_option("--set", sets, "NAME=V,...: settings every run starts from instead of the library's (the names --sweep takes)")
        ->delimiter(',')
        ->check(CLI::Validator(
            [known](std::string& item) -> std::string {
                // CLI11 splits at the commas first, so this sees one NAME=V at a time. A validator
                // returns an empty string to accept an item and a message to refuse it.
                const size_t eq = item.find('=');
                evaluate::EnhancedSettings probe;
                float value = 0.0f;
                if (eq == std::string::npos || !parseValue(item.substr(eq + 1), &value) ||
                    !evaluate::setSweepSetting(&probe, item.substr(0, eq), value)) {
                    return "takes NAME=V with NAME one of " + known + ", got '" + item + "'";
                }
                return std::string();
            },
            "NAME=V"));
    // This option has no delimiter, unlike --set: its commas separate the values of one setting,
    // so the text has to arrive whole for parseSweep to split.
    std::string sweep;
    app.add_option("--sweep", sweep,
                   "NAME=V1,V2,...: one setting of the full form's noise reference swept instead of the grid (" +
                       known + ")")
        ->check(CLI::Validator(
            [known](std::string& arg) -> std::string {
                // Name and values are parsed into locals only to check the text; the callback
                // parses it again into the options.
                std::string name;
                std::vector<float> values;
                return parseSweep(arg, &name, &values)
                           ? std::string()
                           : "takes NAME=V1,V2,... with NAME one of " + known + ", got '" + arg + "'";
            },
            "NAME=V1,V2,..."));
    // The lambda captures main's locals by reference, because the option variables get their
    // values during parsing. They stay alive as long as this call runs.
    return toolcli::run(&app, argc, argv, [&]() {
        o.base.fullForm = form == "full";
        o.base.blend = static_cast<int>(gain == "network"       ? tul::GainBlend::NetworkOnly
                                        : gain == "statistical" ? tul::GainBlend::Statistical
                                                                : tul::GainBlend::Combined);
        // Only choices that differ from the defaults are recorded, so a plain call adds nothing to
        // the first output line.
        if (form != "full") g_startOptions += " --form " + form;
        if (gain != "combined") g_startOptions += " --gain " + gain;
        // These settings are applied after --gain, so "--set blend=2" replaces the blend chosen
        // there. When a name is repeated, the last item wins.
        for (const std::string& item : sets) {
            const size_t eq = item.find('=');
            float value = 0.0f;
            parseValue(item.substr(eq + 1), &value);  // checked when parsed
            evaluate::setSweepSetting(&o.base, item.substr(0, eq), value);
            // The search finds out whether the option name has been written yet: the items
            // ratioRate=0.05 and trustBelow=0.8 become " --set ratioRate=0.05,trustBelow=0.8".
            g_startOptions += (g_startOptions.find(" --set ") == std::string::npos ? " --set " : ",") + item;
        }
        // Without --sweep, o.sweep is not touched here, and its being empty is what sends tune to
        // the grid.
        if (!sweep.empty()) parseSweep(sweep, &o.sweep, &o.sweepValues);  // checked when parsed
        return tune(o);
    });
}
