// Operation tables of the ISO base-media editor. It has its initialiser so far.
#include "mw/fmt/iso/fmt_iso.h"

FMT_INIT_ONLY_TABLE(fmt_isoedit_ops, "isoedit")
