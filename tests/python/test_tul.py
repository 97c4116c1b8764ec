"""The Python module against `tul enhance`, bit for bit; streaming in any
chunk sizes; bad input refused with a message.

Environment: PYTHONPATH finds the module; TUL_CLI is the tul program (empty:
the comparisons with it are skipped); TUL_SOURCE_DIR the source tree;
TUL_VERSION the project version; TUL_WORK a scratch folder."""
import os
import shutil
import struct
import subprocess
import unittest
import wave

import numpy as np

import tul

CLI = os.environ.get("TUL_CLI", "")
SOURCE = os.environ["TUL_SOURCE_DIR"]
WORK = os.environ["TUL_WORK"]


def read_wav_int16(path):
    with wave.open(path, "rb") as w:
        frames = w.readframes(w.getnframes())
        return np.frombuffer(frames, dtype="<i2").reshape(-1, w.getnchannels()), w.getframerate()


def write_wav_int16(path, samples, rate):
    with wave.open(path, "wb") as w:
        w.setnchannels(samples.shape[1])
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(samples.astype("<i2").tobytes())


def read_wav_float(path):
    """The samples of a 32-bit float WAV (the wave module reads PCM only)."""
    raw = open(path, "rb").read()
    at = 12
    while at < len(raw):
        kind, size = raw[at:at + 4], struct.unpack("<I", raw[at + 4:at + 8])[0]
        if kind == b"data":
            return np.frombuffer(raw[at + 8:at + 8 + size], dtype="<f4")
        at += 8 + size + (size & 1)
    raise ValueError(path + ": no data chunk")


def cli_enhance(path, *options):
    out = os.path.join(WORK, "cli_%d.wav" % abs(hash((path,) + options)))
    subprocess.run([CLI, "enhance", path, out, "--subtype", "float", "-q"] + list(options), check=True)
    return read_wav_float(out)


def same_bits(x, y):
    return x.dtype == np.float32 and y.dtype == np.float32 and x.shape == y.shape and np.array_equal(
        x.view(np.uint32), y.view(np.uint32))


def streamed(samples, rate, chunk, **options):
    e = tul.Enhancer(rate=rate, **options)
    parts = [e.process(samples[i:i + chunk]) for i in range(0, len(samples), chunk)]
    parts.append(e.flush())
    return np.concatenate(parts)


