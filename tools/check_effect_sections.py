#!/usr/bin/python3
"""Float32 models of the post-amp sections (phaser, flanger, chorus, reverb,
vibrato, tape echo), written from their formulas step by step, run against
build/effect-dump on the same stereo input and settings. Prints the largest
difference per case and fails when one is above TOLERANCE. Run from the
repository root after building effect-dump:
    /usr/bin/python3 tools/check_effect_sections.py [--build DIR] [CASE...]
With --fixtures it writes the references of tests/effects/section_models_test.cpp."""
import os
import subprocess
from concurrent.futures import ProcessPoolExecutor
import sys
import tempfile

import numpy as np

F = np.float32
ZERO, ONE, TWO, HALF = F(0.0), F(1.0), F(2.0), F(0.5)
PI = F(np.pi)
DUMP = os.path.join(os.path.dirname(__file__), "..", "build", "effect-dump")
# The float32 models round where the sections do; what is left is a few ulps of
# the trigonometry and the long feedback loops.
TOLERANCE = 1e-5


def tri(p):
    return F(ONE - F(TWO * F(p - F(np.floor(p)))))


def psine(t):
    return F(F(F(4.0) * t) * F(ONE - F(abs(t))))


def wrap(p):
    return F(p - F(np.floor(p)))


def pade(x):
    x = F(x)
    if x > F(4.97):
        return ONE
    if x < F(-4.97):
        return F(-1.0)
    x2 = F(x * x)
    num = F(F(135135.0) + F(x2 * F(F(17325.0) + F(x2 * F(F(378.0) + x2)))))
    den = F(F(135135.0) + F(x2 * F(F(62370.0) + F(x2 * F(F(3150.0) + F(F(28.0) * x2))))))
    return F(F(x * num) / den)


def one_pole(fc, fs):
    return F(ONE - F(np.exp(F(F(F(F(-2.0) * PI) * F(fc)) / F(fs)))))


def flush(v):
    return ZERO if abs(v) < F(1e-15) else F(v)


def clamp01(v):
    return F(min(max(F(v), ZERO), ONE))


def tenth(knob):
    return clamp01(F(F(knob) * F(0.1)))


def clip(x):
    if x >= F(1.5):
        return ONE
    if x <= F(-1.5):
        return F(-1.0)
    return F(x - F(F(F(F(0.14814815) * x) * x) * x))


def pow2(v):
    n = 16
    while n < v:
        n *= 2
    return n


class Line:
    def __init__(self, size, max_delay):
        self.buf = np.zeros(pow2(size), dtype=np.float32)
        self.mask = self.buf.size - 1
        self.max_delay = max_delay
        self.w = 0

    def clear(self):
        self.buf[:] = 0
        self.w = 0

    def read(self, d):
        whole = int(d)
        i = (self.w - whole) & self.mask
        a = self.buf[i]
        b = self.buf[(i - 1) & self.mask]
        return F(a + F(F(b - a) * F(d - F(whole))))

    def write(self, x):
        self.buf[self.w] = x
        self.w = (self.w + 1) & self.mask


def limit(d, hi):
    return F(min(max(F(d), ONE), F(hi)))


