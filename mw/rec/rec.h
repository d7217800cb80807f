// The recorder manager (family 0xba) and the recorder tables.
#pragma once

#include <stdint.h>

#include "mw/mw.h"

#ifdef __cplusplus
extern "C" {
#endif

struct mmgr_entry;

// A recorder kind's table: ten slots in this order.
typedef struct mw_rec_ops {
  int (*init)(void);
  int (*create)(int32_t owner);  // the instance index, or -1
  int (*release)(int32_t instance);
  int (*set)(int32_t instance, uint32_t code, int32_t value);
  int (*get)(int32_t instance, uint32_t code, int32_t *out);
  int (*mux)(uint32_t code, uint32_t param, struct mmgr_entry *entry);  // the mux table's handler
  int (*state)(uint32_t code, uint32_t param, int32_t instance);        // the state table's handler
  int (*wait_flag)(int32_t instance, uint32_t bits);                    // at most 10000 ms; 0 or -1
  int (*set_flag)(int32_t instance, uint32_t bits);
  int (*func)(mw_cmd_t code, int32_t instance, int32_t arg);  // the command function
} mw_rec_ops_t;

// The recorder manager's table: init, the four manager slots, func.
typedef struct mw_rec_mgr_ops {
  int (*init)(void);
  struct {
    int (*create)(const mw_rec_ops_t *impl, int32_t *client);  // the instance index, or -1
    int (*release)(int32_t client);
    int (*set)(int32_t code, int32_t value);
    int (*get)(int32_t code, int32_t *out);
  } op;
  int (*func)(mw_cmd_t cmd, int32_t p1, int32_t p2);
} mw_rec_mgr_ops_t;

extern const mw_rec_mgr_ops_t rec_mgr_ops;  // the recorder manager's own table
extern const mw_rec_ops_t rec_av_ops, rec_sound_ops, rec_photo_ops, rec_pccam_ops, rec_pbcap_ops;

#ifdef __cplusplus
}
#endif
