#!/usr/bin/python3
"""Writes the impulse-response fixtures of tests/data/ir/ (seeded, repeatable).

Run with Debian's python3 (numpy, scipy, soundfile) and sox installed:
    /usr/bin/python3 tools/gen_ir_fixtures.py

- input.wav: 5500 frames of float test signal (a noise burst, then sparse clicks).
- ir_{short,long}_{pcm16,pcm24,pcm32,float}.wav: one response of 600 / 4500 taps
  in each accepted sample format. The taps are multiples of 2^-15, so every
  format decodes to the same floats and one reference serves all four.
- expected_{short,long}.wav: numpy.convolve(input, ir) cut to the input length.
- ir_stereo_sox.wav: a two-channel 2500-tap response written by sox as 24-bit
  extensible WAV; expected_stereo_left.wav convolves the input with its left channel.
- lowpass.wav (float, 48 kHz) and lowpass_response.txt: a windowed-sinc low-pass
  and its magnitude response from scipy.signal.freqz at frequencies in Hz below
  the cutoff, one "hz magnitude" pair per line.
- boundary_ir.wav (stereo PCM 16, 48001 frames) and boundary_input.wav (stereo
  float, 4000 frames of noise): the data for the convolution-plan boundary lengths.
  boundary_<L>.f32 holds, for the first L taps, the four full convolutions
  input channel a with response channel b in the order (a, b) = (0, 0), (0, 1),
  (1, 0), (1, 1), each sampled at every BOUNDARY_STRIDE-th output sample, as
  little-endian float32. numpy.convolve up to 8193 taps, scipy.signal.fftconvolve
  above.
"""
import os
import struct
import subprocess
import tempfile

import numpy as np
import scipy.signal
import soundfile as sf

RATE = 48000
OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "data", "ir")
rng = np.random.default_rng(20261231)

BOUNDARY_LENGTHS = (1024, 1025, 2048, 2049, 4096, 4097, 8192, 8193, 48000, 48001)
# Coprime with every block size, so the samples meet every phase of every block.
BOUNDARY_STRIDE = 11


def quantised_response(taps, decay):
    t = np.arange(taps)
    h = rng.standard_normal(taps) * 0.3 * np.exp(-decay * t / taps)
    h[0] = 0.9
    return np.clip(np.round(h * 32768.0), -32767, 32767) / 32768.0


def write(name, data, subtype):
    sf.write(os.path.join(OUT, name), data, RATE, subtype=subtype, format="WAV")


def expected(name, x, h):
    y = np.convolve(x.astype(np.float64), h.astype(np.float64))[: len(x)]
    write(name, y.astype(np.float32), "FLOAT")


def format_tag(path):
    with open(path, "rb") as f:
        data = f.read()
    pos = 12
    while pos + 8 <= len(data):
        cid, size = data[pos : pos + 4], struct.unpack("<I", data[pos + 4 : pos + 8])[0]
        if cid == b"fmt ":
            return struct.unpack("<H", data[pos + 8 : pos + 10])[0]
        pos += 8 + size + (size & 1)
    raise RuntimeError("no fmt chunk in " + path)


def main():
    os.makedirs(OUT, exist_ok=True)
    frames = 5500
    x = np.zeros(frames)
    x[40:1540] = rng.uniform(-0.5, 0.5, 1500)
    clicks = rng.integers(0, frames, 40)
    x[clicks] = rng.uniform(-1.0, 1.0, 40)
    x = x.astype(np.float32)
    write("input.wav", x, "FLOAT")

    for label, taps in (("short", 600), ("long", 4500)):
        h = quantised_response(taps, 4.0)
        for fmt, subtype in (("pcm16", "PCM_16"), ("pcm24", "PCM_24"), ("pcm32", "PCM_32"), ("float", "FLOAT")):
            write("ir_%s_%s.wav" % (label, fmt), h, subtype)
        expected("expected_%s.wav" % label, x, h)

    left = quantised_response(2500, 5.0)
    right = quantised_response(2500, 3.0)
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "stereo.wav")
        sf.write(src, np.stack([left, right], axis=1).astype(np.float32), RATE, subtype="FLOAT")
        dst = os.path.join(OUT, "ir_stereo_sox.wav")
        subprocess.run(["sox", src, "-b", "24", "-e", "signed-integer", dst], check=True)
    if format_tag(dst) != 0xFFFE:
        raise RuntimeError("sox did not write an extensible WAV")
    decoded, _ = sf.read(dst, dtype="float64")
    if not np.array_equal(decoded[:, 0], left):
        raise RuntimeError("24-bit round trip changed the left channel")
    expected("expected_stereo_left.wav", x, decoded[:, 0])

    cutoff = 6000.0
    lp = scipy.signal.firwin(127, cutoff, fs=RATE, window=("kaiser", 8.0)).astype(np.float32)
    write("lowpass.wav", lp, "FLOAT")
    hz = np.linspace(0.0, 0.75 * cutoff, 31)
    _, resp = scipy.signal.freqz(lp.astype(np.float64), worN=hz, fs=RATE)
    with open(os.path.join(OUT, "lowpass_response.txt"), "w") as f:
        for a, b in zip(hz, np.abs(resp)):
            f.write("%.6f %.9f\n" % (a, b))

    boundaries()


def boundaries():
    brng = np.random.default_rng(1025)
    taps = max(BOUNDARY_LENGTHS)
    t = np.arange(taps)
    h = brng.standard_normal((2, taps)) * 0.3 * np.exp(-3.0 * t / taps)
    h = np.clip(np.round(h * 32768.0), -32767, 32767) / 32768.0
    write("boundary_ir.wav", h.T, "PCM_16")
    # Dense, so that the first blocks of every level carry signal to their last sample.
    x = brng.uniform(-0.5, 0.5, (2, 4000)).astype(np.float32)
    write("boundary_input.wav", x.T, "FLOAT")
    for length in BOUNDARY_LENGTHS:
        rows = []
        for a in range(2):
            for b in range(2):
                xa, hb = x[a].astype(np.float64), h[b, :length]
                y = np.convolve(xa, hb) if length <= 8193 else scipy.signal.fftconvolve(xa, hb)
                rows.append(y[::BOUNDARY_STRIDE])
        np.asarray(rows, dtype="<f4").tofile(os.path.join(OUT, "boundary_%d.f32" % length))


if __name__ == "__main__":
    main()
