"""One block of the built-in two-tone signal, |rfft(x)|/N with numpy: what a user would write
instead of quorvane-spectrum. Prints the strongest bin. Usage: numpy_oneshot.py N"""
import sys

import numpy as np

n = int(sys.argv[1])
t = np.arange(n) / 48000.0
x = np.round((0.5 * np.cos(2 * np.pi * 3000 * t) + 0.25 * np.sin(2 * np.pi * 1000 * t)) * 32767).astype(np.int16)
spectrum = np.abs(np.fft.rfft(x * 2.0**-15)) / n
k = int(np.argmax(spectrum))
print(k, k * 48000.0 / n, spectrum[k])
