// The sub-commands of nftl kept beside its data tests: start and stop,
// layout, bad blocks and mapping tables (ended by a null name).
#pragma once

#include "shell/tcmd/tcmd_storage.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const tcmd_sub_t vexsh_nftl_maint_subs[];

#ifdef __cplusplus
}
#endif
