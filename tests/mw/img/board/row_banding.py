#!/usr/bin/python3
# Row banding of pictures (.y4m files, or PNG files by Pillow): for each
# picture, the amplitude of the row means' modulation, (max - min) / 2 /
# mean, over the rows that carry the picture (letterbox rows, darker than
# half the brightest row mean, and three rows at each of its edges are left
# out) and the middle half of the columns.
# Prints one amplitude per picture in percent.
import sys

import numpy as np
from PIL import Image


def pictures(path):
    with open(path, "rb") as f:
        header = f.readline().split()
        w = int(next(t for t in header if t.startswith(b"W"))[1:])
        h = int(next(t for t in header if t.startswith(b"H"))[1:])
        c = next((t for t in header if t.startswith(b"C")), b"C420")
        chroma = w * h // 2 if c.startswith(b"C420") else (w * h * 2 if c.startswith(b"C444") else w * h)
        while True:
            line = f.readline()
            if not line:
                return
            y = np.frombuffer(f.read(w * h), dtype=np.uint8).reshape(h, w)
            f.read(chroma)
            yield y


def all_pictures(paths):
    for p in paths:
        if p.endswith(".y4m"):
            yield from pictures(p)
        else:
            yield np.asarray(Image.open(p).convert("L"))


for y in all_pictures(sys.argv[1:]):
    h, w = y.shape
    rows = y[:, w // 4 : 3 * w // 4].astype(np.float64).mean(axis=1)
    idx = np.nonzero(rows > rows.max() / 2)[0]
    lit = rows[idx[0] + 3 : idx[-1] - 2] if idx.size else rows[:0]
    if lit.size < 8:
        print("dark")
        continue
    print("%.3f" % ((lit.max() - lit.min()) / 2 / lit.mean() * 100))
