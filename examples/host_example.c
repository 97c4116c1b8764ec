/*
 * A minimal host program: enhances a two-channel 16 kHz recording (channel 1
 * = microphone A, channel 2 = microphone B) block by block through the
 * library's public interface and writes the mono result as 16-bit WAV.
 *
 * The input may be any format libsndfile reads (8-, 16-, 24- or 32-bit
 * integer, float or double WAV, FLAC, ...). libsndfile hands every format
 * over as floats normalised to -1..1 (an integer file's value x over 2^(bits-1),
 * a float file's values as they are); the library wants the numeric range of
 * 16-bit PCM, so every sample is multiplied by 32768. For a 16-bit file that
 * gives back the integer samples exactly (x / 32768 * 32768 = x, both steps
 * exact in single precision).
 *
 *   tul_example INPUT.wav OUTPUT.wav [--marker] [--bypass] [--enhanced]
 *
 * --enhanced selects the library's enhanced profile (control code 4, value 1)
 * in its full form right after the initialisation: the block is allocated
 * with TUL_ENHANCED_INSTANCE_BYTES and declared (control code 5) first.
 *
 * The library returns each block's output one block late, so the program
 * pushes one near-silent block at the end to flush the last block, and drops
 * the first output block (the silent block before the first input) so that
 * the output lines up with the input sample for sample.
 */
#include <sndfile.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tul/tul.h"

/* Rounds to the nearest 16-bit PCM value, saturating (NaN gives 0). */
static short toPcm16(float x) {
    const float r = x < 0.0f ? x - 0.5f : x + 0.5f;
    if (!(r > -32768.0f)) return x != x ? 0 : -32768;
    if (r >= 32767.0f) return 32767;
    return (short)r;
}

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: %s INPUT.wav OUTPUT.wav [--marker] [--bypass] [--enhanced]\n", argv[0]);
        return 2;
    }
    int marker = 0, bypass = 0, enhanced = 0;
    for (int i = 3; i < argc; ++i) {
        if (strcmp(argv[i], "--marker") == 0) {
            marker = 1;
        } else if (strcmp(argv[i], "--bypass") == 0) {
            bypass = 1;
        } else if (strcmp(argv[i], "--enhanced") == 0) {
            enhanced = 1;
        } else {
            fprintf(stderr, "unknown option: %s\n", argv[i]);
            return 2;
        }
    }

    SF_INFO inInfo;
    memset(&inInfo, 0, sizeof inInfo);
    SNDFILE* in = sf_open(argv[1], SFM_READ, &inInfo);
    if (in == NULL) {
        fprintf(stderr, "cannot read %s: %s\n", argv[1], sf_strerror(NULL));
        return 1;
    }
    if (inInfo.channels != 2 || inInfo.samplerate != 16000) {
        fprintf(stderr, "%s: need 2 channels at 16000 Hz, got %d at %d Hz\n", argv[1], inInfo.channels,
                inInfo.samplerate);
        sf_close(in);
        return 1;
    }

    /* The host owns the state block: kInstanceBytes, aligned, is enough for
     * every setting; TUL_ENHANCED_INSTANCE_BYTES, declared with code 5, gives
     * the enhanced profile room for its full form. */
    Instance* block = (Instance*)malloc(TUL_ENHANCED_INSTANCE_BYTES);
    if (block == NULL || tulInitialise(block) != STATUS_OK) {
        fprintf(stderr, "cannot set up the library\n");
        sf_close(in);
        free(block);
        return 1;
    }
    tulControl(block, TUL_CONTROL_BLOCK_BYTES, (int)TUL_ENHANCED_INSTANCE_BYTES);
    if (enhanced) tulControl(block, TUL_CONTROL_PROFILE, 1);
    if (marker) tulControl(block, TUL_CONTROL_MARKER, 1);
    if (bypass) tulControl(block, TUL_CONTROL_PROCESSING, 0);

    SF_INFO outInfo;
    memset(&outInfo, 0, sizeof outInfo);
    outInfo.samplerate = 16000;
    outInfo.channels = 1;
    outInfo.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* out = sf_open(argv[2], SFM_WRITE, &outInfo);
    if (out == NULL) {
        fprintf(stderr, "cannot write %s: %s\n", argv[2], sf_strerror(NULL));
        sf_close(in);
        free(block);
        return 1;
    }

    FramePair frames[TUL_BLOCK_FRAMES];
    sf_count_t remaining = inInfo.frames;
    int first = 1, status = 0;
    for (;;) {
        sf_count_t got = 0;
        if (remaining > 0) got = sf_readf_float(in, (float*)frames, TUL_BLOCK_FRAMES);
        if (got < 0) got = 0;
        remaining -= got;
        /* Normalised samples (-1..1) to the 16-bit PCM range of the library. */
        for (sf_count_t i = 0; i < got; ++i) {
            frames[i].a *= 32768.0f;
            frames[i].b *= 32768.0f;
        }
        const int flushing = got == 0;
        if (got < TUL_BLOCK_FRAMES) memset(frames + got, 0, (size_t)(TUL_BLOCK_FRAMES - got) * sizeof(FramePair));
        if (flushing) {
            /* A block whose channel has no energy is not processed, and the
             * previous output would be handed out again; flush with a
             * negligible constant instead of digital silence. */
            for (int i = 0; i < TUL_BLOCK_FRAMES; ++i) frames[i].a = frames[i].b = 1e-3f;
        }

        float* outputs[2];
        int16_t count = 0;
        if (tulPush(block, frames, TUL_BLOCK_FRAMES) != STATUS_OK ||
            tulProcess(block, outputs, &count) != STATUS_OK) {
            fprintf(stderr, "processing failed\n");
            status = 1;
            break;
        }
        /* outputs[0] belongs to the previous block; copy it out now. */
        if (!first) {
            sf_count_t keep = count;
            if (flushing) keep = (sf_count_t)(inInfo.frames % TUL_BLOCK_FRAMES);
            if (flushing && keep == 0) keep = inInfo.frames > 0 ? TUL_BLOCK_FRAMES : 0;
            short pcm[TUL_BLOCK_FRAMES];
            for (sf_count_t i = 0; i < keep; ++i) pcm[i] = toPcm16(outputs[0][i]);
            if (sf_writef_short(out, pcm, keep) != keep) {
                fprintf(stderr, "write failed: %s\n", sf_strerror(out));
                status = 1;
                break;
            }
        }
        first = 0;
        if (flushing) break;
    }
    tulRelease(block);
    free(block);
    sf_close(out);
    sf_close(in);
    if (status == 0) fprintf(stderr, "wrote %s (%lld samples)\n", argv[2], (long long)inInfo.frames);
    return status;
}
