#!/usr/bin/python3
"""References for the post-amp effect sections at settings where they reduce to
fixed filters and delays, computed with scipy.signal and numpy, plus the 8 x 8
Hadamard matrix from scipy.linalg. One shared input: band-limited noise.
Each file is a little-endian uint32 count followed by that many float32 values.
Run with /usr/bin/python3 from the repository root."""
import os
import numpy as np
from scipy import linalg, signal

f32 = np.float32
OUT = os.path.join(os.path.dirname(__file__), "..", "tests", "data", "effects")
FS = 44100.0
N = 4096


def write(name, values):
    values = np.asarray(values, dtype="<f4")
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(np.uint32(values.size).astype("<u4").tobytes())
        f.write(values.tobytes())


def unit_clip(x):
    x = np.asarray(x, dtype=np.float64)
    return np.where(x >= 1.5, 1.0, np.where(x <= -1.5, -1.0, x - (4.0 / 27.0) * x ** 3))


def pade_tanh(x):
    x = np.asarray(x, dtype=np.float64)
    x2 = x * x
    y = x * (135135.0 + x2 * (17325.0 + x2 * (378.0 + x2))) / (135135.0 + x2 * (62370.0 + x2 * (3150.0 + 28.0 * x2)))
    return np.where(x > 4.97, 1.0, np.where(x < -4.97, -1.0, y))


def delayed(x, d):
    """x delayed by d samples (fractional), linear interpolation, zeros before the start."""
    n = np.arange(x.size, dtype=np.float64)
    # A zero just before the start, so the first sample fades in like a line does.
    return np.interp(n - d, np.concatenate(([-1.0], n)), np.concatenate(([0.0], x)), left=0.0)


def phaser_swept(x):
    """The phaser in float32 step by step, rate 4.6 Hz, depth 1, resonance 0.85:
    coefficients every 8 frames from a falling-ramp LFO, the right channel a
    quarter cycle ahead, saturated feedback, mix 0.5. Returns left, right."""
    fs = f32(FS)
    rate = f32(f32(0.1) + f32(0.45) * f32(10.0))
    inc = f32(rate / fs)
    depth, res, mix, centre = f32(1.0), f32(0.85), f32(0.5), f32(800.0)

    def tri(p):
        return f32(f32(1.0) - f32(2.0) * f32(p - np.floor(p)))

    def coef(t):
        ps = f32(f32(f32(4.0) * t) * f32(f32(1.0) - abs(t)))
        f = f32(centre * f32(np.power(f32(2.0), f32(f32(f32(2.5) * depth) * ps))))
        fc = f32(30.0) if f < f32(30.0) else min(f, f32(f32(0.4) * fs))
        w = f32(np.tan(f32(f32(f32(np.pi) * fc) / fs)))
        return f32(f32(w - f32(1.0)) / f32(w + f32(1.0)))

    phase = f32(0.0)
    k = [f32(0.0), f32(0.0)]
    st = [[f32(0.0)] * 4, [f32(0.0)] * 4]
    fb = [f32(0.0), f32(0.0)]
    sm = mix
    out = np.zeros((2, x.size), dtype=np.float32)
    for n in range(x.size):
        phase = f32(phase + inc)
        phase = f32(phase - np.floor(phase))
        if n % 8 == 0:
            k = [coef(tri(phase)), coef(tri(f32(phase + f32(0.25))))]
        sm = f32(sm + f32(f32(mix - sm) * f32(0.002)))
        for c in range(2):
            v = f32(f32(x[n]) + f32(res * fb[c]))
            for i in range(4):
                y = f32(f32(k[c] * v) + st[c][i])
                st[c][i] = f32(v - f32(k[c] * y))
                v = y
            fb[c] = f32(pade_tanh(v))
            out[c, n] = f32(f32(x[n]) + f32(sm * f32(v - f32(x[n]))))
    return unit_clip(out[0]), unit_clip(out[1])


def main():
    os.makedirs(OUT, exist_ok=True)
    rng = np.random.default_rng(15)
    b, a = signal.butter(4, 6000.0 / (FS / 2))
    x = signal.lfilter(b, a, rng.standard_normal(N))
    x = (0.25 * x / np.max(np.abs(x))).astype(np.float32)
    write("input.f32", x)
    xd = x.astype(np.float64)

    # Phaser, depth 0, resonance 0: half dry, half four first-order all-passes at 800 Hz.
    w = np.tan(np.pi * f32(800.0) / f32(FS))
    k = float((w - f32(1.0)) / (w + f32(1.0)))
    y = xd
    for _ in range(4):
        y = signal.lfilter([k, 1.0], [1.0, k], y)
    write("phaser_depth0.f32", unit_clip(0.5 * xd + 0.5 * y))

    left, right = phaser_swept(x[:2048])
    write("phaser_swept.f32", np.concatenate((left, right)))

    # Chorus, depth 0, mix 1: voices at 12 ms and 9.6 ms, read one sample early.
    centre = 0.012 * FS
    g2 = 0.35
    wet = (delayed(xd, centre - 1.0) + g2 * delayed(xd, 0.8 * centre - 1.0)) / (1.0 + g2)
    write("chorus_depth0.f32", unit_clip(wet))

    # Flanger, depth 0, feedback 0, manual 1.85 ms: (x + 0.5 tanh(x) delayed) / 1.25.
    base = FS * 1.85e-3
    write("flanger_depth0.f32", unit_clip((xd + 0.5 * delayed(pade_tanh(xd), base)) / 1.25))

    # Tape echo, repeats 0, mix 1, 1/8 at 120 bpm: the dry signal plus one echo
    # through two 3200 Hz one-pole low-passes and a 140 Hz one-pole high-pass.
    burst = np.zeros(22050)
    burst[:N] = xd * 3.0 * np.hanning(N)
    kl = 1.0 - np.exp(-2.0 * np.pi * 3200.0 / FS)
    kh = 1.0 - np.exp(-2.0 * np.pi * 140.0 / FS)
    v = delayed(burst, FS * 0.5 * 60.0 / 120.0)
    lp = signal.lfilter([kl], [1.0, kl - 1.0], signal.lfilter([kl], [1.0, kl - 1.0], v))
    hp = lp - signal.lfilter([kh], [1.0, kh - 1.0], lp)
    write("echo_burst.f32", burst[:N])
    # RMS of the echo in 10 ms windows over the first 0.5 s.
    write("echo_envelope.f32", np.sqrt(np.mean(hp.reshape(-1, 441) ** 2, axis=1)))

    write("hadamard8.f32", linalg.hadamard(8).astype(np.float32).ravel())


if __name__ == "__main__":
    main()
