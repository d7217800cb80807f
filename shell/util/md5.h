// MD5 message digest (RFC 1321) and the md5 command.
#pragma once

#include <stdint.h>

#include "shell/core/vexsh.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct md5_ctx {
  uint32_t count[2];  // message length in bits, low word first
  uint32_t state[4];
  uint8_t buffer[64];
} md5_ctx_t;

void md5_init(md5_ctx_t *ctx);
void md5_update(md5_ctx_t *ctx, const void *buf, uint32_t len);
void md5_final(md5_ctx_t *ctx, uint8_t digest[16]);
void md5_calc(const void *buf, uint32_t len, uint8_t digest[16]);
void md5_transform(uint32_t state[4], const uint8_t block[64]);

int vexsh_cmd_md5(vexsh_job_t *job, int argc, char **argv);

#ifdef __cplusplus
}
#endif
