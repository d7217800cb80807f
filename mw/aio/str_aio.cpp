#include "mw/aio/aio.h"
namespace { int aio_init() { return 0; }
int aio_set(ctx_stream_t *, uint32_t, uint32_t) { return 0; }
int aio_func(uint32_t, uint32_t) { return 0; } }
const mw_stream_ops_t str_aio_ops = {aio_init, aio_set, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, aio_func};
