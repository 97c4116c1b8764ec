// One recording through the library: streamed block by block, with the
// per-block table and the note on skipped blocks.
#include <cinttypes>
#include <cstdio>
#include <memory>

#include "block_fields.h"
#include "enhance.h"
#include "enhance_plot.h"
#include "profiles.h"
#include "audio_stream.h"
#include "tul/tul.h"

namespace cli {

namespace {

// Runs of blocks the library skipped (kept bounded: the first few and a
// count).
struct SkippedBlocks {
    long long count = 0;
    long long runs = 0;
    long long firstStart[3] = {0, 0, 0}, firstEnd[3] = {0, 0, 0};
    // Spans are half-open block ranges. The start value -1 can't equal a block number, so the
    // first skipped block always opens a run.
    long long lastStart = -1, lastEnd = -1;

    // Blocks must arrive in ascending order, since a run grows only when the new block equals
    // lastEnd. Adding 5, 6 and 9 gives count 3 and runs 2, with the spans 5 to 7 and 9 to 10.
    void add(long long block) {
        ++count;
        if (lastEnd == block) {
            lastEnd = block + 1;
        } else {
            lastStart = block;
            lastEnd = block + 1;
            ++runs;
        }
        // Rewritten on every call so that the stored span grows with the current run; from the
        // fourth run on, the first three stay as they are and only lastStart and lastEnd move.
        if (runs <= 3) {
            firstStart[runs - 1] = lastStart;
            firstEnd[runs - 1] = lastEnd;
        }
    }

