// Inside of the card manager: what its files share and nothing else uses.
#pragma once

#include "platform/kernel/itron.h"

#ifdef __cplusplus
extern "C" {
#endif

// Creates the flash-I/O lock (slot start-up). 0 or -1.
int fio_lock_create(void);

#ifdef __cplusplus
}
#endif
