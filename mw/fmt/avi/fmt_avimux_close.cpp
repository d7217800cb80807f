// Close of the AVI muxer: the rest of the index pages to the index file,
// the tail cut, the header inserted at the front in whole clusters (or
// rewritten in place), the standard indexes and the sizes of the
// extension; the instance given back on every path.
#include <string.h>

#include "base/byteorder.h"
#include "comsvc/irq/cpu_lock.h"
#include "comsvc/print/printk.h"
#include "fio/ff/ff.h"
#include "mw/cmd/mw_cmd_stream.h"
#include "mw/cmd/mw_cmd_sys.h"
#include "mw/fmt/avi/fmt_avimux.h"
#include "mw/fmt/fmt_mux.h"
#include "mw/mw_stream.h"
#include "mw/mw_sys.h"
#include "mw/mw_util.h"
#include "platform/kernel/itron.h"

namespace {

const uint16_t MODE_RP[] = {'r', '+', 0};

uint32_t now_ms()
{
  SYSTIM st{};
  (void)get_tim(&st);
  return st.ltime;
}

int fs_errnum()
{
  int cls = 0, code = 0;
  ff_get_last_error(&cls, &code);
  return code;
}

// The end of an instance on every path. A failed close keeps the index
// file for recovery once a snapshot is in it.
int finish(avimux_inst_t *in, ctx_format_t *c, int rc)
{
  if (rc >= 0 || !in->snapshot)
    fmt_mux_close_index(c);
  if (c->stop_flag)
    fmt_mux_release_copy(c);
  avimux_release_index_buf(in, c);
  mtx_guard g(avimux_desc.mutex);
  memset(in, 0, sizeof *in);
  return rc;
}

int32_t idx_put(ctx_format_t *c, uint32_t *pos, const void *buf, uint32_t n)
{
  if (n == 0)
    return 0;
  int32_t r = fmt_idxfile_write(*pos, n, buf, c->index_handle, c->index_ops);
  if (r >= 0)
    *pos += n;
  return r;
}

int32_t write_rest(avimux_inst_t *in, ctx_format_t *c)
{
  int32_t r = idx_put(c, &in->wpos[AVI_R_VIDEO], avimux_page(c, AVIMUX_PG_VIDEO), 8 * c->video_page_entries);
  if (r >= 0 && in->priv_on) {
    r = idx_put(c, &in->wpos[AVI_R_CTS], avimux_page(c, AVIMUX_PG_CTS), 4 * c->video_page_entries);
    if (r >= 0)
      r = idx_put(c, &in->wpos[AVI_R_KEY], avimux_page(c, AVIMUX_PG_KEY), 4 * in->key_in_page);
  }
  if (r >= 0)
    r = idx_put(c, &in->wpos[AVI_R_AUDIO], avimux_page(c, AVIMUX_PG_AUDIO), 8 * c->audio_page_entries);
  for (int t = 0; r >= 0 && t < c->extra_count; t++)
    r = idx_put(c, &in->wpos[AVI_R_EXTRA + t], avimux_page(c, AVIMUX_PG_EXTRA + 0x1000u * uint32_t(t)),
                8 * c->extra[t].page_entries);
  if (r >= 0) {
    c->video_page_entries = c->audio_page_entries = 0;
    in->key_in_page = 0;
    for (int t = 0; t < c->extra_count; t++)
      c->extra[t].page_entries = 0;
  }
  return r;
}

// The 1-based number of key frame i (0-based) of the list.
int64_t key_entry(avimux_inst_t *in, ctx_format_t *c, uint32_t i, uint8_t *sector)
{
  if (!in->spilled)
    return get_be32(avimux_page(c, AVIMUX_PG_KEY) + 4 * i);
  uint32_t at = in->region[AVI_R_KEY] + 4 * i;
  if (c->index_ops->read(c->index_handle, at & ~511u, 512, sector) < 0) {
    printk("fmt_avimux_close(): detect index read error.");
    return -1;
  }
  return get_be32(sector + (at & 511u));
}

// Drops the frames of the last cut_tail_ms milliseconds in whole groups,
// the sound and extra samples of the same span, and the key frames past
// the new end.
void tail_cut(avimux_inst_t *in, ctx_format_t *c)
{
  uint32_t ms = avimux_desc.cut_tail_ms;
  double vdur = c->video_frame_dur, adur = c->audio_frame_dur;
  uint32_t m = c->gop_m ? c->gop_m : 1;
  auto f = uint32_t(ms * 90 / vdur + m);
  uint32_t cut = f - f % m;
  uint32_t r = (c->video_frames + (c->no_lead ? m - 1 : 0)) % m;
  if (c->video_frames <= cut + r + uint32_t(45000 / vdur))
    return;
  uint32_t frames = c->video_frames - cut - r;
  printk("==>Cut last %d msec, vcfno %d -> %d", int(ms), int(c->video_frames), int(frames));
  c->video_frames = frames;
  // The sound loses the span of the pictures, the partial group included.
  auto a = uint32_t((cut + r) * vdur / adur);
  if (c->audio_type && a < c->audio_frames) {
    printk("==>Cut last %d msec, acfno %d -> %d", int(ms), int(c->audio_frames), int(c->audio_frames - a));
    c->audio_frames -= a;
  }
  if (in->priv_on && c->idr_interval) {
    void *sector = nullptr;
    if (in->spilled && mw_mpl_get(MW_POOL_HEAP, &sector, nullptr, 512) != 0) {
      printk("fmt_avimux_close(): Cannot get HEAP");
    } else {
      uint32_t old = in->key_frames, count = 0;
      for (uint32_t i = old; i-- > 0;) {
        int64_t k = key_entry(in, c, i, static_cast<uint8_t *>(sector));
        if (k < 0)
          break;
        if (uint32_t(k) <= frames) {
          count = i + 1;
          printk("==>Cut last %d msec, kcfno %d -> %d, key frm %d", int(ms), int(old), int(count), int(k));
          break;
        }
      }
      in->key_frames = count;
      if (sector)
        (void)mw_mpl_rel(MW_POOL_HEAP, sector);
    }
  } else if (in->priv_on) {
    printk("==>Cut last %d msec, Only one key frame, kcfno %d == 1", int(ms), int(in->key_frames));
  }
  for (int t = 0; t < c->extra_count; t++) {
    fmt_extra_track_t &x = c->extra[t];
    if (x.sample_duration == 0)
      continue;
    auto lose = uint32_t((cut + r) * vdur / x.sample_duration);
    if (x.samples > lose) {
      printk("===>Cut last %d msec, mcfno[%d] %d -> %d", int(ms), t, int(x.samples), int(x.samples - lose));
      x.samples -= lose;
    }
  }
}

uint32_t ix_bytes(const ctx_format_t *c)
{
  uint32_t x = 0;
  if (c->video_type)
    x += c->video_frames * 8 + 32;
  if (c->audio_type)
    x += c->audio_frames * 8 + 32;
  for (int t = 0; t < c->extra_count; t++)
    x += c->extra[t].samples * 8 + 32;
  return x;
}

// The positions of the standard index chunks from the first on.
void place_ix(avimux_inst_t *in, ctx_format_t *c, uint32_t first)
{
  uint32_t p = first;
  in->ix_pos[0] = p;
  if (c->video_type)
    p += c->video_frames * 8 + 32;
  in->ix_pos[1] = p;
  if (c->audio_type)
    p += c->audio_frames * 8 + 32;
  for (int t = 0; t < c->extra_count; t++) {
    in->ix_pos[2 + t] = p;
    p += c->extra[t].samples * 8 + 32;
  }
}

int put_all_ix(avimux_inst_t *in, ctx_format_t *c)
{
  printk("Putting ODML_ix chunk");
  int rc = 0;
  if (c->video_type)
    rc = fmt_avimux_put_video_ix_a(c, in, c->stream_ops, c->stream);
  if (rc >= 0 && c->audio_type)
    rc = fmt_avimux_put_audio_ix(c, in, c->stream_ops, c->stream);
  for (int t = 0; rc >= 0 && t < c->extra_count; t++)
    rc = fmt_avimux_put_misc_ix(c, in, c->stream_ops, c->stream, t);
  return rc;
}

uint32_t cluster_size()
{
  int32_t slot = VXP_system_cmd(MW_SYS_GET_ACTIVE_SLOT, 0, 0);
  if (slot < 0)
    return 0;
  int32_t cs = VXP_system_cmd(MW_SYS_GET_CLUSTER_SIZE, 'A' + slot, 0);
  return cs > 0 ? uint32_t(cs) : 0;
}

// Header inserted at close: whole clusters in front of the movie data
// take the header, its JUNK chunk (thumbnail slot, private data, padding)
// and the standard indexes.
}  // namespace

