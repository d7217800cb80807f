#!/usr/bin/python3
# The worst distance of listed pixels from their same-colour neighbours in a
# raw dump, as a fraction of full scale: raw.py FILE WIDTH HEIGHT PITCH LIST
# (the dump 16-bit little-endian, PITCH pixels a row; LIST "x y" lines).
import sys

import numpy as np

path, w, h, pitch, listing = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
# Bit 15 marks a pixel the DSP corrected; the signal is the 14 bits below.
raw = (np.fromfile(path, dtype='<u2').reshape(h, pitch)[:, :w] & 0x3fff).astype(np.int64)
worst, n = 0.0, 0
for line in open(listing):
    x, y = (int(v) for v in line.split())
    if x < 2 or y < 2 or x >= w - 2 or y >= h - 2:
        continue
    mean = (raw[y, x - 2] + raw[y, x + 2] + raw[y - 2, x] + raw[y + 2, x]) / 4.0
    worst = max(worst, abs(raw[y, x] - mean) / 4095.0)
    n += 1
print(n, worst)
