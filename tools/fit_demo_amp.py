#!/usr/bin/python3
"""Fits the demo amp model: a small LSTM trained on a synthetic amplifier, written
as a ".nam" document and checked against tq-render.

Run: /usr/bin/python3 tools/fit_demo_amp.py OUT.nam [--render build/tq-render]

The synthetic amp is input gain (+18 dB), an asymmetric soft clip (tanh on the
positive side; on the negative side it saturates sooner, at -0.6) and a tone filter (a
4 kHz low-pass biquad with a small 700 Hz mid bump), at 48 kHz. The model is a
one-layer LSTM with 16 hidden units and a linear head, fitted with Adam on short
excerpts of a seeded training signal (plucked chords, noise bursts and sweeps at
many levels) for a fixed number of steps on 4 threads, so a fit takes about a
minute and gives the same weights on every run on the same machine. The error it
prints is the error-to-signal ratio on 4 s of plucks it was not trained on.

Loudness ("metadata" "loudness"): the level, in dB relative to full scale, of the
model's output for a standard signal, 3 s of seeded Gaussian noise band-limited to
80 Hz-5 kHz (4th-order Butterworth band-pass) at -18 dBFS RMS; the output level is
10*log10(mean(y^2)) after the model has settled on silence. A player loading the
model can then bring that signal back to -18 dB.

With --render, the document is run through tq-render on a test signal and its
output must match the torch model's to within 1e-4.
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

import numpy as np
import scipy.signal as ss
import soundfile as sf
import torch

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gen_docs_fixtures import lstm_weights, write_doc  # noqa: E402

RATE = 48000
HIDDEN = 16
STEPS = 400
BATCH = 128
SEGMENT = 512
WARMUP = 128  # frames per excerpt the state settles on before the loss counts
SEED = 20260101
TOLERANCE = 1e-4


def biquad_peak(f0, gain_db, q):
    a = 10 ** (gain_db / 40)
    w = 2 * np.pi * f0 / RATE
    alpha = np.sin(w) / (2 * q)
    b = [1 + alpha * a, -2 * np.cos(w), 1 - alpha * a]
    den = [1 + alpha / a, -2 * np.cos(w), 1 - alpha / a]
    return np.array(b) / den[0], np.array(den) / den[0]


def synthetic_amp(x):
    """The amplifier the model learns, in float64."""
    v = x * 10 ** (18 / 20)
    v = np.where(v >= 0, np.tanh(v), 0.6 * np.tanh(v / 0.6))
    b, a = ss.butter(2, 4000, "low", fs=RATE)
    v = ss.lfilter(b, a, v)
    b, a = biquad_peak(700, 3.0, 0.8)
    v = ss.lfilter(b, a, v)
    return 0.5 * v


def plucks(rng, seconds):
    """Plucked-string-like notes and chords at levels from -40 to -1 dBFS."""
    n = int(seconds * RATE)
    out = np.zeros(n)
    t0 = 0
    while t0 < n:
        length = int(rng.uniform(0.25, 1.0) * RATE)
        level = 10 ** (rng.uniform(-40, -1) / 20)
        t = np.arange(min(length, n - t0)) / RATE
        chord = np.zeros(t.size)
        for _ in range(rng.integers(1, 4)):
            f = 82.4 * 2 ** (rng.integers(0, 30) / 12)
            for k in range(1, 13):
                if f * k > 0.4 * RATE:
                    break
                decay = rng.uniform(0.3, 1.5) / k ** 0.7
                chord += rng.uniform(0.2, 1.0) / k * np.sin(2 * np.pi * f * k * t + rng.uniform(0, 6.3)) * np.exp(-t / decay)
        chord *= np.minimum(1.0, t * RATE / 48)  # a short pick attack, no click
        out[t0:t0 + t.size] += level * chord / max(1e-9, np.abs(chord).max())
        t0 += length
    return out


def training_signal(rng):
    parts = [plucks(rng, 24)]
    # Noise bursts with a slowly moving level.
    noise = rng.standard_normal(4 * RATE) * 10 ** (np.repeat(rng.uniform(-45, -6, 16), RATE // 4) / 20)
    parts.append(ss.lfilter(*ss.butter(1, 6000, "low", fs=RATE), noise))
    t = np.arange(2 * RATE) / RATE
    for level_db in (-30, -12, -3):
        parts.append(10 ** (level_db / 20) * ss.chirp(t, 40, t[-1], 10000, method="logarithmic"))
    parts.append(np.zeros(RATE // 2))
    return np.concatenate(parts).astype(np.float32)


def standard_signal():
    rng = np.random.default_rng(0)
    x = ss.sosfilt(ss.butter(4, [80, 5000], "bandpass", fs=RATE, output="sos"), rng.standard_normal(3 * RATE))
    return (x * 10 ** (-18 / 20) / np.sqrt(np.mean(x ** 2))).astype(np.float32)


class Amp(torch.nn.Module):
    def __init__(self):
        super().__init__()
        self.lstm = torch.nn.LSTM(input_size=1, hidden_size=HIDDEN, batch_first=True)
        self.head = torch.nn.Linear(HIDDEN, 1)

    def forward(self, x):
        y, _ = self.lstm(x.unsqueeze(-1))
        return self.head(y).squeeze(-1)


def settled_output(model, x):
    """The model's output for x after half a second of silence, as the engine
    prewarms on Reset."""
    warm = RATE // 2
    seq = np.concatenate([np.zeros(warm, dtype=np.float32), x])
    with torch.no_grad():
        return model(torch.tensor(seq).unsqueeze(0))[0, warm:].numpy().astype(np.float64)


def fit(x, y):
    torch.manual_seed(SEED)
    model = Amp()
    opt = torch.optim.Adam(model.parameters(), lr=8e-3)
    sched = torch.optim.lr_scheduler.CosineAnnealingLR(opt, STEPS, eta_min=5e-4)
    gen = torch.Generator().manual_seed(SEED)
    xt, yt = torch.tensor(x), torch.tensor(y.astype(np.float32))
    for _ in range(STEPS):
        starts = torch.randint(0, len(x) - SEGMENT, (BATCH,), generator=gen)
        idx = starts.unsqueeze(1) + torch.arange(SEGMENT)
        pred = model(xt[idx])[:, WARMUP:]
        target = yt[idx][:, WARMUP:]
        # Error-to-signal ratio over the whole batch: per excerpt it would blow up on silence.
        loss = ((pred - target) ** 2).sum() / (target ** 2).sum()
        opt.zero_grad()
        loss.backward()
        torch.nn.utils.clip_grad_norm_(model.parameters(), 1.0)
        opt.step()
        sched.step()
    return model


def esr(pred, target):
    return float(np.sum((pred - target) ** 2) / np.sum(target ** 2))


def check_with_render(render, path, model, x):
    with tempfile.TemporaryDirectory() as tmp:
        src, dst = os.path.join(tmp, "in.wav"), os.path.join(tmp, "out.wav")
        sf.write(src, x, RATE, subtype="FLOAT")
        subprocess.run([render, path, src, dst, "--block", "64"], check=True)
        rendered, rate = sf.read(dst, dtype="float64")
    assert rate == RATE and rendered.shape == x.shape, "tq-render output has the wrong rate or length"
    diff = float(np.abs(rendered - settled_output(model, x)).max())
    assert diff <= TOLERANCE, f"tq-render differs from the torch model by {diff:.3g}"
    return diff


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("output", help="the .nam file to write")
    parser.add_argument("--render", help="tq-render to check the document with")
    args = parser.parse_args()
    torch.set_num_threads(4)
    torch.use_deterministic_algorithms(True)

    rng = np.random.default_rng(SEED)
    x = training_signal(rng)
    y = synthetic_amp(x.astype(np.float64))
    test = plucks(np.random.default_rng(SEED + 1), 4).astype(np.float32)

    started = time.monotonic()
    model = fit(x, y)
    seconds = time.monotonic() - started
    test_esr = esr(settled_output(model, test), synthetic_amp(test.astype(np.float64)))
    loudness = 10 * np.log10(np.mean(settled_output(model, standard_signal()) ** 2))

    zeros = torch.zeros(1, 1, HIDDEN)
    weights = lstm_weights(model.lstm, model.head, zeros, zeros)
    print(f"fit: LSTM 1x{HIDDEN}, {len(weights)} weights, {STEPS} steps in {seconds:.1f} s, "
          f"test ESR {test_esr:.4f}, loudness {loudness:.2f} dB")
    folder, name = os.path.split(os.path.abspath(args.output))
    write_doc(name, "LSTM", {"num_layers": 1, "input_size": 1, "hidden_size": HIDDEN}, weights,
              loudness=round(float(loudness), 3), folder=folder)
    if args.render:
        diff = check_with_render(args.render, args.output, model, test)
        print(f"fit: tq-render matches the torch model to {diff:.2g}")


if __name__ == "__main__":
    main()