int avimux_insert_header(avimux_inst_t *in, ctx_format_t *c)
{
  c->data_end = in->pos;
  uint32_t H = uint32_t(
      fmt_avimux_init_header(c, nullptr, nullptr, int(avimux_streams(c)), in->info_size, false));
  uint32_t X = ix_bytes(c);
  uint32_t priv = in->priv_on ? avimux_priv_bytes(c, in) : 0;
  H += priv;
  ff_stat_t st{};
  if (ff_fstat(c->file_name, &st) != 0) {
    printk("AVIMUX: File didn't exist. Card removed.");
    fmt_mux_release_copy(c);
    return -1;
  }
  uint32_t cs = cluster_size();
  if (cs == 0)
    cs = 512;
  if (c->stream_ops->close(c->stream) < 0) {
    printk("fmt_avimux_close(): p_sink->close() fail.");
    return -1;
  }
  if (c->stream_ops->func &&
      mw_stream_func_ptr(c->stream_ops->func, MW_STREAM_WAIT_CLOSED, c->file_name) < 0) {
    printk("fmt_avimux_close(): p_sink->func(MW_STREAM_WAIT_FREE) fail.");
    c->error = 1;
  }
  uint32_t total = H + X + c->thumb_reserve + 9;
  uint32_t pad = total % cs ? cs - total % cs : 0;
  in->junk_size = 9 + pad + priv + c->thumb_reserve;
  total += pad;
  int got = ff_cinsert(c->file_name, 0, total / cs);
  if (got != int(total / cs)) {
    int32_t slot = VXP_system_cmd(MW_SYS_GET_ACTIVE_SLOT, 0, 0);
    printk("ERROR cluster=%d er=%d free=%d %d", int(total / cs), got,
           int(VXP_system_cmd(MW_SYS_GET_FREE_SPACE, 'A' + slot, 0)), fs_errnum());
    return -1;
  }
  if (c->stream_ops->open(c->stream, c->file_name, MODE_RP) < 0) {
    char name[129];
    printk("fmt_avimux_close(): Cannot open file %s.", mw_wcs_to_str(name, c->file_name));
    return -1;
  }
  in->header_size = total - X;
  place_ix(in, c, in->header_size);
  c->data_end += total;
  if (in->avix_start) {
    in->avix_start += total;
    in->first_riff_size += total;
    in->first_movi_size += X;
  }
  int rc = fmt_avimux_update_header(c, in, c->stream_ops, c->stream);
  if (rc >= 0)
    rc = put_all_ix(in, c);
  if (rc >= 0 && in->avix_start)
    rc = fmt_avimux_update_ext(c->stream_ops, c->stream, in->avix_start, c->data_end - in->avix_start);
  return rc;
}

