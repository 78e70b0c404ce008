#!/usr/bin/python3
"""Writes tests/data/slim/: slimmable WaveNet documents and their outputs at every
width, computed by PyTorch, plus Container and Sequential documents built from
them.

The reference parses the full flat weight list into tensors, slices the tensors
(leading rows and columns of every matrix) for a narrower width, and runs the
narrow network as torch convolutions. Nothing here shares code with the engine.

Run with Debian's python3 (it sees python3-torch):  /usr/bin/python3 tools/gen_slim_fixtures.py
The script is seeded, so a rerun reproduces the committed files.
"""
import json
import math
import os
import struct

import numpy as np
import torch
import torch.nn.functional as F

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "data", "slim")
FRAMES = 160
PREFIX = 64  # zeros before the input: the steady state a prewarm reaches
RATE = 48000.0
FILMS = ["conv_pre_film", "conv_post_film", "input_mixin_pre_film", "input_mixin_post_film",
         "activation_pre_film", "activation_post_film", "layer1x1_post_film", "head1x1_post_film"]


def f32_list(t):
    return [float(f"{v:.9g}") for v in np.asarray(t, dtype=np.float32).reshape(-1)]


# ---- the config as the reference reads it -----------------------------------

def film_settings(arr, key):
    v = arr.get(key, False)
    if v is False or not v.get("active", True):
        return None
    return {"shift": v.get("shift", True)}


def array_shape(arr):
    n = len(arr["dilations"])
    ks = arr.get("kernel_sizes", [arr.get("kernel_size")] * n)
    acts = arr["activation"] if isinstance(arr["activation"], list) else [arr["activation"]] * n
    gm = arr.get("gating_mode", "none")
    gm = gm if isinstance(gm, list) else [gm] * n
    head = arr.get("head")
    if head:
        head_size, head_bias = head["out_channels"], head["bias"]
    else:
        head_size, head_bias = arr["head_size"], arr["head_bias"]
    l1 = arr.get("layer1x1", {"active": True})["active"]
    h1 = arr.get("head1x1", {"active": False})
    return {
        "input_size": arr["input_size"], "cond": arr["condition_size"], "ch": arr["channels"],
        "b": arr.get("bottleneck", arr["channels"]), "ks": ks, "dil": arr["dilations"], "acts": acts,
        "gating": gm, "head_size": head_size, "head_bias": head_bias, "layer1x1": l1,
        "head1x1": h1["active"], "h": h1.get("out_channels", arr["channels"]),
        "films": {k: film_settings(arr, k) for k in FILMS},
    }


class Reader:
    def __init__(self, flat):
        self.flat = flat
        self.pos = 0

    def take(self, *shape):
        n = int(np.prod(shape))
        t = torch.tensor(self.flat[self.pos:self.pos + n], dtype=torch.float32).reshape(*shape)
        assert t.numel() == n, "weight list too short"
        self.pos += n
        return t


def film_width(s, key, ch, b, m):
    """Rows a modulation scales, for an array running ch channels and bottleneck b."""
    return {"conv_pre_film": ch, "conv_post_film": m, "input_mixin_pre_film": s["cond"],
            "input_mixin_post_film": m, "activation_pre_film": m, "activation_post_film": b,
            "layer1x1_post_film": ch, "head1x1_post_film": s["h"]}[key]


def film_present(s, key):
    if s["films"][key] is None:
        return False
    if key == "layer1x1_post_film":
        return s["layer1x1"]
    if key == "head1x1_post_film":
        return s["head1x1"]
    return True


def read_array(s, r):
    """Full-width tensors of one layer array, in the order the weight list holds them."""
    p = {"rechannel": r.take(s["ch"], s["input_size"]), "layers": []}
    b = s["b"]
    for j in range(len(s["dil"])):
        g = 1 if s["gating"][j] == "none" else 2
        m = b * g
        L = {"conv_w": r.take(m, s["ch"], s["ks"][j]), "conv_b": r.take(m), "mixin": r.take(m, s["cond"])}
        if s["layer1x1"]:
            L["l1_w"], L["l1_b"] = r.take(s["ch"], b), r.take(s["ch"])
        if s["head1x1"]:
            L["h1_w"], L["h1_b"] = r.take(s["h"], b), r.take(s["h"])
        for key in FILMS:
            if film_present(s, key):
                t = film_width(s, key, s["ch"], b, m) * (2 if s["films"][key]["shift"] else 1)
                L[key] = (r.take(t, s["cond"]), r.take(t))
        p["layers"].append(L)
    head_in = s["h"] if s["head1x1"] else b
    p["head_w"] = r.take(s["head_size"], head_in, 1)
    p["head_b"] = r.take(s["head_size"]) if s["head_bias"] else None
    return p


