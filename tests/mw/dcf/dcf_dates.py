#!/usr/bin/env python3
"""Reads the date-sort cache files copied out of a card image (argument 2, a
folder of <code>.DBX files) with struct and checks them against the card's
listing (argument 1, the image): one file per date of the movie files, the
name the date code ((year - 1980) << 9 | month << 5 | day), the content
4 x count bytes of little-endian DCF indexes in ascending order, exactly the
indexes of that date's files. Extra arguments: code=count pairs that must
hold (a count the firmware changed after the listing)."""
import os
import re
import struct
import subprocess
import sys

img, cache = sys.argv[1], sys.argv[2]
overrides = dict(a.split("=") for a in sys.argv[3:])
listing = subprocess.run(["mdir", "-/", "-i", img, "::/DCIM"], capture_output=True, text=True,
                         check=True).stdout
want = {}
folder = None
for line in listing.splitlines():
    m = re.match(r"^Directory for ::/DCIM/(\d{3})MEDIA", line)
    if m:
        folder = int(m.group(1))
        continue
    if line.startswith("Directory for"):
        folder = None
        continue
    m = re.match(r"^VEXI(\d{4})\s+MP4\s+(\d+)\s+(\d{4})-(\d\d)-(\d\d)", line)
    if m and folder and int(m.group(2)) > 0:
        y, mo, d = int(m.group(3)), int(m.group(4)), int(m.group(5))
        code = (y - 1980) << 9 | mo << 5 | d
        want.setdefault(code, set()).add(0x40000000 | folder << 17 | int(m.group(1)))
bad = 0
found = {}
for name in sorted(os.listdir(cache)):
    m = re.fullmatch(r"(\d+)\.DBX", name, re.I)
    if not m:
        print(f"a file other than a date file: {name}")
        bad += 1
        continue
    code = int(m.group(1))
    data = open(os.path.join(cache, name), "rb").read()
    if len(data) % 4:
        print(f"{name}: {len(data)} bytes")
        bad += 1
        continue
    idx = list(struct.unpack(f"<{len(data) // 4}I", data))
    if idx != sorted(idx) or len(set(idx)) != len(idx):
        print(f"{name}: not ascending")
        bad += 1
    y, mo, d = (code >> 9) + 1980, (code >> 5) & 15, code & 31
    found[code] = idx
    if name in overrides or str(code) in overrides:
        n = int(overrides.get(str(code), overrides.get(name)))
        if len(idx) != n:
            print(f"{y}-{mo}-{d}: {len(idx)} indexes, {n} expected")
            bad += 1
    elif set(idx) != want.get(code, set()):
        print(f"{y}-{mo}-{d}: firmware {sorted(idx)[:8]}..., listing {sorted(want.get(code, set()))[:8]}...")
        bad += 1
for code in want:
    if code not in found and str(code) not in overrides:
        print(f"no date file for {code}")
        bad += 1
print(f"{len(found)} date files, {sum(len(v) for v in found.values())} indexes")
sys.exit(1 if bad else 0)