class Phaser:
    def __init__(self, fs):
        self.fs = F(fs)
        self.reset()

    def reset(self):
        self.phase = ZERO
        self.counter = 0
        self.k = [ZERO, ZERO]
        self.s = [[ZERO] * 12 for _ in range(2)]
        self.fb = [ZERO, ZERO]
        self.sm = ZERO

    def setup(self, st, start):
        self.rate = F(F(0.1) + F(F(0.45) * F(st["phaser_rate"])))
        self.depth = tenth(st["phaser_depth"])
        self.res = F(F(0.85) * tenth(st["phaser_resonance"]))
        self.mix = HALF
        self.centre = F(800.0)
        self.stages = 4
        if start:
            self.counter = 0
            self.s = [[ZERO] * 12 for _ in range(2)]
            self.fb = [ZERO, ZERO]
            self.sm = self.mix

    def coef(self, t):
        f = F(self.centre * F(np.power(TWO, F(F(F(2.5) * self.depth) * psine(t)))))
        fc = F(30.0) if f < F(30.0) else min(f, F(F(0.4) * self.fs))
        tn = F(np.tan(F(F(PI * fc) / self.fs)))
        return F(F(tn - ONE) / F(tn + ONE))

    def process(self, l, r):
        self.phase = wrap(F(self.phase + F(self.rate / self.fs)))
        if self.counter % 8 == 0:
            self.k = [self.coef(tri(self.phase)), self.coef(tri(F(self.phase + F(0.25))))]
        self.counter += 1
        self.sm = F(self.sm + F(F(self.mix - self.sm) * F(0.002)))
        out = []
        for c, v in enumerate((l, r)):
            x = F(v + F(self.res * self.fb[c]))
            k = self.k[c]
            for i in range(self.stages):
                y = F(F(k * x) + self.s[c][i])
                self.s[c][i] = flush(F(x - F(k * y)))
                x = y
            self.fb[c] = pade(x)
            out.append(F(v + F(self.sm * F(x - v))))
        return out


class Flanger:
    def __init__(self, fs):
        self.fs = F(fs)
        a = int(0.026 * fs)
        self.lines = [Line(a + 10, a + 8), Line(a + 10, a + 8)]
        self.reset()

    def reset(self):
        for ln in self.lines:
            ln.clear()
        self.phase = ZERO
        self.fb = [ZERO, ZERO]
        self.sm = ZERO

    def setup(self, st, start):
        self.rate = F(F(0.05) + F(F(0.4) * F(st["flanger_rate"])))
        depth = tenth(st["flanger_depth"])
        manual = F(F(0.5) + F(F(0.45) * F(st["flanger_manual"])))
        fbk = F(F(0.9) * tenth(st["flanger_feedback"]))
        m = F(0.1) if manual < F(0.1) else min(manual, F(10.0))
        self.base = F(F(self.fs * m) * F(0.001))
        self.sweep = F(F(0.9) * F(min(max(depth, ZERO), ONE)))
        self.feedback = F(min(max(fbk, F(-0.95)), F(0.95)))
        self.offset = F(F(0.5) * F(0.5))
        self.mix = HALF
        if start:
            for ln in self.lines:
                ln.clear()
            self.fb = [ZERO, ZERO]
            self.sm = self.mix

    def process(self, l, r):
        self.phase = wrap(F(self.phase + F(self.rate / self.fs)))
        ph = [self.phase, F(self.phase + self.offset)]
        reads = []
        for c, v in enumerate((l, r)):
            d = F(self.base * F(ONE + F(self.sweep * psine(tri(ph[c])))))
            ln = self.lines[c]
            d = limit(d, ln.max_delay)
            rd = ln.read(d)
            ln.write(pade(F(v + F(self.feedback * self.fb[c]))))
            self.fb[c] = flush(rd)
            reads.append(rd)
        self.sm = F(self.sm + F(F(self.mix - self.sm) * F(0.002)))
        den = F(ONE + F(HALF * self.sm))
        return [F(F(v + F(self.sm * rd)) / den) for v, rd in zip((l, r), reads)]