// Header written at open: the standard indexes and the private data go
// behind the movie data and the header is written again in place. The
// private data follows the sound's index directly (a reader looks for it
// there); the extra tracks' indexes come last.
int avimux_rewrite_header(avimux_inst_t *in, ctx_format_t *c)
{
  place_ix(in, c, in->pos);
  in->priv_size = in->priv_on ? avimux_priv_bytes(c, in) + 8 : 0;
  for (int t = 0; t < c->extra_count; t++)
    in->ix_pos[2 + t] += in->priv_size;
  c->data_end = in->pos + ix_bytes(c) + in->priv_size;
  if (c->stream_ops->seek(c->stream, int64_t(in->pos), 0) < 0)
    return -1;
  printk("Putting ODML_ix chunk");
  int rc = 0;
  if (c->video_type)
    rc = fmt_avimux_put_video_ix_a(c, in, c->stream_ops, c->stream);
  if (rc >= 0 && c->audio_type)
    rc = fmt_avimux_put_audio_ix(c, in, c->stream_ops, c->stream);
  if (rc >= 0 && in->priv_on) {
    avi_writer w{c->stream_ops, c->stream};
    w.chunk("JUNK", in->priv_size - 8);
    rc = w.rc >= 0 ? fmt_avimux_priv_data(c, in, c->stream_ops, c->stream) : w.rc;
  }
  for (int t = 0; rc >= 0 && t < c->extra_count; t++)
    rc = fmt_avimux_put_misc_ix(c, in, c->stream_ops, c->stream, t);
  if (rc >= 0)
    rc = fmt_avimux_update_header(c, in, c->stream_ops, c->stream);
  return rc;
}

