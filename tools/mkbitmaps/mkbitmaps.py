#!/usr/bin/python3
"""mkbitmaps FOLDER OUTPUT: the GUI's bitmap file from the folder's pictures.

FOLDER holds NNN_name.png, 8-bit palette pictures whose indices are the
display's palette indices; NNN is the bitmap's index (0..190). One set of
191 entries is written; an index without a picture gets a 1 x 1 picture of
the transparent index. Each record is the 16-byte header (flags 0x11, depth
8, width, height, transparent index, coded size) and the rows coded in
packets: a byte b below 0x80 and one colour for b + 1 pixels, or a byte
0x80 | (n - 1) and n literal colours; no packet crosses a row's end.
"""
import os
import re
import struct
import sys

from PIL import Image

MAGIC, VERSION, HEADER, ENTRY, RECORD = 0x2345, 0x0100, 32, 16, 16
ENTRIES = 191
TRANSPARENT = 0xFF


def code_row(row):
    out, x, w = bytearray(), 0, len(row)
    while x < w:
        run = 1
        while x + run < w and run < 128 and row[x + run] == row[x]:
            run += 1
        if run >= 2:
            out += bytes((run - 1, row[x]))
            x += run
            continue
        lit = 1
        while x + lit < w and lit < 128 and (x + lit + 1 >= w or row[x + lit] != row[x + lit + 1]):
            lit += 1
        out += bytes((0x80 | (lit - 1),)) + bytes(row[x:x + lit])
        x += lit
    return out


def record(width, height, pixels):
    coded = bytearray()
    for y in range(height):
        coded += code_row(pixels[y * width:(y + 1) * width])
    return struct.pack("<BBHHHII", 0x11, 8, width, height, 0, TRANSPARENT, len(coded)) + coded


def load(path):
    im = Image.open(path)
    if im.mode != "P":
        sys.exit(f"mkbitmaps: {path} is not an 8-bit palette picture")
    return im.width, im.height, list(im.getdata())


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: mkbitmaps FOLDER OUTPUT")
    pics = {}
    for name in sorted(os.listdir(sys.argv[1])):
        m = re.fullmatch(r"(\d{3})_[A-Za-z0-9_]+\.png", name)
        if not m:
            continue
        i = int(m.group(1))
        if i >= ENTRIES or i in pics:
            sys.exit(f"mkbitmaps: {name}: index outside 0..{ENTRIES - 1} or taken twice")
        pics[i] = record(*load(os.path.join(sys.argv[1], name)))
    empty = record(1, 1, [TRANSPARENT])
    out = bytearray(struct.pack("<HHHHHH20x", MAGIC, VERSION, HEADER, ENTRY, 1, ENTRIES))
    body, table, empty_at = bytearray(), bytearray(), None
    base = HEADER + ENTRY * ENTRIES
    for i in range(ENTRIES):
        rec = pics.get(i)
        if rec is None:
            if empty_at is None:
                empty_at = base + len(body)
                body += empty
            table += struct.pack("<IIHHI", empty_at, len(empty), 0, 0, 0)
            continue
        table += struct.pack("<IIHHI", base + len(body), len(rec), 0, 0, 0)
        body += rec
    with open(sys.argv[2], "wb") as f:
        f.write(out + table + body)


if __name__ == "__main__":
    main()
