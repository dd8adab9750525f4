#!/usr/bin/python3
"""THD+N of the device's resamplers: a 1 kHz tone at half of full scale from a
buffer at 22050 and 11025 Hz (and a few other rates), rendered to 44100 Hz by
bench_resampler_tone with each TONE_RESAMPLER, one second analysed with a
4-term Blackman-Harris window. THD+N is everything from 20 Hz to 22050 Hz but
the tone (its bin +-8) over the tone. Targets: -80 dB from 22050 Hz and -70 dB
from 11025 Hz for the better resamplers.

Usage: bench/resampler_quality.py [BUILD_DIR]   (default build; a few seconds)
"""
import os
import subprocess
import sys

import numpy as np

RATE = 44100
TARGETS = {22050: -80.0, 11025: -70.0}


def render(build, resampler, rate, hz=1000.0):
    env = dict(os.environ, TONE_RESAMPLER=resampler)
    raw = subprocess.run([os.path.join(build, "bench", "bench_resampler_tone"), str(rate), str(hz)],
                         env=env, check=True, capture_output=True).stdout
    frames = np.frombuffer(raw, dtype="<i2").reshape(-1, 2).astype(np.float64)
    return frames[RATE // 4: RATE // 4 + RATE]  # one second, past the start


def thd_n_db(x, hz=1000.0):
    n = len(x)
    k = np.arange(n)
    w = 0.35875 - 0.48829 * np.cos(2 * np.pi * k / n) + 0.14128 * np.cos(4 * np.pi * k / n) \
        - 0.01168 * np.cos(6 * np.pi * k / n)
    power = np.abs(np.fft.rfft(x * w)) ** 2
    freqs = np.fft.rfftfreq(n, 1.0 / RATE)
    tone = int(round(hz * n / RATE))
    signal = power[tone - 8: tone + 9].sum()
    rest = power[freqs >= 20.0].sum() - signal
    return 10.0 * np.log10(rest / signal)


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    rates = [22050, 11025, 32000, 48000, 22000]
    print("THD+N (dB) of a 1 kHz tone resampled to 44100 Hz, left channel")
    print("%-8s" % "" + "".join("%10d" % r for r in rates))
    failed = False
    for resampler in ("linear", "cubic", "sinc"):
        row = []
        for rate in rates:
            x = render(build, resampler, rate)
            row.append(thd_n_db(x[:, 0]))
            if not np.array_equal(x[:, 0], x[:, 1]):
                print("left and right differ for", resampler, rate)
                failed = True
        print("%-8s" % resampler + "".join("%10.1f" % v for v in row))
        if resampler == "sinc":
            for rate, target in TARGETS.items():
                value = row[rates.index(rate)]
                if value > target:
                    print("sinc from %d Hz: %.1f dB, above the target %.0f dB" % (rate, value, target))
                    failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