namespace {

// The chunks after the last kept one become one JUNK chunk.
int cover_tail(avimux_inst_t *in, ctx_format_t *c, uint32_t movie_end)
{
  uint32_t kept = in->kept_end + in->header_size - 4;
  if (kept + 8 > movie_end)
    return 0;
  avi_writer w{c->stream_ops, c->stream};
  w.seek(kept);
  w.chunk("JUNK", movie_end - kept - 8);
  return w.rc;
}

// The chunks of the entries [from, to) of a stream that the close dropped
// (tail cut, the sound's last frame) keep their size and become JUNK: a
// reader that walks the list instead of the index skips them.
int junk_dropped(avimux_inst_t *in, ctx_format_t *c, uint32_t page_off, uint32_t region, uint32_t from,
                 uint32_t to, uint32_t shift)
{
  uint8_t sector[512];
  avi_writer w{c->stream_ops, c->stream};
  for (uint32_t i = from; i < to && w.rc >= 0; i++) {
    uint32_t off = 0;
    if (in->spilled) {
      uint32_t at = region + 8 * i;
      if (c->index_ops->read(c->index_handle, at & ~511u, 512, sector) < 0) {
        printk("fmt_avimux_close(): detect index read error.");
        return -1;
      }
      off = get_le32(sector + (at & 511u));
    } else if (i < AVIMUX_PAGE_ENTRIES) {
      off = get_le32(avimux_page(c, page_off) + 8 * i);
    } else {
      continue;
    }
    w.seek(off + shift + in->header_size - 4 - 8);
    w.tag("JUNK");
  }
  return w.rc;
}

}  // namespace

void avimux_release_index_buf(avimux_inst_t *in, ctx_format_t *c)
{
  if (in->own_index_buf && c->index_buf) {
    (void)mw_mpl_rel(MW_POOL_HEAP, c->index_buf);
    c->index_buf = nullptr;
  }
  in->own_index_buf = 0;
}

int fmt_avimux_close(void *hv)
{
  auto *h = static_cast<fmt_handle_t *>(hv);
  printk("==>closing avi..");
  auto *in = h ? static_cast<avimux_inst_t *>(h->instance) : nullptr;
  if (in == nullptr || h->context == nullptr)
    return -1;
  ctx_format_t *c = h->context;
  if (c->video_dts != FMT_DTS_END || c->audio_dts != FMT_DTS_END)
    return -1;  // the streams were not drained: the instance stays open
  h->instance = nullptr;
  uint32_t t0 = now_ms();
  if (in->spilled && write_rest(in, c) < 0) {
    printk("fmt_avimux_close(): Detect index write error");
    c->error = 1;
    return finish(in, c, -1);
  }
  uint32_t had[2 + AVIMUX_EXTRA_MAX] = {c->video_frames, c->audio_frames};
  for (int t = 0; t < c->extra_count; t++)
    had[2 + t] = c->extra[t].samples;
  if (avimux_desc.cut_tail_ms && c->stop_flag)
    tail_cut(in, c);
  if (c->audio_type && c->video_type &&
      double(c->audio_frames) * c->audio_frame_dur > double(c->video_frames) * c->video_frame_dur) {
    printk("==>audio duration > video duraion, acfno --");
    c->audio_frames--;
  }
  uint32_t movie_end = in->pos;  // header written at open: the indexes follow the movie data
  int rc = in->hdr_at_close ? avimux_insert_header(in, c) : avimux_rewrite_header(in, c);
  if (in->hdr_at_close)
    movie_end = c->data_end;
  // Chunks past the last indexed one (a tail cut, the sound's last frame
  // dropped) become one JUNK chunk, so that a reader walking the list
  // finds no frame the index does not have.
  if (rc >= 0)
    rc = cover_tail(in, c, movie_end);
  uint32_t shift = in->hdr_at_close ? ix_bytes(c) : 0;
  if (rc >= 0)
    rc = junk_dropped(in, c, AVIMUX_PG_VIDEO, in->region[AVI_R_VIDEO], c->video_frames, had[0], shift);
  if (rc >= 0)
    rc = junk_dropped(in, c, AVIMUX_PG_AUDIO, in->region[AVI_R_AUDIO], c->audio_frames, had[1], shift);
  for (int t = 0; rc >= 0 && t < c->extra_count; t++)
    rc = junk_dropped(in, c, AVIMUX_PG_EXTRA + 0x1000u * uint32_t(t), in->region[AVI_R_EXTRA + t],
                      c->extra[t].samples, had[2 + t], shift);
  if (rc < 0) {
    printk("fmt_avimux_close(): Detect write error");
    c->error = 1;
    return finish(in, c, rc);
  }
  printk("AVI muxer takes %d ms to close the AVI file", int(now_ms() - t0));
  return finish(in, c, 0);
}
