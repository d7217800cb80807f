// The buffered file stream: one write buffer per open file.
#pragma once

#include "mw/mw_stream.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const mw_stream_ops_t str_bio_ops;

#ifdef __cplusplus
}
#endif
