#!/usr/bin/env python3
"""Walks a card image's DCIM tree as mtools lists it and checks the DCF
movie root's answers the firmware gave (a file of 'key value' lines):
element count, total size, first and last file, the next and previous
walks and the positions. Rules: folders NNNMEDIA with 100 <= NNN <= 999;
main files VEXInnnn.MP4 (n >= 1, size > 0); segments VEssnnnn.MP4
(ss >= 1) add their size to the main file of the same number."""
import re
import subprocess
import sys

img, answers = sys.argv[1], sys.argv[2]


def mtools(*args):
    return subprocess.run(args, capture_output=True, text=True, check=True).stdout


names = [l.strip()[3:] for l in mtools("mdir", "-/", "-b", "-i", img, "::/DCIM").splitlines()
         if l.startswith("::/") and not l.strip().endswith("/")]
sizes = {}
folder = None
for line in mtools("mdir", "-/", "-i", img, "::/DCIM").splitlines():
    m = re.match(r"^Directory for ::/(\S+)", line)
    if m:
        folder = m.group(1)
        continue
    m = re.match(r"^(\S+)\s+(\S*)\s+(\d+)\s+\d{4}-", line)
    if m and folder:
        base = m.group(1) + ("." + m.group(2) if m.group(2) else "")
        sizes[folder + "/" + base] = int(m.group(3))

objects = {}
segments = {}
for n in names:
    parts = n.split("/")
    if len(parts) != 3:
        continue
    _, d, f = parts
    md = re.fullmatch(r"(\d{3})MEDIA", d)
    if not md or not 100 <= int(md.group(1)) <= 999:
        continue
    size = sizes.get(n, 0)
    if size == 0:
        continue
    mm = re.fullmatch(r"VEXI(\d{4})\.MP4", f)
    if mm and int(mm.group(1)) >= 1:
        objects[(int(md.group(1)), int(mm.group(1)))] = [d + "/" + f, size]
        continue
    ms = re.fullmatch(r"VE(\d\d)(\d{4})\.MP4", f)
    if ms and int(ms.group(1)) >= 1 and int(ms.group(2)) >= 1:
        segments.setdefault((int(md.group(1)), int(ms.group(2))), []).append(size)
for key, segs in segments.items():
    if key in objects:
        objects[key][1] += sum(segs)
order = sorted(objects)
paths = ["D:\\DCIM\\" + objects[k][0].replace("/", "\\") for k in order]
want = {"count": str(len(order)), "size": str(sum(objects[k][1] for k in order))}
if order:
    want["first"] = paths[0]
    want["last"] = paths[-1]
bad = 0
got_next, got_prev, got_pos = [], [], {}
for line in open(answers):
    key, _, value = line.rstrip("\n").partition(" ")
    if key == "next":
        got_next.append(value)
    elif key == "prev":
        got_prev.append(value)
    elif key == "pos":
        p, _, v = value.rpartition(" ")
        got_pos[p] = int(v)
    elif key in want and want[key] != value:
        print(f"{key}: firmware {value}, walk {want[key]}")
        bad += 1
want_next = [paths[(i + 1) % len(paths)] for i in range(len(got_next))]
want_prev = [paths[(len(paths) - 2 - i) % len(paths)] for i in range(len(got_prev))]
for what, g, w in (("next", got_next, want_next), ("prev", got_prev, want_prev)):
    for i, (a, b) in enumerate(zip(g, w)):
        if a != b:
            print(f"{what}[{i}]: firmware {a}, walk {b}")
            bad += 1
            break
for p, v in got_pos.items():
    if p not in paths or paths.index(p) != v:
        print(f"pos {p}: firmware {v}, walk {paths.index(p) if p in paths else None}")
        bad += 1
print(f"{len(order)} objects, {len(got_next)} next, {len(got_prev)} prev, {len(got_pos)} positions checked")
sys.exit(1 if bad else 0)
