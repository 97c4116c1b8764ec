#!/usr/bin/env python3
"""Enhances a two-channel recording with the Python module `tul` and draws
microphone A's and the output's spectrograms, one above the other.

    python3 examples/enhance_and_plot.py data/sample/scene_snr05.wav enhanced.wav spectrograms.png
        [--profile enhanced|default]

Reads and writes 16-bit PCM WAV (the standard library's wave module; with
the soundfile package any format it reads); the output WAV is mono at the
input's rate. The module works at any rate (resampled to 16 kHz inside)."""
import argparse
import sys
import wave

import numpy as np

import matplotlib

matplotlib.use("Agg")  # files only, no display needed
import matplotlib.pyplot as plt  # noqa: E402

import tul  # noqa: E402


def read(path):
    try:
        import soundfile
        samples, rate = soundfile.read(path, dtype="float32", always_2d=True)
        return samples, rate
    except ImportError:
        with wave.open(path, "rb") as w:
            if w.getsampwidth() != 2:
                sys.exit("%s: only 16-bit PCM WAV without the soundfile package" % path)
            x = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").reshape(-1, w.getnchannels())
            return x, w.getframerate()


def write(path, samples, rate):
    pcm = np.clip(np.round(samples * 32768.0), -32768, 32767).astype("<i2")
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(pcm.tobytes())


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("input", help="two-channel recording (channel 1 microphone A, channel 2 microphone B)")
    parser.add_argument("output", help="enhanced mono WAV")
    parser.add_argument("picture", help="spectrograms, PNG")
    parser.add_argument("--profile", default="enhanced", choices=["enhanced", "default"])
    args = parser.parse_args()

    samples, rate = read(args.input)
    if samples.shape[1] != 2:
        sys.exit("%s has %d channels; two are needed (microphones A and B)" % (args.input, samples.shape[1]))
    enhanced = tul.enhance(samples, rate, profile=args.profile)
    write(args.output, enhanced, rate)

    a = samples[:, 0].astype(np.float64)
    if samples.dtype == np.int16:
        a /= 32768.0
    fig, axes = plt.subplots(2, 1, sharex=True, sharey=True, figsize=(10, 6))
    for ax, signal, title in [(axes[0], a, "microphone A"), (axes[1], enhanced, "tul (%s profile)" % args.profile)]:
        ax.specgram(signal, NFFT=512, Fs=rate, noverlap=384, cmap="magma", vmin=-130, vmax=-20)
        ax.set_title(title)
        ax.set_ylabel("Hz")
    axes[1].set_xlabel("s")
    fig.tight_layout()
    fig.savefig(args.picture, dpi=100)
    print("wrote %s (%d samples at %d Hz) and %s" % (args.output, len(enhanced), rate, args.picture))


if __name__ == "__main__":
    main()