def weight_count(shapes):
    n = 0
    for s in shapes:
        b = s["b"]
        n += s["ch"] * s["input_size"]
        for j in range(len(s["dil"])):
            m = b * (1 if s["gating"][j] == "none" else 2)
            n += m * s["ch"] * s["ks"][j] + m + m * s["cond"]
            if s["layer1x1"]:
                n += s["ch"] * b + s["ch"]
            if s["head1x1"]:
                n += s["h"] * b + s["h"]
            for key in FILMS:
                if film_present(s, key):
                    t = film_width(s, key, s["ch"], b, m) * (2 if s["films"][key]["shift"] else 1)
                    n += t * s["cond"] + t
        n += s["head_size"] * ((s["h"] if s["head1x1"] else b)) + (s["head_size"] if s["head_bias"] else 0)
    return n + 1


# ---- slicing of the tensors ---------------------------------------------------

def slice_array(s, p, kept_ch, kept_in, kept_head):
    b = s["b"]
    kept_b = max(1, (b * kept_ch) // s["ch"]) if s["layer1x1"] else kept_ch
    q = {"rechannel": p["rechannel"][:kept_ch, :kept_in], "layers": []}
    for j, L in enumerate(p["layers"]):
        g = 1 if s["gating"][j] == "none" else 2
        km = kept_b * g
        M = {"conv_w": L["conv_w"][:km, :kept_ch, :], "conv_b": L["conv_b"][:km], "mixin": L["mixin"][:km, :]}
        if s["layer1x1"]:
            M["l1_w"], M["l1_b"] = L["l1_w"][:kept_ch, :kept_b], L["l1_b"][:kept_ch]
        if s["head1x1"]:
            M["h1_w"], M["h1_b"] = L["h1_w"][:, :kept_b], L["h1_b"]
        for key in FILMS:
            if key in L:
                t = film_width(s, key, kept_ch, kept_b, km) * (2 if s["films"][key]["shift"] else 1)
                if key in ("input_mixin_pre_film", "head1x1_post_film"):
                    M[key] = L[key]
                else:
                    w, bias = L[key]
                    M[key] = (w[:t, :], bias[:t])
        q["layers"].append(M)
    q["head_w"] = p["head_w"][:kept_head, :(s["h"] if s["head1x1"] else kept_b), :]
    q["head_b"] = None if p["head_b"] is None else p["head_b"][:kept_head]
    return q, kept_b


# ---- the network ------------------------------------------------------------

ACT = {"Tanh": torch.tanh, "Sigmoid": torch.sigmoid, "ReLU": torch.relu}


def film(params, shift, sig, cond):
    w, b = params
    gain = F.conv1d(cond, w.unsqueeze(-1), b)
    t = sig.shape[1]
    out = sig * gain[:, :t]
    if shift:
        out = out + gain[:, t:2 * t]
    return out


def run_array(s, q, kept_b, x, cond, head_sum):
    films = s["films"]

    def maybe(L, key, sig, c):
        return film(L[key], films[key]["shift"], sig, c) if key in L else sig

    r = F.conv1d(x, q["rechannel"].unsqueeze(-1))
    for j, L in enumerate(q["layers"]):
        k, d = s["ks"][j], s["dil"][j]
        xin = maybe(L, "conv_pre_film", r, cond)
        c = F.conv1d(F.pad(xin, ((k - 1) * d, 0)), L["conv_w"], L["conv_b"], dilation=d)
        c = maybe(L, "conv_post_film", c, cond)
        mi = maybe(L, "input_mixin_pre_film", cond, cond)
        mi = F.conv1d(mi, L["mixin"].unsqueeze(-1))
        mi = maybe(L, "input_mixin_post_film", mi, cond)
        z = maybe(L, "activation_pre_film", c + mi, cond)
        act = ACT[s["acts"][j]]
        if s["gating"][j] == "none":
            a = act(z)
        elif s["gating"][j] == "gated":
            a = act(z[:, :kept_b]) * torch.sigmoid(z[:, kept_b:])
        else:
            w = torch.sigmoid(z[:, kept_b:])
            a = w * act(z[:, :kept_b]) + (1 - w) * z[:, :kept_b]
        a = maybe(L, "activation_post_film", a, cond)
        if s["head1x1"]:
            h = maybe(L, "head1x1_post_film", F.conv1d(a, L["h1_w"].unsqueeze(-1), L["h1_b"]), cond)
        else:
            h = a
        head_sum = h if head_sum is None else head_sum + h
        if s["layer1x1"]:
            l1 = maybe(L, "layer1x1_post_film", F.conv1d(a, L["l1_w"].unsqueeze(-1), L["l1_b"]), cond)
            r = r + l1
    return r, F.conv1d(head_sum, q["head_w"], q["head_b"])


def wavenet_forward(shapes, params, head_scale, counts, x):
    """x: 1-D float32 tensor; counts: width per array (full widths give the full model)."""
    x = x.reshape(1, 1, -1)
    cond = x
    head = None
    n = len(shapes)
    for i, (s, p) in enumerate(zip(shapes, params)):
        kept_in = s["input_size"] if i == 0 else counts[i - 1]
        kept_head = s["head_size"] if i == n - 1 else counts[i + 1]
        q, kept_b = slice_array(s, p, counts[i], kept_in, kept_head)
        x, head_out = run_array(s, q, kept_b, x, cond, head)
        head = head_out
    return (head_scale * head).reshape(-1)


def lstm_forward(cfg, flat, x):
    hs, ins = cfg["hidden_size"], cfg["input_size"]
    r = Reader(flat)
    W, b = r.take(4 * hs, ins + hs), r.take(4 * hs)
    h, c = r.take(hs), r.take(hs)
    hw, hb = r.take(1, hs), r.take(1)
    out = []
    for t in range(x.shape[0]):
        xh = torch.cat([x[t:t + 1], h])
        g = W @ xh + b
        i, f, gg, o = g[:hs], g[hs:2 * hs], g[2 * hs:3 * hs], g[3 * hs:]
        c = torch.sigmoid(f) * c + torch.sigmoid(i) * torch.tanh(gg)
        h = torch.sigmoid(o) * torch.tanh(c)
        out.append((hw @ h + hb)[0])
    return torch.stack(out)


# ---- documents ----------------------------------------------------------------

def doc(arch, config, weights, rate=RATE):
    d = {"version": "0.6.0", "architecture": arch, "config": config, "weights": weights}
    if rate is not None:
        d["sample_rate"] = rate
    return d


def wavenet_doc(gen, config):
    shapes = [array_shape(a) for a in config["layers"]]
    flat = f32_list(torch.randn(weight_count(shapes), generator=gen) * 0.45)
    flat[-1] = float(np.float32(config["head_scale"]))
    r = Reader(flat)
    params = [read_array(s, r) for s in shapes]
    assert r.pos == len(flat) - 1
    return doc("WaveNet", config, flat), shapes, params, flat[-1]


def slimmable(allowed):
    return {"method": "slice_channels_uniform", "kwargs": {"allowed_channels": allowed}}


CONFIG_A = {
    "in_channels": 1, "head_scale": 0.5,
    "layers": [
        {"input_size": 1, "condition_size": 1, "channels": 8, "head_size": 4, "head_bias": False,
         "kernel_size": 3, "dilations": [1, 2], "activation": "Tanh", "gating_mode": ["gated", "none"],
         "conv_pre_film": {"shift": False}, "activation_post_film": {}, "slimmable": slimmable([2, 4, 8])},
        {"input_size": 8, "condition_size": 1, "channels": 4,
         "head": {"out_channels": 1, "kernel_size": 1, "bias": True}, "kernel_size": 2, "dilations": [4],
         "activation": "Sigmoid", "slimmable": slimmable([2, 4])},
    ],
}

CONFIG_B = {
    "in_channels": 1, "head_scale": 0.8,
    "layers": [
        {"input_size": 1, "condition_size": 1, "channels": 6, "bottleneck": 4,
         "head": {"out_channels": 1, "kernel_size": 1, "bias": True}, "kernel_sizes": [2, 3, 2],
         "dilations": [1, 3, 2], "activation": ["Tanh", "Tanh", "Sigmoid"],
         "gating_mode": ["blended", "gated", "none"], "layer1x1": {"active": True, "groups": 1},
         "head1x1": {"active": True, "out_channels": 3, "groups": 1}, "conv_post_film": {"shift": True},
         "input_mixin_pre_film": {}, "input_mixin_post_film": {"shift": False},
         "activation_pre_film": {"shift": False}, "layer1x1_post_film": {}, "head1x1_post_film": {"shift": False},
         "slimmable": slimmable([3, 6])},
    ],
}

CONFIG_C = {
    "in_channels": 1, "head_scale": 1.25,
    "layers": [
        {"input_size": 1, "condition_size": 1, "channels": 3, "head_size": 1, "head_bias": True,
         "kernel_size": 2, "dilations": [1, 2], "activation": "Tanh"},
    ],
}


def channels_for(allowed_lists, full, ratio):
    x = min(1.0, max(0.0, ratio))
    out = []
    for a, f in zip(allowed_lists, full):
        out.append(f if not a else a[min(len(a) - 1, int(math.floor(x * len(a))))])
    return out


def write_wav(path, samples):
    data = struct.pack("<%df" % len(samples), *samples)
    fmt = struct.pack("<HHIIHH", 3, 1, int(RATE), int(RATE) * 4, 4, 32)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt)
        f.write(b"data" + struct.pack("<I", len(data)) + data)


