#!/usr/bin/python3
"""The expected OSD canvas of the REC screen test, built from the resource
sources alone: glyphs decoded from fonts.bin by its layout (advance table,
2-bit strip, 1 body and 2 outline), the battery from its PNG, the standby
mark as a filled box. Compares it with the canvas the firmware drew and,
on the snapshot, checks that the video shows through where the canvas is
clear and does not where it is drawn.

usage: gui_rec_expect.py CANVAS_RAW FONTS_BIN BITMAPS_DIR SNAPSHOT_PNG
"""
import struct
import sys

from PIL import Image

W, H = 320, 240


def glyphs(path, height):
    d = open(path, "rb").read()
    pages, _, fonts = struct.unpack_from("<HHH", d, 128)
    out = {}
    for f in range(fonts):
        h, fp, lp, _, _ = struct.unpack_from("<HHHHH", d, 146 + 48 * f)
        if h != height:
            continue
        for p in range(fp, lp + 1):
            _, _, _, gh, pitch, first, last, _, off, _, _ = struct.unpack_from("<BBBBHHHHIII", d, 146 + 48 * fonts + 24 * p)
            n = last - first + 1
            xs = struct.unpack_from(f"<{n + 1}H", d, off)
            strip = d[off + 2 * (n + 1):]
            for k in range(n):
                w = xs[k + 1] - xs[k]
                if w:
                    px = [[(strip[y * pitch + (xs[k] + x) // 4] >> (6 - 2 * ((xs[k] + x) % 4))) & 3 for x in range(w)]
                          for y in range(gh)]
                    out[first + k] = px
    return out


def main(canvas_path, fonts, bitmaps, snap):
    got = open(canvas_path, "rb").read()
    want = bytearray(W * H)
    g = glyphs(fonts, 24)

    def text(s, x, y, body, outline):
        for ch in s:
            px = g[ord(ch)]
            for gy, row in enumerate(px):
                for gx, v in enumerate(row):
                    if v in (1, 2) and 0 <= x + gx < W:
                        want[(y + gy) * W + x + gx] = body if v == 1 else outline
            x += len(px[0])

    def width(s):
        return sum(len(g[ord(c)][0]) for c in s)

    # Layer 1: the standby mark; 2: the battery; 3: the two texts.
    for y in range(8, 16):
        for x in range(132, 140):
            want[y * W + x] = 16
    bat = Image.open(f"{bitmaps}/013_battery.png")
    for y in range(bat.height):
        for x in range(bat.width):
            v = bat.getpixel((x, y))
            if v != 0xFF:
                want[(4 + y) * W + 284 + x] = v
    text("1080P30", 8, 4, 15, 13)
    text("00:59:30", 160 + 152 - width("00:59:30"), 210, 15, 13)
    bad = [i for i in range(W * H) if got[i] != want[i]]
    if bad:
        print("FAIL canvas:", len(bad), [(i % W, i // W, got[i], want[i]) for i in bad[:8]])
        return 1
    im = Image.open(snap).convert("RGB")
    if im.size != (W, H):
        print("FAIL snapshot size", im.size)
        return 1
    video = im.getpixel((0, H // 2))
    drawn = clear = 0
    for y in range(0, H, 2):
        for x in range(0, W, 2):
            p = im.getpixel((x, y))
            same = all(abs(a - b) <= 2 for a, b in zip(p, video))
            if want[y * W + x]:
                drawn += not same
            else:
                clear += same
                if not same:
                    print("FAIL snapshot: the OSD covers the video at", x, y, p, video)
                    return 1
    if drawn < 100:
        print("FAIL snapshot: only", drawn, "drawn pixels differ from the video")
        return 1
    print("OK", drawn, clear)
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:5]))
