#!/usr/bin/python3
"""The plugin's whole path at unequal rates against an independent numpy engine:
tq-host renders noise and a sine through a small "Linear" amp (run at its own rate
behind two windowed-sinc resamplers) and a cabinet IR at the host rate; numpy
redoes the same steps (the 129 x 32 kernel table, the resampler's buffer and
position arithmetic, the FIFO with its 8 zeros, the DC blocker, the normalisation
gain, the cabinet). Both channels must be equal and within float rounding of numpy.
Run from the repository root after building build/:
    /usr/bin/python3 tools/check_engine_rates.py [build-dir]
"""
import json
import math
import os
import subprocess
import sys
import tempfile

import numpy as np
import soundfile as sf

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gen_engine_fixtures import Resampler  # the same kernel table and buffer arithmetic

BUILD = sys.argv[1] if len(sys.argv) > 1 else "build"
F32 = np.float32


def fir(taps, x):
    return np.convolve(np.asarray(x, np.float64), taps)[:len(x)].astype(F32)


def engine(x, host, block, taps, model_rate, gain, cab):
    """Blocks of the mono input through amp, FIFO, DC blocker, gain and cabinet."""
    k = max(math.ceil(block * 192000 / host) + 64, block + 64)
    up, down = Resampler(block, host, model_rate), Resampler(k, model_rate, host)
    active = abs(host / model_rate - 1.0) > 0.002  # one decision for both sides
    pole = F32(0.995) if host <= 48000 else F32(0.995**(48000.0 / host))
    amp_in, fifo = [], [F32(0)] * 8
    out = np.zeros(len(x), dtype=F32)
    xp = yp = F32(0)
    for pos in range(0, len(x) - block + 1, block):
        b = x[pos:pos + block]
        src = up.process(b, k) if active else b
        start = len(amp_in)
        amp_in.extend(src)
        mo = fir(taps, np.array(amp_in))[start:]  # the amp's history is its whole input
        fifo.extend(down.process(mo, k) if active else mo)
        for i in range(block):
            v = fifo.pop(0) if fifo else F32(0)
            y = F32(pole * yp + F32(v - xp))
            xp, yp = v, y
            out[pos + i] = F32(gain * y)
    return fir(cab, out)


def main():
    worst = 0.0
    taps = [0.5, 0.3, -0.1]
    cab = np.array([0.7, 0.2, -0.05], dtype=F32)
    for host, block, model_rate in ((44100, 128, 48000), (96000, 256, 48000), (48000, 64, 44100), (48000, 256, 47904.048),
                                     (192000, 512, 96000)):
        with tempfile.TemporaryDirectory() as tmp:
            os.makedirs(tmp + "/Content/Models")
            os.makedirs(tmp + "/Content/IRs")
            doc = {"version": "0.5.4", "architecture": "Linear", "config": {"receptive_field": 3, "bias": False},
                   "weights": taps, "sample_rate": model_rate, "metadata": {"loudness": -15.0}}
            with open(tmp + "/Content/Models/amp.nam", "w") as f:
                json.dump(doc, f)
            sf.write(tmp + "/Content/IRs/cab.wav", cab, host, subtype="FLOAT")
            rng = np.random.default_rng(9)
            t = np.arange(host // 2) / host
            x = (0.4 * np.sin(2 * np.pi * 330 * t) + 0.05 * rng.standard_normal(t.size)).astype(F32)
            sf.write(tmp + "/in.wav", np.stack([x, x], 1), host, subtype="FLOAT")
            env = dict(os.environ, MPC_PLUGIN_FOLDER=tmp)
            subprocess.run([BUILD + "/tq-host", BUILD + "/tonequarry.so", tmp + "/in.wav", tmp + "/out.wav",
                            "--rate", str(host), "--block", str(block), "--param", "model=0", "--param", "cab=1",
                            "--param", "norm=1", "--param", "gate=-80"], check=True, env=env, capture_output=True)
            y, _ = sf.read(tmp + "/out.wav", dtype="float32", always_2d=True)
        want = engine(x, host, block, taps, float(model_rate), F32(10.0 ** (-3.0 / 20.0)), cab)
        n = (len(x) // block) * block
        assert np.array_equal(y[:, 0], y[:, 1]), "channels differ"
        assert np.max(np.abs(want)) < 0.8, "reference reaches the clipper"
        err = float(np.max(np.abs(y[:n, 0] - want[:n])))
        worst = max(worst, err)
        print("host %d block %d model %.8g: max |tq-host - numpy| = %.3g" % (host, block, model_rate, err))
    sys.exit(0 if worst < 1e-5 else 1)


if __name__ == "__main__":
    main()
