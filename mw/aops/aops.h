// The asynchronous operation manager as start-up and callers see it.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Starts the "Async Operation Manager".
int mw_async_op_init(void);
// Posts a request of kind 0x07000001-0x07000012; -1 for any other word.
int mw_async_op_request(uint32_t kind, uint32_t p1, uint32_t p2);

#ifdef __cplusplus
}
#endif
