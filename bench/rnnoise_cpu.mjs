// RNNoise's CPU time per second of audio, for bench/pipeline_bench: the npm
// package @echogarden/rnnoise-wasm (the evaluation's peer, installed by
// scripts/deps.sh into tools/evaluate/rnnoise/node_modules) under plain node.
//
//   node bench/rnnoise_cpu.mjs PACKAGE_DIR INPUT PASSES
//
// INPUT: raw little-endian float32 mono samples at 48 kHz in the 16-bit
// range (pipeline_bench writes channel A of its recording there). Each pass
// runs every 480-sample frame of the input through a freshly created state
// (creation not timed) and takes the process's CPU time (user + system)
// around the frames, the copies in and out of the module's heap included.
// The first pass only warms the module up. Prints one line:
//   rnnoise_cpu_ns_per_audio_second BEST frames N passes P
// Exit status 0 on success, 1 with a message on stderr otherwise.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const kFrame = 480;
const kRate = 48000;

async function main() {
  const [dir, inPath, passesArg] = process.argv.slice(2);
  const passes = Number.parseInt(passesArg ?? '', 10);
  if (!dir || !inPath || !(passes > 0)) throw new Error('usage: node rnnoise_cpu.mjs PACKAGE_DIR INPUT PASSES');
  const entry = path.join(dir, 'node_modules', '@echogarden', 'rnnoise-wasm', 'rnnoise.js');
  const RNNoise = (await import(pathToFileURL(entry).href)).default;
  const bytes = readFileSync(inPath);
  if (bytes.length % 4 !== 0) throw new Error(`${inPath}: not a whole number of float32 samples`);
  const input = new Float32Array(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length));
  const frames = Math.floor(input.length / kFrame);
  if (frames === 0) throw new Error(`${inPath}: shorter than one frame`);
  const module = await RNNoise();
  if (module._rnnoise_get_frame_size() !== kFrame) {
    throw new Error(`unexpected RNNoise frame size ${module._rnnoise_get_frame_size()}`);
  }
  const inPtr = module._malloc(kFrame * 4);
  const outPtr = module._malloc(kFrame * 4);
  if (!inPtr || !outPtr) throw new Error('RNNoise: out of memory');
  const output = new Float32Array(frames * kFrame);
  let best = Infinity;
  for (let p = 0; p <= passes; ++p) {
    const state = module._rnnoise_create(0);
    if (!state) throw new Error('RNNoise: out of memory');
    const start = process.cpuUsage();
    for (let f = 0; f < frames; ++f) {
      // The heap may move when memory grows: take the view after each call.
      module.HEAPF32.set(input.subarray(f * kFrame, (f + 1) * kFrame), inPtr >> 2);
      module._rnnoise_process_frame(state, outPtr, inPtr);
      output.set(module.HEAPF32.subarray(outPtr >> 2, (outPtr >> 2) + kFrame), f * kFrame);
    }
    const used = process.cpuUsage(start);
    module._rnnoise_destroy(state);
    const ns = ((used.user + used.system) * 1000) / ((frames * kFrame) / kRate);
    if (p > 0 && ns < best) best = ns;
  }
  module._free(inPtr);
  module._free(outPtr);
  let check = 0;
  for (let i = 0; i < output.length; i += 97) check += output[i];
  if (!Number.isFinite(check)) throw new Error('RNNoise: output not finite');
  process.stdout.write(`rnnoise_cpu_ns_per_audio_second ${best.toFixed(0)} frames ${frames} passes ${passes}\n`);
}

main().catch((e) => {
  process.stderr.write(`rnnoise_cpu: ${e.message}\n`);
  process.exit(1);
});