class Chorus:
    def __init__(self, fs):
        self.fs = F(fs)
        a = int(0.04 * fs)
        self.lines = [Line(a + 10, a + 8), Line(a + 10, a + 8)]
        self.reset()

    def reset(self):
        for ln in self.lines:
            ln.clear()
        self.p1 = ZERO
        self.p2 = F(0.25)
        self.sm = ZERO

    def setup(self, st, start):
        self.rate = F(F(0.2) + F(F(0.5) * F(st["chorus_rate"])))
        depth = tenth(st["chorus_depth"])
        self.mix = tenth(st["chorus_mix"])
        self.centre = F(F(0.012) * self.fs)
        self.swing = F(F(depth * F(0.007)) * self.fs)
        self.offset = F(F(0.6) * HALF)
        self.g2 = F(0.35)
        if start:
            for ln in self.lines:
                ln.clear()
            self.sm = self.mix

    def process(self, l, r):
        self.p1 = wrap(F(self.p1 + F(self.rate / self.fs)))
        self.p2 = wrap(F(self.p2 + F(F(F(1.37) * self.rate) / self.fs)))
        self.lines[0].write(l)
        self.lines[1].write(r)
        out = []
        for c, v in enumerate((l, r)):
            off = ZERO if c == 0 else self.offset
            ln = self.lines[c]
            d1 = F(self.centre + F(self.swing * psine(tri(F(self.p1 + off)))))
            d2 = F(F(F(0.8) * self.centre) + F(self.swing * psine(tri(F(self.p2 + off)))))
            v1 = ln.read(limit(d1, ln.max_delay))
            v2 = ln.read(limit(d2, ln.max_delay))
            out.append(F(F(v1 + F(self.g2 * v2)) / F(ONE + self.g2)))
        self.sm = F(self.sm + F(F(self.mix - self.sm) * F(0.002)))
        return [F(v + F(self.sm * F(w - v))) for v, w in zip((l, r), out)]


BASE = [1087, 1283, 1481, 1627, 1823, 2017, 2237, 2459]
SIGMA = [1, -1, 1, 1, -1, 1, -1, -1]
HAD = [[F(-1.0) if bin(k & j).count("1") % 2 else ONE for j in range(8)] for k in range(8)]


class Reverb:
    def __init__(self, fs, mend=True):
        self.fs = F(fs)
        g = fs / 44100.0
        self.lines = []
        for b in BASE:
            a = int(g * b * 1.45)
            self.lines.append(Line(a + 18, a + 16))
        a = int(0.26 * fs)
        self.pre = Line(a + 10, a + 8)
        self.W = int(0.065 * fs)
        self.pitch = Line(self.W + 10, self.W + 8)
        self.ap = [np.zeros(int(g * n) + 1, dtype=np.float32) for n in (142, 107, 379, 277)]
        self.mend = mend
        self.reset()

    def reset(self):
        for ln in self.lines + [self.pre, self.pitch]:
            ln.clear()
        for b in self.ap:
            b[:] = 0
        self.api = [0, 0, 0, 0]
        self.damp = [ZERO] * 8
        self.lfo = ZERO
        self.pph = ZERO
        self.last = ZERO
        self.h = ZERO
        self.sm = ZERO

    def setup(self, st, start):
        typ = min(max(int(st["reverb_type"]), 0), 3)
        size_f, self.a, shim = [(0.42, 0.55, False), (1.0, 0.62, False), (0.68, 0.7, False), (1.2, 0.62, True)][typ]
        self.a = F(self.a)
        size = F(0.7)
        scale = F((HALF if size < ZERO else F(min(size, ONE) + HALF)) * F(size_f))
        decay = F(F(0.4) + F(F(7.6) * tenth(st["reverb_decay"])))
        rt = F(F(min(max(decay, F(0.1)), F(30.0))) * self.fs)
        self.len = []
        self.gain = []
        for k in range(8):
            L = min(F(F(scale * F(self.fs / F(44100.0))) * F(BASE[k])), F(self.lines[k].max_delay - 2))
            self.len.append(L)
            self.gain.append(F(np.power(F(10.0), F(F(F(-3.0) * L) / rt))))
        damping = F(F(1500.0) + F(F(10500.0) * tenth(st["reverb_tone"])))
        fd = F(500.0) if damping < F(500.0) else min(damping, F(18000.0))
        self.kd = one_pole(fd, self.fs)
        self.P = max(F(F(self.fs * F(0.001)) * F(12.0)), ONE)
        self.amount = F(0.5) if shim else ZERO
        self.mix = tenth(st["reverb_mix"])
        self.khp = one_pole(20.0, self.fs)
        if start:
            for ln in self.lines + [self.pre, self.pitch]:
                ln.clear()
            self.damp = [ZERO] * 8
            self.last = ZERO
            self.h = ZERO
            self.sm = self.mix

    def process(self, l, r):
        self.pre.write(F(F(l + r) * HALF))
        x = self.pre.read(min(self.P, F(self.pre.max_delay)))
        for i, buf in enumerate(self.ap):
            v = buf[self.api[i]]
            y = F(v - F(self.a * x))
            buf[self.api[i]] = F(x + F(self.a * y))
            self.api[i] = (self.api[i] + 1) % buf.size
            x = y
        self.lfo = wrap(F(self.lfo + F(F(0.31) / self.fs)))
        m1 = psine(tri(self.lfo))
        m2 = psine(tri(F(self.lfo + F(0.33))))
        o = []
        for k in range(8):
            mod = [m2, m1, m2, m1][k % 4]
            sw = F(F(5.0) * mod)
            d = F(self.len[k] + sw) if k % 4 < 2 else F(self.len[k] - sw)
            ln = self.lines[k]
            rd = ln.read(limit(d, ln.max_delay))
            self.damp[k] = flush(F(self.damp[k] + F(self.kd * F(rd - self.damp[k]))))
            o.append(F(self.gain[k] * self.damp[k]))
        wl = F(HALF * F(F(F(o[0] - o[2]) + o[4]) - o[6]))
        wr = F(HALF * F(F(F(o[1] - o[3]) + o[5]) - o[7]))
        if self.amount > ZERO:
            self.pitch.write(F(F(wl + wr) * HALF))
            self.pph = wrap(F(self.pph + F(F(ONE - TWO) / F(self.W))))
            q = wrap(F(self.pph + HALF))
            d1 = limit(F(F(F(self.W) * self.pph) + ONE), self.pitch.max_delay)
            d2 = limit(F(F(F(self.W) * q) + ONE), self.pitch.max_delay)
            s1 = F(np.sin(F(PI * self.pph)))
            s2 = F(np.sin(F(PI * q)))
            s = F(F(F(s1 * s1) * self.pitch.read(d1)) + F(F(s2 * s2) * self.pitch.read(d2)))
            self.last = flush(s)
            if self.mend:
                self.h = flush(F(self.h + F(self.khp * F(self.last - self.h))))
                x = F(x + pade(F(F(self.amount * F(self.last - self.h)) * F(1.1))))
            else:
                x = F(x + pade(F(F(self.amount * self.last) * F(1.1))))
        u = F(F(0.35) * x)
        for k in range(8):
            acc = ZERO
            for j in range(8):
                acc = F(acc + F(HAD[k][j] * o[j]))
            self.lines[k].write(pade(F(F(F(SIGMA[k]) * u) + F(F(0.35355338) * acc))))
        self.sm = F(self.sm + F(F(self.mix - self.sm) * F(0.002)))
        return [F(l + F(self.sm * F(F(F(2.2) * wl) - l))), F(r + F(self.sm * F(F(F(2.2) * wr) - r)))]


