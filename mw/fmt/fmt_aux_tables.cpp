// The USB muxer's operation table.
#include "mw/fmt/fmt.h"

FMT_INIT_ONLY_TABLE(fmt_usbmux_ops, "Usbmux")
