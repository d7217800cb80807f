// The thumbnail pipe's demultiplexer: the synchronisation, the position of
// the next movie read and the read of a JPEG's EXIF thumbnail or main
// picture through the registered format, each answered with the
// demux-done event.
#include "mw/plyr/plyr_thumb_demux.h"

#include <string.h>

#include "comsvc/print/printk.h"
#include "mw/cmd/mw_cmd_fmt.h"
#include "mw/cmd/mw_cmd_stream.h"
#include "mw/fmt/fmt_context.h"
#include "mw/fmt/fmt_handle.h"
#include "mw/fmt/still/fmt_still.h"
#include "mw/plyr/plyr.h"
#include "mw/plyr/plyr_evt.h"
#include "platform/kernel/itron.h"

namespace {

void done() { (void)plyr_set_evt(PLYR_EVT_DEMUX_DONE); }

const fmt_ops_t *find_format(const uint16_t *name, const fmt_ops_t *const *tables)
{
  for (int i = 0; i < PLYR_THUMB_FORMATS && name; i++) {
    const fmt_ops_t *t = tables[i];
    if (t && t->func && mw_fmt_check_file_name(t->func, name) == 0)
      return t;
  }
  printk("plyr_thumb_demux_handler: Can not get registered format");
  return nullptr;
}

// The picture of a still fed into the object the pipe set on its record:
// the EXIF thumbnail, or the main picture.
void read_still(const fmt_ops_t *const *tables, const uint16_t *name, uint32_t main_picture)
{
  auto r = static_cast<fmt_photo_rec_t *>(mw_fmt_cache_lookup(MW_FMT_CACHE_PHOTO, name));
  if (r == nullptr) {
    printk("plyr_thumb_demux_handler(): no record of the picture");
    return;
  }
  const fmt_ops_t *t = find_format(name, tables);
  if (t == nullptr) {
    r->error = 1;
    return;
  }
  // The record reads its file through a stream of its own for the read.
  const mw_stream_ops_t *kept_ops = r->stream_ops, *ops = nullptr;
  ctx_stream_t *kept = r->stream;
  fmt_handle_t *h = nullptr;
  if (mw_stream_cmd_get_ops(mw_impl_ids.stream_file, &ops) != 0 || ops == nullptr ||
      (r->stream = mw_stream_ctx_get()) == nullptr || (h = fmt_alloc_format_context()) == nullptr) {
    printk("plyr_thumb_demux_handler(): exifdemux_func->open() fail.");
    r->error = 1;
  } else {
    r->stream_ops = ops;
    h->kind = FMT_KIND_PICTURE;
    h->context = reinterpret_cast<ctx_format *>(r);
    if (t->open == nullptr || t->open(h) < 0) {
      printk("plyr_thumb_demux_handler(): exifdemux_func->open() fail.");
      r->error = 1;
    } else {
      uint32_t mode = main_picture ? EXIFDEMUX_FEED_FULL : EXIFDEMUX_FEED_THUMB;
      bool fed = t->process && t->process(h, mode, 0, 0) >= 0;
      if (!fed)
        printk("plyr_thumb_demux_handler(): exifdemux_func->process() fail.");
      bool closed = t->close == nullptr || t->close(h) >= 0;
      if (!closed)
        printk("plyr_thumb_demux_handler(): exifdemux_func->close() fail.");
      if (!fed || !closed)
        r->error = 1;
    }
  }
  if (h)
    (void)fmt_release_format_context(h);
  if (r->stream)
    (void)mw_stream_ctx_release(r->stream);
  if (ops)
    (void)mw_stream_cmd_release_ops(mw_impl_ids.stream_file, &ops);
  r->stream_ops = kept_ops;
  r->stream = kept;
}

}  // namespace

int plyr_thumb_dmgr_init(plyr_thumb_demux_t *d)
{
  memset(d, 0, sizeof *d);
  T_CMTX cm = {TA_TFIFO, 0};
  ER_ID m = acre_mtx(&cm);
  if (m <= 0) {
    printk("dmgr_init: can't create mutex");
    return -1;
  }
  d->mutex = int16_t(m);
  printk("DeMux manager ready");
  d->initialised = 1;
  (void)plyr_set_evt(PLYR_TOKEN_DEMUX);
  return 0;
}

int plyr_thumb_demux_handler(plyr_thumb_demux_t *d, const fmt_ops_t *const *tables, uint32_t code,
                             int32_t param)
{
  (void)plyr_wait_evt(PLYR_TOKEN_DEMUX);
  switch (code) {
  case PT_DMX_SYNC:
    d->acked = d->requests;
    done();
    break;
  case PT_DMX_TIME: {
    auto b = mw_cmd_ptr<uint32_t>(uint32_t(param));
    if (b) {
      d->time_hi = b[0];
      d->time_lo = b[1];
      (void)plyr_mpl_rel(b);
    }
    done();
    break;
  }
  case PT_DMX_STILL: {
    auto b = mw_cmd_ptr<uint32_t>(uint32_t(param));
    if (b) {
      const uint16_t *name = mw_cmd_ptr<const uint16_t>(b[0]);
      uint32_t main_picture = b[1];
      (void)plyr_mpl_rel(b);
      read_still(tables, name, main_picture);
    }
    done();
    break;
  }
  case PT_DMX_MOVIE: {
    // Movie pictures are not read yet: the record's error flag tells the
    // pipe, which shows the file as not openable instead of waiting.
    auto c = static_cast<ctx_format_t *>(
        mw_fmt_cache_lookup(MW_FMT_CACHE_MOVIE, mw_cmd_ptr<const uint16_t>(uint32_t(param))));
    printk("plyr_thumb_demux_handler(): fmt->open() fail.");
    if (c)
      c->invalid = 1;
    done();
    break;
  }
  default: break;
  }
  (void)plyr_set_evt(PLYR_TOKEN_DEMUX);
  return 0;
}
