// The AVCHD implementation's table (id 1). The BDMV database and its
// commands come with the media file management; until then the table keeps
// its context, the maker settings and the internal-storage setting, and
// refuses every other command.
#include "mw/cmd/mw_cmd_dmf.h"
#include "mw/dmf/avchd/avchd.h"

#include <string.h>

#include "comsvc/print/printk.h"
#include "mw/mw_util.h"

namespace {

constexpr uint32_t CTX_SIZE = 76;
constexpr uint32_t BLOCK_SIZE = 820;

struct avchd_ctx {
  uint16_t maker_id;
  uint16_t maker_code;
  int32_t internal_storage;
  uint16_t drive;
  uint16_t root_drive;
  uint32_t cfg;
};
static_assert(sizeof(avchd_ctx) <= CTX_SIZE, "the context fits its block");

avchd_ctx *ctx;
void *block;

int avchd_init(int32_t *id)
{
  if (ctx == nullptr) {
    void *c = nullptr;
    if (mw_mpl_get(MW_POOL_HEAP, &c, nullptr, CTX_SIZE) != 0 || c == nullptr) {
      printk("Fail to get mpl, size %x", unsigned(CTX_SIZE));
      return -1;
    }
    void *b = nullptr;
    if (mw_mpl_get(MW_POOL_HEAP, &b, nullptr, BLOCK_SIZE) != 0 || b == nullptr) {
      printk("Fail to get mpl, size %x", unsigned(BLOCK_SIZE));
      (void)mw_mpl_rel(MW_POOL_HEAP, c);
      return -1;
    }
    memset(c, 0, CTX_SIZE);
    memset(b, 0, BLOCK_SIZE);
    ctx = static_cast<avchd_ctx *>(c);
    block = b;
    ctx->maker_id = 0x1122;
    ctx->maker_code = 0;
  }
  *id = DMF_ID_AVCHD;
  return 0;
}

int avchd_create(const void *p)
{
  auto req = static_cast<const dmf_instance_t *>(p);
  if (req == nullptr || ctx == nullptr)
    return -1;
  ctx->drive = req->drive;
  ctx->cfg = req->cfg;
  return 0;
}

int avchd_zero(int32_t, int32_t) { return 0; }

int avchd_func(mw_cmd_t cmd, int32_t param)
{
  if (ctx == nullptr)
    return -1;
  auto out = reinterpret_cast<uint16_t *>(uintptr_t(uint32_t(param)));
  switch (cmd) {
  case MW_DMF_SET_ROOT:  // set root: the drive string
    if (out == nullptr)
      return -1;
    ctx->root_drive = out[0];
    return 0;
  case MW_DMF_SET_INTERNAL_STORAGE: ctx->internal_storage = param; return 0;
  case MW_DMF_SET_MAKER_ID: ctx->maker_id = uint16_t(param); return 0;
  case MW_DMF_SET_MAKER_CODE: ctx->maker_code = uint16_t(param); return 0;
  case MW_DMF_GET_MAKER_ID:
  case MW_DMF_GET_MAKER_CODE:
    if (out == nullptr)
      return -1;
    *out = cmd == MW_DMF_GET_MAKER_ID ? ctx->maker_id : ctx->maker_code;
    return 0;
  default: return -1;
  }
}

}  // namespace

const mw_dmf_ops_t dmf_avchd_ops = {avchd_init, avchd_create, avchd_zero, avchd_zero, avchd_zero, avchd_func};
