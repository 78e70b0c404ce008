#!/usr/bin/python3
"""Writes the WaveNet fixtures of tests/data/wavenet/: for each model a ".nam"
document with seeded random weights, an input signal and the output of an
independent PyTorch implementation built from torch.nn.functional.conv1d.

Run with Debian's python (it has numpy and torch): /usr/bin/python3 tools/gen_wavenet_fixtures.py

The reference output is the model's response after a prewarm on silence: the
input is preceded by more zeros than the whole receptive field and those frames
are dropped. Each convolution's weights are torch.cat([w.flatten(), b]) with
causal left padding; the head scale is the last weight.
"""
import json
import os
import struct

import numpy as np
import torch
import torch.nn.functional as F

torch.set_default_dtype(torch.float64)
OUT_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "data", "wavenet")


class Weights:
    def __init__(self, seed):
        self.rng = np.random.default_rng(seed)
        self.values = []

    def conv(self, out_ch, in_ch, k, bias, groups=1, gain=1.0):
        fan_in = (in_ch // groups) * k
        w = (self.rng.standard_normal((out_ch, in_ch // groups, k)) * gain / np.sqrt(fan_in)).astype(np.float32)
        self.values.extend(w.flatten().tolist())
        b = None
        if bias:
            b = (self.rng.standard_normal(out_ch) * 0.2).astype(np.float32)
            self.values.extend(b.tolist())
        return torch.tensor(w.astype(np.float64)), (None if b is None else torch.tensor(b.astype(np.float64)))

    def scalar(self, value):
        v = float(np.float32(value))
        self.values.append(v)
        return v


def activation(config):
    if isinstance(config, dict):
        kind = config["type"]
        if kind == "LeakyReLU":
            slope = float(np.float32(config.get("negative_slope", 0.01)))
            return lambda x: F.leaky_relu(x, slope)
    else:
        kind = config
    return {
        "Tanh": torch.tanh,
        "Sigmoid": torch.sigmoid,
        "ReLU": torch.relu,
        "SiLU": F.silu,
        "Softsign": lambda x: x / (1 + x.abs()),
        "Hardtanh": lambda x: torch.clamp(x, -1, 1),
    }[kind]


def causal(x, w, b, dilation=1, groups=1):
    k = w.shape[2]
    return F.conv1d(F.pad(x, ((k - 1) * dilation, 0)), w, b, dilation=dilation, groups=groups)


FILM_SLOTS = ["conv_pre_film", "conv_post_film", "input_mixin_pre_film", "input_mixin_post_film",
              "activation_pre_film", "activation_post_film", "layer1x1_post_film", "head1x1_post_film"]


def film_settings(la, key):
    v = la.get(key, False)
    if v is False:
        return None
    return {"shift": v.get("shift", True), "groups": v.get("groups", 1), "active": v.get("active", True)}


class Model:
    """A WaveNet built from a config dict; weights are drawn in file order."""

    def __init__(self, config, weights, condition=None):
        self.condition = condition
        self.arrays = []
        for la in config["layers"]:
            self.arrays.append(self.build_array(la, weights))
        self.head = None
        if config.get("head") is not None:
            h = config["head"]
            width = self.arrays[-1]["head_size"]
            convs = []
            for i, k in enumerate(h["kernel_sizes"]):
                out = h["out_channels"] if i + 1 == len(h["kernel_sizes"]) else h["channels"]
                convs.append(weights.conv(out, width, k, True))
                width = out
            self.head = (activation(h["activation"]), convs)
        self.head_scale = weights.scalar(config["head_scale"])

    def build_array(self, la, weights):
        channels = la["channels"]
        bottleneck = la.get("bottleneck", channels)
        dilations = la["dilations"]
        n = len(dilations)
        kernel_sizes = la["kernel_sizes"] if "kernel_sizes" in la else [la["kernel_size"]] * n
        acts = la["activation"] if isinstance(la["activation"], list) else [la["activation"]] * n
        if "gating_mode" in la:
            modes = la["gating_mode"] if isinstance(la["gating_mode"], list) else [la["gating_mode"]] * n
        else:
            modes = ["gated" if la.get("gated", False) else "none"] * n
        secondary = la.get("secondary_activation", "Sigmoid")
        secondary = secondary if isinstance(secondary, list) else [secondary] * n
        l1 = la.get("layer1x1", {"active": True, "groups": 1})
        h1 = la.get("head1x1", {"active": False, "out_channels": channels, "groups": 1})
        cs = la["condition_size"]
        if "head" in la and la["head"] is not None:
            head_size, head_k = la["head"]["out_channels"], la["head"]["kernel_size"]
            head_d, head_bias = la["head"].get("head_dilation", 1), la["head"]["bias"]
        else:
            head_size, head_k, head_d, head_bias = la["head_size"], 1, 1, la["head_bias"]
        films = {s: film_settings(la, s) for s in FILM_SLOTS}
        arr = {"head_size": head_size, "bottleneck": bottleneck}
        arr["rechannel"] = weights.conv(channels, la["input_size"], 1, False)[0]
        layers = []
        for i in range(n):
            gated = modes[i] != "none"
            conv_out = 2 * bottleneck if gated else bottleneck
            L = {"mode": modes[i], "d": dilations[i], "act": activation(acts[i]),
                 "sec": activation(secondary[i]) if gated else None, "gi": la.get("groups_input", 1),
                 "gim": la.get("groups_input_mixin", 1), "B": bottleneck}
            L["conv"] = weights.conv(conv_out, channels, kernel_sizes[i], True, la.get("groups_input", 1))
            L["mixin"] = weights.conv(conv_out, cs, 1, False, la.get("groups_input_mixin", 1))[0]
            L["l1"] = weights.conv(channels, bottleneck, 1, True, l1["groups"]) if l1["active"] else None
            L["l1g"] = l1["groups"]
            L["h1"] = weights.conv(h1["out_channels"], bottleneck, 1, True, h1["groups"]) if h1["active"] else None
            L["h1g"] = h1["groups"]
            widths = [channels, conv_out, cs, conv_out, conv_out, bottleneck, channels, h1["out_channels"]]
            L["films"] = {}
            for slot, width in zip(FILM_SLOTS, widths):
                f = films[slot]
                if f is None or not f["active"]:
                    continue
                if slot == "layer1x1_post_film" and not l1["active"]:
                    continue
                if slot == "head1x1_post_film" and not h1["active"]:
                    continue
                rows = 2 * width if f["shift"] else width
                w, b = weights.conv(rows, cs, 1, True, f["groups"])
                L["films"][slot] = (w, b, f["shift"], width, f["groups"])
            layers.append(L)
        arr["layers"] = layers
        hin = h1["out_channels"] if h1["active"] else bottleneck
        arr["head_rechannel"] = weights.conv(head_size, hin, head_k, head_bias) + (head_d,)
        return arr

    @staticmethod
    def film(f, signal, cond):
        w, b, shift, width, groups = f
        g = F.conv1d(cond, w, b, groups=groups)
        if shift:
            return signal * g[:, :width] + g[:, width:]
        return signal * g

    def layer(self, L, x, cond):
        fl = L["films"]
        xin = self.film(fl["conv_pre_film"], x, cond) if "conv_pre_film" in fl else x
        c = causal(xin, L["conv"][0], L["conv"][1], L["d"], L["gi"])
        if "conv_post_film" in fl:
            c = self.film(fl["conv_post_film"], c, cond)
        mixin_in = self.film(fl["input_mixin_pre_film"], cond, cond) if "input_mixin_pre_film" in fl else cond
        m = F.conv1d(mixin_in, L["mixin"], None, groups=L["gim"])
        if "input_mixin_post_film" in fl:
            m = self.film(fl["input_mixin_post_film"], m, cond)
        z = c + m
        if "activation_pre_film" in fl:
            z = self.film(fl["activation_pre_film"], z, cond)
        B = L["B"]
        if L["mode"] == "none":
            a = L["act"](z)
        elif L["mode"] == "gated":
            a = L["act"](z[:, :B]) * L["sec"](z[:, B:])
        else:
            s = L["sec"](z[:, B:])
            a = s * L["act"](z[:, :B]) + (1 - s) * z[:, :B]
        if "activation_post_film" in fl:
            a = self.film(fl["activation_post_film"], a, cond)
        if L["l1"] is not None:
            l = F.conv1d(a, L["l1"][0], L["l1"][1], groups=L["l1g"])
            if "layer1x1_post_film" in fl:
                l = self.film(fl["layer1x1_post_film"], l, cond)
            x_next = x + l
        else:
            x_next = x
        if L["h1"] is not None:
            h = F.conv1d(a, L["h1"][0], L["h1"][1], groups=L["h1g"])
            if "head1x1_post_film" in fl:
                h = self.film(fl["head1x1_post_film"], h, cond)
        else:
            h = a
        return x_next, h

    def forward(self, x):
        cond = self.condition.forward(x) if self.condition is not None else x
        head = None
        for arr in self.arrays:
            x = F.conv1d(x, arr["rechannel"])
            acc = torch.zeros((1, arr["layers"][0]["h1"][0].shape[0] if arr["layers"][0]["h1"] is not None
                               else arr["bottleneck"], x.shape[2])) if head is None else head
            for L in arr["layers"]:
                x, h = self.layer(L, x, cond)
                acc = acc + h
            w, b, d = arr["head_rechannel"]
            head = causal(acc, w, b, d)
        out = self.head_scale * head
        if self.head is not None:
            act, convs = self.head
            for w, b in convs:
                out = causal(act(out), w, b)
        return out


def receptive_field(config):
    rf = 0
    for la in config["layers"]:
        n = len(la["dilations"])
        ks = la["kernel_sizes"] if "kernel_sizes" in la else [la["kernel_size"]] * n
        rf += sum((k - 1) * d for k, d in zip(ks, la["dilations"]))
        if la.get("head") is not None:
            rf += (la["head"]["kernel_size"] - 1) * la["head"].get("head_dilation", 1)
    if config.get("head") is not None:
        rf += sum(k - 1 for k in config["head"]["kernel_sizes"])
    return rf


def fmt_weights(values):
    return "[" + ",".join("%.9g" % v for v in values) + "]"


def document(config, weights, sample_rate):
    doc = {"version": "0.7.0", "architecture": "WaveNet", "config": config, "weights": "@WEIGHTS@"}
    if sample_rate is not None:
        doc["sample_rate"] = sample_rate
    return json.dumps(doc, separators=(",", ":")).replace('"@WEIGHTS@"', fmt_weights(weights))


def make_input(frames, seed):
    rng = np.random.default_rng(seed)
    t = np.arange(frames)
    x = 0.4 * np.sin(2 * np.pi * 110.0 * t / 48000.0) + 0.25 * np.sin(2 * np.pi * 1234.5 * t / 48000.0)
    x = x * np.linspace(0.2, 1.2, frames) + 0.1 * rng.standard_normal(frames)
    return x.astype(np.float32)


def write_f32(path, values):
    with open(path, "wb") as f:
        f.write(struct.pack("<%df" % len(values), *[float(v) for v in values]))


def array(input_size, channels, head_size, dilations, kernel_size=3, activation_name="Tanh", head_bias=True,
          condition_size=1, **extra):
    la = {"input_size": input_size, "condition_size": condition_size, "channels": channels,
          "kernel_size": kernel_size, "dilations": dilations, "activation": activation_name,
          "head_size": head_size, "head_bias": head_bias}
    la.update(extra)
    if kernel_size is None:
        del la["kernel_size"]
    return la


def standard(gated):
    dil = [1, 2, 4, 8, 16, 32, 64, 128, 256, 512]
    return {"layers": [array(1, 16, 8, dil, head_bias=False, gated=gated),
                       array(16, 8, 1, dil, head_bias=True, gated=gated)],
            "head": None, "head_scale": 0.02}


def fixtures():
    out = {}
    out["one_array_tanh"] = ({"layers": [
        {"input_size": 1, "condition_size": 1, "channels": 4, "kernel_size": 3, "dilations": [1, 2, 4],
         "activation": "Tanh", "head": {"out_channels": 1, "kernel_size": 2, "bias": True, "head_dilation": 3}}],
        "head_scale": 0.5}, None, 900)
    out["standard"] = (standard(False), None, 4500)
    out["gated"] = ({"layers": [
        array(1, 6, 4, [1, 3, 2], kernel_size=None, bottleneck=4, gating_mode=["gated", "blended", "none"],
              secondary_activation="Sigmoid", groups_input=2, layer1x1={"active": True, "groups": 2},
              kernel_sizes=[3, 2, 3]),
        array(6, 4, 1, [2, 1], gating_mode="gated", secondary_activation="Tanh", head_bias=False)],
        "head_scale": 0.3}, None, 600)
    out["gated_wide"] = ({"layers": [array(1, 16, 8, [1, 4], gated=True, head_bias=False),
                                      array(16, 8, 1, [2], gated=True)], "head_scale": 0.1}, None, 600)
    out["head1x1"] = ({"layers": [
        array(1, 6, 2, [1, 2, 4], layer1x1={"active": False, "groups": 1},
              head1x1={"active": True, "out_channels": 3, "groups": 1}, activation_name="SiLU")],
        "head": {"channels": 4, "out_channels": 1, "kernel_sizes": [3, 1],
                 "activation": {"type": "LeakyReLU", "negative_slope": 0.1}},
        "head_scale": 0.8}, None, 600)
    out["film"] = ({"layers": [
        array(1, 4, 1, [1, 2], head1x1={"active": True, "out_channels": 2, "groups": 1},
              conv_pre_film={}, conv_post_film={"shift": False}, input_mixin_pre_film={"shift": True},
              input_mixin_post_film={}, activation_pre_film={"shift": False}, activation_post_film={},
              layer1x1_post_film={"groups": 1}, head1x1_post_film={}, head_bias=True)],
        "head_scale": 0.7}, None, 600)
    return out


def condition_fixture():
    cond_config = {"layers": [array(1, 3, 2, [1, 2], head_bias=True)], "head_scale": 1.5}
    main_config = {"layers": [array(1, 4, 1, [1, 2, 4], condition_size=2)], "head_scale": 0.6}
    return cond_config, main_config


def render(model, x, rf):
    pad = rf + 16
    full = np.concatenate([np.zeros(pad, dtype=np.float32), x])
    with torch.no_grad():
        y = model.forward(torch.tensor(full.astype(np.float64)).reshape(1, 1, -1))
    return y[0, 0, pad:].numpy()


def main():
    os.makedirs(OUT_DIR, exist_ok=True)
    seed = 6000
    for name, (config, rate, frames) in fixtures().items():
        seed += 1
        w = Weights(seed)
        model = Model(config, w)
        x = make_input(frames, seed + 100)
        y = render(model, x, receptive_field(config))
        with open(os.path.join(OUT_DIR, name + ".nam"), "w") as f:
            f.write(document(config, w.values, rate))
        write_f32(os.path.join(OUT_DIR, name + ".input.f32"), x)
        write_f32(os.path.join(OUT_DIR, name + ".output.f32"), y)
        print(name, len(w.values), "weights", frames, "frames, peak", float(np.abs(y).max()))

    cond_config, main_config = condition_fixture()
    cw = Weights(6100)
    cond_model = Model(cond_config, cw)
    mw = Weights(6101)
    main_model = Model(main_config, mw, condition=cond_model)
    cond_doc = json.loads(document(cond_config, cw.values, 48000))
    config = dict(main_config)
    config["condition_dsp"] = "@COND@"
    text = json.dumps({"version": "0.7.0", "architecture": "WaveNet", "config": config, "weights": "@WEIGHTS@",
                       "sample_rate": 48000}, separators=(",", ":"))
    text = text.replace('"@COND@"', document(cond_config, cw.values, 48000)).replace('"@WEIGHTS@"',
                                                                                       fmt_weights(mw.values))
    assert json.loads(text)["config"]["condition_dsp"] == cond_doc
    x = make_input(600, 6200)
    y = render(main_model, x, receptive_field(cond_config) + receptive_field(main_config))
    with open(os.path.join(OUT_DIR, "condition.nam"), "w") as f:
        f.write(text)
    write_f32(os.path.join(OUT_DIR, "condition.input.f32"), x)
    write_f32(os.path.join(OUT_DIR, "condition.output.f32"), y)
    print("condition", len(mw.values), "+", len(cw.values), "weights, peak", float(np.abs(y).max()))


if __name__ == "__main__":
    main()
