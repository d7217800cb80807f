#!/usr/bin/python3
# PSNR of YUY2 frames against reference frames of the same size: for every
# frame of GOT, the PSNR (over all bytes: Y, Cb and Cr) against the
# reference frame closest to it (a looping clip: which one a frame shows
# depends on timing). Prints the number of frames and the lowest of these
# PSNRs in dB.
#   yuy2_psnr.py GOT.yuv REF.yuv WIDTH HEIGHT
import sys

import numpy as np

got_path, ref_path, w, h = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
size = w * h * 2
got = np.fromfile(got_path, np.uint8)
ref = np.fromfile(ref_path, np.uint8)
if got.size == 0 or got.size % size or ref.size == 0 or ref.size % size:
    print("0 0")
    sys.exit(1)
got = got.reshape(-1, size).astype(np.float64)
ref = ref.reshape(-1, size).astype(np.float64)
worst = 99.0
for frame in got:
    mse = ((ref - frame) ** 2).mean(axis=1).min()
    worst = min(worst, 99.0 if mse == 0 else 10 * np.log10(255 * 255 / mse))
print(len(got), "%.2f" % worst)
