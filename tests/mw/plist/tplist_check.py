#!/usr/bin/env python3
"""Checks a text playlist file: the UTF-16LE bytes (argv[1]) and their
iconv conversion to UTF-8 (argv[2]) must agree; the header's positions and
counts must match the sections; every section's leading length equals its
trailer and its size; entries have their fixed widths. Prints a summary as
JSON: {"title", "pi": [{"attr", "path", "segs": [[size, start, end]...]}],
"marks": [[[seg, time, flag]...]...], "mark_total"}; exit 1 on a fault."""
import json
import sys


def fail(msg):
    print(msg, file=sys.stderr)
    sys.exit(1)


raw = open(sys.argv[1], "rb").read()
text = open(sys.argv[2], encoding="utf-8", newline="").read()
if raw[:2] in (b"\xff\xfe", b"\xfe\xff"):
    fail("a byte-order mark")
if raw.decode("utf-16-le") != text:
    fail("iconv and the bytes disagree")


def hexfield(s, width):
    if len(s) != width or any(c not in "0123456789abcdef" for c in s):
        fail(f"not {width} lowercase hex digits: {s!r}")
    return int(s, 16)


def at(pos):
    """The text from byte position pos."""
    if pos % 2:
        fail(f"odd position {pos}")
    return text[pos // 2:]


head, _, _ = text.partition("\r\n")
f = head.split("|")
if not f[0].startswith("#") or len(f[0]) > 21 or f[-1] != "" or len(f) != 12:
    fail(f"header fields: {f!r}")
widths = [8, 8, 4, 8, 8, 4, 8, 8, 16, 4]
v = [hexfield(s, w) for s, w in zip(f[1:11], widths)]
pi_start, pi_end, pi_count, mark_start, file_end, mark_total = v[:6]
if pi_start != 2 * (len(head) + 2):
    fail("pi_start is not behind the header line")
if file_end != len(raw):
    fail("file_end is not the file size")
if mark_start != pi_end:
    fail("the mark area does not follow the play items")


def sections(start, end, count, kind):
    out, pos = [], start
    for i in range(count):
        s = at(pos)
        length = hexfield(s[:8], 8)
        body = s[:length]
        if s[length:length + 2] != "\r\n":
            fail(f"{kind} {i}: no CR LF behind its length")
        if hexfield(body[-8:], 8) != length:
            fail(f"{kind} {i}: trailer differs from its length")
        out.append(body[9:-8])
        pos += 2 * (length + 2)
    if pos != end:
        fail(f"{kind} sections end at {pos}, not {end}")
    return out


pis = []
for i, b in enumerate(sections(pi_start, pi_end, pi_count, "play item")):
    g = b.split("|")
    attr, path, n = hexfield(g[0], 2), g[1], hexfield(g[2], 4)
    rest = "|".join(g[3:])
    if len(rest) != 27 * n:
        fail(f"play item {i}: {n} segments in {len(rest)} characters")
    segs = [[hexfield(x, 8) for x in rest[27 * k:27 * k + 27].split("|")[:3]] for k in range(n)]
    pis.append({"attr": attr, "path": path, "segs": segs})
marks, total = [], 0
for i, b in enumerate(sections(mark_start, file_end, pi_count, "mark")):
    n = hexfield(b[:4], 4)
    rest = b[5:]
    if len(rest) != 17 * n:
        fail(f"mark section {i}: {n} marks in {len(rest)} characters")
    ms = []
    for k in range(n):
        e = rest[17 * k:17 * k + 17].split("|")
        ms.append([hexfield(e[0], 4), hexfield(e[1], 8), hexfield(e[2], 2)])
    if [m[1] for m in ms] != sorted(set(m[1] for m in ms)):
        fail(f"mark section {i}: times not ascending and distinct")
    marks.append(ms)
    total += n
if total != mark_total:
    fail(f"mark_total {mark_total} but {total} marks")
print(json.dumps({"title": f[0], "pi": pis, "marks": marks, "mark_total": mark_total}, sort_keys=True))
