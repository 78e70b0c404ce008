#!/usr/bin/python3
"""Writes the model-document fixtures of tests/data/docs: LSTM and ConvNet
documents with seeded random weights, an input signal, and the reference output
PyTorch computes for each (in float64, after the same prewarm the engine runs on
Reset), plus WAV files in every format the impulse-response reader accepts,
written by sox and by libsndfile.

Run: /usr/bin/python3 tools/gen_docs_fixtures.py
"""
import json
import os
import subprocess
import tempfile

import numpy as np
import soundfile as sf
import torch

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "data", "docs")
RATE = 48000
N_INPUT = 1500


def f32(a):
    return np.asarray(a, dtype=np.float32)


def write_doc(name, architecture, config, weights, sample_rate=RATE, loudness=-20.5, folder=OUT):
    doc = {
        "version": "0.5.4",
        "architecture": architecture,
        "config": config,
        "weights": [float(w) for w in f32(weights)],
        "sample_rate": sample_rate,
        "metadata": {"loudness": loudness},
    }
    with open(os.path.join(folder, name), "w") as f:
        json.dump(doc, f, separators=(",", ":"))


def write_f32_wav(name, samples):
    sf.write(os.path.join(OUT, name), f32(samples), RATE, subtype="FLOAT", format="WAV")


def input_signal(rng):
    t = np.arange(N_INPUT) / RATE
    x = 0.6 * np.sin(2 * np.pi * 220 * t) * np.linspace(0.2, 1.0, N_INPUT) + 0.2 * rng.standard_normal(N_INPUT)
    x[700:760] = 0.0
    x[900] = 0.95
    return f32(np.clip(x, -0.99, 0.99))


def lstm_weights(lstm, head, h0, c0):
    """The LSTM document's flat weight list for a torch.nn.LSTM (one input frame per
    step) with a torch.nn.Linear head; h0 and c0 (layers x 1 x hidden) are the
    initial hidden and cell states."""
    weights = []
    with torch.no_grad():
        for l in range(lstm.num_layers):
            # torch's gate rows are i, f, g, o: the document's order.
            w = torch.cat([getattr(lstm, f"weight_ih_l{l}"), getattr(lstm, f"weight_hh_l{l}")], dim=1)
            weights += list(w.numpy().reshape(-1))
            # The document holds one bias per gate row; torch keeps two that add up.
            weights += list((getattr(lstm, f"bias_ih_l{l}") + getattr(lstm, f"bias_hh_l{l}")).numpy())
            weights += list(h0[l, 0].numpy()) + list(c0[l, 0].numpy())
        weights += list(head.weight.numpy().reshape(-1)) + list(head.bias.numpy())
    return weights


def lstm_fixture(rng, x):
    layers, hidden = 2, 8
    torch.manual_seed(4)
    lstm = torch.nn.LSTM(input_size=1, hidden_size=hidden, num_layers=layers).double()
    head = torch.nn.Linear(hidden, 1).double()
    h0 = torch.tensor(f32(rng.uniform(-0.5, 0.5, (layers, 1, hidden))), dtype=torch.float64)
    c0 = torch.tensor(f32(rng.uniform(-0.5, 0.5, (layers, 1, hidden))), dtype=torch.float64)
    with torch.no_grad():
        for p in list(lstm.parameters()) + list(head.parameters()):
            p.copy_(torch.tensor(f32(p.numpy()), dtype=torch.float64))
        # Fold the bias pairs here so the reference runs on the very biases written.
        for l in range(layers):
            b = getattr(lstm, f"bias_ih_l{l}") + getattr(lstm, f"bias_hh_l{l}")
            getattr(lstm, f"bias_ih_l{l}").copy_(torch.tensor(f32(b.numpy()), dtype=torch.float64))
            getattr(lstm, f"bias_hh_l{l}").zero_()
    weights = lstm_weights(lstm, head, h0, c0)
    write_doc("lstm.nam", "LSTM", {"num_layers": layers, "input_size": 1, "hidden_size": hidden}, weights)

    # Reset prewarms half a second of silence (rounded up to whole blocks; the
    # state has settled long before, so the block size does not matter).
    warm = RATE // 2
    seq = np.concatenate([np.zeros(warm), x.astype(np.float64)])
    with torch.no_grad():
        y, _ = lstm(torch.tensor(seq).reshape(-1, 1, 1), (h0, c0))
        y = head(y).reshape(-1).numpy()[warm:]
    write_f32_wav("lstm_reference.wav", y)