def write_json(name, value):
    with open(os.path.join(OUT, name), "w") as f:
        json.dump(value, f, separators=(",", ":"))
        f.write("\n")


def main():
    os.makedirs(OUT, exist_ok=True)
    gen = torch.Generator().manual_seed(20261231)
    t = np.arange(FRAMES)
    x_np = (0.45 * np.sin(2 * np.pi * t / 37.0) + 0.2 * np.sin(2 * np.pi * t / 11.0)).astype(np.float32)
    x_np += (torch.randn(FRAMES, generator=gen).numpy() * 0.05).astype(np.float32)
    x_np = np.asarray(f32_list(x_np), dtype=np.float32)
    x = torch.tensor(x_np)
    warm_x = torch.cat([torch.zeros(PREFIX), x])

    def both(fn):
        with torch.no_grad():
            return {"cold": f32_list(fn(x)), "warm": f32_list(fn(warm_x)[PREFIX:])}

    expected = {"input": f32_list(x_np), "prefix": PREFIX, "models": {}}
    models = {}
    for name, config in (("slim_wavenet_a", CONFIG_A), ("slim_wavenet_b", CONFIG_B), ("wavenet_c", CONFIG_C)):
        d, shapes, params, scale = wavenet_doc(gen, config)
        models[name] = (d, shapes, params, scale)
        write_json(name + ".nam", d)
        full = [s["ch"] for s in shapes]
        allowed = [a.get("slimmable", {}).get("kwargs", {}).get("allowed_channels", []) for a in config["layers"]]
        cases = []
        seen = set()
        for ratio in (0.0, 0.34, 0.5, 1.0):
            counts = channels_for(allowed, full, ratio)
            if tuple(counts) in seen:
                continue
            seen.add(tuple(counts))
            out = both(lambda v, c=counts: wavenet_forward(shapes, params, scale, c, v))
            cases.append({"ratio": ratio, "channels": counts, **out})
        expected["models"][name] = cases

    def full_forward(name):
        _, shapes, params, scale = models[name]
        return lambda v: wavenet_forward(shapes, params, scale, [s["ch"] for s in shapes], v)

    # A Container of the plain WaveNet (small) and slimmable WaveNet A (full).
    container = doc("SlimmableContainer",
                    {"submodels": [{"max_value": 0.5, "model": models["wavenet_c"][0]},
                                   {"max_value": 1.0, "model": models["slim_wavenet_a"][0]}]}, [])
    write_json("container_ca.nam", container)
    expected["models"]["container_ca"] = [
        {"ratio": 0.0, **both(full_forward("wavenet_c"))},
        {"ratio": 1.0, **both(full_forward("slim_wavenet_a"))},
    ]

    # A Sequential chain: slimmable WaveNet B (full), then the plain WaveNet.
    chain = doc("Sequential", {"models": [models["slim_wavenet_b"][0], models["wavenet_c"][0]]}, [])
    write_json("sequential_bc.nam", chain)
    fb, fc = full_forward("slim_wavenet_b"), full_forward("wavenet_c")
    expected["models"]["sequential_bc"] = [{"ratio": 1.0, **both(lambda v: fc(fb(v)))}]

    # A WaveNet followed by an LSTM (no training rate: its prewarm is one frame).
    lstm_cfg = {"num_layers": 1, "input_size": 1, "hidden_size": 3}
    lstm_flat = f32_list(torch.randn(4 * 3 * 4 + 4 * 3 + 3 + 3 + 3 + 1, generator=gen) * 0.5)
    lstm = doc("LSTM", lstm_cfg, lstm_flat, rate=None)
    chain2 = doc("Sequential", {"models": [models["wavenet_c"][0], lstm]}, [])
    write_json("sequential_c_lstm.nam", chain2)
    with torch.no_grad():
        cold = f32_list(lstm_forward(lstm_cfg, lstm_flat, fc(x)))
    expected["models"]["sequential_c_lstm"] = [{"ratio": 1.0, "cold": cold}]

    write_json("expected.json", expected)
    write_wav(os.path.join(OUT, "input.wav"), [float(v) for v in x_np])


if __name__ == "__main__":
    main()
