#!/usr/bin/python3
"""Writes the amp/cab engine fixtures of tests/data/engine/, built with numpy and
scipy independently of the plugin's code. Run from anywhere with Debian's python3:
    /usr/bin/python3 tools/gen_engine_fixtures.py

- sinc_table_<in>_<out>.f32: the resampler kernel for those rates, 129 phases of
  32 taps as little-endian float32: a 4-term Blackman-Harris windowed sinc with
  cutoff min(out/in, 1) * 0.94, each phase normalised to unit sum.
- resampler_gain.txt: "rate_in rate_out hz gain" lines, the magnitude a sine of hz
  keeps through one resampler: the mean over phases of |DTFT| of the phase's taps.
- sinc_stream_<in>_<out>.f32 and sinc_stream_<in>_<out>.txt: a resampler run on
  noise, written from the buffer and position arithmetic alone: the input and then
  the output as float32; one "count max_out produced" line per call, with blocks of
  1 to 300 samples and output limits that sometimes stop it early (so that its
  buffer fills and surplus input is dropped).
- amp_lowpass.nam: a "Linear" amp document (9-tap low-pass, "sample_rate" 48000)
  and amp_lowpass_response.txt: "hz magnitude" from scipy.signal.freqz at 48 kHz.
"""
import json
import os

import numpy as np
import scipy.signal

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "data", "engine")
RATE_PAIRS = ((44100, 48000), (48000, 44100), (96000, 48000), (48000, 96000))
GAIN_HZ = (100.0, 1000.0, 5000.0, 10000.0, 15000.0, 18000.0, 19800.0)


def table(rate_in, rate_out):
    fc = min(rate_out / rate_in, 1.0) * 0.94
    j = np.arange(129)[:, None] / 128.0
    t = np.arange(32)[None, :] - 15.0 - j
    v = t / 16.0
    a = (0.35875, 0.48829, 0.14128, 0.01168)
    w = a[0] + a[1] * np.cos(np.pi * v) + a[2] * np.cos(2 * np.pi * v) + a[3] * np.cos(3 * np.pi * v)
    w = np.where(np.abs(v) < 1.0, w, 0.0)
    h = fc * np.sinc(fc * t) * w  # numpy's sinc is sin(pi x) / (pi x)
    return h / h.sum(axis=1, keepdims=True)


def gain(rate_in, rate_out, hz):
    h = table(rate_in, rate_out)
    omega = 2.0 * np.pi * hz / rate_in
    k = np.arange(32)
    return float(np.mean(np.abs(h @ np.exp(-1j * omega * k))))


class Resampler:
    def __init__(self, max_in, rate_in, rate_out):
        self.step = rate_in / rate_out
        self.table = table(rate_in, rate_out).astype(np.float32).astype(np.float64)
        self.buf = np.zeros(max_in + 40, dtype=np.float32)
        self.fill = 32
        self.pos = 16.0

    def process(self, x, max_out):
        take = min(len(x), len(self.buf) - self.fill)
        self.buf[self.fill:self.fill + take] = x[:take]
        self.fill += take
        out = []
        while len(out) < max_out:
            e = int(self.pos)
            if e + 16 >= self.fill:
                break
            f = self.pos - e
            j = int(f * 128)
            w = f * 128 - j
            seg = self.buf[e - 15:e + 17].astype(np.float64)
            a = self.table[j] @ seg
            b = self.table[j + 1] @ seg
            out.append(a + (b - a) * w)
            self.pos += self.step
        if int(self.pos) > 15:
            d = int(self.pos) - 15
            if self.fill >= d:
                self.buf[:self.fill - d] = self.buf[d:self.fill].copy()
                self.fill -= d
                self.pos -= d
        return np.array(out, dtype=np.float32)


def stream(rate_in, rate_out, seed):
    rng = np.random.default_rng(seed)
    blocks = rng.integers(1, 301, size=40)
    limits = [int(np.ceil(b * rate_out / rate_in)) + 2 if rng.random() < 0.7 else int(rng.integers(0, 40))
              for b in blocks]
    x = (0.5 * rng.standard_normal(int(blocks.sum()))).astype(np.float32)
    r = Resampler(300, rate_in, rate_out)
    outs, lines, pos = [], [], 0
    for b, m in zip(blocks, limits):
        y = r.process(x[pos:pos + b], m)
        pos += b
        outs.append(y)
        lines.append("%d %d %d\n" % (b, m, len(y)))
    name = os.path.join(OUT, "sinc_stream_%d_%d" % (rate_in, rate_out))
    np.concatenate([x] + outs).astype("<f4").tofile(name + ".f32")
    with open(name + ".txt", "w") as f:
        f.writelines(lines)


def main():
    os.makedirs(OUT, exist_ok=True)
    for rate_in, rate_out in RATE_PAIRS:
        table(rate_in, rate_out).astype("<f4").tofile(os.path.join(OUT, "sinc_table_%d_%d.f32" % (rate_in, rate_out)))
    stream(44100, 48000, 11)
    stream(48000, 44100, 12)
    with open(os.path.join(OUT, "resampler_gain.txt"), "w") as f:
        for rate_in, rate_out in ((44100, 48000), (48000, 44100)):
            for hz in GAIN_HZ:
                f.write("%d %d %.1f %.9f\n" % (rate_in, rate_out, hz, gain(rate_in, rate_out, hz)))

    taps = scipy.signal.firwin(9, 6000.0, fs=48000.0)
    taps = np.round(taps * 2**15) / 2**15  # exact in the document's text
    doc = {
        "version": "0.5.4",
        "architecture": "Linear",
        "config": {"receptive_field": len(taps), "bias": False, "in_channels": 1, "out_channels": 1},
        "weights": [float(x) for x in taps],
        "sample_rate": 48000,
    }
    with open(os.path.join(OUT, "amp_lowpass.nam"), "w") as f:
        json.dump(doc, f)
    hz = np.array([200.0, 1000.0, 3000.0, 5000.0, 7000.0, 9000.0, 12000.0])
    _, resp = scipy.signal.freqz(taps, worN=2 * np.pi * hz / 48000.0)
    with open(os.path.join(OUT, "amp_lowpass_response.txt"), "w") as f:
        for a, m in zip(hz, np.abs(resp)):
            f.write("%.1f %.9f\n" % (a, m))


if __name__ == "__main__":
    main()
