// The recorder manager (family 0xba) and the recorder tables.
#pragma once

#include <stdint.h>

#include "mw/mw.h"

#ifdef __cplusplus
extern "C" {
#endif

// Ten slots; init first.
typedef struct mw_rec_ops {
  int (*init)(void);
  int (*op[8])(int32_t p1, int32_t p2);
  int (*func)(mw_cmd_t cmd, int32_t p1, int32_t p2);
} mw_rec_ops_t;

extern const mw_rec_ops_t rec_mgr_ops;  // the recorder manager's own table
extern const mw_rec_ops_t rec_av_ops, rec_sound_ops, rec_photo_ops, rec_pccam_ops, rec_pbcap_ops;

#ifdef __cplusplus
}
#endif
