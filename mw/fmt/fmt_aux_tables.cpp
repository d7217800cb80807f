// The USB and custom muxers' operation tables.
#include "mw/fmt/fmt.h"

FMT_INIT_ONLY_TABLE(fmt_usbmux_ops, "Usbmux")
FMT_INIT_ONLY_TABLE(fmt_custommux_ops, "Custommux")
