// Format registry: at most 31 implementations, ids by registration order.
#include "comsvc/print/printk.h"
#include "mw/cmd/mw_cmd_fmt.h"
#include "mw/fmt/fmt.h"

namespace {

const fmt_ops_t *by_id(int32_t id)
{
  if (id < 0 || id >= mw_ctx.format_count) {
    printk("MW didn't have such format implementation -- %d", int(id));
    return nullptr;
  }
  return mw_ctx.format[id];
}

}  // namespace

int mw_format_dispatch(mw_cmd_t cmd, int32_t p1, int32_t p2)
{
  auto words = reinterpret_cast<uint32_t *>(p2);
  switch (cmd) {
  case MW_FMT_REGISTER: {
    auto t = reinterpret_cast<const fmt_ops_t *>(p1);
    if (t == nullptr)
      return -1;
    if (mw_ctx.format_count >= MW_FORMAT_MAX) {
      printk("Too many MW format implementation were registered.");
      return -1;
    }
    // A refusing init gives id -1 and its negative result, so that a caller
    // that checks only the result still sees the failure.
    int rc = mw_registry_add(&mw_ctx.format_count, reinterpret_cast<const void **>(mw_ctx.format),
                             MW_FORMAT_MAX, t, t->init, reinterpret_cast<int32_t *>(p2), "");
    return rc < 0 ? rc : 0;
  }
  case MW_FMT_GET_TABLE: {
    const fmt_ops_t *t = by_id(p1);
    if (t == nullptr || words == nullptr)
      return -1;
    *reinterpret_cast<const fmt_ops_t **>(p2) = t;
    return 0;
  }
  case MW_FMT_RELEASE_TABLE:  // the word to clear is the first argument
    if (p1 != 0)
      *reinterpret_cast<uint32_t *>(p1) = 0;
    return 0;
  case MW_FMT_SET_PARAM: {
    const fmt_ops_t *t = by_id(p1);
    if (t == nullptr || words == nullptr || t->set == nullptr)
      return -1;
    return t->set(reinterpret_cast<void *>(words[0]), words[1], words[2]);
  }
  case MW_FMT_GET_PARAM: {
    const fmt_ops_t *t = by_id(p1);
    if (t == nullptr || words == nullptr || t->get == nullptr)
      return -1;
    return t->get(reinterpret_cast<void *>(words[0]), words[1], reinterpret_cast<uint32_t *>(words[2]));
  }
  default: return mw_format_func(cmd, p1, p2);
  }
}
