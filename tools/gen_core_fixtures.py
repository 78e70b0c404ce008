#!/usr/bin/python3
"""Writes tests/data/core/*.json: reference outputs of PyTorch for the engine's
dilated and pointwise convolutions and its activations.

Run with Debian's python3 (it sees python3-torch):  /usr/bin/python3 tools/gen_core_fixtures.py
The script is seeded, so a rerun reproduces the committed files.
"""
import json
import os

import numpy as np
import torch
import torch.nn.functional as F

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "data", "core")
FRAMES = 50


def f32_list(t):
    # Nine significant digits give every float32 back exactly.
    return [float(f"{v:.9g}") for v in np.asarray(t, dtype=np.float32).reshape(-1)]


def conv_case(gen, name, cin, cout, k, dilation, groups, bias):
    conv = torch.nn.Conv1d(cin, cout, k, dilation=dilation, groups=groups, bias=bias)
    with torch.no_grad():
        conv.weight.copy_(torch.randn(conv.weight.shape, generator=gen) * 0.5)
        if bias:
            conv.bias.copy_(torch.randn(conv.bias.shape, generator=gen) * 0.5)
    x = torch.randn(1, cin, FRAMES, generator=gen)
    with torch.no_grad():
        # Causal: pad (K - 1) * dilation zeros on the left.
        y = F.conv1d(F.pad(x, ((k - 1) * dilation, 0)), conv.weight, conv.bias, dilation=dilation, groups=groups)
    parts = [conv.weight.detach().flatten()]
    if bias:
        parts.append(conv.bias.detach())
    weights = torch.cat(parts)
    return {
        "name": name,
        "in_channels": cin,
        "out_channels": cout,
        "kernel_size": k,
        "dilation": dilation,
        "groups": groups,
        "bias": bias,
        "frames": FRAMES,
        "weights": f32_list(weights),
        # Column-major (channel fastest): frame t holds values [t*C, (t+1)*C).
        "input": f32_list(x[0].T.contiguous()),
        "output": f32_list(y[0].T.contiguous()),
    }


def write(name, doc):
    path = os.path.join(OUT, name)
    with open(path, "w") as f:
        json.dump(doc, f, separators=(",", ":"))
        f.write("\n")
    print(path, os.path.getsize(path), "bytes")


def fast_tanh(x):
    # The engine's rational approximation; each fused step computed in float64
    # and rounded to float32 once.
    x = np.asarray(x, dtype=np.float32)

    def fma(a, b, c):
        return (np.float64(a) * np.float64(b) + np.float64(c)).astype(np.float32)

    a = np.abs(x)
    x2 = (x * x).astype(np.float32)
    p = fma(a, np.float32(0.82122666), np.float32(0.89322984))
    q = fma(a, np.float32(2.4555075), np.float32(2.4555075))
    num = (x * fma(p, x2, q)).astype(np.float32)
    r = fma((x * np.float32(0.8146427)).astype(np.float32), a, x)
    den = fma((x2 + np.float32(2.4450665)).astype(np.float32), np.abs(r), np.float32(2.4450665))
    return (num / den).astype(np.float32)


def main():
    os.makedirs(OUT, exist_ok=True)
    gen = torch.Generator().manual_seed(20261231)

    write("conv1d.json", {"cases": [
        conv_case(gen, "dense", 3, 4, 3, 2, 1, True),
        conv_case(gen, "dense_no_bias_k1", 3, 2, 1, 1, 1, False),
        conv_case(gen, "dense_long_lookback", 2, 3, 4, 7, 1, True),
        conv_case(gen, "grouped", 4, 6, 2, 3, 2, True),
        conv_case(gen, "depthwise", 4, 4, 3, 5, 4, True),
    ]})
    write("conv1x1.json", {"cases": [
        conv_case(gen, "dense", 3, 5, 1, 1, 1, True),
        conv_case(gen, "dense_no_bias", 4, 2, 1, 1, 1, False),
        conv_case(gen, "grouped", 4, 6, 1, 1, 2, True),
        conv_case(gen, "depthwise", 8, 8, 1, 1, 8, True),
    ]})

    x = torch.cat([
        torch.tensor([0.0, -0.0, 1.0, -1.0, 3.0, -3.0, 2.5, -2.5, 0.5, -0.5, 7.0, -7.0, 10.0, -10.0, 20.0, -20.0,
                      1e-4, -1e-4, 88.0, -88.0]),
        torch.randn(44, generator=gen) * 4.0,
    ]).to(torch.float32)
    slopes = torch.tensor([0.1, -0.2, 0.3, 0.05])
    # PReLU per channel: the values as a 4-row column-major matrix, slope by row.
    xm = x.reshape(-1, 4).T  # (4, frames): element i sits in row i % 4
    prelu = F.prelu(xm.T.unsqueeze(-1), slopes).squeeze(-1)  # frames x 4, channel = row
    write("activations.json", {
        "input": f32_list(x),
        "prelu_slopes": f32_list(slopes),
        "Tanh": f32_list(torch.tanh(x)),
        "Hardtanh": f32_list(F.hardtanh(x)),
        "ReLU": f32_list(F.relu(x)),
        "LeakyReLU": f32_list(F.leaky_relu(x, 0.01)),
        "Sigmoid": f32_list(torch.sigmoid(x)),
        "SiLU": f32_list(F.silu(x)),
        "Hardswish": f32_list(F.hardswish(x)),
        "Softsign": f32_list(F.softsign(x)),
        "PReLU": f32_list(prelu),
        "Fasttanh": f32_list(fast_tanh(x.numpy())),
    })


if __name__ == "__main__":
    main()
