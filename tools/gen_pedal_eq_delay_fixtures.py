#!/usr/bin/python3
"""Reference data for the effect stages around the amp. Written as little-endian
files: a uint32 count followed by that many float64 (".f64") or float32 (".f32")
values. Run with /usr/bin/python3 from the repository root.

- tone_stack_cases.f64: per case bass, middle, treble, fs, then the Audio EQ
  Cookbook coefficients (b0 b1 b2 a1 a2, divided by a0) of the low shelf, peak and
  high shelf, then freqz magnitudes |H_low(0)|, |H_low(140)|, |H_low(fs/2)|,
  |H_peak(650)|, |H_high(fs/2)|.
- tone_stack_noise.f32 / tone_stack_sosfilt_*.f32: the three sections on noise.
- one_pole_cases.f64 / one_pole_noise.f32 / one_pole_lfilter.f32: one-pole
  low-passes as lfilter([k], [1, k - 1]).
- drive_small_*.f32: the drive at small signal, where the saturator is linear, as a
  cascade of lfilter one-poles.
- delay_read_*.f32: a line read at whole and fractional delays against a numpy
  shift and numpy.interp at n - d.
- fuzz_*.f32 and delay_loop_*.f32: the fuzz circuit and the delay section's loop
  evaluated sample by sample in float32 from their formulas.
- comp_*.f32: the compressor likewise, its exp, log10 and pow rounded once from
  double as a correctly rounding libm gives them.
- delay_glide_*.f32: the delay's loop with the note and the mix changed mid-way,
  so that both glide.
"""
import math
import os
import struct

import numpy as np
from scipy import signal

f32 = np.float32
OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "data", "effects")


def write(name, values, dtype):
    values = np.asarray(values, dtype=dtype)
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(struct.pack("<I", values.size))
        f.write(values.astype("<" + np.dtype(dtype).str[1:]).tobytes())


def cookbook(bass, middle, treble, fs):
    """Low shelf 140 Hz (S=1), peak 650 Hz (Q=0.8), high shelf 3200 Hz (S=1), in double."""
    sos = []
    for kind, knob, f0 in (("low", bass, 140.0), ("peak", middle, 650.0), ("high", treble, 3200.0)):
        A = 10.0 ** ((knob - 5.0) * 2.4 / 40.0)
        w0 = 2.0 * np.pi * f0 / fs
        c, s = np.cos(w0), np.sin(w0)
        if kind == "peak":
            al = s / (2.0 * 0.8)
            b = [1 + al * A, -2 * c, 1 - al * A]
            a = [1 + al / A, -2 * c, 1 - al / A]
        else:
            al = s / 2.0 * np.sqrt((A + 1.0 / A) * (1.0 / 1.0 - 1.0) + 2.0)
            sa = 2.0 * np.sqrt(A) * al
            if kind == "low":
                b = [A * ((A + 1) - (A - 1) * c + sa), 2 * A * ((A - 1) - (A + 1) * c), A * ((A + 1) - (A - 1) * c - sa)]
                a = [(A + 1) + (A - 1) * c + sa, -2 * ((A - 1) + (A + 1) * c), (A + 1) + (A - 1) * c - sa]
            else:
                b = [A * ((A + 1) + (A - 1) * c + sa), -2 * A * ((A - 1) + (A + 1) * c), A * ((A + 1) + (A - 1) * c - sa)]
                a = [(A + 1) - (A - 1) * c + sa, 2 * ((A - 1) - (A + 1) * c), (A + 1) - (A - 1) * c - sa]
        b = np.array(b) / a[0]
        a = np.array(a) / a[0]
        sos.append(np.concatenate([b, a]))
    return np.array(sos)


def mag(sec, f, fs):
    _, h = signal.freqz(sec[:3], sec[3:], worN=[f], fs=fs)
    return abs(h[0])


