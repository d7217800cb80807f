#!/usr/bin/env python3
"""mklayout: checks the GUI layout file and compiles it into the layout table.

    mklayout.py LAYOUTS [--strings CSV] [--bitmaps DIR] [--cpp OUT --header OUT]

(tools/mklayout/write_layouts.py writes the tree's table.)

The file holds one section per layout, "layout NAME WIDTH HEIGHT FONT_HEIGHT",
then one object a line:

    ID NAME KIND LAYER ALIGN FG BG VALUE X Y W H FLAGS RENDER

KIND is text (string index VALUE), bitmap (ROMFS bitmap index VALUE), rect
(a bordered rectangle of border width VALUE) or box (a rectangle filled with
BG); FG and BG are the outline and text colours of a text, the border and
fill colours of a rect. Numbers are decimal or 0x hexadecimal; '#' starts a
comment. The check refuses a duplicate id in a layout, an object outside its
screen, a layer outside 0-7, an alignment outside the table, a string index
the string table does not hold, a bitmap index without its picture, and a
layout without the ids its screen needs.
"""
import os
import re
import subprocess
import sys

KINDS = {"text": 0x2000, "bitmap": 0x4004, "rect": 0x8001, "box": 0x1000}
ALIGNS = {0, 0x40, 0x50, 0x60, 0x70, 0x80, 0x90, 0xA0, 0xB0, 0xC0}
FONT_SOURCE = 4  # the ROMFS
REPLACEMENT = 0x3F

# The ids each screen's code names.
REQUIRED = {
    "REC": [0x01, 0x08, 0x0C, 0x0D, 0x0E, 0x0F, 0x12, 0x1F, 0x20, 0x2E, 0x2F, 0x30, 0x31, 0x32, 0x33, 0x35, 0x39, 0x3A,
            0x6D, 0x98, 0x99, 0x9A, 0x9B, 0x9C, 0x9D],
    "PREC": [0x01, 0x08, 0x0A, 0x0C, 0x0D, 0x0F, 0x12, 0x2B, 0x2C, 0x2D, 0x2E, 0x2F, 0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36,
             0x37, 0x39, 0x3A, 0x96, 0x97, 0x99, 0x9A, 0x9B, 0x9C, 0x9D],
    "MENU": [0x08, 0x0D, 0x48, 0x49, 0x4A, 0x4B, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x5B, 0x60, 0x61, 0x62, 0x63, 0x64, 0x65,
             0x66, 0x67, 0x68, 0x69, 0x6A, 0x6B] + list(range(0x73, 0x8A)),
    "DELETE": [0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08],
    "MSGBOX": [0x01, 0x08, 0x44],
    "USBMENU": [0x01, 0x08, 0x44, 0x4C, 0x4D, 0x4E, 0x50, 0x51, 0x52],
    "FWUPDATE": [0x13, 0x94],
    "THM": [0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x40, 0x44, 0x6D],
    "PLAY": [0x01, 0x08, 0x09, 0x0D, 0x10, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x38, 0x44, 0x6D],
}


class LayoutError(Exception):
    pass


def num(s):
    return int(s, 0)


def parse(path):
    layouts, cur = [], None
    for n, raw in enumerate(open(path, encoding="utf-8"), 1):
        line = raw.split("#", 1)[0].split()
        if not line:
            continue
        where = f"{path}:{n}"
        if line[0] == "layout":
            if len(line) != 5:
                raise LayoutError(f"{where}: layout NAME WIDTH HEIGHT FONT_HEIGHT")
            cur = {"name": line[1], "w": num(line[2]), "h": num(line[3]), "font": num(line[4]), "objs": [], "where": where}
            layouts.append(cur)
            continue
        if cur is None or len(line) != 14:
            raise LayoutError(f"{where}: an object line has 14 fields inside a layout")
        o = dict(zip(["id", "name", "kind", "layer", "align", "fg", "bg", "value", "x", "y", "w", "h", "flags",
                      "render"], line))
        for k in o:
            if k not in ("name", "kind"):
                o[k] = num(o[k])
        o["where"] = where
        cur["objs"].append(o)
    return layouts


def check(layouts, strings, bitmaps):
    names = set()
    # An id lies on one layer in every layout: the engine keeps an id's
    # shown state and layer lists across a switch of layouts.
    layer_of = {}
    for l in layouts:
        if l["name"] in names:
            raise LayoutError(f"{l['where']}: layout {l['name']} twice")
        names.add(l["name"])
        ids, onames = set(), set()
        for o in l["objs"]:
            w = o["where"]
            if not 1 <= o["id"] <= 255:
                raise LayoutError(f"{w}: id {o['id']} outside 1-255")
            if o["id"] in ids:
                raise LayoutError(f"{w}: id 0x{o['id']:x} twice in layout {l['name']}")
            ids.add(o["id"])
            if not re.fullmatch(r"[a-z][a-z0-9_]*", o["name"]) or o["name"] in onames:
                raise LayoutError(f"{w}: name {o['name']} is not a lower-case identifier or is taken")
            onames.add(o["name"])
            if o["kind"] not in KINDS:
                raise LayoutError(f"{w}: kind {o['kind']} is not one of {', '.join(KINDS)}")
            if not 0 <= o["layer"] <= 7:
                raise LayoutError(f"{w}: layer {o['layer']} outside 0-7")
            first = layer_of.setdefault(o["id"], (o["layer"], l["name"]))
            if first[0] != o["layer"]:
                raise LayoutError(f"{w}: id 0x{o['id']:x} on layer {o['layer']} here and on layer {first[0]} "
                                  f"in layout {first[1]}")
            if o["align"] not in ALIGNS:
                raise LayoutError(f"{w}: alignment 0x{o['align']:x} is not in the table")
            if o["x"] + o["w"] > l["w"] or o["y"] + o["h"] > l["h"] or min(o["x"], o["y"]) < 0:
                raise LayoutError(f"{w}: object 0x{o['id']:x} lies outside the screen {l['w']} x {l['h']}")
            if o["kind"] == "text" and strings is not None and o["value"] not in strings:
                raise LayoutError(f"{w}: string index {o['value']} is not in the string table")
            if o["kind"] == "bitmap" and bitmaps is not None and o["value"] not in bitmaps:
                raise LayoutError(f"{w}: bitmap index {o['value']} has no picture")
        for need in REQUIRED.get(l["name"], []):
            if need not in ids:
                raise LayoutError(f"{l['where']}: layout {l['name']} lacks id 0x{need:x}")


