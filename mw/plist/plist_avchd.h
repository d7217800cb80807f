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

// The mark record of MW_PLIST_SET_EXT_MARK, laid out as the editors' result
// record: the mark's type (0: an entry mark), entry PID (0: the video's),
// time on the clip's clock and duration (90 kHz), and the extension block.
typedef struct plist_mark_rec {
  uint8_t b0;
  uint8_t type;
  uint16_t pid;
  uint32_t time;
  uint32_t duration;
  uint32_t block;
} plist_mark_rec_t;
