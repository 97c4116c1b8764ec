#!/usr/bin/python3
"""Trains the enhanced profile's learned gain on a dump of tul-dump-gain-features
and writes data/learned_gain.txt (gentables turns it into the library's tables).

Network (src/network/learned_gain.h): fully connected 258 -> 64 (tanh), a gated
recurrent unit 64 -> 80, fully connected 80 -> 32 (sigmoid) band gains; the
features z-normalised with the training rows' statistics (stored with the
weights). Loss: squared error of the gain against the band Wiener gain at
microphone A, under-estimation (speech distortion) weighted 4 times, each band
of each block weighted by its mixture power to the power 0.5.

Reproducible: CPU only, one thread, fixed seeds and deterministic algorithms,
so the same dump and options give the same weights byte for byte on the same
machine. Two training talkers are held out for validation; the weights of the
epoch with the lowest validation loss are written.
"""
import argparse
import struct
import sys
import time

import numpy as np
import torch

FEATURES = 258
BANDS = 32
HIDDEN = 64
RECURRENT = 80


def read_dump(path):
    data = open(path, "rb").read()
    if data[:8] != b"TULGAIN1":
        sys.exit("train_gain: %s is not a dump of tul-dump-gain-features" % path)
    features, bands, talkers, scenes = struct.unpack("<4i", data[8:24])
    if features != FEATURES or bands != BANDS:
        sys.exit("train_gain: %s has %d features and %d bands, expected %d and %d"
                 % (path, features, bands, FEATURES, BANDS))
    at = 24
    names = []
    for _ in range(talkers):
        (n,) = struct.unpack("<i", data[at:at + 4])
        names.append(data[at + 4:at + 4 + n].decode())
        at += 4 + n
    rows = []
    width = FEATURES + 2 * BANDS
    for _ in range(scenes):
        talker, kind, blocks = struct.unpack("<3i", data[at:at + 12])
        (snr,) = struct.unpack("<f", data[at + 12:at + 16])
        at += 16
        a = np.frombuffer(data, dtype="<f4", count=blocks * width, offset=at).reshape(blocks, width)
        at += blocks * width * 4
        rows.append((names[talker], kind, snr, a))
    return names, rows


class Gain(torch.nn.Module):
    def __init__(self):
        super().__init__()
        self.inputs = torch.nn.Linear(FEATURES, HIDDEN)
        self.gru = torch.nn.GRU(HIDDEN, RECURRENT, batch_first=True)
        self.outputs = torch.nn.Linear(RECURRENT, BANDS)

    def forward(self, x):
        y, _ = self.gru(torch.tanh(self.inputs(x)))
        return torch.sigmoid(self.outputs(y))


def chunks(rows, length):
    """Each scene cut into pieces of `length` blocks (the last piece ends at
    the scene's end, overlapping the one before)."""
    x, t, e = [], [], []
    for _, _, _, a in rows:
        n = a.shape[0]
        if n < length:
            continue
        starts = list(range(0, n - length + 1, length))
        if starts[-1] != n - length:
            starts.append(n - length)
        for s in starts:
            piece = a[s:s + length]
            x.append(piece[:, :FEATURES])
            t.append(piece[:, FEATURES:FEATURES + BANDS])
            e.append(piece[:, FEATURES + BANDS:])
    return np.stack(x), np.stack(t), np.stack(e)


