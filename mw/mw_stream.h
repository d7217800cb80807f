// The stream manager, the stream operation table and the stream contexts;
// its commands, parameter ids and special commands: mw/cmd/mw_cmd_stream.h.
#pragma once

#include <stdint.h>

#include "mw/cmd/mw_cmd_stream.h"
#include "mw/cmd/mw_event.h"
#include "mw/mw.h"

#ifdef __cplusplus
extern "C" {
#endif

// Type tags written by open into the first word of a context.
#define CTX_STREAM_FILE 0x1000001u
#define CTX_STREAM_MEM 0x1000002u
#define CTX_STREAM_AIO 0x1000003u
#define CTX_STREAM_PCCAM 0x1000004u
#define CTX_STREAM_BIO 0x1000005u
#define CTX_STREAM_USB 0x1000006u

typedef struct ctx_stream {
  uint32_t tag;
  void *inst;  // the implementation's instance, cleared by close
} ctx_stream_t;
static_assert(sizeof(ctx_stream_t) == 8, "a stream context is two words");

typedef struct mw_stream_ops {
  int (*init)(void);
  int (*set)(ctx_stream_t *h, uint32_t param, uint32_t value);
  int (*get)(ctx_stream_t *h, uint32_t param, uint32_t *value);
  int (*open)(ctx_stream_t *h, const uint16_t *path, const uint16_t *mode);
  int (*close)(ctx_stream_t *h);
  int32_t (*read)(ctx_stream_t *h, int32_t count, void *buf);
  int32_t (*write)(ctx_stream_t *h, int32_t count, const void *buf);
  int64_t (*seek)(ctx_stream_t *h, int64_t offset, int whence);
  int (*eos)(ctx_stream_t *h);
  int64_t (*getpos)(ctx_stream_t *h);
  int64_t (*getlength)(ctx_stream_t *h);
  int (*func)(uint32_t cmd, uint32_t arg);
} mw_stream_ops_t;

// Error bits that MW_STREAM_GET_ERROR answers.
#define MW_STREAM_ERR_FLAG 0x01u
#define MW_STREAM_ERR_SEEK 0x02u
#define MW_STREAM_ERR_WRITE 0x04u
#define MW_STREAM_ERR_READ 0x08u
#define MW_STREAM_ERR_SYNC 0x10u

#define MW_STREAM_CTX_COUNT 6

int mw_stream_cmd(mw_cmd_t cmd, int32_t p1, int32_t p2);

// The manager's operations as separate calls.
int mw_stream_register(const mw_stream_ops_t *ops, int32_t *id);
int mw_stream_get_ops(int32_t id, const mw_stream_ops_t **ops);
int mw_stream_set(int32_t id, ctx_stream_t *h, uint32_t param, uint32_t value);
int mw_stream_get(int32_t id, ctx_stream_t *h, uint32_t param, uint32_t *value);
int mw_stream_func(int32_t id, uint32_t cmd, uint32_t arg);

ctx_stream_t *mw_stream_ctx_get(void);
int mw_stream_ctx_release(ctx_stream_t *ctx);

#ifdef __cplusplus
}
#endif
