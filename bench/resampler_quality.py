#!/usr/bin/python3
"""What the device's resamplers, and OpenAL Soft's beside them, leave in the
output, from buffers at other rates rendered to 44100 Hz by
bench_resampler_tone (ours with each TONE_RESAMPLER, OpenAL Soft's through
its loopback device with each `resampler =`), analysed with numpy's FFT and a
4-term Blackman-Harris window:

- THD+N of a 1 kHz tone at half of full scale from 22050, 11025, 48000, 32000
  and 22000 Hz: everything from 20 Hz to 22050 Hz but the tone (its bin +-8)
  over the tone, one second past the start.
- "10k": a 10 kHz tone from 22050 Hz: all but the tone (images of it above
  11025 Hz, noise) relative to the tone as the buffer holds it (the level the
  1 kHz tone from the same rate comes out at); "10k lvl" is the 10 kHz tone's
  own level on that scale (how much of the top of the band is kept).
- "sw22", "sw48": a linear sweep over two seconds, 5-11 kHz from 22050 Hz
  (images just above its Nyquist frequency) and 16-24 kHz from 48000 Hz
  (aliases of what lies above the output's): in frames of 2048 samples, all
  but the sweep's own frequency (+-200 Hz, only while both rates carry it)
  relative to a full-level tone on the same scale; the worst frame.

Goals for ours (sinc): THD+N at most -85 dB from 22050, 11025 and 48000 Hz,
images and aliases at most -70 dB. Exit status 1 when one is missed.

Usage: bench/resampler_quality.py [BUILD_DIR]   (default build; half a minute)
"""
import os
import subprocess
import sys

import numpy as np

RATE = 44100
AMP = 16384.0
OURS = ("linear", "cubic", "sinc")
OPENAL = ("point", "linear", "cubic", "bsinc12", "bsinc24")
THD_RATES = (22050, 11025, 48000, 32000, 22000)
THD_GOAL = {22050: -85.0, 11025: -85.0, 48000: -85.0}
IMAGE_GOAL = -70.0
SWEEPS = {"sw22": (22050, 5000.0, 11000.0), "sw48": (48000, 16000.0, 24000.0)}
FRAME, HOP = 2048, 1024


def render(build, who, resampler, rate, what="1000"):
    cmd = [os.path.join(build, "bench", "bench_resampler_tone"), str(rate), what]
    env = dict(os.environ)
    if who == "openal":
        cmd += ["--openal", resampler]
    else:
        env["TONE_RESAMPLER"] = resampler
    raw = subprocess.run(cmd, env=env, check=True, capture_output=True).stdout
    frames = np.frombuffer(raw, dtype="<i2").reshape(-1, 2).astype(np.float64)
    if not np.array_equal(frames[:, 0], frames[:, 1]):
        raise SystemExit("left and right differ for %s %s from %d Hz" % (who, resampler, rate))
    return frames[:, 0]


def window(n):
    k = np.arange(n)
    return 0.35875 - 0.48829 * np.cos(2 * np.pi * k / n) + 0.14128 * np.cos(4 * np.pi * k / n) \
        - 0.01168 * np.cos(6 * np.pi * k / n)


def tone_powers(x, hz):
    """The tone's power (its bin +-8) and the rest's from 20 Hz up."""
    n = len(x)
    power = np.abs(np.fft.rfft(x * window(n))) ** 2
    freqs = np.fft.rfftfreq(n, 1.0 / RATE)
    tone = int(round(hz * n / RATE))
    signal = power[tone - 8: tone + 9].sum()
    return signal, power[freqs >= 20.0].sum() - signal


def one_second(x):
    return x[RATE // 4: RATE // 4 + RATE]


def full_tone_power(n, hz=1000.0):
    """What a tone at AMP gives through the same window (the 0 dB of images)."""
    x = AMP * np.sin(2 * np.pi * hz * np.arange(n) / RATE)
    return tone_powers(x, hz)[0]


def sweep_worst(x, rate, f0, f1, gain):
    """The worst frame's unwanted power over a full-level tone's, in dB."""
    w = window(FRAME)
    freqs = np.fft.rfftfreq(FRAME, 1.0 / RATE)
    ref = gain * full_tone_power(FRAME)
    top = min(rate, RATE) / 2.0
    worst = -300.0
    # Past the filters' start, up to the sweep's end.
    for s in range(FRAME, len(x) - 2 * FRAME, HOP):
        fa = f0 + (f1 - f0) * s / RATE / 2.0
        fb = f0 + (f1 - f0) * (s + FRAME) / RATE / 2.0
        power = np.abs(np.fft.rfft(x[s: s + FRAME] * w)) ** 2
        unwanted = freqs >= 20.0
        if fa < top:
            unwanted &= ~((freqs >= fa - 200.0) & (freqs <= fb + 200.0))
        worst = max(worst, 10.0 * np.log10(power[unwanted].sum() / ref + 1e-30))
    return worst


def measure(build, who, resampler):
    row = {}
    gains = {}
    for rate in THD_RATES:
        signal, rest = tone_powers(one_second(render(build, who, resampler, rate)), 1000.0)
        row[rate] = 10.0 * np.log10(rest / signal)
        gains[rate] = signal / full_tone_power(RATE)
    signal, rest = tone_powers(one_second(render(build, who, resampler, 22050, "10000")), 10000.0)
    ref = gains[22050] * full_tone_power(RATE, 10000.0)
    row["10k"] = 10.0 * np.log10(rest / ref)
    row["10k lvl"] = 10.0 * np.log10(signal / ref)
    for name, (rate, f0, f1) in SWEEPS.items():
        x = render(build, who, resampler, rate, "%g:%g" % (f0, f1))
        row[name] = sweep_worst(x, rate, f0, f1, gains[rate])
    return row


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    columns = list(THD_RATES) + ["10k", "10k lvl", "sw22", "sw48"]
    print("dB; THD+N of a 1 kHz tone from each rate, then images and aliases (see the top of this file)")
    print("%-16s" % "" + "".join("%9s" % c for c in columns))
    failed = False
    for who, names in (("ours", OURS), ("openal", OPENAL)):
        for resampler in names:
            row = measure(build, who, resampler)
            label = ("" if who == "ours" else "OpenAL ") + resampler
            print("%-16s" % label + "".join("%9.1f" % row[c] for c in columns))
            if who == "ours" and resampler == "sinc":
                for rate, goal in THD_GOAL.items():
                    if row[rate] > goal:
                        print("  sinc from %d Hz: THD+N %.1f dB, above %.0f dB" % (rate, row[rate], goal))
                        failed = True
                for c in ("10k", "sw22", "sw48"):
                    if row[c] > IMAGE_GOAL:
                        print("  sinc %s: %.1f dB, above %.0f dB" % (c, row[c], IMAGE_GOAL))
                        failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
