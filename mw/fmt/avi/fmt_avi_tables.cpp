// Operation table of the AVI editor. It has its initialiser so far.
#include "mw/fmt/avi/fmt_avi.h"

FMT_INIT_ONLY_TABLE(fmt_aviedit_ops, "aviedit")
