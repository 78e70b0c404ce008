#!/usr/bin/python3
"""The plugin's whole path against tools we did not write into the plugin: with a
model at equal rates (48 kHz) and no cabinet, tq-host's output must equal
tq-render's output of the same model, delayed by the FIFO's 8 samples, through
scipy's lfilter([1, -1], [1, -0.995]) (the DC blocker), times the normalisation
gain 10^((-18 - loudness) / 20); both channels equal. Run from the repository root
after building build/:
    /usr/bin/python3 tools/check_engine_path.py [build-dir]
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

import numpy as np
import soundfile as sf
from scipy.signal import lfilter

BUILD = sys.argv[1] if len(sys.argv) > 1 else "build"
MODEL = "tests/data/docs/lstm.nam"


def main():
    loudness = json.load(open(MODEL))["metadata"]["loudness"]
    gain = np.float32(10.0 ** ((-18.0 - loudness) / 20.0))
    with tempfile.TemporaryDirectory() as tmp:
        os.makedirs(tmp + "/Content/Models")
        shutil.copy(MODEL, tmp + "/Content/Models/amp.nam")
        rng = np.random.default_rng(4)
        t = np.arange(48000) / 48000.0
        x = (0.2 * np.sin(2 * np.pi * 220 * t) * (1 + 0.5 * np.sin(2 * np.pi * 3 * t))
             + 0.02 * rng.standard_normal(t.size)).astype(np.float32)
        sf.write(tmp + "/in.wav", x, 48000, subtype="FLOAT")
        env = dict(os.environ, MPC_PLUGIN_FOLDER=tmp)
        subprocess.run([BUILD + "/tq-host", BUILD + "/tonequarry.so", tmp + "/in.wav", tmp + "/host.wav",
                        "--rate", "48000", "--block", "64", "--param", "model=0", "--param", "cab=0",
                        "--param", "norm=1", "--param", "gate=-80"], check=True, env=env, capture_output=True)
        subprocess.run([BUILD + "/tq-render", MODEL, tmp + "/in.wav", tmp + "/render.wav", "--block", "64"],
                       check=True, capture_output=True)
        host, _ = sf.read(tmp + "/host.wav", dtype="float32", always_2d=True)
        render, _ = sf.read(tmp + "/render.wav", dtype="float32", always_2d=True)
    delayed = np.concatenate([np.zeros(8), render[:, 0].astype(np.float64)])[: render.shape[0]]
    want = gain * lfilter([1.0, -1.0], [1.0, -0.995], delayed)
    assert np.array_equal(host[:, 0], host[:, 1]), "channels differ"
    assert np.max(np.abs(want)) < 0.8, "reference reaches the clipper"
    err = np.max(np.abs(host[:, 0] - want))
    print("max |tq-host - gain * dc_block(delay8(tq-render))| = %.3g (peak %.3f)" % (err, np.max(np.abs(want))))
    sys.exit(0 if err < 1e-4 else 1)


if __name__ == "__main__":
    main()
