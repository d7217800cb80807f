// Operation tables of the EXIF and DNG still formats. Each has its initialiser so far.
#include "mw/fmt/still/fmt_still.h"

FMT_INIT_ONLY_TABLE(fmt_exifmux_ops, "Exifmux")
FMT_INIT_ONLY_TABLE(fmt_dngmux_ops, "Dngmux")
FMT_INIT_ONLY_TABLE(fmt_exifdemux_ops, "exifdemux fmt")
FMT_INIT_ONLY_TABLE(fmt_exifedit_ops, "exifedit")
