#!/usr/bin/env python3
"""mkstrings CSV OUTPUT: the GUI's string file from its table of texts.

The CSV's header names the columns: "index", "room" and one column per
language in file order. Every language holds the same number of strings
(the "strings" value of the first row starting with '#', else 250). A text
left empty in a language other than the first is not translated: its offset
is 0 and the reader takes the first language's string. "room" gives the
characters a string set at run time must hold: its text is padded with
blanks to that length.
"""
import csv
import struct
import sys

MAGIC, VERSION, HEADER = 0x3456, 0x0100, 32
PER_LANGUAGE = 250


def read_table(path):
    with open(path, newline="", encoding="utf-8") as f:
        rows = [r for r in csv.reader(f) if r and not r[0].startswith("#")]
    head, body = rows[0], rows[1:]
    langs = head[2:]
    texts = [dict() for _ in langs]
    for r in body:
        index = int(r[0])
        if not 0 <= index < PER_LANGUAGE:
            sys.exit(f"mkstrings: index {index} outside 0..{PER_LANGUAGE - 1}")
        if index in texts[0]:
            sys.exit(f"mkstrings: index {index} twice")
        room = int(r[1]) if r[1] else 0
        for l, t in enumerate(r[2:2 + len(langs)]):
            if t or l == 0:
                texts[l][index] = t.ljust(room)
    return langs, texts


def language_block(texts, first):
    offsets, area = [], bytearray()
    if not first:
        area += b"\0\0"  # offset 0 means "not translated"
    for i in range(PER_LANGUAGE):
        t = texts.get(i)
        if t is None and first:
            t = ""
        if t is None:
            offsets.append(0)
            continue
        offsets.append(len(area))
        area += t.encode("utf-16-le") + b"\0\0"
    return struct.pack(f"<{PER_LANGUAGE}I", *offsets), bytes(area)


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: mkstrings CSV OUTPUT")
    langs, texts = read_table(sys.argv[1])
    if 0 not in texts[0]:
        texts[0][0] = " "
    blocks = [language_block(t, l == 0) for l, t in enumerate(texts)]
    n = len(langs)
    out = bytearray(struct.pack("<HHHHH22x", MAGIC, VERSION, HEADER, n, PER_LANGUAGE))
    pos = HEADER + 8 * n
    sizes, offsets = [], []
    for offs, area in blocks:
        sizes.append(len(area))
        offsets.append(pos)
        pos += len(offs) + len(area)
    out += struct.pack(f"<{n}I", *sizes) + struct.pack(f"<{n}I", *offsets)
    for offs, area in blocks:
        out += offs + area
    with open(sys.argv[2], "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
