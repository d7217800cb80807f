#!/usr/bin/env python3
"""Luma PSNR of each field of a decoded interlaced clip against the source.

field_psnr.py DECODED SOURCE W H
DECODED and SOURCE are raw 8-bit luma pictures of W x H (ffmpeg -pix_fmt
gray). Each decoded picture is matched with the source picture nearest to
it; its top lines are measured against that picture's top lines and its
bottom lines against its bottom lines. Prints the lowest field PSNR in dB
(one decimal) and the number of pictures.
"""
import sys

import numpy as np


def pictures(path, w, h):
    data = np.fromfile(path, dtype=np.uint8)
    n = data.size // (w * h)
    return data[: n * w * h].reshape(n, h, w).astype(np.float64)


def psnr(a, b):
    mse = np.mean((a - b) ** 2)
    return 99.0 if mse == 0 else 10 * np.log10(255.0 ** 2 / mse)


def main():
    dec_path, src_path, w, h = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    dec, src = pictures(dec_path, w, h), pictures(src_path, w, h)
    low = 99.0
    for d in dec:
        s = src[int(np.argmin([np.mean((d - c) ** 2) for c in src]))]
        low = min(low, psnr(d[0::2], s[0::2]), psnr(d[1::2], s[1::2]))
    print(f"{low:.1f} {len(dec)}")


if __name__ == "__main__":
    main()
