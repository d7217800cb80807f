// The memory stream: a stream over one block from memory pool 1.
#pragma once

#include "mw/mw_stream.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const mw_stream_ops_t str_mem_ops;

#ifdef __cplusplus
}
#endif
