#!/usr/bin/env python3
"""Writes the GUI's layout table (ui/layouts/layouts_gen.cpp) and its id
names (ui/layouts/layout_ids.h) from ui/layouts/layouts.txt, checked by
mklayout against the string table and the bitmap pictures. Run from the
source root after changing the layout file; a test compares the committed
files with what this writes."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mklayout  # noqa: E402

sys.exit(mklayout.main(["mklayout", "ui/layouts/layouts.txt", "--strings", "ui/strings/strings.csv",
                        "--bitmaps", "ui/bitmaps", "--cpp", "ui/layouts/layouts_gen.cpp",
                        "--header", "ui/layouts/layout_ids.h"]))
