// RNNoise as a peer of tul-evaluate, under plain node.
//
//   node rnnoise_runner.mjs IN OUT
//
// IN: raw little-endian float32 samples, mono at 48 kHz, in the 16-bit range
// (the evaluation resamples microphone A to 48 kHz before and back to 16 kHz
// after). OUT receives as many float32 samples, the suppressor's output
// aligned with the input: RNNoise works on 480-sample frames and its output
// frame n holds input frame n - 1, so the first 480 output samples are
// dropped and one frame of zeros pushed after the last (partial frames are
// padded with zeros). Inputs are clipped to -32768..32767 as 16-bit audio
// would be. Exit status 0 on success, 1 with a message on stderr otherwise.
import { readFileSync, writeFileSync } from 'node:fs';
import RNNoise from '@echogarden/rnnoise-wasm';

const kFrame = 480;
const kDelay = 480;

async function main() {
  const [inPath, outPath] = process.argv.slice(2);
  if (!inPath || !outPath) throw new Error('usage: node rnnoise_runner.mjs IN OUT');
  const bytes = readFileSync(inPath);
  if (bytes.length % 4 !== 0) throw new Error(`${inPath}: not a whole number of float32 samples`);
  const input = new Float32Array(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length));
  const module = await RNNoise();
  if (module._rnnoise_get_frame_size() !== kFrame) {
    throw new Error(`unexpected RNNoise frame size ${module._rnnoise_get_frame_size()}`);
  }
  const state = module._rnnoise_create(0);
  const inPtr = module._malloc(kFrame * 4);
  const outPtr = module._malloc(kFrame * 4);
  if (!state || !inPtr || !outPtr) throw new Error('RNNoise: out of memory');
  const n = input.length;
  const total = n + kDelay;
  const frames = Math.ceil(total / kFrame);
  const processed = new Float32Array(frames * kFrame);
  const frame = new Float32Array(kFrame);
  for (let f = 0; f < frames; ++f) {
    for (let i = 0; i < kFrame; ++i) {
      const t = f * kFrame + i;
      const v = t < n ? input[t] : 0;
      frame[i] = v > 32767 ? 32767 : v < -32768 ? -32768 : v;
    }
    // The heap may move when memory grows: take the view after each call.
    module.HEAPF32.set(frame, inPtr >> 2);
    module._rnnoise_process_frame(state, outPtr, inPtr);
    processed.set(module.HEAPF32.subarray(outPtr >> 2, (outPtr >> 2) + kFrame), f * kFrame);
  }
  module._free(inPtr);
  module._free(outPtr);
  module._rnnoise_destroy(state);
  const output = processed.slice(kDelay, kDelay + n);
  writeFileSync(outPath, Buffer.from(output.buffer, output.byteOffset, output.byteLength));
}

main().catch((e) => {
  process.stderr.write(`rnnoise_runner: ${e.message}\n`);
  process.exit(1);
});
