#!/usr/bin/python3
"""Writes the A2 fixtures of tests/data/a2: one WaveNet document of each A2 shape
(3 and 8 channels) with seeded random weights, an input signal, and the output
PyTorch computes for each in float64 with plain WaveNet arithmetic (causal dilated
convolutions, input mixin, LeakyReLU 0.01, residual 1x1, 16-tap head), after the
same zero-input prewarm the engine runs on Reset.

Run: /usr/bin/python3 tools/gen_a2_fixtures.py
"""
import json
import os

import numpy as np
import soundfile as sf
import torch

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "data", "a2")
RATE = 48000
N_INPUT = 3000
PREWARM = 6400  # at least the 6346 frames the output depends on

KERNELS = [6] * 14 + [15, 15] + [6] * 7
DILATIONS = [1, 3, 7, 17, 41, 101, 239] * 2 + [1, 13] + [1, 3, 7, 17, 41, 101, 239]


def q(a):
    """Rounds to three decimals so the document stays small; the engine and the
    reference both use the float32 nearest to the decimal text."""
    return np.round(np.asarray(a, dtype=np.float64), 3)


def f32(a):
    return np.asarray(a, dtype=np.float32).astype(np.float64)


def config(ch):
    return {
        "layers": [
            {
                "input_size": 1,
                "condition_size": 1,
                "channels": ch,
                "bottleneck": ch,
                "kernel_sizes": KERNELS,
                "dilations": DILATIONS,
                "activation": [{"type": "LeakyReLU", "negative_slope": 0.01}] * 23,
                "gating_mode": ["none"] * 23,
                "layer1x1": {"active": True, "groups": 1},
                "head": {"out_channels": 1, "kernel_size": 16, "bias": True},
            }
        ],
        "head_scale": 0.5,  # not used: the weight list carries the scale
    }


def make_weights(ch, rng):
    """Returns the flat list (in file order) and the same values as tensors."""
    conv_s = 0.6 / np.sqrt(6.0 * ch)
    l1_s = 0.4 / np.sqrt(ch)
    p = {"rechannel": q(rng.uniform(-1, 1, (ch, 1, 1))), "layers": []}
    for k in KERNELS:
        p["layers"].append(
            {
                "conv": q(conv_s * rng.uniform(-1, 1, (ch, ch, k))),
                "bias": q(0.1 * rng.uniform(-1, 1, ch)),
                "mixin": q(0.5 * rng.uniform(-1, 1, (ch, 1, 1))),
                "l1": q(l1_s * rng.uniform(-1, 1, (ch, ch, 1))),
                "l1b": q(0.1 * rng.uniform(-1, 1, ch)),
            }
        )
    p["head"] = q(0.2 * rng.uniform(-1, 1, (1, ch, 16)))
    p["head_bias"] = q([0.05])
    p["head_scale"] = q([0.8])
    flat = [p["rechannel"].ravel()]
    for L in p["layers"]:
        flat += [L["conv"].ravel(), L["bias"], L["mixin"].ravel(), L["l1"].ravel(), L["l1b"]]
    flat += [p["head"].ravel(), p["head_bias"], p["head_scale"]]
    return np.concatenate(flat), p


def t64(a):
    return torch.tensor(f32(a), dtype=torch.float64)


def reference(p, x):
    u = t64(x).reshape(1, 1, -1)
    F = torch.nn.functional
    with torch.no_grad():
        h_in = F.conv1d(u, t64(p["rechannel"]))
        head_sum = torch.zeros_like(h_in)
        for L, k, d in zip(p["layers"], KERNELS, DILATIONS):
            z = F.conv1d(F.pad(h_in, ((k - 1) * d, 0)), t64(L["conv"]), t64(L["bias"]), dilation=d)
            z = z + F.conv1d(u, t64(L["mixin"]))
            a = F.leaky_relu(z, 0.01)
            head_sum = head_sum + a
            h_in = h_in + F.conv1d(a, t64(L["l1"]), t64(L["l1b"]))
        y = F.conv1d(F.pad(head_sum, (15, 0)), t64(p["head"]), t64(p["head_bias"]))
        y = t64(p["head_scale"])[0] * y
    return y.reshape(-1).numpy()


def input_signal(rng):
    t = np.arange(N_INPUT) / RATE
    x = 0.5 * np.sin(2 * np.pi * 110 * t) * np.linspace(1.0, 0.3, N_INPUT) + 0.15 * rng.standard_normal(N_INPUT)
    x[1200:1300] = 0.0
    x[1700] = -0.9
    return np.clip(x, -0.95, 0.95).astype(np.float32)


def main():
    os.makedirs(OUT, exist_ok=True)
    rng = np.random.default_rng(7007)
    x = input_signal(rng)
    sf.write(os.path.join(OUT, "a2_input.wav"), x, RATE, subtype="FLOAT", format="WAV")
    for ch in (3, 8):
        flat, p = make_weights(ch, rng)
        doc = {
            "version": "0.6.0",
            "architecture": "WaveNet",
            "config": config(ch),
            "weights": [float(w) for w in flat],
            "sample_rate": RATE,
        }
        with open(os.path.join(OUT, "a2_ch%d.nam" % ch), "w") as f:
            json.dump(doc, f, separators=(",", ":"))
        padded = np.concatenate([np.zeros(PREWARM, dtype=np.float32), x])
        y = reference(p, padded)[PREWARM:]
        sf.write(os.path.join(OUT, "a2_ch%d_reference.wav" % ch), y.astype(np.float32), RATE, subtype="FLOAT",
                 format="WAV")
        print("ch", ch, "weights", len(flat), "peak", float(np.max(np.abs(y))))


if __name__ == "__main__":
    main()