def tone_stack():
    cases = [(5, 5, 5, 48000.0), (10, 5, 5, 48000.0), (0, 5, 5, 48000.0), (5, 10, 5, 44100.0), (5, 0, 5, 44100.0),
             (5, 5, 10, 48000.0), (5, 5, 0, 96000.0), (2.5, 7.3, 8.1, 44100.0), (10, 0, 10, 8000.0),
             (3.0, 7.0, 2.0, 48000.0)]
    rows = []
    for bass, middle, treble, fs in cases:
        sos = cookbook(bass, middle, treble, fs)
        coefs = [v for sec in sos for v in (sec[0], sec[1], sec[2], sec[4], sec[5])]
        mags = [mag(sos[0], 0.0, fs), mag(sos[0], 140.0, fs), mag(sos[0], fs / 2, fs), mag(sos[1], 650.0, fs),
                mag(sos[2], fs / 2, fs)]
        rows.append([bass, middle, treble, fs] + coefs + mags)
    write("tone_stack_cases.f64", np.array(rows).ravel(), np.float64)
    x = (np.random.default_rng(14).uniform(-0.5, 0.5, 4096)).astype(f32)
    write("tone_stack_noise.f32", x, f32)
    for name, (bass, middle, treble, fs) in (("a", (10, 0, 10, 48000.0)), ("b", (3.0, 7.0, 2.0, 44100.0))):
        write("tone_stack_sosfilt_%s.f32" % name, signal.sosfilt(cookbook(bass, middle, treble, fs), x.astype(float)), f32)


def coef(fc, fs):
    """one_pole_coef in float32, as the stages evaluate it."""
    return f32(f32(1.0) - f32(np.exp(f32(f32(f32(-2.0) * f32(np.pi)) * f32(fc)) / f32(fs))))


def one_poles():
    cases = [(25.0, 48000.0), (140.0, 44100.0), (720.0, 48000.0), (3000.0, 8000.0), (7500.0, 48000.0), (120.0, 96000.0)]
    x = np.random.default_rng(7).uniform(-1.0, 1.0, 1024).astype(f32)
    rows, outs = [], []
    for fc, fs in cases:
        k = 1.0 - np.exp(-2.0 * np.pi * fc / fs)
        rows += [fc, fs, k]
        outs.append(signal.lfilter([float(coef(fc, fs))], [1.0, float(coef(fc, fs)) - 1.0], x.astype(float)))
    write("one_pole_cases.f64", rows, np.float64)
    write("one_pole_noise.f32", x, f32)
    write("one_pole_lfilter.f32", np.concatenate(outs), f32)


def drive_small():
    # drive, tone, level, fs; small enough that pade_tanh(e) = e to float precision.
    cases = [(0.0, 0.0, 5.0, 48000.0), (10.0, 10.0, 7.0, 48000.0), (4.0, 10.0, 3.0, 8000.0), (6.0, 5.0, 5.0, 44100.0)]
    x = (1e-5 * np.random.default_rng(3).uniform(-1.0, 1.0, 2048)).astype(f32)
    outs, rows = [], []
    for drive, tone, level, fs in cases:
        d = min(max(drive * 0.1, 0.0), 1.0)
        g = 2.0 + 78.0 * d * d
        t = min(max(tone * 0.1, 0.0), 1.0)
        k_tone = float(coef(min(800.0 + 6200.0 * t ** 1.3, 0.45 * fs), fs))
        k_pre = float(coef(min(720.0, 0.45 * fs), fs))
        lvl = 0.7 * 10.0 ** (2.4 * (level - 5.0) / 20.0)
        xd = x.astype(float)
        p = signal.lfilter([k_pre], [1.0, k_pre - 1.0], xd)
        e = (xd - p) * (g - 1.0) * 3.5714285
        y = signal.lfilter([k_tone], [1.0, k_tone - 1.0], xd + 0.28 * e) * lvl
        rows += [drive, tone, level, fs]
        outs.append(y)
    write("drive_small_cases.f64", rows, np.float64)
    write("drive_small_input.f32", x, f32)
    write("drive_small_output.f32", np.concatenate(outs), f32)


def delay_reads():
    x = np.random.default_rng(11).uniform(-1.0, 1.0, 600).astype(f32)
    n = np.arange(x.size)
    pad = 512
    xp = np.concatenate([np.zeros(pad), x.astype(float)])
    delays = [float(f32(d)) for d in (1.0, 2.0, 7.0, 100.0, 1.25, 3.5, 17.75, 200.3, 1.999)]
    outs = [np.interp(n - d + pad, np.arange(xp.size), xp) for d in delays]
    write("delay_read_input.f32", x, f32)
    write("delay_read_delays.f64", delays, np.float64)
    write("delay_read_output.f32", np.concatenate(outs), f32)


def pade_tanh(x):
    x = f32(x)
    if x > f32(4.97):
        return f32(1.0)
    if x < f32(-4.97):
        return f32(-1.0)
    x2 = f32(x * x)
    num = f32(x * f32(f32(135135.0) + f32(x2 * f32(f32(17325.0) + f32(x2 * f32(f32(378.0) + x2))))))
    den = f32(f32(135135.0) + f32(x2 * f32(f32(62370.0) + f32(x2 * f32(f32(3150.0) + f32(f32(28.0) * x2))))))
    return f32(num / den)


