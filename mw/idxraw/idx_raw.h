// The raw index: the internal flash's raw area, shared out among the
// instances, holding a muxer's index in 512-byte sectors while it records.
// Sector 0 carries the area's identification and, during a recording, the
// interrupted-recording header with the movie's path.
#pragma once

#include "mw/mw_index.h"

#ifdef __cplusplus
extern "C" {
#endif

#define IDX_RAW_NFTL_PART 2  // the NFTL partition "raw"
#define IDX_RAW_SM_PART 9    // its place in the sector-media layout
#define IDX_RAW_MAGIC 0x12345678u
#define IDX_RAW_RECORDING 0x20001u
#define IDX_RAW_PATH_OFFSET 36

extern const mw_index_ops_t idx_raw_ops;

#ifdef __cplusplus
}
#endif
