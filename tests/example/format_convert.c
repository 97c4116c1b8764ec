/*
 * Rewrites a sound file in another sample format, sample for sample. The
 * samples are read as 16-bit values; integer formats are written from them
 * with libsndfile's integer scaling (exact shifts to 24 and 32 bits, the low
 * byte dropped for 8 bits), float and double as x / 32768 (full scale 1.0,
 * exact).
 *
 *   format_convert INPUT OUTPUT FORMAT
 *   FORMAT: s16 s24 s32 u8 f32 f64 (WAV) or flac16 flac24
 *
 * The written file is opened again and must carry the requested format.
 */
#include <sndfile.h>
#include <stdio.h>
#include <string.h>

typedef struct {
    const char* name;
    int format;
} Format;

static const Format kFormats[] = {
    {"s16", SF_FORMAT_WAV | SF_FORMAT_PCM_16},    {"s24", SF_FORMAT_WAV | SF_FORMAT_PCM_24},
    {"s32", SF_FORMAT_WAV | SF_FORMAT_PCM_32},    {"u8", SF_FORMAT_WAV | SF_FORMAT_PCM_U8},
    {"f32", SF_FORMAT_WAV | SF_FORMAT_FLOAT},     {"f64", SF_FORMAT_WAV | SF_FORMAT_DOUBLE},
    {"flac16", SF_FORMAT_FLAC | SF_FORMAT_PCM_16}, {"flac24", SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
};

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: %s INPUT OUTPUT FORMAT\n", argv[0]);
        return 2;
    }
    int format = 0;
    for (size_t i = 0; i < sizeof kFormats / sizeof kFormats[0]; ++i) {
        if (strcmp(argv[3], kFormats[i].name) == 0) format = kFormats[i].format;
    }
    if (format == 0) {
        fprintf(stderr, "unknown format: %s\n", argv[3]);
        return 2;
    }

    SF_INFO inInfo;
    memset(&inInfo, 0, sizeof inInfo);
    SNDFILE* in = sf_open(argv[1], SFM_READ, &inInfo);
    if (in == NULL) {
        fprintf(stderr, "cannot read %s: %s\n", argv[1], sf_strerror(NULL));
        return 1;
    }
    SF_INFO outInfo;
    memset(&outInfo, 0, sizeof outInfo);
    outInfo.samplerate = inInfo.samplerate;
    outInfo.channels = inInfo.channels;
    outInfo.format = format;
    SNDFILE* out = sf_open(argv[2], SFM_WRITE, &outInfo);
    if (out == NULL) {
        fprintf(stderr, "cannot write %s: %s\n", argv[2], sf_strerror(NULL));
        sf_close(in);
        return 1;
    }

    const int isFloat = (format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT ||
                        (format & SF_FORMAT_SUBMASK) == SF_FORMAT_DOUBLE;
    short buffer[4096];
    float scaled[4096];
    const sf_count_t perRead = (sf_count_t)(sizeof buffer / sizeof buffer[0]) / inInfo.channels;
    sf_count_t frames = 0, got = 0;
    int status = 0;
    while ((got = sf_readf_short(in, buffer, perRead)) > 0) {
        for (sf_count_t i = 0; isFloat && i < got * inInfo.channels; ++i) scaled[i] = buffer[i] / 32768.0f;
        const sf_count_t put = isFloat ? sf_writef_float(out, scaled, got) : sf_writef_short(out, buffer, got);
        if (put != got) {
            fprintf(stderr, "write failed: %s\n", sf_strerror(out));
            status = 1;
            break;
        }
        frames += got;
    }
    sf_close(out);
    sf_close(in);
    if (status != 0) return status;
    if (frames != inInfo.frames) {
        fprintf(stderr, "%s: read %lld of %lld frames\n", argv[1], (long long)frames, (long long)inInfo.frames);
        return 1;
    }

    SF_INFO check;
    memset(&check, 0, sizeof check);
    SNDFILE* written = sf_open(argv[2], SFM_READ, &check);
    if (written == NULL || check.format != format || check.frames != frames) {
        fprintf(stderr, "%s: not written as %s\n", argv[2], argv[3]);
        if (written != NULL) sf_close(written);
        return 1;
    }
    sf_close(written);
    return 0;
}