def fuzz(x, amount, bias, volume, fat, fs):
    """The fuzz circuit from a reset stage whose noise state is 22222."""
    lim = lambda c: coef(min(f32(c), f32(f32(0.45) * f32(fs))), fs)
    k_hp = lim(40.0 if fat else 140.0)
    k_fat, k_out, k_noise = lim(170.0), lim(7200.0), lim(25.0)
    a = f32(min(max(f32(amount * f32(0.1)), f32(0)), f32(1)))
    gain = f32(f32(5.0) + f32(f32(150.0) * a) * a)
    starve = f32(min(max(f32(bias * f32(0.1)), f32(0)), f32(1)))
    level = f32(f32(0.3) * f32(np.power(f32(10.0), f32(f32(f32(2.4) * f32(volume - f32(5.0))) / f32(20.0)))))
    fat_f = f32(1.0 if fat else 0.0)
    hp = fb = o1 = o2 = nz = dc = f32(0)
    state = 22222
    out = []
    for v in x:
        v = f32(v)
        hp = f32(hp + f32(k_hp * f32(v - hp)))
        h = f32(v - hp)
        fb = f32(fb + f32(k_fat * f32(h - fb)))
        e = f32(gain * f32(h + f32(f32(f32(0.9) * fat_f) * fb)))
        q = pade_tanh(f32(0.9) * e) if e >= 0 else f32(f32(0.8) * pade_tanh(f32(1.1) * e))
        state = (state * 1664525 + 1013904223) % (1 << 32)
        r = f32(f32(state >> 9) * f32(2.0 ** -22) - f32(1.0))
        nz = f32(nz + f32(k_noise * f32(r - nz)))
        q = f32(q - f32(f32(f32(0.62) * f32(starve * starve)) * f32(f32(1.0) + f32(f32(0.25) * nz))))
        m = pade_tanh(f32(2.6) * q) if q >= 0 else f32(f32(0.7) * pade_tanh(f32(1.6) * q))
        dc = f32(dc + f32(f32(m - dc) * f32(0.0015)))
        w = f32(m - dc)
        o1 = f32(o1 + f32(k_out * f32(w - o1)))
        o2 = f32(o2 + f32(k_out * f32(o1 - o2)))
        out.append(f32(o2 * level))
    return out


def fuzz_cases():
    fs = 48000.0
    n = np.arange(1500)
    x = np.concatenate([0.4 * np.sin(2 * np.pi * 110.0 * n / fs) * np.exp(-n / 800.0), np.zeros(900)]).astype(f32)
    cases = [(7.0, 0.0, 5.0, False, fs), (7.0, 6.0, 5.0, False, fs), (10.0, 10.0, 8.0, True, fs),
             (3.0, 10.0, 2.0, False, 44100.0), (10.0, 4.0, 5.0, True, 8000.0)]
    rows, outs = [], []
    for amount, bias, volume, fat, rate in cases:
        rows += [amount, bias, volume, 1.0 if fat else 0.0, rate]
        outs.append(fuzz(x, f32(amount), f32(bias), f32(volume), fat, rate))
    write("fuzz_cases.f64", rows, np.float64)
    write("fuzz_input.f32", x, f32)
    write("fuzz_output.f32", np.concatenate(outs), f32)


def exact(fn, *args):
    """A float maths function as a correctly rounding libm gives it."""
    return f32(fn(*[float(f32(a)) for a in args]))


def compressor(x, sustain, level, fs):
    """The compressor from a reset stage."""
    fs = f32(fs)
    t = f32(f32(-8.0) - f32(f32(3.7) * f32(sustain)))
    m = f32(f32(f32(0.3) * -t) + f32(f32(2.4) * f32(f32(level) - f32(5.0))))
    att = f32(f32(1.0) - exact(math.exp, f32(-1.0) / f32(fs * f32(0.004))))
    rel = f32(f32(1.0) - exact(math.exp, f32(-1.0) / f32(fs * f32(0.18))))
    env, gain = f32(0.0), f32(1.0)
    out = []
    for v in x:
        v = f32(v)
        a = f32(abs(v))
        env = f32(env + f32(f32(a - env) * (att if a > env else rel)))
        over = f32(f32(f32(20.0) * exact(math.log10, max(env, f32(1e-6)))) - t)
        target = f32(m - (f32(over * f32(0.8333333)) if over > 0 else f32(0.0)))
        gain = f32(gain + f32(f32(exact(math.pow, 10.0, f32(target / f32(20.0))) - gain) * f32(0.01)))
        out.append(f32(f32(1.2) * pade_tanh(f32(f32(v * gain) * f32(0.8333333)))))
    return out


