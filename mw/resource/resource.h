// The resource manager's implementation: the shared hardware pipelines as
// resources, each behind a counting semaphore of capacity 1, taken and given
// back by the engines in fixed sets; and the calls that boot the DSP, change
// its mode and check it for a hang.
#pragma once

#include <stdint.h>

#include "mw/cmd/mw_cmd_res.h"
#include "mw/mw.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MW_RES_MAX 32
#define MW_RES_CATEGORIES 12

// A resource as added: its code (category in bits 7-1), its attribute word
// and its status (0 disabled, 1 enabled).
typedef struct mw_res_rec {
  uint32_t code;
  uint32_t attr;
  uint32_t status;
} mw_res_rec_t;

extern const mw_ops2_t resource_ops;

int mw_resource_init(void);
int mw_resource_func(mw_cmd_t cmd, int32_t p1, int32_t p2);
int mw_resource_add(const mw_res_rec_t *rec);
int mw_resource_get_status(const uint32_t *code, uint32_t *status);
int mw_resource_set_status(const uint32_t *code, uint32_t status);
int mw_resource_get_attr(const uint32_t *code, uint32_t *attr);
int32_t mw_res_get_owner(const uint32_t *code);
int mw_resource_request(const uint32_t *code, int32_t timeout_ms, uint32_t owner);
int MW_RESOURCE_LIBERATE(const uint32_t *code);
int mw_resource_request_set(uint32_t op, int32_t timeout_ms);
int mw_resource_release_set(uint32_t op);
int mw_resource_dsp_mode(uint32_t mode);
int mw_resource_dsp_check(void);

#ifdef __cplusplus
}
#endif
