// The temporary index: a preallocated file beside the movie (a 'U' in its
// base name, the extension "IDX") that holds a muxer's index while
// it records, deleted when the index is closed.
#pragma once

#include "mw/mw_index.h"

#ifdef __cplusplus
extern "C" {
#endif

#define IDX_TEMP_MAX_SIZE 50331648u
#define IDX_TEMP_PARAM_MAX_SIZE 0x03000000u
// The header a muxer keeps at the start of the index while it records: the
// mark, and the drive slot letter of the movie.
#define IDX_TEMP_RECORDING 0x20001u
#define IDX_TEMP_SLOT_OFFSET 16

extern const mw_index_ops_t idx_temp_ops;

// The index file name of a movie path (at most 64 characters with the
// terminator): the extension becomes "IDX" and the eighth character before
// it 'U' (the base name's first when it is shorter). -1 when the path has no base name or does not fit.
int idx_temp_name(uint16_t *dst, const uint16_t *movie);

#ifdef __cplusplus
}
#endif
