// The playlist update at the close of a recorded movie file: the clip's
// IN and OUT time come from the clip information file its muxer has just
// written, read through another context of the same stream implementation.
#include "mw/plist/plist_close.h"

#include <string.h>

#include "comsvc/print/printk.h"
#include "mw/cmd/mw_cmd_plist.h"
#include "mw/cmd/mw_cmd_stream.h"
#include "mw/fmt/ts/fmt_avchd_cpi.h"
#include "mw/fmt/ts/fmt_tsmux.h"
#include "mw/mw_util.h"
#include "mw/plist/plist_avchd.h"

namespace {

constexpr uint32_t CPI_NAME_CHARS = 160;

// The IN and OUT time (45 kHz) of the clip information of the clip that
// ctx wrote: 0, or -1 when the file cannot be found or read.
int clip_times(const ctx_format_t *ctx, uint32_t *in, uint32_t *out)
{
  uint16_t cpi[CPI_NAME_CHARS];
  if (ctx->stream_ops == nullptr || avchd_cpi_name_of(ctx->file_name, cpi, CPI_NAME_CHARS) != 0)
    return -1;
  // A write-behind stream may still be writing the file the muxer has just
  // closed: it is read once it is whole (and its context free again).
  if (ctx->stream_ops->func)
    (void)mw_stream_func_ptr(ctx->stream_ops->func, MW_STREAM_WAIT_CLOSED, cpi);
  // A scratch context: the reader fills its picture and sound fields.
  ctx_format_t *q = nullptr;
  if (mw_mpl_get(MW_POOL_HEAP, reinterpret_cast<void **>(&q), nullptr, sizeof *q) != 0 || q == nullptr)
    return -1;
  memset(q, 0, sizeof *q);
  q->stream2_ops = ctx->stream_ops;
  q->stream2 = mw_stream_ctx_get();
  avchd_clip_info_t clip{};
  int rc = q->stream2 != nullptr && avchd_cpi_parse(q, &clip, cpi) == 0 ? 0 : -1;
  if (q->stream2)
    (void)mw_stream_ctx_release(q->stream2);
  mw_mpl_rel(MW_POOL_HEAP, q);
  if (rc == 0) {
    *in = clip.intime;
    *out = clip.outtime;
  }
  return rc;
}

}  // namespace

int plist_close_all(const uint16_t *plist, int32_t mark, int32_t cc, const ctx_format_t *ctx, int32_t thumb)
{
  if (plist == nullptr || ctx == nullptr)
    return -1;
  plist_clip_attr_t a = {ctx->file_name, ctx, 0, 0};
  if (clip_times(ctx, &a.in_45k, &a.out_45k) < 0) {
    printk("plist: the closed clip has no readable clip information");
    return -1;
  }
  const int32_t rec[5] = {mw_cmd_arg(plist), mark, cc, mw_cmd_arg(&a), thumb};
  int rc = mw_plist_cmd(MW_PLIST_CLOSE_A, mw_cmd_arg(rec), 0);
  if (rc < 0) {
    printk("plist: the closed clip was not added to its playlist");
    return rc;
  }
  (void)mw_plist_cmd(MW_PLIST_CLOSE_B, 0, 0);
  (void)mw_plist_cmd(MW_PLIST_CLOSE_C, 0, 0);
  return mw_plist_cmd(MW_PLIST_CLOSE_D, 0, 0);
}