class Vibrato:
    def __init__(self, fs):
        self.fs = F(fs)
        a = int(0.02 * fs)
        self.lines = [Line(a + 2, a), Line(a + 2, a)]
        self.rest = int(0.2 * fs)
        self.active = False
        self.reset()

    def reset(self):
        for ln in self.lines:
            ln.clear()
        self.phase = ZERO
        self.env = ZERO
        self.ramp = ONE
        self.resting = True
        self.silence = 0

    def block(self, st, L, R):
        if not st.get("vibrato_on", 1):
            self.active = False
            return L, R
        if not self.active:
            self.reset()
            self.active = True
        rate = F(ONE + F(F(9.0) * clamp01(F(F(st["vibrato_rate"]) * F(0.1)))))
        depth = F(np.power(clamp01(F(F(st["vibrato_depth"]) * F(0.1))), F(1.6)))
        step = F(ONE / max(F(self.fs * F(F(0.05) + F(F(1.6) * clamp01(F(F(st["vibrato_rise"]) * F(0.1)))))), ONE))
        oL, oR = [], []
        for l, r in zip(L, R):
            a = max(abs(l), abs(r))
            self.env = F(self.env + F(F(a - self.env) * (F(0.02) if a > self.env else F(0.0003))))
            if self.env > F(0.012):
                if self.resting:
                    self.resting = False
                    self.ramp = ZERO
                self.silence = 0
            elif self.env < F(0.003):
                if self.silence >= self.rest:
                    self.resting = True
                self.silence += 1
            if self.ramp < ONE:
                self.ramp = min(F(self.ramp + step), ONE)
            self.phase = F(self.phase + F(rate / self.fs))
            if self.phase >= ONE:
                self.phase = F(self.phase - ONE)
            s = psine(tri(self.phase))
            fac = ONE if self.resting else self.ramp
            d = max(F(F(self.fs * F(0.001)) * F(F(4.2) + F(F(F(F(3.0) * depth) * s) * fac))), ONE)
            outs = []
            for ln, v in zip(self.lines, (l, r)):
                outs.append(ln.read(min(d, F(ln.max_delay))))
                ln.write(v)
            oL.append(outs[0])
            oR.append(outs[1])
        return oL, oR


