#!/usr/bin/env python3
"""Reads a sector-media boot card as the package format lays it out: the boot
record in sector 1, the partition table in the ptb partition's first four
sectors, and each image from its partition's first sector.

usage: sd_reader.py CARD [name=FILE]...
Prints "sdboot start S blocks B target T", one "<name> len L crc ok|bad" line
per table entry, and "<name> same as FILE" or "<name> differs from FILE" for
each image given; exits 1 when a CRC or a comparison fails."""
import struct
import sys
import zlib

SECTOR = 512
FIRST = {'bst': 0, 'ptb': 4, 'bld': 516, 'pri': 1028, 'rom': 13316, 'dsp': 23556}
SLOTS = ['bst', 'bld', 'pri', 'bak', 'rmd', 'rom', 'dsp', 'pba']
PTB_MAGIC = 0x8732dfe6
SDBOOT_MAGIC = 0x90abc314


def main():
    card = open(sys.argv[1], 'rb')

    def read(sector, n):
        card.seek(sector * SECTOR)
        return card.read(n)

    ok = True
    rec = read(1, 128)
    magic, = struct.unpack_from('<I', rec, 0)
    start, blocks, target = struct.unpack_from('<III', rec, 0x70)
    if magic != SDBOOT_MAGIC:
        print('no boot record')
        ok = False
    print('sdboot start %d blocks %d target 0x%08x' % (start, blocks, target))
    ptb = read(FIRST['ptb'], 2048)
    images = {}
    for i, name in enumerate(SLOTS):
        crc, ver, date, length, mem, flag, m = struct.unpack_from('<7I', ptb, 28 * i)
        if m != PTB_MAGIC or length in (0, 0xffffffff) or name not in FIRST:
            continue
        data = read(FIRST[name], length)
        good = zlib.crc32(data) == crc
        ok &= good
        images[name] = data
        print('%s len %d crc %s' % (name, length, 'ok' if good else 'bad'))
    for arg in sys.argv[2:]:
        name, path = arg.split('=', 1)
        same = images.get(name) == open(path, 'rb').read()
        ok &= same
        print('%s %s %s' % (name, 'same as' if same else 'differs from', path))
    return 0 if ok else 1


if __name__ == '__main__':
    sys.exit(main())
