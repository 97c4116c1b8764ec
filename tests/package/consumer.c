/*
 * A small C99 program that uses the library as an integrator does: it
 * allocates the state block, runs blocks through it and checks what the
 * header promises. With processing off the output of each process call is
 * channel A of the previously pushed block, unchanged, and outputs[1] its
 * channel B; with processing on the output is finite and not silent; a
 * wrong frame count is refused. Prints the version and binary interface
 * number it was compiled with, then "ok".
 */
#include <stdio.h>
#include <stdlib.h>

#include <tul/tul.h>

static FramePair frames[2][TUL_BLOCK_FRAMES];

/* A deterministic signal in the 16-bit range, never zero. */
static void fill(FramePair* block, unsigned* seed) {
    for (int i = 0; i < TUL_BLOCK_FRAMES; ++i) {
        *seed = *seed * 1103515245u + 12345u;
        block[i].a = (float)((int)((*seed >> 16) % 2001u) - 1000) + 0.5f;
        *seed = *seed * 1103515245u + 12345u;
        block[i].b = (float)((int)((*seed >> 16) % 2001u) - 1000) + 0.5f;
    }
}

static int fail(const char* what) {
    printf("FAIL %s\n", what);
    return 1;
}

int main(void) {
    printf("tul %d.%d.%d abi %d, state block %lu bytes\n", TUL_VERSION_MAJOR, TUL_VERSION_MINOR,
           TUL_VERSION_PATCH, TUL_ABI_VERSION, (unsigned long)kInstanceBytes);
    Instance* block = (Instance*)malloc(kInstanceBytes);
    if (block == NULL) return fail("malloc");
    if (tulInitialise(block) != STATUS_OK) return fail("initialise");
    if (tulPush(block, frames[0], TUL_BLOCK_FRAMES - 1) != STATUS_BAD_ARGUMENT) return fail("short push refused");

    unsigned seed = 1;
    float* outputs[2];
    int16_t count = 0;
    if (tulControl(block, TUL_CONTROL_PROCESSING, 0) != STATUS_OK) return fail("processing off");
    for (int n = 0; n < 8; ++n) {
        FramePair* now = frames[n % 2];
        const FramePair* before = frames[(n + 1) % 2];
        fill(now, &seed);
        if (tulPush(block, now, TUL_BLOCK_FRAMES) != STATUS_OK) return fail("push");
        if (tulProcess(block, outputs, &count) != STATUS_OK || count != TUL_BLOCK_FRAMES) return fail("process");
        for (int i = 0; n > 0 && i < TUL_BLOCK_FRAMES; ++i) {
            if (outputs[0][i] != before[i].a || outputs[1][i] != before[i].b) {
                return fail("processing off: output is not the previous block's channels");
            }
        }
    }

    if (tulControl(block, TUL_CONTROL_PROCESSING, 1) != STATUS_OK) return fail("processing on");
    double energy = 0.0;
    for (int n = 0; n < 64; ++n) {
        fill(frames[0], &seed);
        if (tulPush(block, frames[0], TUL_BLOCK_FRAMES) != STATUS_OK) return fail("push");
        if (tulProcess(block, outputs, &count) != STATUS_OK || count != TUL_BLOCK_FRAMES) return fail("process");
        for (int i = 0; i < TUL_BLOCK_FRAMES; ++i) {
            const float y = outputs[0][i];
            if (!(y > -1e6f && y < 1e6f)) return fail("processing on: output not finite");
            energy += (double)y * y;
        }
    }
    if (!(energy > 0.0)) return fail("processing on: output silent");
    tulRelease(block);
    free(block);
    printf("ok\n");
    return 0;
}
