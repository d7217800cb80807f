// The playlist update at the close of a recorded movie file: the clip joins
// the real playlist it was recorded into.
#pragma once

#include <stdint.h>

#include "mw/fmt/fmt_context.h"

// Adds the closed clip of ctx (its file name, format, and the IN and OUT
// time of its clip information file) to the playlist plist with the mark
// flag, connection condition and thumbnail index given, then sends the
// other playlist closes. The first failure (printed), else the last
// close's result.
int plist_close_all(const uint16_t *plist, int32_t mark, int32_t cc, const ctx_format_t *ctx, int32_t thumb);
