// Operation tables of the EXIF demuxer and editor: each has its initialiser so far.
#include "mw/fmt/still/fmt_still.h"

FMT_INIT_ONLY_TABLE(fmt_exifdemux_ops, "exifdemux fmt")
FMT_INIT_ONLY_TABLE(fmt_exifedit_ops, "exifedit")
