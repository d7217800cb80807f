#!/usr/bin/python3
"""Reads the GUI's generated resource files with readers written from their
layouts, independently of the generators: strings.bin gives the CSV's texts
(untranslated ones those of the first language), and bitmaps.bin made from
palette pictures decodes back to their pixels.

usage: gui_res_files.py strings CSV STRINGS_BIN
       gui_res_files.py bitmaps MKBITMAPS WORK_DIR
"""
import csv
import os
import random
import struct
import subprocess
import sys

from PIL import Image


def fail(msg):
    print("FAIL:", msg)
    sys.exit(1)


def read_strings(data):
    magic, version, header, langs, per = struct.unpack_from("<HHHHH", data, 0)
    if (magic, version, header) != (0x3456, 0x0100, 32):
        fail("strings header")
    sizes = struct.unpack_from(f"<{langs}I", data, 32)
    blocks = struct.unpack_from(f"<{langs}I", data, 32 + 4 * langs)
    table = []
    for l in range(langs):
        offs = struct.unpack_from(f"<{per}I", data, blocks[l])
        area = data[blocks[l] + 4 * per:blocks[l] + 4 * per + sizes[l]]
        texts = []
        for i, o in enumerate(offs):
            if l and o == 0:
                texts.append(table[0][i])
                continue
            end = o
            while area[end:end + 2] != b"\0\0":
                end += 2
            texts.append(area[o:end].decode("utf-16-le"))
        table.append(texts)
    return per, table


def check_strings(csv_path, bin_path):
    with open(csv_path, newline="", encoding="utf-8") as f:
        rows = list(csv.reader(f))
    langs = rows[0][2:]
    per, table = read_strings(open(bin_path, "rb").read())
    if len(table) != len(langs) or per != 250:
        fail(f"{len(table)} languages of {per} strings")
    for r in rows[1:]:
        i, room = int(r[0]), int(r[1] or 0)
        for l in range(len(langs)):
            want = (r[2 + l] or r[2]).ljust(room)
            if table[l][i] != want:
                fail(f"language {l} string {i}: {table[l][i]!r}, not {want!r}")
    if table[0][0] != " ":
        fail("string 0 is not a blank")


def decode_bitmaps(data):
    magic, version, header, entry, sets, per = struct.unpack_from("<HHHHHH", data, 0)
    if (magic, version, header, entry, sets) != (0x2345, 0x0100, 32, 16, 1):
        fail("bitmaps header")
    out = []
    for i in range(per):
        off, size = struct.unpack_from("<II", data, 32 + 16 * i)
        flags, depth, w, h, _, transparent, coded = struct.unpack_from("<BBHHHII", data, off)
        if flags != 0x11 or coded != size - 16:
            fail(f"bitmap {i} header")
        c, pos, px = data[off + 16:off + size], 0, []
        for _ in range(h):
            x = 0
            while x < w:
                b = c[pos]
                n = (b & 0x7F) + 1
                if x + n > w:
                    fail(f"bitmap {i}: a packet crosses the row's end")
                if b & 0x80:
                    px += c[pos + 1:pos + 1 + n]
                    pos += 1 + n
                else:
                    px += [c[pos + 1]] * n
                    pos += 2
                x += n
        if pos != len(c):
            fail(f"bitmap {i}: {len(c) - pos} bytes after the last row")
        out.append((w, h, transparent & 0xFF, list(px)))
    return out


def check_bitmaps(tool, work):
    os.makedirs(work, exist_ok=True)
    rnd = random.Random(7)
    pics = {}
    # Runs longer than a packet holds, literals, single pixels, a 1-pixel-wide picture.
    shapes = {3: (200, 3), 13: (7, 5), 102: (1, 4), 190: (130, 2)}
    for i, (w, h) in shapes.items():
        px = []
        for y in range(h):
            for x in range(w):
                px.append(rnd.choice([5, 5, 5, 9, 0xFF]) if (x // 17 + y) % 2 else 40 + x % 3)
        im = Image.new("P", (w, h))
        im.putpalette([v for k in range(256) for v in (k, 255 - k, k // 2)])
        im.putdata(px)
        im.save(os.path.join(work, f"{i:03d}_pic{i}.png"))
        pics[i] = (w, h, px)
    out = os.path.join(work, "bitmaps.bin")
    subprocess.run([tool, work, out], check=True)
    got = decode_bitmaps(open(out, "rb").read())
    if len(got) != 191:
        fail(f"{len(got)} entries")
    for i, (w, h, t, px) in enumerate(got):
        want = pics.get(i, (1, 1, [0xFF]))
        if (w, h, px) != want or t != 0xFF:
            fail(f"bitmap {i} differs from its picture")


if __name__ == "__main__":
    if sys.argv[1] == "strings":
        check_strings(sys.argv[2], sys.argv[3])
    else:
        check_bitmaps(sys.argv[2], sys.argv[3])
    print("OK")
