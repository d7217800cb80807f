#!/usr/bin/env python3
"""Writes the database tree of a fresh AVCHD root from the layout tables of
its files: INDEX.BDM, MOVIEOBJ.BDM, the thumbnail index and its empty data
file, and the empty folders.

usage: bdmv_golden.py OUT_DIR DATE_HEX [MAKER_ID MAKER_DATA_HEX]
DATE_HEX: the 7 BCD bytes of the index's last-write date (century, year,
month, day, hour, minute, second), which the writer takes from its clock."""
import os
import struct
import sys


class Buf:
    def __init__(self):
        self.b = bytearray()

    def u8(self, v):
        self.b += struct.pack(">B", v)

    def u16(self, v):
        self.b += struct.pack(">H", v)

    def u32(self, v):
        self.b += struct.pack(">I", v)

    def raw(self, s):
        self.b += s

    def zeros(self, n):
        self.b += bytes(n)

    def length(self):
        """A 32-bit length field written as 0; its position."""
        pos = len(self.b)
        self.u32(0)
        return pos

    def patch(self, pos, v):
        self.b[pos:pos + 4] = struct.pack(">I", v)

    def close(self, pos):
        """The field at pos gets the count of the bytes behind it."""
        self.patch(pos, len(self.b) - pos - 4)


def index_bdm(date, maker_id, maker_code, maker_data):
    f = Buf()
    f.raw(b"INDX0100")                      # type and version
    f.u32(78)                               # start of the index table
    f.u32(0)                                # start of ExtensionData (patched)
    f.zeros(24)                             # reserved
    f.u32(34)                               # length of the application block
    f.zeros(34)                             # application block
    n = f.length()                          # index table
    f.raw(bytes([0x40, 0, 0, 0, 0x40, 0]))  # first playback
    f.u16(0xffff)
    f.zeros(4)
    f.raw(bytes([0x40, 0, 0, 0, 0x40, 0]))  # top menu
    f.u16(0xffff)
    f.zeros(4)
    f.u16(0)                                # number of titles
    f.close(n)
    base = len(f.b)                         # ExtensionData
    f.patch(12, base)
    n = f.length()
    f.u32(12 + 12)                          # data block start address
    f.zeros(3)
    f.u8(1)                                 # number of entries
    f.u16(0x1000)                           # ID1
    f.u16(0x0100)                           # ID2
    entry = len(f.b)
    f.u32(0)                                # data block start (patched)
    f.u32(0)                                # data block length (patched)
    block = len(f.b)
    f.raw(b"IDEX")                          # tag
    f.zeros(4)                              # reserved
    f.u32(0)                                # start of the playlist table (patched)
    f.u32(0)                                # start of the maker data (patched)
    f.zeros(24)                             # reserved
    f.u32(310)                              # application information: length
    f.u16(maker_id)                         # maker ID
    f.u16(maker_code)                       # maker model code
    f.zeros(32)                             # maker area
    f.u8(0)
    f.u8(1 << 3)                            # flags: flag 1 set, flags 2-4 clear
    f.u16(0xffff)                           # 16-bit value
    f.u8(15 << 1)                           # flags 5-7 clear, 4-bit value 15
    f.raw(date)                             # date and time of the last write
    f.u8(0)
    f.u8(0x90)                              # character set code
    f.u8(0)                                 # name length
    f.zeros(255)                            # name
    f.zeros(4)
    f.patch(block + 8, len(f.b) - block)    # playlist table
    t = f.length()
    for _ in range(2):                      # first-playback list, menu list: empty
        f.u32(2)
        f.u16(0)
    f.u16(0)                                # title playlists
    f.close(t)
    f.patch(block + 12, len(f.b) - block)   # maker data
    m = f.length()
    f.u32(12 + 12)                          # data start address
    f.zeros(3)
    f.u8(1)                                 # number of maker entries
    f.u16(maker_id)
    f.u16(maker_code)
    f.u32(12 + 12)                          # data start
    f.u32(len(maker_data))                  # data length
    f.raw(maker_data)
    f.close(m)
    f.patch(entry, block - base)
    f.patch(entry + 4, len(f.b) - block)
    f.close(n)
    return bytes(f.b)


def movieobj_bdm():
    f = Buf()
    f.raw(b"MOBJ0100")
    f.zeros(32)
    n = f.length()                          # movie-object table
    f.zeros(4)
    f.u16(0)                                # number of movie objects
    f.close(n)
    return bytes(f.b)


def thumb_tid():
    f = Buf()
    f.raw(b"TIDX0100")
    f.zeros(32)
    n = f.length()
    f.zeros(4)
    f.u16(0)                                # number of entries
    f.u16(0)                                # next free block number
    f.u16(16)                               # third value: 16 for a table just released
    f.zeros(18)
    f.close(n)
    return bytes(f.b)


def main():
    out, date = sys.argv[1], bytes.fromhex(sys.argv[2])
    maker_id = int(sys.argv[3], 0) if len(sys.argv) > 3 else 0x1122
    maker_data = bytes.fromhex(sys.argv[4]) if len(sys.argv) > 4 else b"aaaaaaa\0"
    for d in ("AVCHD/AVCHDTN", "AVCHD/BDMV/STREAM", "AVCHD/BDMV/CLIPINF", "AVCHD/BDMV/PLAYLIST",
              "AVCHD/BDMV/BACKUP"):
        os.makedirs(os.path.join(out, d), exist_ok=True)
    files = {
        "AVCHD/BDMV/INDEX.BDM": index_bdm(date, maker_id, 0, maker_data),
        "AVCHD/BDMV/MOVIEOBJ.BDM": movieobj_bdm(),
        "AVCHD/AVCHDTN/THUMB.TID": thumb_tid(),
        "AVCHD/AVCHDTN/THUMB.TDT": b"",
    }
    for name, data in files.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


main()