def string_indexes(csv_path):
    out = set()
    for line in open(csv_path, encoding="utf-8").read().splitlines()[1:]:
        if line and line[0].isdigit():
            out.add(int(line.split(",", 1)[0]))
    return out


def bitmap_indexes(folder):
    return {int(f[:3]) for f in os.listdir(folder) if re.fullmatch(r"\d{3}_[A-Za-z0-9_]+\.png", f)}


def header_word(o):
    return KINDS[o["kind"]] | o["layer"] << 8 | (o["align"] if o["kind"] == "text" else 0)


def compile_cpp(layouts, src_name):
    mark = f"// Written by tools/mklayout/write_layouts.py from {src_name}: do not edit.\n"
    cpp = [mark, '#include "ui/layouts/layouts.h"\n', "\nnamespace {\n"]
    for l in layouts:
        n = max([o["id"] for o in l["objs"]] + [0]) + 1
        by_id = {o["id"]: o for o in l["objs"]}
        v = l["name"].lower()
        cpp.append(f"\n// {l['name']}: {l['w']} x {l['h']}, font height {l['font']}.\ngobj_t {v}_objs[{n}] = {{\n")
        cpp.append(f"    {{0x{FONT_SOURCE:04x}, 0x{REPLACEMENT:04x}, {l['font']}, 0, 0, {l['w']}, {l['h']}, 0, 0, 0}},\n")
        for i in range(1, n):
            o = by_id.get(i)
            if o is None:
                cpp.append("    {},\n")
                continue
            colour = (o["fg"] & 0xFF) << 8 | (o["bg"] & 0xFF)
            cpp.append(f"    {{0x{header_word(o):04x}, 0x{colour:04x}, {o['value']}, {o['x']}, {o['y']}, {o['w']}, "
                       f"{o['h']}, 0x{o['flags'] & 0xFFFF:x}, 0x{o['flags'] >> 16:x}, 0x{o['render']:x}}},  // {o['name']}\n")
        cpp.append("};\n")
        cpp.append(f"gobj_t *const {v}_ptrs[{n}] = {{\n")
        for i in range(n):
            cpp.append(f"    &{v}_objs[{i}],\n")
        cpp.append("};\n")
    cpp.append("\n}  // namespace\n\nconst gfx_layout_t gui_layouts[GUI_LAYOUT_COUNT] = {\n")
    for l in layouts:
        v = l["name"].lower()
        cpp.append(f"    {{sizeof {v}_ptrs / sizeof {v}_ptrs[0], {v}_ptrs}},\n")
    cpp.append("};\n")
    hdr = [mark, "#pragma once\n\n", f"#define GUI_LAYOUT_COUNT {len(layouts)}\n"]
    for i, l in enumerate(layouts):
        hdr.append(f"#define GUI_LAYOUT_{l['name'].upper()} {i}\n")
    for l in layouts:
        hdr.append(f"\n// {l['name']}\n")
        for o in sorted(l["objs"], key=lambda o: o["id"]):
            hdr.append(f"#define GUI_{l['name'].upper()}_{o['name'].upper()} 0x{o['id']:02x}\n")
    return "".join(cpp), "".join(hdr)


def main(argv):
    args = {"--strings": None, "--bitmaps": None, "--cpp": None, "--header": None}
    path, i = None, 1
    while i < len(argv):
        if argv[i] in args and i + 1 < len(argv):
            args[argv[i]] = argv[i + 1]
            i += 2
        else:
            path = argv[i]
            i += 1
    if not path:
        print(__doc__, file=sys.stderr)
        return 2
    try:
        layouts = parse(path)
        strings = string_indexes(args["--strings"]) if args["--strings"] else None
        bitmaps = bitmap_indexes(args["--bitmaps"]) if args["--bitmaps"] else None
        check(layouts, strings, bitmaps)
    except LayoutError as e:
        print(f"mklayout: {e}", file=sys.stderr)
        return 1
    if args["--cpp"]:
        cpp, hdr = compile_cpp(layouts, "ui/layouts/layouts.txt")
        open(args["--cpp"], "w").write(cpp)
        open(args["--header"], "w").write(hdr)
        # Laid out as the tree's format check wants it.
        style = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", ".clang-format")
        subprocess.run(["clang-format", "-i", "--style=file:" + os.path.normpath(style), args["--cpp"],
                        args["--header"]], check=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
