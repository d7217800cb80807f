#!/usr/bin/env python3
"""Compares cells of a screen snapshot with reference pictures.

usage: thumb_cells.py SNAP.png CELL...
CELL is REF.png:x,y,w,h (the reference scaled into that rectangle, PSNR of
luma printed) or bg:x,y,w,h (the rectangle must be the background, luma 16:
its largest distance from 16 printed) or span:x,y,w,h (the first and last
column and row of the rectangle that are not background). One line per
cell: "psnr N", "bg N" or "span L R T B".
"""
import sys

import numpy as np
from PIL import Image


def luma(img):
    a = np.asarray(img.convert("RGB"), dtype=np.float64)
    return 16 + (65.481 * a[..., 0] + 128.553 * a[..., 1] + 24.966 * a[..., 2]) / 255.0


def main():
    snap = Image.open(sys.argv[1])
    y = luma(snap)
    for cell in sys.argv[2:]:
        ref, rect = cell.rsplit(":", 1)
        x, yy, w, h = (int(v) for v in rect.split(","))
        got = y[yy:yy + h, x:x + w]
        if ref == "span":
            ink = np.abs(got - 16) > 8
            cols, rows = np.nonzero(ink.any(axis=0))[0], np.nonzero(ink.any(axis=1))[0]
            if len(cols) == 0:
                print("span -1 -1 -1 -1")
            else:
                print("span %d %d %d %d" % (x + cols[0], x + cols[-1], yy + rows[0], yy + rows[-1]))
            continue
        if ref == "bg":
            print("bg %.1f" % float(np.max(np.abs(got - 16))))
            continue
        want = luma(Image.open(ref).convert("RGB").resize((w, h), Image.BILINEAR))
        mse = float(np.mean((got - want) ** 2))
        print("psnr %.2f" % (99.0 if mse == 0 else 10 * np.log10(255.0 ** 2 / mse)))


main()
