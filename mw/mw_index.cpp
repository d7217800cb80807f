// Index registry: registration with a one-byte id; the refresh and reset of
// the active storage's index files go to every registered implementation.
#include "mw/mw_index.h"

int mw_index_dispatch(mw_cmd_t cmd, int32_t p1, int32_t p2)
{
  if (cmd == 0xb4000001u) {
    auto t = reinterpret_cast<const mw_index_ops_t *>(p1);
    if (t == nullptr)
      return -1;
    int32_t id = -1;
    int rc = mw_registry_add(&mw_ctx.index_count, reinterpret_cast<const void **>(mw_ctx.index),
                             MW_INDEX_MAX, t, t->init, &id,
                             "Too many MW index implementation were registered.");
    if (p2)
      *reinterpret_cast<uint8_t *>(p2) = uint8_t(id);
    return rc;
  }
  if (mw_ctx.index_count == 0)
    return -1;
  int rc = 0;
  for (int i = 0; i < mw_ctx.index_count; i++) {
    const mw_index_ops_t *t = mw_ctx.index[i];
    int r = t->func ? t->func(cmd, p1, p2) : -1;
    if (r < 0)
      rc = r;
  }
  return rc;
}
