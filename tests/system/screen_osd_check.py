#!/usr/bin/python3
# Reads a screen snapshot (PNG) with Pillow and checks with numpy that the
# OSD shows on it: wherever the OSD buffer holds an opaque palette index
# (value 15) whose 2 x 2 chroma block is of that index too, the snapshot's
# colour is that index's Y, Cb, Cr through the snapshot's BT.601
# conversion. Prints "drawn N matched M".
# Usage: screen_osd_check.py SNAP.png OSD.raw WIDTH HEIGHT CLUT.bin
import sys

import numpy as np
from PIL import Image

png, osd_path, w, h, clut_path = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
shot = np.asarray(Image.open(png).convert("RGB"), dtype=np.int32)
assert shot.shape == (h, w, 3), (shot.shape, w, h)
osd = np.fromfile(osd_path, dtype=np.uint8).reshape(h, w)
clut = np.fromfile(clut_path, dtype="<u4")
value, y, cb, cr = (clut >> 28) & 0xF, (clut >> 16) & 0xFF, (clut >> 8) & 0xFF, clut & 0xFF

# The index that gives each pixel its chroma: the block's top-left one.
top_left = osd[0::2, 0::2].repeat(2, axis=0).repeat(2, axis=1)[:h, :w]
drawn = (osd != 0) & (value[osd] == 15) & (top_left == osd)

Y = y[osd].astype(np.int32) - 16
U = cb[osd].astype(np.int32) - 128
V = cr[osd].astype(np.int32) - 128
want = np.stack([(1192 * Y + 1634 * V) >> 10, (1192 * Y - 401 * U - 832 * V) >> 10, (1192 * Y + 2066 * U) >> 10],
                axis=-1).clip(0, 255)
close = (np.abs(shot - want) <= 2).all(axis=-1)
print("drawn %d matched %d" % (int(drawn.sum()), int((close & drawn).sum())))
