// Stream manager: the registry of stream implementations, parameter and
// special commands passed to them, and the pool of six stream contexts.
#include "mw/mw_stream.h"

#include "comsvc/print/printk.h"
#include "mw/cmd/mw_cmd_stream.h"

namespace {

// Routes stream commands to implementations by their registry id and lends out contexts from a
// fixed pool. mw_stream_cmd unpacks its integer arguments and ends in the same functions that
// callers can use directly; set, get and func look the implementation up through checked(). The
// pool is separate from the registry: a context is taken and given back by direct call, not by
// command.
struct ctx_slot {
  ctx_stream_t ctx;
  uint8_t used;
};
ctx_slot ctx_pool[MW_STREAM_CTX_COUNT];

// The checks of set, get and the default branch.
const mw_stream_ops_t *checked(int32_t id)
{
  if (id >= mw_ctx.stream_count) {
    printk("MW didn't have such stream implementation -- %d", int(id));
    return nullptr;
  }
  if (id < 0) {
    printk("MW_STREAM id not yet assign -- %d", int(id));
    return nullptr;
  }
  return mw_ctx.stream[id];
}

}  // namespace

int mw_stream_register(const mw_stream_ops_t *ops, int32_t *id)
{
  if (ops == nullptr)
    return -1;
  // Tested here because the result of mw_registry_add below is dropped; this is what gives a full
  // table its -1.
  if (mw_ctx.stream_count >= MW_STREAM_MAX) {
    printk("Too many MW stream implementation were registered.");
    return -1;
  }
  // A refusing init leaves the implementation unregistered with id -1; the
  // registration itself still gives 0.
  (void)mw_registry_add(&mw_ctx.stream_count, reinterpret_cast<const void **>(mw_ctx.stream), MW_STREAM_MAX,
                        ops, ops->init, id, "");
  return 0;
}

int mw_stream_get_ops(int32_t id, const mw_stream_ops_t **ops)
{
  if (id < 0 || id >= mw_ctx.stream_count || ops == nullptr) {
    printk("MW didn't have such stream implementation -- %d", int(id));
    return -1;
  }
  *ops = mw_ctx.stream[id];
  return 0;
}

int mw_stream_set(int32_t id, ctx_stream_t *h, uint32_t param, uint32_t value)
{
  const mw_stream_ops_t *s = checked(id);
  // -1 can mean a bad id, an implementation without set, or the implementation's own refusal.
  return s && s->set ? s->set(h, param, value) : -1;
}

int mw_stream_get(int32_t id, ctx_stream_t *h, uint32_t param, uint32_t *value)
{
  const mw_stream_ops_t *s = checked(id);
  return s && s->get ? s->get(h, param, value) : -1;
}

int mw_stream_func(int32_t id, uint32_t cmd, uint32_t arg)
{
  const mw_stream_ops_t *s = checked(id);
  return s && s->func ? s->func(cmd, arg) : -1;
}

int mw_stream_cmd(mw_cmd_t cmd, int32_t p1, int32_t p2)
{
  auto words = mw_cmd_ptr<uint32_t>(p2);
  switch (cmd) {
  case MW_STREAM_REGISTER:
    return mw_stream_register(mw_cmd_ptr<const mw_stream_ops_t>(p1), mw_cmd_ptr<int32_t>(p2));
  case MW_STREAM_GET_OPS: return mw_stream_get_ops(p1, mw_cmd_ptr<const mw_stream_ops_t *>(p2));
  case MW_STREAM_RELEASE_OPS:
    // Only the caller's pointer is cleared; the implementation stays registered.
    if (words)
      *words = 0;
    return 0;
  case MW_STREAM_SET_PARAM:
    if (words == nullptr)
      return -1;
    return mw_stream_set(p1, mw_cmd_ptr<ctx_stream_t>(words[0]), words[1], words[2]);
  case MW_STREAM_GET_PARAM:
    if (words == nullptr)
      return -1;
    // words[2] is an address here, where the value is stored, while in the set case it is the
    // value itself.
    return mw_stream_get(p1, mw_cmd_ptr<ctx_stream_t>(words[0]), words[1], mw_cmd_ptr<uint32_t>(words[2]));
  // Commands not listed above go to implementation p1, which decides whether it knows them.
  default: return mw_stream_func(p1, cmd, uint32_t(p2));
  }
}

ctx_stream_t *mw_stream_ctx_get(void)
{
  for (ctx_slot &s : ctx_pool)
    if (!s.used) {
      // The context is handed out zeroed: the pool starts as zeroed static storage, and release
      // clears each slot.
      s.used = 1;
      return &s.ctx;
    }
  printk("OUT OF STREAM_CONTEXT");
  return nullptr;
}

int mw_stream_ctx_release(ctx_stream_t *ctx)
{
  // Matched by address, so a null or foreign pointer ends in the message and -1.
  for (ctx_slot &s : ctx_pool)
    if (&s.ctx == ctx) {
      s.used = 0;
      s.ctx = {};
      return 0;
    }
  printk("stream context release fail");
  return -1;
}
