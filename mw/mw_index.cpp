// Index registry: registration with a one-byte id, table lookups, parameter
// forwarding, the broadcast of every other command, and the context pool.
#include "mw/mw_index.h"

#include <string.h>

#include "comsvc/irq/cpu_lock.h"
#include "comsvc/print/printk.h"
#include "mw/cmd/mw_cmd_idx.h"

namespace {

// Keeps index implementations reachable by a small id and hands out the contexts that serve as
// their handles. Table and parameter commands go to one implementation through by_id; a command
// without a case of its own goes to each registered one. A context is taken while its entry in
// ctx_used is set, and both arrays change together.
ctx_index_t contexts[MW_INDEX_CTX_COUNT];
uint8_t ctx_used[MW_INDEX_CTX_COUNT];

const mw_index_ops_t *by_id(int32_t id)
{
  // An id variable still holding 0xff gets its own message; the range check below would refuse it
  // as well.
  if (uint32_t(id) == MW_INDEX_ID_NONE) {
    printk("id is not register in mw_index_create");
    return nullptr;
  }
  if (id < 0 || id >= mw_ctx.index_count) {
    printk("MW didn't have such index implementation -- %d", int(id));
    return nullptr;
  }
  return mw_ctx.index[id];
}

}  // namespace

int mw_index_dispatch(mw_cmd_t cmd, int32_t p1, int32_t p2)
{
  auto words = reinterpret_cast<uint32_t *>(uintptr_t(uint32_t(p2)));
  switch (cmd) {
  case MW_INDEX_REGISTER: {
    auto t = reinterpret_cast<const mw_index_ops_t *>(uintptr_t(uint32_t(p1)));
    if (t == nullptr)
      return -1;
    int32_t id = -1;
    int rc = mw_registry_add(&mw_ctx.index_count, reinterpret_cast<const void **>(mw_ctx.index), MW_INDEX_MAX,
                             t, t->init, &id, "Too many MW index implementation were registered.");
    // The id starts at -1, so one the registry leaves unset reaches the caller's byte as 0xff,
    // which is MW_INDEX_ID_NONE. The byte is written whatever rc says.
    if (p2)
      *reinterpret_cast<uint8_t *>(words) = uint8_t(id);
    return rc;
  }
  case MW_INDEX_GET_TABLE: {
    const mw_index_ops_t *t = by_id(p1);
    if (t == nullptr || words == nullptr)
      return -1;
    *reinterpret_cast<const mw_index_ops_t **>(words) = t;
    return 0;
  }
  case MW_INDEX_RELEASE_TABLE:
    if (p1 != 0)
      *reinterpret_cast<uint32_t *>(uintptr_t(uint32_t(p1))) = 0;
    return 0;
  case MW_INDEX_SET_PARAM: {
    const mw_index_ops_t *t = by_id(p1);
    if (t == nullptr || words == nullptr || t->set == nullptr)
      return -1;
    // The three words are handle, parameter and value; the get case takes the address for its
    // result as the third.
    return t->set(reinterpret_cast<ctx_index_t *>(uintptr_t(words[0])), words[1], words[2]);
  }
  case MW_INDEX_GET_PARAM: {
    const mw_index_ops_t *t = by_id(p1);
    if (t == nullptr || words == nullptr || t->get == nullptr)
      return -1;
    return t->get(reinterpret_cast<ctx_index_t *>(uintptr_t(words[0])), words[1],
                  reinterpret_cast<uint32_t *>(uintptr_t(words[2])));
  }
  default: break;
  }
  if (mw_ctx.index_count == 0) {
    printk("No registered index");
    return -1;
  }
  // Every implementation hears the command; the last one's answer counts.
  int rc = -1;
  for (int i = 0; i < mw_ctx.index_count; i++) {
    const mw_index_ops_t *t = mw_ctx.index[i];
    // An entry without func answers -1, so if it stands last the broadcast returns -1 even when
    // earlier ones returned 0.
    rc = t->func ? t->func(cmd, p1, p2) : -1;
  }
  return rc;
}

// Several engine tasks open muxers, so the marks change under the CPU lock.
ctx_index_t *mw_index_alloc_context(void)
{
  {
    // Search and mark share one lock, so two tasks cannot take the same slot. The inner block ends
    // the lock before the message is printed.
    cpu_lock_guard lock;
    for (int i = 0; i < MW_INDEX_CTX_COUNT; i++) {
      if (!ctx_used[i]) {
        ctx_used[i] = 1;
        memset(&contexts[i], 0, sizeof contexts[i]);
        return &contexts[i];
      }
    }
  }
  printk("OUT OF INDEX_CONTEXT");
  return nullptr;
}

int mw_index_release_context(ctx_index_t *ctx)
{
  for (int i = 0; i < MW_INDEX_CTX_COUNT; i++) {
    if (ctx == &contexts[i]) {
      // Wiping and unmarking happen under one lock, so the slot cannot be handed out again before
      // the wipe is done.
      cpu_lock_guard lock;
      memset(&contexts[i], 0, sizeof contexts[i]);
      ctx_used[i] = 0;
      return 0;
    }
  }
  printk("index context release fail");
  return -1;
}
