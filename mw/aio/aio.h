// The asynchronous file stream: write-behind and read-ahead through a ring of
// banks served by one "Async File IO Manager" task per context.
#pragma once

#include "mw/mw_stream.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const mw_stream_ops_t str_aio_ops;

#ifdef __cplusplus
}
#endif