    std::string describe(long long blocks) const {
        auto seconds = [](long long b) { return static_cast<double>(b) * TUL_BLOCK_FRAMES / kLibraryRate; };
        char text[512];
        int at = std::snprintf(text, sizeof text,
                               "the library skipped %lld of %lld blocks (a channel without energy: all zeros or "
                               "NaN) and repeated its last output there, at",
                               count, blocks);
        const long long shown = runs < 3 ? runs : 3;
        for (long long i = 0; i < shown; ++i) {
            at += std::snprintf(text + at, sizeof text - static_cast<size_t>(at), "%s %.3f-%.3f s", i > 0 ? "," : "",
                                seconds(firstStart[i]), seconds(firstEnd[i]));
        }
        // With five runs, three spans are listed and the text ends with "and 2 more spans", up to
        // the end of the last one.
        if (runs > 3) {
            std::snprintf(text + at, sizeof text - static_cast<size_t>(at), " and %lld more spans up to %.3f s",
                          runs - 3, seconds(lastEnd));
        }
        return text;
    }
};

}  // namespace

namespace {

const char* profileName(int control) {
    for (const tools::ProfileName& p : tools::kProfileNames) {
        if (p.control == control) return p.name;
    }
    return "unknown";
}

}  // namespace

// Opens the input before any output exists, so an unreadable recording fails without creating
// anything. The stream lives in this frame and is only lent to enhanceStream.
bool enhanceFile(const std::string& input, const std::string& output, const EnhanceOptions& options, Progress* progress,
                 EnhanceResult* result) {
    InputStream in;
    std::string warning;
    if (!in.open(input, options.raw, options.channelA, options.channelB, &result->error, &warning)) return false;
    if (!warning.empty()) result->warnings.push_back(warning);
    return enhanceStream(&in, input, output, options, progress, result);
}

bool enhanceStream(InputStream* opened, const std::string& input, const std::string& output,
                   const EnhanceOptions& options, Progress* progress, EnhanceResult* result) {
    InputStream& in = *opened;
    const int rate = options.rate == 0 ? in.rate() : options.rate;
    const int format = outputFormatFor(output, options);
    SF_INFO check{};
    check.samplerate = rate;
    check.channels = 1;
    check.format = format;
    // Checked before the output is opened, so an impossible pairing of format and rate is reported
    // before any audio is read.
    if (!sf_format_check(&check)) {
        result->error = output + ": the output format cannot hold mono audio at " + std::to_string(rate) + " Hz";
        return false;
    }
    OutputStream out;
    if (!out.open(output, format, rate, options.marker, &result->error)) return false;
    // At the input's own rate the output keeps the input's length exactly.
    const bool matchInput = rate != kLibraryRate && rate == in.rate();
    TextOutput dump;
    if (!options.dump.empty()) {
        if (!dump.open(options.dump, &result->error)) return false;
        std::fprintf(dump.file(), "block,time_s,speech_prob,smoothed_speech_prob,mean_presence,mean_gain,state\n");
    }

    // The instance lives in an array of doubles to get their alignment. The division rounds down,
    // so one element is added: with 8-byte doubles, 1001 bytes would give 125 + 1 elements, or
    // 1008 bytes. The pointer frees it on every return.
    std::unique_ptr<double[]> storage(new double[TUL_ENHANCED_INSTANCE_BYTES / sizeof(double) + 1]);
    Instance* block = reinterpret_cast<Instance*>(storage.get());
    tulInitialise(block);
    // The controls follow tulInitialise because they act on an initialised instance, and they
    // precede the first push so that they hold from the first block.
    tulControl(block, TUL_CONTROL_BLOCK_BYTES, static_cast<int>(TUL_ENHANCED_INSTANCE_BYTES));
    tulControl(block, TUL_CONTROL_PROFILE, options.profileControl);
    if (options.marker) tulControl(block, TUL_CONTROL_MARKER, 1);
    if (options.bypass) tulControl(block, TUL_CONTROL_PROCESSING, 0);

    FramePair pairs[TUL_BLOCK_FRAMES];
    SkippedBlocks skipped;
    PlotRecorder plot;
    const bool plotting = !options.plot.empty();
    long long n = 0;   // process calls so far
    int previous = 0;  // input frames in the previous block
    bool last = false;
    while (!last) {
        int got = in.read(pairs, TUL_BLOCK_FRAMES, &result->error);
        if (got < 0) return false;
        if (got == 0) {
            // The end: one extra block flushes the last input block out (the
            // output is one block late). It carries a negligible constant,
            // since a block without energy would not be processed.
            for (FramePair& p : pairs) p.a = p.b = 1e-3f;
            last = true;
        } else {
            // The library is handed full blocks, so a short read is filled up with silence. The
            // padding never reaches the output, because only the real frame count is kept in
            // previous.
            for (int i = got; i < TUL_BLOCK_FRAMES; ++i) pairs[i].a = pairs[i].b = 0.0f;
        }
        float* outputs[2];
        int16_t count = 0;
        tulPush(block, pairs, TUL_BLOCK_FRAMES);
        tulProcess(block, outputs, &count);
        if (matchInput) out.setLength(in.framesRead());
        // What call n returns belongs to input block n - 1, so the first call's output is dropped
        // and later ones are cut to the previous block's length. With 256-frame blocks, 600 frames
        // are read as 256, 256, 88 and 0, and the last three calls write 256, 256 and 88.
        if (n > 0 && !out.write(outputs[0], previous, &result->error)) return false;
        if (plotting && n > 0) plot.addOutput(outputs[0], previous);
        // The flush block is not part of the recording, so it is kept out of the plot, the table,
        // the skip count and the progress.
        if (got > 0) {
            const BlockFields f = readBlockFields(block);
            if (plotting) {
                plot.addInput(pairs, got);
                plot.addBlock(f.processed, f.speechProb, f.smoothedSpeechProb);
            }
            // Under bypass, unprocessed blocks are what the user asked for and deserve no warning.
            if (!f.processed && !options.bypass) skipped.add(n);
            if (dump.file() != nullptr) {
                const double t = static_cast<double>(n) * TUL_BLOCK_FRAMES / kLibraryRate;
                if (f.processed) {
                    std::fprintf(dump.file(), "%lld,%.3f,%.6f,%.6f,%.6f,%.6f,processed\n", n, t, f.speechProb,
                                 f.smoothedSpeechProb, f.meanPresence, f.meanGain);
                } else {
                    // Four empty fields keep the row at the seven columns of the header.
                    std::fprintf(dump.file(), "%lld,%.3f,,,,,%s\n", n, t, options.bypass ? "bypass" : "skipped");
                }
            }
            if (progress != nullptr) progress->add(static_cast<double>(got) / kLibraryRate);
        }
        previous = got;
        ++n;
    }
    // The flush call is taken off again; an empty input makes one call and gives 0 blocks.
    const long long blocks = n - 1;
    if (matchInput) out.setLength(in.framesRead());
    if (!in.lengthNote().empty()) result->warnings.push_back(in.lengthNote());
    if (!in.sampleNote().empty()) result->warnings.push_back(in.sampleNote());
    if (in.declaredFrames() < 0 && in.framesRead() == 0) {
        result->warnings.push_back((input == "-" ? std::string("standard input") : input) + " holds no samples");
    }
    // The plot, the table and the audio are put into place in this order, the audio last. A step
    // that fails removes the files finished before it, so a failed run leaves no partial set of
    // results.
    if (plotting) {
        const std::string name = input == "-" ? std::string("standard input") : input;
        const std::string title = name + " (" + profileName(options.profileControl) + " profile)";
        if (!plot.draw(options.plot, title, &result->error, &result->warnings)) return false;
    }
    if (dump.file() != nullptr && !dump.commit(&result->error)) {
        if (plotting) std::remove(options.plot.c_str());
        return false;
    }
    if (!out.commit(&result->error)) {
        // A table sent to "-" went to standard output, so there is no file to remove.
        if (!options.dump.empty() && options.dump != "-") std::remove(options.dump.c_str());
        if (plotting) std::remove(options.plot.c_str());
        return false;
    }
    // Added only once everything is in place, so a failed run reports its error without this note.
    if (skipped.count > 0) result->warnings.push_back(skipped.describe(blocks));
    result->samples = out.written();
    result->rate = rate;
    return true;
}

}  // namespace cli