def loss_of(g, target, weight, under):
    err = g - target
    w = weight * torch.where(err < 0, torch.full_like(err, under), torch.ones_like(err))
    return (w * err * err).sum() / weight.sum()


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--data", required=True, help="dump of tul-dump-gain-features")
    p.add_argument("--out", required=True, help="weights file (data/learned_gain.txt)")
    p.add_argument("--epochs", type=int, default=24)
    p.add_argument("--rate", type=float, default=1e-3, help="Adam's learning rate (halved every epochs / 3 epochs)")
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--under", type=float, default=4.0, help="weight of under-estimated gains")
    p.add_argument("--power", type=float, default=0.5, help="exponent of the band power in the loss weight")
    p.add_argument("--length", type=int, default=200, help="blocks per training sequence")
    p.add_argument("--batch", type=int, default=32)
    p.add_argument("--validation", type=int, default=2, help="training talkers held out for validation")
    args = p.parse_args()

    torch.set_num_threads(1)
    torch.use_deterministic_algorithms(True)
    torch.manual_seed(args.seed)
    rng = np.random.default_rng(args.seed)
    start = time.time()

    names, rows = read_dump(args.data)
    held = sorted(names)[-args.validation:] if args.validation > 0 else []
    train = [r for r in rows if r[0] not in held]
    valid = [r for r in rows if r[0] in held]
    features = np.concatenate([r[3][:, :FEATURES] for r in train]).astype(np.float64)
    mean = features.mean(axis=0)
    std = features.std(axis=0)
    std[std < 1e-3] = 1e-3
    mean32 = mean.astype(np.float32)
    scale32 = (1.0 / std).astype(np.float32)
    del features

    def prepare(rs):
        x, t, e = chunks(rs, args.length)
        # The library's normalisation: (f - mean) * scale in single precision,
        # held within +-16.
        x = np.clip((x - mean32) * scale32, -16.0, 16.0).astype(np.float32)
        w = np.power(np.maximum(e, 0.0).astype(np.float64), args.power).astype(np.float32)
        return torch.from_numpy(x), torch.from_numpy(t.copy()), torch.from_numpy(w)

    xt, tt, wt = prepare(train)
    xv, tv, wv = prepare(valid) if valid else (None, None, None)
    print("train_gain: %d training sequences of %d blocks, %d validation (talkers %s)"
          % (xt.shape[0], args.length, 0 if xv is None else xv.shape[0], ", ".join(held)), flush=True)

    model = Gain()
    optimiser = torch.optim.Adam(model.parameters(), lr=args.rate)
    schedule = torch.optim.lr_scheduler.StepLR(optimiser, step_size=max(1, args.epochs // 3), gamma=0.5)
    best, best_state, best_epoch = None, None, -1
    for epoch in range(args.epochs):
        model.train()
        order = rng.permutation(xt.shape[0])
        total = 0.0
        for b in range(0, len(order), args.batch):
            idx = torch.from_numpy(order[b:b + args.batch])
            optimiser.zero_grad()
            loss = loss_of(model(xt[idx]), tt[idx], wt[idx], args.under)
            loss.backward()
            torch.nn.utils.clip_grad_norm_(model.parameters(), 1.0)
            optimiser.step()
            total += loss.item() * len(idx)
        schedule.step()
        model.eval()
        with torch.no_grad():
            v = loss_of(model(xv), tv, wv, args.under).item() if xv is not None else total
        print("epoch %2d  training loss %.5f  validation loss %.5f  (%.0f s)"
              % (epoch + 1, total / xt.shape[0], v, time.time() - start), flush=True)
        if best is None or v < best:
            best, best_epoch = v, epoch + 1
            best_state = {k: t.clone() for k, t in model.state_dict().items()}
    model.load_state_dict(best_state)

    s = model.state_dict()
    parts = [
        ("featureMean", mean32),
        ("featureScale", scale32),
        ("inputWeights", s["inputs.weight"].numpy().T),
        ("inputBias", s["inputs.bias"].numpy()),
        ("gateInputWeights", s["gru.weight_ih_l0"].numpy().T),
        ("gateInputBias", s["gru.bias_ih_l0"].numpy()),
        ("gateStateWeights", s["gru.weight_hh_l0"].numpy().T),
        ("gateStateBias", s["gru.bias_hh_l0"].numpy()),
        ("outputWeights", s["outputs.weight"].numpy().T),
        ("outputBias", s["outputs.bias"].numpy()),
    ]
    weights = sum(a.size for name, a in parts[2:])
    with open(args.out, "w") as f:
        f.write("# Trained by tools/train_gain/train_gain.py; do not edit by hand.\n")
        f.write("# Reproduce (with the tables): scripts/train_gain.sh\n")
        f.write("# Options: epochs %d, seed %d, under-estimation weight %g, power weight %g, sequences of %d "
                "blocks, batch %d\n" % (args.epochs, args.seed, args.under, args.power, args.length, args.batch))
        f.write("# %d weights; validation talkers %s; best epoch %d, validation loss %.5f\n"
                % (weights, ", ".join(held), best_epoch, best))
        for name, a in parts:
            f.write("# %s %s\n" % (name, "x".join(str(d) for d in a.shape)))
            flat = np.ascontiguousarray(a, dtype=np.float32).reshape(-1)
            for i in range(0, flat.size, 8):
                f.write(" ".join("%.9g" % float(v) for v in flat[i:i + 8]) + "\n")

    # The written layout, run in single precision as the library runs it
    # (exact tanh and sigmoid), against the model: the export order is right
    # when they agree to rounding.
    if xv is not None:
        check = xv[0].numpy()
        with torch.no_grad():
            want = model(torch.from_numpy(check[None]))[0].numpy()
        h = np.zeros(RECURRENT, np.float32)
        got = []
        for row in check:
            a1 = np.tanh(parts[3][1] + row @ parts[2][1])
            gx = parts[5][1] + a1 @ parts[4][1]
            gh = parts[7][1] + h @ parts[6][1]
            r = 1 / (1 + np.exp(-(gx[:80] + gh[:80])))
            z = 1 / (1 + np.exp(-(gx[80:160] + gh[80:160])))
            n = np.tanh(gx[160:] + r * gh[160:])
            h = ((1 - z) * n + z * h).astype(np.float32)
            got.append(1 / (1 + np.exp(-(parts[9][1] + h @ parts[8][1]))))
        diff = float(np.abs(np.array(got) - want).max())
        print("train_gain: exported layout against the model: largest difference %.2e" % diff)
        if diff > 1e-4:
            sys.exit("train_gain: the exported layout does not reproduce the model")
    print("train_gain: %d weights, best epoch %d, %.0f s; wrote %s" % (weights, best_epoch, time.time() - start,
                                                                        args.out))


if __name__ == "__main__":
    main()