NOTE_BEATS = [0.0625, 0.08333, 0.125, 0.16667, 0.25, 0.33333, 0.375, 0.5, 0.66667, 0.75, 1.0, 1.33333, 1.5, 2.0,
              3.0, 4.0, 8.0]
TIME_CHOICES = [4, 5, 7, 8, 9, 10, 12, 13]


class TapeEcho:
    def __init__(self, fs):
        self.fs = F(fs)
        a = int(2.1 * fs)
        self.line = Line(a + 10, a + 8)
        self.klp = one_pole(min(F(F(0.45) * self.fs), F(3200.0)), self.fs)
        self.khp = one_pole(140.0, self.fs)
        self.active = False
        self.reset()

    def reset(self):
        self.line.clear()
        self.s1 = self.s2 = self.s3 = ZERO
        self.wow = self.flut = ZERO
        self.sm = ZERO
        self.sd = F(-1.0)

    def block(self, st, L, R, tempo=120.0):
        if not st.get("echo_on", 1):
            self.active = False
            return L, R
        beats = F(NOTE_BEATS[TIME_CHOICES[min(max(int(st["echo_time"]), 0), 7)]])
        bpm = F(tempo) if 1.0 < tempo < 999.0 else F(120.0)
        d = F(F(F(F(self.fs * beats) * F(60.0)) / bpm))
        d = min(max(d, F(F(0.03) * self.fs)), F(TWO * self.fs))
        mix = clamp01(F(F(st["echo_mix"]) * F(0.1)))
        fbk = F(F(0.92) * clamp01(F(F(st["echo_repeats"]) * F(0.1))))
        if not self.active:
            self.line.clear()
            self.s1 = self.s2 = self.s3 = ZERO
            self.sm = mix
            self.sd = d
            self.active = True
        oL, oR = [], []
        for l, r in zip(L, R):
            self.wow = F(self.wow + F(F(0.6) / self.fs))
            if self.wow >= ONE:
                self.wow = F(self.wow - ONE)
            self.flut = F(self.flut + F(F(7.3) / self.fs))
            if self.flut >= ONE:
                self.flut = F(self.flut - ONE)
            self.sm = F(self.sm + F(F(mix - self.sm) * F(0.002)))
            self.sd = F(self.sd + F(F(d - self.sd) * F(0.0004)))
            wob = F(F(F(0.35) * psine(tri(self.wow))) + F(F(0.05) * psine(tri(self.flut))))
            dl = max(F(F(F(self.fs * F(0.001)) * wob) + self.sd), TWO)
            dl = min(dl, F(self.line.max_delay))
            v = self.line.read(dl)
            self.s1 = F(self.s1 + F(self.klp * F(v - self.s1)))
            self.s2 = F(self.s2 + F(self.klp * F(self.s1 - self.s2)))
            self.s3 = F(self.s3 + F(self.khp * F(self.s2 - self.s3)))
            w = F(self.s2 - self.s3)
            f = flush(F(F(0.77) * pade(F(F(fbk * w) * F(1.3)))))
            self.line.write(F(F(F(l + r) * HALF) + f))
            oL.append(F(l + F(self.sm * w)))
            oR.append(F(r + F(self.sm * w)))
        return oL, oR


