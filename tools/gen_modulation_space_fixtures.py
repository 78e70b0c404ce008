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


class Ring:
    """A power-of-two float32 ring read at fractional delays."""

    def __init__(self, size, max_delay):
        self.buf = np.zeros(size, dtype=np.float32)
        self.mask = size - 1
        self.max_delay = max_delay
        self.w = 0

    def read(self, d):
        whole = int(d)
        i = (self.w - whole) & self.mask
        a, b = self.buf[i], self.buf[(i - 1) & self.mask]
        return f32(a + f32(f32(b - a) * f32(d - f32(whole))))

    def write(self, v):
        self.buf[self.w] = v
        self.w = (self.w + 1) & self.mask


def pow2(v):
    n = 16
    while n < v:
        n *= 2
    return n


def flush(v):
    return f32(0.0) if abs(v) < f32(1e-15) else f32(v)


def reverb(x, fs, kind, decay_knob, tone_knob, mix_knob):
    """The reverb in float32 step by step, from a unit start-up, with the
    shimmer feed's 20 Hz high-pass. Returns left, right after the unit clipper."""
    base = [1087, 1283, 1481, 1627, 1823, 2017, 2237, 2459]
    g = fs / 44100.0
    lines = []
    for b in base:
        a = int(g * b * 1.45)
        lines.append(Ring(pow2(a + 18), a + 16))
    a = int(0.26 * fs)
    pre = Ring(pow2(a + 10), a + 8)
    window = int(0.065 * fs)
    pitch = Ring(pow2(window + 10), window + 8)
    aps = [np.zeros(int(g * n) + 1, dtype=np.float32) for n in (142, 107, 379, 277)]
    api = [0, 0, 0, 0]
    fs = f32(fs)
    tenth = lambda k: f32(min(max(f32(f32(k) * f32(0.1)), f32(0.0)), f32(1.0)))
    size_f, diff, shimmer = [(0.42, 0.55, False), (1.0, 0.62, False), (0.68, 0.7, False), (1.2, 0.62, True)][kind]
    scale = f32(f32(f32(0.7) + f32(0.5)) * f32(size_f))
    rt = f32(f32(f32(0.4) + f32(f32(7.6) * tenth(decay_knob))) * fs)
    length, gain = [], []
    for k in range(8):
        length.append(min(f32(f32(scale * f32(fs / f32(44100.0))) * f32(base[k])), f32(lines[k].max_delay - 2)))
        gain.append(f32(np.power(f32(10.0), f32(f32(f32(-3.0) * length[k]) / rt))))
    fd = f32(f32(1500.0) + f32(f32(10500.0) * tenth(tone_knob)))
    kd = f32(f32(1.0) - f32(np.exp(f32(f32(f32(-2.0) * f32(3.14159265358979)) * fd) / fs)))
    p_delay = max(f32(f32(fs * f32(0.001)) * f32(12.0)), f32(1.0))
    amount = f32(0.5) if shimmer else f32(0.0)
    khp = f32(f32(1.0) - f32(np.exp(f32(f32(f32(-2.0) * f32(3.14159265358979)) * f32(20.0)) / fs)))
    mix = tenth(mix_knob)
    sigma = [1, -1, 1, 1, -1, 1, -1, -1]
    H = [[-1.0 if bin(k & j).count("1") % 2 else 1.0 for j in range(8)] for k in range(8)]
    lfo, pph, hp, sm = f32(0.0), f32(0.0), f32(0.0), mix
    damp = [f32(0.0)] * 8
    tri = lambda p: f32(f32(1.0) - f32(f32(2.0) * f32(p - np.floor(p))))
    ps = lambda t: f32(f32(f32(4.0) * t) * f32(f32(1.0) - abs(t)))
    out = np.zeros((2, x.size), dtype=np.float32)
    for n in range(x.size):
        l = r = f32(x[n])
        pre.write(f32(f32(l + r) * f32(0.5)))
        v = pre.read(min(p_delay, f32(pre.max_delay)))
        for i, buf in enumerate(aps):
            c = buf[api[i]]
            y = f32(c - f32(f32(diff) * v))
            buf[api[i]] = f32(v + f32(f32(diff) * y))
            api[i] = (api[i] + 1) % buf.size
            v = y
        lfo = f32(lfo + f32(f32(0.31) / fs))
        lfo = f32(lfo - np.floor(lfo))
        m1 = ps(tri(lfo))
        m2 = ps(tri(f32(lfo + f32(0.33))))
        swing = [m2, m1, -m2, -m1, m2, m1, -m2, -m1]
        o = []
        for k in range(8):
            d = min(max(f32(length[k] + f32(f32(5.0) * swing[k])), f32(1.0)), f32(lines[k].max_delay))
            rd = lines[k].read(d)
            damp[k] = flush(f32(damp[k] + f32(kd * f32(rd - damp[k]))))
            o.append(f32(gain[k] * damp[k]))
        wl = f32(f32(0.5) * f32(f32(f32(o[0] - o[2]) + o[4]) - o[6]))
        wr = f32(f32(0.5) * f32(f32(f32(o[1] - o[3]) + o[5]) - o[7]))
        if amount > 0:
            pitch.write(f32(f32(wl + wr) * f32(0.5)))
            pph = f32(pph + f32(f32(f32(1.0) - f32(2.0)) / f32(window)))
            pph = f32(pph - np.floor(pph))
            q = f32(pph + f32(0.5))
            q = f32(q - np.floor(q))
            d1 = min(max(f32(f32(f32(window) * pph) + f32(1.0)), f32(1.0)), f32(pitch.max_delay))
            d2 = min(max(f32(f32(f32(window) * q) + f32(1.0)), f32(1.0)), f32(pitch.max_delay))
            s1 = f32(np.sin(f32(f32(3.14159265358979) * pph)))
            s2 = f32(np.sin(f32(f32(3.14159265358979) * q)))
            sv = flush(f32(f32(f32(s1 * s1) * pitch.read(d1)) + f32(f32(s2 * s2) * pitch.read(d2))))
            hp = flush(f32(hp + f32(khp * f32(sv - hp))))
            v = f32(v + f32(pade_tanh(f32(f32(amount * f32(sv - hp)) * f32(1.1)))))
        u = f32(f32(0.35) * v)
        for k in range(8):
            acc = f32(0.0)
            for j in range(8):
                acc = f32(acc + f32(f32(H[k][j]) * o[j]))
            lines[k].write(f32(pade_tanh(f32(f32(f32(sigma[k]) * u) + f32(f32(0.35355338) * acc)))))
        sm = f32(sm + f32(f32(mix - sm) * f32(0.002)))
        out[0, n] = f32(l + f32(sm * f32(f32(f32(2.2) * wl) - l)))
        out[1, n] = f32(r + f32(sm * f32(f32(f32(2.2) * wr) - r)))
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

    # The reverb from start-up over the noise and its first tail: Hall at 48 kHz,
    # Shimmer (decay 10, so the feed's high-pass matters) at 44.1 kHz.
    tail = np.concatenate((x, np.zeros(4000, dtype=np.float32)))
    for name, fs, kind, decay, tone, mix in (("reverb_hall.f32", 48000.0, 1, 3.0, 6.0, 8.0),
                                             ("reverb_shimmer.f32", 44100.0, 3, 10.0, 2.0, 10.0)):
        left, right = reverb(tail, fs, kind, decay, tone, mix)
        write(name, np.concatenate((left, right)))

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
