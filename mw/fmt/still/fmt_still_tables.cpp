// Operation table of the EXIF editor: its initialiser so far.
#include "mw/fmt/still/fmt_still.h"

FMT_INIT_ONLY_TABLE(fmt_exifedit_ops, "exifedit")