def run_unit(sections, st, L, R, block, off=None, reset=None):
    """An effect unit over blocks: start-ups after off blocks or a reset, then the clipper."""
    fs_sections = sections
    was_on = [False] * len(fs_sections)
    oL, oR = [], []
    n = len(L)
    for pos in range(0, n, block):
        if reset is not None and pos == reset:
            for s in fs_sections:
                s.reset()
            was_on = [False] * len(fs_sections)
        on = not (off and off[0] <= pos < off[1])
        end = min(pos + block, n)
        if not on:
            was_on = [False] * len(fs_sections)
            oL.extend(L[pos:end])
            oR.extend(R[pos:end])
            continue
        for i, s in enumerate(fs_sections):
            s.setup(st, not was_on[i])
            was_on[i] = True
        for i in range(pos, end):
            l, r = F(L[i]), F(R[i])
            for s in fs_sections:
                l, r = s.process(l, r)
            oL.append(clip(l))
            oR.append(clip(r))
    return np.array(oL, dtype=np.float32), np.array(oR, dtype=np.float32)


def run_fx(fx, st, L, R, block, off=None, reset=None, tempo=120.0):
    oL, oR = [], []
    n = len(L)
    for pos in range(0, n, block):
        if reset is not None and pos == reset:
            fx.reset()
        cur = dict(st)
        key = "vibrato_on" if isinstance(fx, Vibrato) else "echo_on"
        cur[key] = 0 if (off and off[0] <= pos < off[1]) else 1
        seg = slice(pos, min(pos + block, n))
        if isinstance(fx, TapeEcho):
            a, b = fx.block(cur, [F(v) for v in L[seg]], [F(v) for v in R[seg]], tempo)
        else:
            a, b = fx.block(cur, [F(v) for v in L[seg]], [F(v) for v in R[seg]])
        oL.extend(a)
        oR.extend(b)
    return np.array(oL, dtype=np.float32), np.array(oR, dtype=np.float32)


def test_input(fs, seconds, seed=15):
    """Stereo: a noisy chord burst, a quiet gap, a second note, then silence."""
    rng = np.random.default_rng(seed)
    n = int(fs * seconds)
    t = np.arange(n) / fs
    env = np.where(t < 0.35 * seconds, 1.0, 0.0) + np.where((t > 0.55 * seconds) & (t < 0.75 * seconds), 0.6, 0.0)
    L = env * (0.4 * np.sin(2 * np.pi * 196 * t) + 0.2 * np.sin(2 * np.pi * 523 * t) + 0.15 * rng.standard_normal(n))
    R = env * (0.35 * np.sin(2 * np.pi * 247 * t) + 0.15 * rng.standard_normal(n))
    return L.astype(np.float32), R.astype(np.float32)


def cpp(kind, fs, block, L, R, st, extra=()):
    with tempfile.TemporaryDirectory() as d:
        i, o = os.path.join(d, "in.f32"), os.path.join(d, "out.f32")
        np.concatenate((L, R)).astype("<f4").tofile(i)
        args = [DUMP, kind, str(fs), str(block), i, o] + ["%s=%s" % kv for kv in st.items()] + list(extra)
        subprocess.run(args, check=True)
        y = np.fromfile(o, dtype="<f4")
    return y[: len(L)], y[len(L):]