def compressor_cases():
    """A loud note, then a quiet one: the attack, the release and the gain's glide."""
    n = np.arange(4000)
    x = np.concatenate([0.6 * np.sin(2 * np.pi * 220.0 * n / 48000.0), 0.02 * np.sin(2 * np.pi * 220.0 * n / 48000.0)])
    x = x.astype(f32)
    cases = [(10.0, 5.0, 48000.0), (4.0, 7.0, 44100.0)]
    rows, outs = [], []
    for sustain, level, fs in cases:
        rows += [sustain, level, fs]
        outs.append(compressor(x, sustain, level, fs))
    write("comp_cases.f64", rows, np.float64)
    write("comp_input.f32", x, f32)
    write("comp_output.f32", np.concatenate(outs), f32)


def delay_loop(name="delay_loop", change=None):
    """The delay section from start-up: 1/16 at 998.9 bpm and 48 kHz (720.8 samples),
    feedback knob 7, mix knob 5, left and right inputs differing. With change =
    (sample, beats, mix knob) the note and the mix change at that sample without a
    start-up."""
    fs = f32(48000.0)
    d = f32(f32(f32(fs * f32(0.25)) * f32(60.0)) / f32(998.9))
    g = f32(f32(0.88) * f32(0.7))
    cross = f32(0.35)
    kh, kl = coef(120.0, 48000.0), coef(7500.0, 48000.0)
    mix_t = f32(0.5)
    size = 131072
    bl, br = np.zeros(size, f32), np.zeros(size, f32)
    w = 0
    t, mix = d, mix_t
    s1l = s1r = s2l = s2r = f32(0)
    flush = lambda v: f32(0) if abs(v) < 1e-15 else v

    def read(buf, dd):
        whole = int(dd)
        i = (w - whole) & (size - 1)
        a, b = buf[i], buf[(i - 1) & (size - 1)]
        return f32(a + f32(f32(b - a) * f32(dd - f32(whole))))

    n = np.arange(4000)
    xl = (0.5 * np.sin(2 * np.pi * 440.0 * n / 48000.0) * (n < 1500)).astype(f32)
    xr = (0.3 * np.sin(2 * np.pi * 660.0 * n / 48000.0) * (n < 1000)).astype(f32)
    ol, orr = [], []
    for i, (l, r) in enumerate(zip(xl, xr)):
        if change and i == change[0]:
            d = f32(f32(f32(fs * f32(change[1])) * f32(60.0)) / f32(998.9))
            mix_t = f32(f32(change[2]) * f32(0.1))
        t = f32(t + f32(f32(d - t) * f32(0.0008)))
        dd = f32(min(max(t, f32(1)), f32(98407)))
        tl, tr = read(bl, dd), read(br, dd)
        fl = f32(f32(f32(1) - cross) * tl + f32(cross * tr))
        fr = f32(f32(f32(1) - cross) * tr + f32(cross * tl))
        s1l = flush(f32(s1l + f32(kh * f32(fl - s1l))))
        s1r = flush(f32(s1r + f32(kh * f32(fr - s1r))))
        s2l = flush(f32(s2l + f32(kl * f32(f32(fl - s1l) - s2l))))
        s2r = flush(f32(s2r + f32(kl * f32(f32(fr - s1r) - s2r))))
        bl[w] = f32(l + f32(g * pade_tanh(s2l)))
        br[w] = f32(f32(f32(f32(1) - cross) * r) + f32(g * pade_tanh(s2r)))
        w = (w + 1) & (size - 1)
        mix = f32(mix + f32(f32(mix_t - mix) * f32(0.002)))
        ol.append(f32(l + f32(mix * f32(tl - l))))
        orr.append(f32(r + f32(mix * f32(tr - r))))
    write(name + "_input.f32", np.concatenate([xl, xr]), f32)
    write(name + "_output.f32", np.concatenate([ol, orr]), f32)


if __name__ == "__main__":
    os.makedirs(OUT, exist_ok=True)
    tone_stack()
    one_poles()
    drive_small()
    delay_reads()
    fuzz_cases()
    delay_loop()
    compressor_cases()
    delay_loop("delay_glide", (1200, 0.5, 9.0))
