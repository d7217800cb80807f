#!/usr/bin/python3
"""Compares a snapshot (the OSD over a live picture) with its golden only
where the OSD covers the picture: a pixel counts when its own OSD index and
the index at the top-left of its 2x2 chroma block are both opaque (index 0
of the saved OSD bitmap is the see-through one), since there the snapshot's
luma and chroma are the OSD's alone. Prints the differing and the covered
pixel counts; exits 1 when a covered pixel differs or too little is covered.

usage: gui_masked_compare.py SNAPSHOT GOLDEN OSD_BMP MIN_COVERED
"""
import sys

from PIL import Image


def main():
    snap, golden, bmp, min_covered = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    a = Image.open(snap).convert("RGB")
    b = Image.open(golden).convert("RGB")
    osd = Image.open(bmp)
    if osd.mode != "P" or a.size != b.size or a.size != osd.size:
        print("sizes or modes differ:", a.size, b.size, osd.size, osd.mode)
        return 1
    w, h = a.size
    idx, pa, pb = osd.load(), a.load(), b.load()
    covered = differ = 0
    for y in range(h):
        for x in range(w):
            if idx[x, y] == 0 or idx[x & ~1, y & ~1] == 0:
                continue
            covered += 1
            if pa[x, y] != pb[x, y]:
                differ += 1
    print(differ, covered)
    return 0 if differ == 0 and covered >= min_covered else 1


if __name__ == "__main__":
    sys.exit(main())
