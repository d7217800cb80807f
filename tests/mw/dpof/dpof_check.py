#!/usr/bin/env python3
"""Checks a print-order file against the DPOF 1.10 grammar and prints its
jobs as JSON: {"rev": ..., "creator": ..., "jobs": [{"pid", "typ", "qty",
"fmt", "src": [...]}]}. Exit status 1 with a message on the first fault.

Grammar: lines ended by CR LF; a [HDR] section first, then [JOB] sections;
a line is "KEY = VALUE" with optional blanks around "=", a source line may
stand in angle brackets; empty lines separate sections."""
import json
import re
import sys

KEYS_HDR = {"GEN REV", "GEN CRT", "GEN DTM", "USR NAM", "USR ADR", "USR TEL", "VUQ RGN", "VUQ VNM", "VUQ VER"}
KEYS_JOB = {"PRT PID", "PRT TYP", "PRT QTY", "PRT PSL", "PRT PCH", "PRT SIZ", "IMG FMT", "IMG SRC", "CFG DSC", "CFG TRM", "CFG ROT"}
LINE = re.compile(r'^<?([A-Z]{3} [A-Z]{3}) ?= ?(.*?)>?$')


def fail(msg):
    print(msg, file=sys.stderr)
    sys.exit(1)


def main():
    data = open(sys.argv[1], "rb").read()
    if not data.endswith(b"\r\n"):
        fail("the file does not end with CR LF")
    text = data.decode("ascii")
    lines = text.split("\r\n")[:-1]
    if any("\n" in l or "\r" in l for l in lines):
        fail("a line end other than CR LF")
    section, hdr, jobs = None, {}, []
    for n, l in enumerate(lines, 1):
        if l == "":
            continue
        if l in ("[HDR]", "[JOB]"):
            if l == "[HDR]" and (section is not None):
                fail(f"line {n}: a second header")
            if l == "[JOB]":
                if section is None:
                    fail(f"line {n}: a job before the header")
                jobs.append({"src": []})
            section = l
            continue
        m = LINE.match(l)
        if not m or section is None:
            fail(f"line {n}: not a DPOF line: {l!r}")
        key, val = m.groups()
        bracket = l.startswith("<")
        if bracket != l.endswith(">"):
            fail(f"line {n}: unbalanced angle brackets")
        if section == "[HDR]":
            if key not in KEYS_HDR:
                fail(f"line {n}: {key} in the header")
            hdr[key] = val
            continue
        if key not in KEYS_JOB:
            fail(f"line {n}: {key} in a job")
        job = jobs[-1]
        if key == "IMG SRC":
            if not re.fullmatch(r'"[^"]+"', val):
                fail(f"line {n}: source not quoted")
            job["src"].append(val[1:-1])
        elif key == "PRT PID":
            if not re.fullmatch(r"\d{3}", val):
                fail(f"line {n}: PID {val!r}")
            job["pid"] = int(val)
        elif key == "PRT TYP":
            if val not in ("STD", "IDX", "MUL", "SIZ"):
                fail(f"line {n}: type {val!r}")
            job["typ"] = val
        elif key == "PRT QTY":
            if not re.fullmatch(r"\d{3}", val):
                fail(f"line {n}: quantity {val!r}")
            job["qty"] = int(val)
        elif key == "IMG FMT":
            job["fmt"] = val
    if not re.fullmatch(r"\d\d\.\d\d", hdr.get("GEN REV", "")):
        fail("no GEN REV of the form NN.NN")
    m = re.fullmatch(r'"([^"]*)" -(\d\d\.\d\d)', hdr.get("GEN CRT", ""))
    if not m:
        fail("no GEN CRT of the form \"name\" -NN.NN")
    for i, j in enumerate(jobs, 1):
        for k in ("pid", "typ", "qty", "fmt"):
            if k not in j:
                fail(f"job {i}: no {k}")
        if j["pid"] != i:
            fail(f"job {i}: PID {j['pid']}")
        if not j["src"]:
            fail(f"job {i}: no source")
        if j["typ"] == "STD" and len(j["src"]) != 1:
            fail(f"job {i}: a standard job with {len(j['src'])} sources")
    print(json.dumps({"rev": hdr["GEN REV"], "creator": m.group(1), "jobs": jobs}, sort_keys=True))


main()