def convnet_fixture(rng, x, name, channels, dilations, batchnorm, activation, torch_activation):
    torch.manual_seed(len(name))
    convs = [torch.nn.Conv1d(1 if i == 0 else channels, channels, 2, dilation=d, bias=not batchnorm).double()
             for i, d in enumerate(dilations)]
    norms = [torch.nn.BatchNorm1d(channels, eps=1e-3).double().eval() for _ in dilations] if batchnorm else []
    head = torch.nn.Conv1d(channels, 1, 1).double()
    weights = []
    with torch.no_grad():
        for i, conv in enumerate(convs):
            conv.weight.copy_(torch.tensor(f32(rng.uniform(-0.6, 0.6, conv.weight.shape))))
            # Tap 0 is the older frame, as in torch's unpadded convolution.
            weights += list(conv.weight.numpy().reshape(-1))
            if batchnorm:
                bn = norms[i]
                bn.running_mean.copy_(torch.tensor(f32(rng.uniform(-0.2, 0.2, channels))))
                bn.running_var.copy_(torch.tensor(f32(rng.uniform(0.5, 1.5, channels))))
                bn.weight.copy_(torch.tensor(f32(rng.uniform(0.5, 1.5, channels))))
                bn.bias.copy_(torch.tensor(f32(rng.uniform(-0.2, 0.2, channels))))
                bn.eps = float(np.float32(1e-3))
                weights += list(bn.running_mean.numpy()) + list(bn.running_var.numpy())
                weights += list(bn.weight.numpy()) + list(bn.bias.numpy()) + [bn.eps]
            else:
                conv.bias.copy_(torch.tensor(f32(rng.uniform(-0.2, 0.2, channels))))
                weights += list(conv.bias.numpy())
        head.weight.copy_(torch.tensor(f32(rng.uniform(-0.5, 0.5, head.weight.shape))))
        head.bias.copy_(torch.tensor(f32(rng.uniform(-0.1, 0.1, 1))))
        weights += list(head.weight.numpy().reshape(-1)) + list(head.bias.numpy())
    config = {"channels": channels, "dilations": dilations, "batchnorm": batchnorm, "activation": activation}
    write_doc(name + ".nam", "ConvNet", config, weights)

    # The exact prewarm leaves every layer as if the input had been silent
    # forever: pad the input, not each layer.
    pad = sum(dilations)
    seq = torch.tensor(np.concatenate([np.zeros(pad), x.astype(np.float64)])).reshape(1, 1, -1)
    with torch.no_grad():
        h = seq
        for i, conv in enumerate(convs):
            h = conv(h)
            if batchnorm:
                h = norms[i](h)
            h = torch_activation(h)
        y = head(h).reshape(-1).numpy()
    assert len(y) == N_INPUT
    write_f32_wav(name + "_reference.wav", y)


# Values every accepted format holds exactly (multiples of 2^-15, and -1.0).
WAV_LEFT = [0.0, 0.5, -0.5, 0.25, -1.0, 0.75, -0.125, 0.0625, 32767 / 32768, -32767 / 32768, 0.001953125, 0.0]
WAV_RIGHT = [-v if v != -1.0 else -1.0 for v in WAV_LEFT[:-1]] + [0.5]


def wav_fixtures():
    mono = f32(WAV_LEFT)
    stereo = f32(np.stack([WAV_LEFT, WAV_RIGHT], axis=1))
    with tempfile.TemporaryDirectory() as tmp:
        for ch, data in (("mono", mono), ("stereo", stereo)):
            raw = os.path.join(tmp, ch + ".f32")
            data.tofile(raw)
            src = ["-t", "f32", "-r", "44100", "-c", "1" if ch == "mono" else "2", raw]
            # sox writes 24- and 32-bit integers as extensible unless told wavpcm.
            for name, fmt in (
                (f"sox_pcm16_{ch}.wav", ["-t", "wav", "-e", "signed-integer", "-b", "16"]),
                (f"sox_pcm24_{ch}.wav", ["-t", "wavpcm", "-e", "signed-integer", "-b", "24"]),
                (f"sox_pcm32_{ch}.wav", ["-t", "wavpcm", "-e", "signed-integer", "-b", "32"]),
                (f"sox_pcm24_ext_{ch}.wav", ["-t", "wav", "-e", "signed-integer", "-b", "24"]),
                (f"sox_pcm32_ext_{ch}.wav", ["-t", "wav", "-e", "signed-integer", "-b", "32"]),
                (f"sox_float_{ch}.wav", ["-t", "wav", "-e", "floating-point", "-b", "32"]),
            ):
                subprocess.run(["sox", "-D"] + src + fmt + [os.path.join(OUT, name)], check=True)
    for ch, data in (("mono", mono), ("stereo", stereo)):
        for subtype in ("PCM_16", "PCM_24", "PCM_32", "FLOAT"):
            for container in ("WAV", "WAVEX"):
                name = f"sf_{subtype.lower()}_{container.lower()}_{ch}.wav"
                sf.write(os.path.join(OUT, name), data, 44100, subtype=subtype, format=container)
        # Refused formats: 8-bit PCM and 64-bit float.
        sf.write(os.path.join(OUT, f"sf_pcm_u8_{ch}.wav"), data, 44100, subtype="PCM_U8", format="WAV")
        sf.write(os.path.join(OUT, f"sf_double_{ch}.wav"), data, 44100, subtype="DOUBLE", format="WAV")


def main():
    os.makedirs(OUT, exist_ok=True)
    rng = np.random.default_rng(20261231)
    x = input_signal(rng)
    write_f32_wav("model_input.wav", x)
    lstm_fixture(rng, x)
    convnet_fixture(rng, x, "convnet_bn", 6, [1, 2, 4, 8, 16], True, "Tanh", torch.tanh)
    convnet_fixture(rng, x, "convnet_plain", 4, [1, 3, 9], False, {"type": "LeakyReLU", "negative_slope": 0.05},
                    lambda h: torch.nn.functional.leaky_relu(h, float(np.float32(0.05))))
    wav_fixtures()


if __name__ == "__main__":
    main()
