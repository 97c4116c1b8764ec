#ifndef TUL_TOOLS_TUL_ENHANCE_H
#define TUL_TOOLS_TUL_ENHANCE_H

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "audio_stream.h"
#include "progress.h"

namespace cli {

struct EnhanceOptions {
    bool marker = false;  // add the output marker (and limit the band)
    bool bypass = false;  // processing off: microphone A delayed by one block
    int profileControl = 0;  // the value of control code 4 set after initialisation (tools/common/profiles.h)
    int channelA = -1;    // 0-based microphones; -1: a two-channel file as it is
    int channelB = -1;
    int rate = 16000;          // output rate; 0: the input's rate
    int container = 0;         // libsndfile container (SF_FORMAT_WAV, ...); 0: from the output name
    int containerSubtype = 0;  // the default subtype of that container (vorbis for ogg, ...)
    int subtype = 0;           // libsndfile subtype; 0: the container's default
    std::string dump;          // per-block table (CSV), or empty
    RawLayout raw;             // the input's layout when it is raw PCM
    std::string plot;          // a PNG of the spectrograms and the speech probability, or empty
};

// What one file's run found.
struct EnhanceResult {
    std::vector<std::string> warnings;
    std::string error;      // empty on success
    long long samples = 0;  // output samples written
    int rate = 0;           // their rate
};

// Enhances one recording into `output` ("-": standard output), block by
// block with constant memory. Returns false with result->error on failure,
// leaving no output (nor dump) behind.
bool enhanceFile(const std::string& input, const std::string& output, const EnhanceOptions& options, Progress* progress,
                 EnhanceResult* result);

// The same for an input already open (read to its end).
bool enhanceStream(InputStream* input, const std::string& inputName, const std::string& output,
                   const EnhanceOptions& options, Progress* progress, EnhanceResult* result);

// The output format of a path under the options: the --format/--subtype
// choice, else the name's extension, else 16-bit WAV.
int outputFormatFor(const std::string& path, const EnhanceOptions& options);

// Adds `tul enhance` to the application; the returned function runs it
// once the command line is parsed and returns the exit status.
std::function<int()> addEnhanceCommand(CLI::App* app);

}  // namespace cli

#endif
