// Placeholder drives of the FAT library: the drive letters without a medium
// behind them keep their place in the list of drive tables, so that every
// real drive gets its own letter (D: the SD card, L: the SDIO slot).
#pragma once

#include "platform/fat/pf.h"

#ifdef __cplusplus
extern "C" {
#endif

// Sets up the placeholder of slot 0..12 and returns its drive table, or null.
pf_drv_tbl_t *nullprf_init(int slot);
int nullprf_attach(int slot);
int nullprf_detach(int slot);

#ifdef __cplusplus
}
#endif
