#!/usr/bin/env python3
"""Reads the board's NAND image as the firmware package format lays it out:
the partition table in the first good block of partition ptb, its entries,
and each image from its partition's good blocks, checked with zlib.crc32.

Usage: nand_reader.py IMAGE [NAME=FILE ...]
Prints one line per entry: NAME LENGTH CRC "crc ok" and, for a NAME=FILE
given, "same as FILE" (a gzip-compressed image, flag bit 1, is inflated
first and marked "gzip"); exits 1 on any mismatch.
"""
import struct
import sys
import zlib

PAGE, SPARE, PPB = 512, 16, 32
BLOCK = PAGE * PPB
MAGIC = 0x8732DFE6
SLOTS = ["bst", "bld", "pri", "bak", "rmd", "rom", "dsp", "pba"]
# Boot partitions of the board's device: first block, blocks.
PARTS = {"bst": (0, 1), "ptb": (1, 16), "bld": (17, 16), "pri": (33, 384), "rom": (417, 320), "dsp": (737, 128)}


def page(img, n):
    off = n * (PAGE + SPARE)
    return img[off:off + PAGE], img[off + PAGE:off + PAGE + SPARE]


def bad(img, block):
    return any(page(img, block * PPB + p)[1][5] != 0xFF for p in range(4))


def read_part(img, name, length):
    first, count = PARTS[name]
    out = bytearray()
    for b in range(first, first + count):
        if len(out) >= length:
            break
        if bad(img, b):
            continue
        for p in range(PPB):
            out += page(img, b * PPB + p)[0]
    return bytes(out[:length])


def main():
    img = open(sys.argv[1], "rb").read()
    files = dict(a.split("=", 1) for a in sys.argv[2:])
    ptb = read_part(img, "ptb", 2048)
    failed = False
    for i, name in enumerate(SLOTS):
        crc, ver, date, length, addr, flag, magic = struct.unpack_from("<7I", ptb, 28 * i)
        if magic != MAGIC or length in (0, 0xFFFFFFFF):
            continue
        data = read_part(img, name, length) if name in PARTS else b""
        ok = zlib.crc32(data) == crc
        line = "%s %d 0x%08x %s" % (name, length, crc, "crc ok" if ok else "crc BAD")
        if flag & 2:
            line += " gzip"
            try:
                data = zlib.decompress(data, 16 + zlib.MAX_WBITS)
            except zlib.error:
                ok = False
        if name in files:
            same = open(files[name], "rb").read() == data
            line += " same as %s" % files[name] if same else " DIFFERS from %s" % files[name]
            ok = ok and same
        print(line)
        failed = failed or not ok
    dev = ptb[0xE0:0x390]
    print("cmdline", dev[0x22:0x222].split(b"\0")[0].decode())
    print("magic ok" if struct.unpack_from("<I", dev, 0x2AC)[0] == MAGIC else "magic BAD")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
