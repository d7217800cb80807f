// The index manager (family 0xb4): at most three index implementations, the
// nine-operation table the muxers call and the pool of index contexts that
// serve as index handles.
#pragma once

#include <stdint.h>

#include "mw/mw.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MW_INDEX_CTX_COUNT 4
#define MW_INDEX_ID_NONE 0xffu

// An index handle: the second word is the implementation's instance,
// written by open and cleared by close.
typedef struct ctx_index {
  uint32_t word0;
  void *inst;
} ctx_index_t;
static_assert(sizeof(ctx_index_t) == 8, "an index context is two words");

// Read and write move whole requests at a byte offset (a multiple of 512)
// and answer the bytes moved or a negative error; open answers the bytes
// the index may use (0: no index is kept).
typedef struct mw_index_ops {
  int (*init)(void);
  int (*set)(ctx_index_t *h, uint32_t param, uint32_t value);
  int (*get)(ctx_index_t *h, uint32_t param, uint32_t *value);
  int32_t (*open)(ctx_index_t *h, const uint16_t *path, int32_t size);
  int (*close)(ctx_index_t *h);
  int32_t (*read)(ctx_index_t *h, uint32_t offset, uint32_t n, void *buf);
  int32_t (*write)(ctx_index_t *h, uint32_t offset, uint32_t n, const void *buf);
  int (*flush)(ctx_index_t *h);
  int (*func)(mw_cmd_t cmd, int32_t p1, int32_t p2);
} mw_index_ops_t;

// Index types of VXP_config_index.
#define MW_INDEX_TYPE_TEMP 0     // the temporary index file beside the movie
#define MW_INDEX_TYPE_RAW 3      // the raw index in the internal flash
#define MW_INDEX_TYPE_RAW_ALT 5  // the same implementation

// Start-up choice of the index that recordings keep and editors read:
// registers the implementation of the type (once; a repeated call finds it
// registered), tells the A/V recorder {index id, type} (MW_REC_SET_INDEX) and
// gives the ISO, AVCHD, TS and AVI editors the index id (MW_EDITOR_SET_INDEX). An
// unknown type prints "index type not supported" and configures nothing: 0.
// 0, or the registration's failure with nothing configured.
int VXP_config_index(int32_t type);

// The first free context, marked and zeroed; null with "OUT OF INDEX_CONTEXT".
ctx_index_t *mw_index_alloc_context(void);
// Clears the mark and the context; -1 with "index context release fail"
// for a pointer that is not one of the pool's.
int mw_index_release_context(ctx_index_t *ctx);

#ifdef __cplusplus
}
#endif
