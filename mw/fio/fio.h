// The file stream: a synchronous pass-through to the file API with a sync
// policy and IO speed supervision.
#pragma once

#include "mw/mw_stream.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const mw_stream_ops_t str_fio_ops;

#ifdef __cplusplus
}
#endif