CASES = {
    "phaser": ("mod", [Phaser], dict(phaser_on=1, phaser_rate=10, phaser_depth=10, phaser_resonance=10)),
    "phaser_slow": ("mod", [Phaser], dict(phaser_on=1, phaser_rate=1.5, phaser_depth=6, phaser_resonance=4)),
    "flanger": ("mod", [Flanger], dict(flanger_on=1, flanger_rate=7, flanger_depth=10, flanger_manual=4,
                                       flanger_feedback=10)),
    "flanger_min": ("mod", [Flanger], dict(flanger_on=1, flanger_rate=2, flanger_depth=10, flanger_manual=0,
                                           flanger_feedback=5)),
    "chorus": ("mod", [Chorus], dict(chorus_on=1, chorus_rate=8, chorus_depth=10, chorus_mix=7)),
    "modall": ("mod", [Phaser, Flanger, Chorus], dict(phaser_on=1, phaser_rate=3, phaser_depth=8, phaser_resonance=6,
                                                      flanger_on=1, flanger_rate=4, flanger_depth=6, flanger_manual=7,
                                                      flanger_feedback=6, chorus_on=1, chorus_rate=3, chorus_depth=6,
                                                      chorus_mix=5)),
    "room": ("time", [Reverb], dict(reverb_on=1, reverb_type=0, reverb_decay=4, reverb_tone=3, reverb_mix=6)),
    "hall": ("time", [Reverb], dict(reverb_on=1, reverb_type=1, reverb_decay=7, reverb_tone=8, reverb_mix=10)),
    "plate": ("time", [Reverb], dict(reverb_on=1, reverb_type=2, reverb_decay=2, reverb_tone=0, reverb_mix=5)),
    "shimmer": ("time", [Reverb], dict(reverb_on=1, reverb_type=3, reverb_decay=10, reverb_tone=6, reverb_mix=8)),
    "vibrato": ("vibrato", Vibrato, dict(vibrato_rate=6, vibrato_depth=10, vibrato_rise=3)),
    "echo": ("echo", TapeEcho, dict(echo_time=1, echo_repeats=10, echo_mix=8)),
    # Long enough for the gap to count as a rest: the second note rises again.
    "vibrato_rest": ("vibrato", Vibrato, dict(vibrato_rate=10, vibrato_depth=7, vibrato_rise=1), 4.0),
    "echo_long": ("echo", TapeEcho, dict(echo_time=7, echo_repeats=7, echo_mix=10), 4.0),
}


def check_case(name):
    kind, model, st = CASES[name][:3]
    seconds = CASES[name][3] if len(CASES[name]) > 3 else 1.2
    lines, worst, ok = [], 0.0, True
    for fs, block, extra in ((44100.0, 37, {}), (48000.0, 64, {"off": (16384, 20480), "reset": 40960})):
        L, R = test_input(fs, seconds)
        off, reset = extra.get("off"), extra.get("reset")
        args = []
        if off:
            args.append("off=%d:%d" % off)
        if reset is not None:
            args.append("reset=%d" % reset)
        cL, cR = cpp(kind, fs, block, L, R, st, args)
        if kind in ("mod", "time"):
            mL, mR = run_unit([m(fs) for m in model], st, L, R, block, off, reset)
        else:
            mL, mR = run_fx(model(fs), st, L, R, block, off, reset)
        err = max(np.max(np.abs(cL - mL)), np.max(np.abs(cR - mR)))
        at = int(np.argmax(np.maximum(np.abs(cL - mL), np.abs(cR - mR))))
        worst = max(worst, err)
        ok = ok and err <= TOLERANCE  # a NaN fails too
        lines.append("%-12s fs %5d block %2d %s max |diff| %.3g at %d (peak %.3g)%s" %
                     (name, fs, block, "off+reset" if off else "plain    ", err, at, np.max(np.abs(cL)),
                      "  FAIL" if not err <= TOLERANCE else ""))
    return lines, worst, ok


def main(args):
    global DUMP
    if args[:1] == ["--build"]:
        DUMP = os.path.join(args[1], "effect-dump")
        args = args[2:]
    names = args or list(CASES)
    worst_all, all_ok = 0.0, True
    # The cases are independent; each runs in its own process.
    with ProcessPoolExecutor(max_workers=min(4, os.cpu_count() or 1)) as pool:
        for lines, worst, ok in pool.map(check_case, names):
            print("\n".join(lines))
            worst_all = max(worst_all, worst)
            all_ok = all_ok and ok
    print("worst %.3g (tolerance %.0e)" % (worst_all, TOLERANCE))
    return 0 if all_ok else 1


