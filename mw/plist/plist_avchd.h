// The AVCHD playlists' table and the record of a recorded clip that the
// recorder hands to MW_PLIST_ADD_RECORDED.
#pragma once

#include <stdint.h>

#include "mw/fmt/fmt_context.h"
#include "mw/mw.h"

// A recorded clip: its stream path, its format (picture height and scan,
// frame tick, sound type, channels and rate) and its IN and OUT time in
// the 45 kHz unit of its clip information.
typedef struct plist_clip_attr {
  const uint16_t *clip;
  const ctx_format_t *fmt;
  uint32_t in_45k, out_45k;
} plist_clip_attr_t;

extern "C" const mw_ops6_t mw_plist_avchd_ops;
