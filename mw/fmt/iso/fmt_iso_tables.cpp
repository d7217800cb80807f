// Operation tables of the ISO base-media muxers, demuxer and editor. Each has its initialiser so far.
#include "mw/fmt/iso/fmt_iso.h"

FMT_INIT_ONLY_TABLE(fmt_msmp4mux_ops, "msmp4mux")
FMT_INIT_ONLY_TABLE(fmt_mp4mux_ops, "mp4mux")
FMT_INIT_ONLY_TABLE(fmt_movmux_ops, "movmux")
FMT_INIT_ONLY_TABLE(fmt_3gpmux_ops, "3gpmux")
FMT_INIT_ONLY_TABLE(fmt_isodemux_ops, "isodemux fmt")
FMT_INIT_ONLY_TABLE(fmt_isoedit_ops, "isoedit")
