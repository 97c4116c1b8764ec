// Minimal reader of 16-bit PCM RIFF/WAVE files for the tests: any channel
// count, samples returned as floats in the numeric range of 16-bit PCM
// (interleaved). No dependencies, so it works on every test platform.
#ifndef TUL_TESTS_SUPPORT_WAV_READER_H
#define TUL_TESTS_SUPPORT_WAV_READER_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace testsupport {

struct WavData {
    int channels = 0;
    int rate = 0;
    std::vector<float> samples;  // interleaved
    size_t frames() const { return channels > 0 ? samples.size() / static_cast<size_t>(channels) : 0; }
    // One channel of the recording.
    std::vector<float> channel(int c) const {
        // c must lie in 0..channels - 1. In a stereo file, frame 3 of channel 1 is samples[7].
        std::vector<float> out(frames());
        for (size_t i = 0; i < out.size(); ++i) out[i] = samples[i * static_cast<size_t>(channels) + static_cast<size_t>(c)];
        return out;
    }
};

// Reads `path`; on failure returns false and sets *error.
inline bool readWavFile(const std::string& path, WavData* out, std::string* error) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        *error = "cannot open " + path;
        return false;
    }
    // The whole file is loaded first, so that chunk sizes can be checked against the bytes really
    // present.
    std::vector<unsigned char> bytes;
    unsigned char buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + got);
    std::fclose(f);
    // Assembles little-endian values on any host. These helpers do not check bounds, so each
    // caller must first make sure the bytes exist.
    auto u16 = [&](size_t at) { return static_cast<uint32_t>(bytes[at]) | static_cast<uint32_t>(bytes[at + 1]) << 8; };
    auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    auto tag = [&](size_t at, const char* t) {
        return bytes[at] == t[0] && bytes[at + 1] == t[1] && bytes[at + 2] == t[2] && bytes[at + 3] == t[3];
    };
    if (bytes.size() < 12 || !tag(0, "RIFF") || !tag(8, "WAVE")) {
        *error = path + " is not a RIFF/WAVE file";
        return false;
    }
    bool haveFormat = false;
    size_t at = 12;
    // Eight bytes must remain for a chunk's tag and size.
    while (at + 8 <= bytes.size()) {
        const uint32_t size = u32(at + 4);
        const size_t body = at + 8;
        if (tag(at, "fmt ")) {
            // The fields read below end at body + 16. Leaving the loop leads to the error at the
            // end.
            if (size < 16 || body + 16 > bytes.size()) break;
            const uint32_t format = u16(body);
            const uint32_t bits = u16(body + 14);
            // Stored before the format is checked, so a failed read can leave channels and rate
            // set.
            out->channels = static_cast<int>(u16(body + 2));
            out->rate = static_cast<int>(u32(body + 4));
            // PCM (1), or WAVE_FORMAT_EXTENSIBLE (0xFFFE) holding PCM.
            if ((format != 1 && format != 0xFFFE) || bits != 16 || out->channels <= 0) {
                *error = path + " is not 16-bit PCM";
                return false;
            }
            haveFormat = true;
        } else if (tag(at, "data")) {
            // The samples need the channel count, so a data chunk ahead of the format chunk fails.
            if (!haveFormat) break;
            size_t count = size / 2;
            // A declared size beyond the end of the file is cut to what is there: 1000 bytes
            // declared with 601 present give 300 samples.
            if (body + count * 2 > bytes.size()) count = (bytes.size() - body) / 2;
            // Drops an incomplete last frame, so 7 stereo samples become 6. The format check has
            // ruled out zero channels.
            count -= count % static_cast<size_t>(out->channels);
            out->samples.resize(count);
            for (size_t i = 0; i < count; ++i) {
                // The int16_t cast restores the sign: 0xFFFF becomes -1.
                out->samples[i] = static_cast<float>(static_cast<int16_t>(u16(body + 2 * i)));
            }
            // Only the first data chunk is read.
            return true;
        }
        // Chunks are padded to an even length, so a size of 5 advances by 6; other chunk types are
        // skipped this way too.
        at = body + size + (size & 1u);
    }
    *error = path + ": no format or data chunk";
    return false;
}

}  // namespace testsupport

#endif
