// Format handles: the media class of the work, its format context and the
// implementation's instance, from a pool of four.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FMT_KIND_MOVIE 0x20001u
#define FMT_KIND_SOUND 0x20002u
#define FMT_KIND_PICTURE 0x20003u

#define FMT_HANDLE_COUNT 4

struct ctx_format;

typedef struct fmt_handle {
  uint32_t kind;  // media class, FMT_KIND_*
  struct ctx_format *context;
  void *instance;  // set by the implementation's open
} fmt_handle_t;

// The first free handle, marked in use; null with "OUT OF FORMAT_CONTEXT".
fmt_handle_t *fmt_alloc_format_context(void);
// Clears the handle's mark; -1 with "format context release fail" for a
// pointer that is not one of the pool's.
int fmt_release_format_context(fmt_handle_t *h);

#ifdef __cplusplus
}
#endif
