#!/usr/bin/python3
"""Compares every glyph of fonts.bin with Pillow's rendering of the same
character from the same font file at the same size, quantised to 2 bits as
mkfonts states (1 at coverage 128 or more, 2 below it beside a body pixel,
else 0): within one level per pixel, and advance widths equal.

usage: gui_fonts_pil.py FONTS_BIN TTF
"""
import struct
import sys

from PIL import Image, ImageDraw, ImageFont


def fail(msg):
    print("FAIL:", msg)
    sys.exit(1)


def quantise(img, w, h):
    px = img.load()
    body = [[px[x, y] >= 128 for x in range(w)] for y in range(h)]
    out = [[0] * w for _ in range(h)]
    for y in range(h):
        for x in range(w):
            if body[y][x]:
                out[y][x] = 1
            elif any(0 <= y + dy < h and 0 <= x + dx < w and body[y + dy][x + dx]
                     for dy in (-1, 0, 1) for dx in (-1, 0, 1)):
                out[y][x] = 2
    return out


def main(path, ttf):
    data = open(path, "rb").read()
    magic, version, header, page_size = struct.unpack_from("<HHHH", data, 0)
    pages, font_size, fonts = struct.unpack_from("<HHH", data, 128)
    if (magic, version, header, page_size, font_size) != (0x1234, 0x0100, 146, 24, 48):
        fail("header")
    checked = 0
    for f in range(fonts):
        height, first_page, last_page, first, last = struct.unpack_from("<HHHHH", data, 146 + 48 * f)
        # The em size and baseline as mkfonts chooses them.
        em = height
        while em > 1:
            fo = ImageFont.truetype(ttf, em)
            asc, desc = fo.getmetrics()
            if asc + desc <= height:
                break
            em -= 1
        font = ImageFont.truetype(ttf, em)
        baseline = font.getmetrics()[0]
        for p in range(first_page, last_page + 1):
            r = 146 + 48 * fonts + 24 * p
            bpp, _, _, h, pitch, pf, pl, _, off, _, size = struct.unpack_from("<BBBBHHHHIII", data, r)
            n = pl - pf + 1
            xs = struct.unpack_from(f"<{n + 1}H", data, off)
            strip = data[off + 2 * (n + 1):off + size]
            for k in range(n):
                adv = xs[k + 1] - xs[k]
                ch = chr(pf + k)
                if not adv:
                    continue
                if (int(font.getlength(ch) * 64) + 32) // 64 != adv:
                    fail(f"U+{pf + k:04X}: advance {adv}, Pillow {font.getlength(ch)}")
                img = Image.new("L", (adv, h), 0)
                ImageDraw.Draw(img).text((0, baseline), ch, font=font, fill=255, anchor="ls")
                want = quantise(img, adv, h)
                for y in range(h):
                    for x in range(adv):
                        c = xs[k] + x
                        got = (strip[y * pitch + c // 4] >> (6 - 2 * (c % 4))) & 3
                        if abs(got - want[y][x]) > 1:
                            fail(f"U+{pf + k:04X} pixel ({x}, {y}): {got}, Pillow {want[y][x]}")
                checked += 1
    if checked < 250:
        fail(f"only {checked} glyphs")
    print(f"OK {checked} glyphs")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
