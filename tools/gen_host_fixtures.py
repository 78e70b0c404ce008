#!/usr/bin/python3
"""Reference curves for the plugin's block stages, computed in numpy float32 from
their formulas: the noise gate, the level glides with the clipper, and the clipper.
Between the gate and the output level the plugin's signal passes the amp/cab engine,
which with no model and no cabinet is 8 samples of delay and the DC blocker; that is
scipy's lfilter([1, -1], [1, -0.995]) here.
Each file is a little-endian uint32 count followed by that many float32 values.
Run with /usr/bin/python3 from the repository root."""
import os
import sys
import numpy as np
from scipy.signal import lfilter

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gen_pedal_eq_delay_fixtures import write as write_typed

f32 = np.float32
OUT = os.path.join(os.path.dirname(__file__), "..", "tests", "data", "host")


def write(name, values):
    write_typed(name, values, f32, OUT)


def db_to_gain(db):
    return f32(np.power(f32(10.0), f32(db) / f32(20.0)))


def clip(y):
    y = f32(y)
    a = f32(abs(y))
    if not a > f32(0.8):
        return y
    m = f32(f32(0.8) + f32(0.2) * f32(np.tanh(f32(5.0) * f32(a - f32(0.8)))))
    return -m if y < 0 else m


def engine(x):
    """The engine with no model and no cabinet: the FIFO's 8 samples, the DC blocker."""
    delayed = np.concatenate([np.zeros(8), np.asarray(x, dtype=np.float64)])[: len(x)]
    return lfilter([1.0, -1.0], [1.0, -0.995], delayed).astype(np.float32)


def gate_factors(fs):
    fs = f32(fs)
    r = f32(np.exp(f32(-1.0) / (f32(0.04) * fs)))
    k = f32(np.exp(f32(-1.0) / (f32(0.002) * fs)))
    e = f32(np.exp(f32(-1.0) / (f32(0.06) * fs)))
    return r, k, e


def gate_case():
    # 8 kHz: 100 silent samples, 400 of a 1 kHz sine at 0.5, then 3000 silent.
    fs = 8000.0
    n = np.arange(400)
    x = np.concatenate([np.zeros(100), 0.5 * np.sin(2 * np.pi * 1000.0 * n / fs), np.zeros(3000)]).astype(np.float32)
    r, k, e = gate_factors(fs)
    t = db_to_gain(-30.0)
    env, gain = f32(0), f32(1)
    out, gains = [], []
    for v in x:
        a = f32(abs(v))
        env = a if a > env else f32(e * env)
        target = f32(1) if env > t else f32(0)
        w = k if target > gain else r
        gain = f32(gain + f32(target - gain) * f32(f32(1) - w))
        out.append(f32(v * gain))
        gains.append(gain)
    write("gate_input.f32", x)
    write("gate_output.f32", out)
    write("gate_gain.f32", gains)
    write("gate_engine_output.f32", engine(out))
    write("gate_factors.f32", [v for fs in (44100.0, 48000.0, 96000.0) for v in gate_factors(fs)])


def glide_case():
    # A sine at 0.5 on both inputs; after a reset at 0 dB the output level moves to
    # -6 dB, and from sample 600 the input level moves to +12 dB (into the clipper).
    n = 1200
    gin, gout = db_to_gain(0.0), db_to_gain(0.0)
    src = glide_input(n)
    xs, gouts = [], []
    for i in range(n):
        a = db_to_gain(0.0 if i < 600 else 12.0)
        o = db_to_gain(-6.0)
        gin = f32(gin + f32(0.003) * f32(a - gin))
        xs.append(f32(src[i] * gin))
        gout = f32(gout + f32(0.003) * f32(o - gout))
        gouts.append(gout)
    y = engine(xs)
    write("glide_output.f32", [clip(f32(v * g)) for v, g in zip(y, gouts)])


def glide_input(n):
    return (0.5 * np.sin(0.05 * np.arange(n))).astype(np.float32)


def clip_case():
    xs = np.concatenate([np.linspace(-3.0, 3.0, 241), [0.8, -0.8, 0.80001, 2.0, -0.9, 1e6, -1e6]]).astype(np.float32)
    write("clip_input.f32", xs)
    write("clip_output.f32", [clip(v) for v in xs])


def chunk_seeds():
    # Seeds for the state chunk fuzzer: a whole chunk, an old version, damaged ones.
    import struct
    out = os.path.join(os.path.dirname(__file__), "..", "tests", "fuzz", "corpus", "state_chunk_fuzz")
    os.makedirs(out, exist_ok=True)

    def entry(pid, plain, norm=None):
        b = bytes([len(pid)]) + pid.encode() + struct.pack("<f", plain)
        return b + (struct.pack("<f", norm) if norm is not None else b"")

    def chunk(version, entries, extra=b"M=\nC=\n"):
        body = b"".join(entries)
        return b"MPCP" + struct.pack("<II", version, len(entries)) + body + struct.pack("<I", len(extra)) + extra

    seeds = {
        "v2": chunk(2, [entry("output", -6.0, 0.5), entry("gate", -30.0, 1.0), entry("model", 0.0, 0.0),
                        entry("cab", 1.0, 1.0), entry("dl_time", 4.0, 4.0 / 7.0)]),
        "v1": chunk(1, [entry("bass", 7.0), entry("treble", 2.0)]),
        "extra": chunk(2, [entry("eq", 1.0, 1.0)], b"M=Amp.nam\r\nC=Cab.wav\r\n"),
        "truncated": chunk(2, [entry("output", -6.0, 0.5)])[:20],
        "huge_extra": b"MPCP" + struct.pack("<III", 2, 0, 0xFFFFFFF0) + b"M=x\nC=y\n",
        "bad_magic": b"MPCX" + struct.pack("<II", 2, 0),
        "nan": chunk(2, [entry("input", float("nan"), float("nan")), entry("output", float("inf"), 2.0)]),
    }
    for name, data in seeds.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    os.makedirs(OUT, exist_ok=True)
    gate_case()
    glide_case()
    clip_case()
    chunk_seeds()
