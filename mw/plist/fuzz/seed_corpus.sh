#!/bin/sh
# Seeds for the text playlist readers: a playlist of two movies (one split
# over two files) and a photo with their marks, and a new playlist without
# clips, written from the format's field tables and converted by iconv.
set -e
dir=$1
python3 - "$dir/tmp.txt" "$dir/new.txt" <<'PY'
import sys
def h(v, w): return "%0*x|" % (w, v)
def sec(body):
    n = 9 + len(body) + 8
    return "%08x|" % n + body + "%08x" % n + "\r\n"
pis = [sec(h(1, 2) + "DCIM\\100MEDIA\\VEXI0001.MP4|" + h(1, 4) + h(1000, 8) + h(0, 8) + h(0xffffffff, 8)),
       sec(h(1, 2) + "DCIM\\100MEDIA\\VEXI0002.MP4|" + h(2, 4) + h(500, 8) + h(0, 8) + h(100, 8) + h(400, 8) + h(100, 8) + h(99, 8)),
       sec(h(1, 2) + "DCIM\\100MEDIA\\VEXI0003.JPG|" + h(1, 4) + h(77, 8) + h(0, 8) + h(0, 8))]
marks = [sec(h(2, 4) + h(0, 4) + h(0, 8) + h(0, 2) + h(0, 4) + h(0x4000, 8) + h(0, 2)),
         sec(h(1, 4) + h(0, 4) + h(0, 8) + h(0, 2)), sec(h(0, 4))]
def head(ps, pe, pc, ms, fe, mt):
    return ("#2026-12-20|" + h(ps, 8) + h(pe, 8) + h(pc, 4) + h(ms, 8) + h(fe, 8) + h(mt, 4) + h(0x780, 8) +
            h(0x438, 8) + "0001020304050607|" + h(0x1b, 4) + "\r\n")
hl = len(head(0, 0, 0, 0, 0, 0))
ps = 2 * hl
pe = ps + 2 * len("".join(pis))
fe = pe + 2 * len("".join(marks))
open(sys.argv[1], "w", newline="").write(head(ps, pe, 3, pe, fe, 3) + "".join(pis) + "".join(marks))
open(sys.argv[2], "w", newline="").write(head(0, 0, 0, 0, 0, 0))
PY
iconv -f UTF-8 -t UTF-16LE "$dir/tmp.txt" > "$dir/three.pls"
iconv -f UTF-8 -t UTF-16LE "$dir/new.txt" > "$dir/new.pls"
rm "$dir/tmp.txt" "$dir/new.txt"
