// Operation tables of the AVI muxer, demuxer and editor. Each has its initialiser so far.
#include "mw/fmt/avi/fmt_avi.h"

FMT_INIT_ONLY_TABLE(fmt_avimux_ops, "Avimux")
FMT_INIT_ONLY_TABLE(fmt_avidemux_ops, "avidemux fmt")
FMT_INIT_ONLY_TABLE(fmt_aviedit_ops, "aviedit")