# Fixtures of tests/effects/section_models_test.cpp. Every section from a reset
# through an off stretch and a second reset, at 22.05 kHz in blocks of 37 (the
# reverb's and the shimmer's loops and the echo's repeats come round within the
# stretches); and the vibrato's rest rules at 8 kHz over two gaps, one just
# shorter and one just longer than the envelope's fall plus the 0.2 s rest.
FIXTURE_RATE = 22050.0
FIXTURE_FRAMES = 8192
FIXTURE_OFF = (2997, 3589)
FIXTURE_RESET = 6512
FIXTURE_CASES = [
    ("chorus", "mod", [Chorus], dict(chorus_on=1, chorus_rate=10, chorus_depth=10, chorus_mix=10)),
    ("flanger", "mod", [Flanger], dict(flanger_on=1, flanger_rate=10, flanger_depth=10, flanger_manual=2,
                                       flanger_feedback=8)),
    ("phaser", "mod", [Phaser], dict(phaser_on=1, phaser_rate=10, phaser_depth=10, phaser_resonance=10)),
    ("room", "time", [Reverb], dict(reverb_on=1, reverb_type=0, reverb_decay=3, reverb_tone=5, reverb_mix=10)),
    ("shimmer", "time", [Reverb], dict(reverb_on=1, reverb_type=3, reverb_decay=10, reverb_tone=3, reverb_mix=10)),
    ("vibrato", "vibrato", Vibrato, dict(vibrato_rate=10, vibrato_depth=10, vibrato_rise=0)),
    ("echo", "echo", TapeEcho, dict(echo_time=0, echo_repeats=10, echo_mix=10)),
]
FIXTURE_TEMPO = 998.0  # the echo at its shortest, 0.03 s
REST_RATE = 8000.0
REST_NOTES = [(0, 2000), (9400, 11400), (19800, 21800)]
REST_FRAMES = 22000


def fixture_input():
    rng = np.random.default_rng(151)
    n = np.arange(FIXTURE_FRAMES)
    env = (np.where(n < 1500, 1.0, 0.0) + np.where((n >= 3600) & (n < 4600), 0.5, 0.0) +
           np.where((n >= 6300) & (n < 7000), 0.7, 0.0))
    t = n / FIXTURE_RATE
    # The offset gives the shimmer's pitch loop a DC part for its high-pass to follow.
    L = env * (0.3 + 0.5 * np.sin(2 * np.pi * 330 * t) + 0.2 * rng.standard_normal(n.size))
    R = env * (0.3 + 0.4 * np.sin(2 * np.pi * 415 * t) + 0.2 * rng.standard_normal(n.size))
    return L.astype(np.float32), R.astype(np.float32)


def rest_input():
    """Left: a quiet triangle; right: a steady 0.02, which sets the envelope."""
    L = np.zeros(REST_FRAMES, dtype=np.float32)
    R = np.zeros(REST_FRAMES, dtype=np.float32)
    for a, b in REST_NOTES:
        i = np.arange(a, b)
        L[a:b] = (i % 40 - 20).astype(np.float32) * F(0.0005)
        R[a:b] = F(0.02)
    return L, R


def write_fixtures():
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    from gen_pedal_eq_delay_fixtures import write as write_typed

    def write(name, values):
        write_typed(name, values, F)

    L, R = fixture_input()
    write("models_input.f32", np.concatenate((L, R)))
    for name, kind, model, st in FIXTURE_CASES:
        if kind in ("mod", "time"):
            mL, mR = run_unit([m(FIXTURE_RATE) for m in model], st, L, R, 37, FIXTURE_OFF, FIXTURE_RESET)
        else:
            mL, mR = run_fx(model(FIXTURE_RATE), st, L, R, 37, FIXTURE_OFF, FIXTURE_RESET, tempo=FIXTURE_TEMPO)
        write("models_%s.f32" % name, np.concatenate((mL, mR)))
    L, R = rest_input()
    mL, _ = run_fx(Vibrato(REST_RATE), dict(vibrato_rate=4, vibrato_depth=7, vibrato_rise=2), L, R, 64)
    write("models_vibrato_rest.f32", mL)

if __name__ == "__main__":
    if sys.argv[1:] == ["--fixtures"]:
        write_fixtures()
    else:
        sys.exit(main(sys.argv[1:]))