class Module(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        shutil.rmtree(WORK, ignore_errors=True)
        os.makedirs(WORK)
        cls.scene_path = os.path.join(SOURCE, "data", "sample", "scene_snr05.wav")
        cls.scene16, rate = read_wav_int16(cls.scene_path)
        assert rate == 16000
        # A two-channel recording at 44.1 kHz: a chirp and noise, 2.5 s.
        rng = np.random.default_rng(5)
        t = np.arange(int(44100 * 2.5)) / 44100
        tone = 6000 * np.sin(2 * np.pi * (300 + 400 * t) * t)
        cls.scene44 = np.stack([tone + 500 * rng.standard_normal(t.size),
                                0.7 * tone + 500 * rng.standard_normal(t.size)], axis=1).round().astype(np.int16)
        cls.scene44_path = os.path.join(WORK, "scene44.wav")
        write_wav_int16(cls.scene44_path, cls.scene44, 44100)

    def test_version_is_the_project_version(self):
        self.assertEqual(tul.__version__, os.environ["TUL_VERSION"])

    @unittest.skipUnless(CLI, "the tul program is not built (TUL_BUILD_TOOLS=OFF)")
    def test_enhance_equals_the_command_line_tool_bit_for_bit(self):
        x16 = self.scene16
        cases = [
            # (samples as given, rate, options, the tool's file and options)
            (x16, 16000, {}, self.scene_path, ("--profile", "enhanced")),
            (x16.astype(np.float32) / 32768, 16000, {"profile": "default"}, self.scene_path, ("--profile", "default")),
            (x16.astype(np.float64) / 32768, 16000, {"marker": True}, self.scene_path,
             ("--profile", "enhanced", "--marker")),
            (x16, 16000, {"bypass": True}, self.scene_path, ("--profile", "enhanced", "--bypass")),
            (self.scene44, 44100, {}, self.scene44_path, ("--profile", "enhanced", "--rate", "input")),
        ]
        for samples, rate, options, path, cli_options in cases:
            with self.subTest(rate=rate, dtype=str(samples.dtype), options=options):
                y = tul.enhance(samples, rate, **options)
                self.assertEqual(len(y), len(samples))
                self.assertTrue(same_bits(y, cli_enhance(path, *cli_options)))

    def test_streaming_in_any_chunk_size_equals_enhance(self):
        for samples, rate in [(self.scene16[:40000], 16000), (self.scene44[:60000], 44100)]:
            whole = tul.enhance(samples, rate)
            for chunk in [1, 17, 256, 1000]:
                with self.subTest(rate=rate, chunk=chunk):
                    self.assertTrue(same_bits(streamed(samples, rate, chunk), whole))

    def test_process_returns_what_is_ready_one_block_late(self):
        e = tul.Enhancer(rate=16000, profile="default")
        x = self.scene16[:1000]
        # 255 frames fill no block; the 256th gives the library its first
        # block, whose output comes with the second; then 256 per block.
        self.assertEqual(len(e.process(x[:255])), 0)
        self.assertEqual(len(e.process(x[255:256])), 0)
        self.assertEqual(len(e.process(x[256:512])), 256)
        self.assertEqual(len(e.process(x[512:1000])), 256)
        self.assertEqual(len(e.flush()), 1000 - 512)
        self.assertEqual(len(e.flush()), 0)
        with self.assertRaisesRegex(RuntimeError, "after flush"):
            e.process(x[:10])

    def test_short_and_empty_inputs_keep_their_length(self):
        for frames in [0, 1, 255, 256, 257]:
            for rate in [16000, 48000]:
                with self.subTest(frames=frames, rate=rate):
                    y = tul.enhance(np.zeros((frames, 2), np.float32) + 0.01, rate)
                    self.assertEqual(y.shape, (frames,))
                    self.assertTrue(np.all(np.isfinite(y)))

    def test_bad_input_is_refused_with_a_message(self):
        good = np.zeros((100, 2), np.float32)
        cases = [
            (TypeError, "float32 or float64 .* or int16, not int32", lambda: tul.enhance(good.astype(np.int32), 16000)),
            (TypeError, "not uint8", lambda: tul.enhance(good.astype(np.uint8), 16000)),
            (TypeError, "not complex64", lambda: tul.enhance(good.astype(np.complex64), 16000)),
            (ValueError, r"shape \(frames, 2\).*got \(100,\)", lambda: tul.enhance(good[:, 0], 16000)),
            (ValueError, r"got \(2, 100\)", lambda: tul.enhance(good.T.copy(), 16000)),
            (ValueError, r"got \(100, 3\)", lambda: tul.enhance(np.zeros((100, 3), np.float32), 16000)),
            (ValueError, r"got \(2, 50, 2\)", lambda: tul.enhance(np.zeros((2, 50, 2), np.float32), 16000)),
            (ValueError, "rate must be from 8000 to 192000 Hz, not 7999", lambda: tul.enhance(good, 7999)),
            (ValueError, "rate must be .* not 200000", lambda: tul.Enhancer(rate=200000)),
            (ValueError, 'profile must be "default" or "enhanced", not "fast"',
             lambda: tul.enhance(good, 16000, profile="fast")),
            (ValueError, r"shape \(frames, 2\)", lambda: tul.Enhancer().process(good[:, :1])),
        ]
        for kind, message, call in cases:
            with self.subTest(message=message):
                with self.assertRaisesRegex(kind, message):
                    call()

    def test_strided_and_fortran_ordered_arrays_read_as_their_values(self):
        x = self.scene16[:5000].astype(np.float32) / 32768
        reference = tul.enhance(np.ascontiguousarray(x), 16000)
        self.assertTrue(same_bits(tul.enhance(np.asfortranarray(x), 16000), reference))
        wide = np.zeros((5000, 4), np.float32)
        wide[:, 0], wide[:, 2] = x[:, 0], x[:, 1]
        self.assertTrue(same_bits(tul.enhance(wide[:, ::2], 16000), reference))


if __name__ == "__main__":
    unittest.main()
