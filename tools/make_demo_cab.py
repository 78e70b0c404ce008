#!/usr/bin/python3
"""Writes the demo cabinet impulse response: 4096 taps at 48 kHz, mono 24-bit WAV.

Run: /usr/bin/python3 tools/make_demo_cab.py OUT.wav

A speaker-like response built from an impulse through a filter chain: a band-pass
(2nd-order high-pass at 80 Hz, 4th-order low-pass at 5 kHz), the cone's low
resonance at 110 Hz, a scoop at 450 Hz, a presence peak at 2.4 kHz and a few
narrow break-up ripples above it; then a half-Hann fade over the last quarter. The
result is scaled so that its loudest frequency passes at 0 dB: the cab cuts, it
boosts no frequency. Nothing random: every run writes the same file.
"""
import argparse

import numpy as np
import scipy.signal as ss
import soundfile as sf

RATE = 48000
TAPS = 4096


def peak(f0, gain_db, q):
    a = 10 ** (gain_db / 40)
    w = 2 * np.pi * f0 / RATE
    alpha = np.sin(w) / (2 * q)
    b = np.array([1 + alpha * a, -2 * np.cos(w), 1 - alpha * a])
    den = np.array([1 + alpha / a, -2 * np.cos(w), 1 - alpha / a])
    return b / den[0], den / den[0]


def cabinet():
    h = np.zeros(TAPS)
    h[0] = 1.0
    h = ss.sosfilt(ss.butter(2, 80, "high", fs=RATE, output="sos"), h)
    h = ss.sosfilt(ss.butter(4, 5000, "low", fs=RATE, output="sos"), h)
    for f0, gain_db, q in [(110, 6.0, 2.0), (450, -4.0, 1.0), (2400, 5.0, 1.5),
                           (3300, -6.0, 6.0), (3900, 4.0, 8.0), (4600, -5.0, 6.0)]:
        h = ss.lfilter(*peak(f0, gain_db, q), h)
    fade = TAPS // 4
    h[-fade:] *= 0.5 * (1 + np.cos(np.pi * np.arange(fade) / fade))
    return h / np.abs(np.fft.rfft(h, 16 * TAPS)).max()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("output", help="the .wav file to write")
    args = parser.parse_args()
    h = cabinet()
    assert np.abs(h).max() < 1.0, "the response would clip in 24-bit PCM"
    sf.write(args.output, h, RATE, subtype="PCM_24")
    print(f"cab: {TAPS} taps at {RATE} Hz, peak {np.abs(h).max():.3f}")


if __name__ == "__main__":
    main()
