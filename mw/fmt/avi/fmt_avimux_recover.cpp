// Recovery of a cut-off AVI recording: the context and instance saved in
// the index file say where the entries are; the file keeps the whole
// groups whose chunks are all on the card and gets its header and indexes
// as a close would have written them.
#include <string.h>

#include <algorithm>

#include "base/byteorder.h"
#include "comsvc/print/printk.h"
#include "fio/ff/ff.h"
#include "mw/cmd/mw_cmd_idx.h"
#include "mw/cmd/mw_cmd_stream.h"
#include "mw/cmd/mw_cmd_sys.h"
#include "mw/fmt/avi/fmt_avimux.h"
#include "mw/mw_index.h"
#include "mw/mw_stream.h"
#include "mw/mw_sys.h"
#include "mw/mw_util.h"

namespace {

const uint16_t MODE_RP[] = {'r', '+', 0};

struct recovery {
  avimux_inst_t *in;
  ctx_format_t *c;
  uint8_t *sector = nullptr;
  void *index_buf = nullptr;
  void *copy_raw = nullptr;
  bool sink_open = false;

  ~recovery()
  {
    if (sink_open)
      (void)c->stream_ops->close(c->stream);
    if (sector)
      (void)mw_mpl_rel(MW_POOL_HEAP, sector);
    if (index_buf)
      (void)mw_mpl_rel(MW_POOL_HEAP, index_buf);
    if (copy_raw)
      (void)mw_mpl_rel(MW_POOL_DSP, copy_raw);
    if (c->index_buf == index_buf)
      c->index_buf = nullptr;
    if (c->copy_raw == copy_raw) {
      c->copy_raw = c->copy_buf = nullptr;
      c->copy_size = 0;
    }
  }
  int fail(const char *msg, int rc = -1)
  {
    if (msg)
      printk("%s", msg);
    printk("fmt_avimux_recover(): Detect write error.");
    c->error = 1;
    (void)mw_index_dispatch(MW_INDEX_RESET, 0, 0);
    return rc < 0 ? rc : -1;
  }
  // Entry i (8 bytes) of a region, through the sector buffer.
  bool entry(uint32_t region, uint32_t i, uint32_t *off, uint32_t *size)
  {
    uint32_t at = region + 8 * i;
    int32_t r = c->index_ops->read(c->index_handle, at & ~511u, 512, sector);
    if (r < 0) {
      printk("fmt_avimux_recover(): idx_func->read() return %d", int(r));
      return false;
    }
    *off = get_le32(sector + (at & 511u));
    *size = get_le32(sector + (at & 511u) + 4) & ~AVIMUX_NOT_KEY;
    return true;
  }
  bool key(uint32_t i, uint32_t *f)
  {
    uint32_t at = in->region[AVI_R_KEY] + 4 * i;
    int32_t r = c->index_ops->read(c->index_handle, at & ~511u, 512, sector);
    if (r < 0) {
      printk("fmt_avimux_recover(): idx_func->read() return %d", int(r));
      return false;
    }
    *f = get_be32(sector + (at & 511u));
    return true;
  }
};

uint32_t cluster_size()
{
  int32_t slot = VXP_system_cmd(MW_SYS_GET_ACTIVE_SLOT, 0, 0);
  if (slot < 0)
    return 0;
  int32_t cs = VXP_system_cmd(MW_SYS_GET_CLUSTER_SIZE, 'A' + slot, 0);
  return cs > 0 ? uint32_t(cs) : 0;
}

}  // namespace

int fmt_avimux_recover(avimux_inst_t *in, ctx_format_t *c)
{
  if (in == nullptr || c == nullptr || c->index_ops == nullptr || c->index_handle == nullptr)
    return -1;
  // The saved state comes from the card: figures that would divide by
  // zero or point outside the regions refuse the recovery.
  bool sound = c->time_scale && c->frame_tick && c->extra_count <= AVIMUX_EXTRA_MAX &&
               (!c->audio_type || (c->audio_rate && c->audio_spf));
  for (int i = 0; sound && i < AVI_REGIONS; i++) {
    bool used = i == AVI_R_VIDEO || (i == AVI_R_AUDIO && c->audio_type) ||
                ((i == AVI_R_KEY || i == AVI_R_CTS) && in->priv_on) ||
                (i >= AVI_R_EXTRA && i - AVI_R_EXTRA < c->extra_count);
    sound = in->wpos[i] >= in->region[i] && (!used || in->region[i] >= AVIMUX_IDX_REGIONS);
  }
  if (!sound) {
    printk("fmt_avimux_recover(): the saved state is not sound");
    return -1;
  }
  recovery r{in, c};
  void *sec = nullptr;
  if (mw_mpl_get(MW_POOL_HEAP, &sec, nullptr, 512) != 0)
    return r.fail("fmt_avimux_recover(): Cannot get HEAP");
  r.sector = static_cast<uint8_t *>(sec);
  char name[129];
  printk("%s: Width=%d Height=%d", mw_wcs_to_str(name, c->file_name), int(c->width), int(c->height));
  uint32_t m = c->gop_m ? c->gop_m : 1;
  // The snapshot has the entries of every page written before it; what
  // the regions hold past it belongs to pages the snapshot does not count.
  uint32_t n = (in->wpos[AVI_R_VIDEO] - in->region[AVI_R_VIDEO]) / 8;
  uint32_t na = (in->wpos[AVI_R_AUDIO] - in->region[AVI_R_AUDIO]) / 8;
  uint32_t nk = in->priv_on || in->key_frames ? (in->wpos[AVI_R_KEY] - in->region[AVI_R_KEY]) / 4 : 0;
  uint32_t u = c->no_lead ? n - (m + n - 1) % m : n - n % m;
  bool few = c->idr_interval ? u < uint32_t(c->gop_n) * c->idr_interval : u < 2u * c->gop_n;
  if (few || nk < 2) {
    printk("fmt_avimux_recover(): Not enough video frames");
    return -1;
  }
  int orc = c->stream_ops->open(c->stream, c->file_name, MODE_RP);
  if (orc < 0) {
    printk("fmt_avimux_recover(): r_sink->open() return %d", orc);
    return r.fail(nullptr, orc);
  }
  r.sink_open = true;
  c->video_frame_dur = double(c->frame_tick) * 90000.0 / c->time_scale;
  c->audio_frame_dur = c->audio_type && c->audio_rate ? double(c->audio_spf) * 90000.0 / c->audio_rate : 1.0;
  auto length = uint32_t(VXP_system_cmd(MW_SYS_GET_FILE_SIZE, mw_cmd_arg(c->file_name), 0));
  if (length == 0) {
    printk("fmt_avimux_recover(): No bitstream");
    return r.fail(nullptr);
  }
  // Whole groups: group j runs from key frame j up to the frame before key
  // frame j + 1; it is kept when its last chunk and the sound and extra
  // samples of its span are on the card.
  uint32_t kept_frames = 0, kept_keys = 0, end = 0, prev_off = 0;
  uint32_t f0 = 0;
  if (!r.key(0, &f0))
    return r.fail(nullptr);
  for (uint32_t j = 1; j < nk; j++) {
    uint32_t f = 0;
    if (!r.key(j, &f))
      return r.fail(nullptr);
    uint32_t last = f - 2;  // 0-based number of the group's last frame
    if (f < 2 || last >= u)
      break;
    uint32_t off = 0, size = 0;
    if (!r.entry(in->region[AVI_R_VIDEO], last, &off, &size))
      return r.fail(nullptr);
    uint64_t vend = uint64_t(in->header_size) + off + size - 4;
    if (vend > length || off < prev_off)
      break;
    uint64_t group_end = vend;
    bool ok = true;
    if (c->audio_type) {
      auto a = uint32_t(double(f - 1) * c->video_frame_dur / c->audio_frame_dur);
      uint32_t aoff = 0, asize = 0;
      if (a == 0 || a > na || !r.entry(in->region[AVI_R_AUDIO], a - 1, &aoff, &asize))
        ok = false;
      else if (uint64_t(in->header_size) + aoff + ((uint64_t(asize) + 3) & ~3ull) - 4 > length)
        ok = false;
      else
        group_end = std::max(group_end,
                             uint64_t(in->header_size) + aoff + ((uint64_t(asize) + 3) & ~3ull) - 4);
    }
    for (int t = 0; ok && t < c->extra_count; t++) {
      fmt_extra_track_t &x = c->extra[t];
      uint32_t flushed = (in->wpos[AVI_R_EXTRA + t] - in->region[AVI_R_EXTRA + t]) / 8;
      auto s = x.sample_duration ? uint32_t(double(f - 1) * c->video_frame_dur / x.sample_duration) : 0;
      if (s > flushed)
        s = flushed;
      if (s == 0)
        continue;
      uint32_t xoff = 0, xsize = 0;
      if (!r.entry(in->region[AVI_R_EXTRA + t], s - 1, &xoff, &xsize))
        return r.fail(nullptr);
      uint64_t xend = uint64_t(in->header_size) + xoff + xsize - 4;
      if (xend > length) {
        printk("tempfile[%d] %dth m_off 0x%x + m_sz 0x%x is more than bitstream 0x%x", t, int(s),
               unsigned(xoff), unsigned(xsize), unsigned(length));
        ok = false;
      } else if (xend > group_end) {
        group_end = xend;
      }
    }
    if (!ok)
      break;
    kept_frames = f - 1;
    kept_keys = j;
    end = uint32_t(group_end);
    prev_off = off;
  }
  printk("reserve key frame from %d to %d %d", int(in->key_frames), int(kept_keys), int(kept_frames));
  if (kept_keys == 0) {
    printk("fmt_avimux_recover(): Not enough video frames");
    return r.fail(nullptr);
  }
  in->key_frames = kept_keys;
  in->key_in_page = 0;
  c->video_frames = kept_frames;
  if (in->avix_start && kept_frames <= in->video_at_split) {
    // The extension began after the last kept group: one RIFF.
    in->avix_start = 0;
  }
  if (c->audio_type) {
    auto a = uint32_t(double(kept_frames) * c->video_frame_dur / c->audio_frame_dur);
    c->audio_frames = a < na ? a : na;
  }
  for (int t = 0; t < c->extra_count; t++) {
    fmt_extra_track_t &x = c->extra[t];
    uint32_t flushed = (in->wpos[AVI_R_EXTRA + t] - in->region[AVI_R_EXTRA + t]) / 8;
    auto s = x.sample_duration ? uint32_t(double(kept_frames) * c->video_frame_dur / x.sample_duration) : 0;
    x.samples = s < flushed ? s : flushed;
  }
  c->video_page_entries = c->audio_page_entries = 0;
  in->spilled = 1;  // every table comes from the index file
  in->pos = end;

  if (mw_mpl_get(MW_POOL_HEAP, &r.index_buf, nullptr, AVIMUX_INDEX_BUF_SIZE) != 0)
    return r.fail("fmt_avimux_recover(): Cannot get HEAP");
  c->index_buf = r.index_buf;
  void *aligned = nullptr;
  if (mw_mpl_get(MW_POOL_DSP, &aligned, &r.copy_raw, 256 * 1024) != 0) {
    r.copy_raw = nullptr;
    return r.fail("fmt_avimux_recover(): Cannot get IAV");
  }
  c->copy_raw = r.copy_raw;
  c->copy_buf = aligned;
  c->copy_size = 256 * 1024;
  (void)c->stream_ops->close(c->stream);
  r.sink_open = false;
  if (c->stream_ops->func)
    (void)mw_stream_func_ptr(c->stream_ops->func, MW_STREAM_WAIT_CLOSED, c->file_name);
  uint32_t cs = cluster_size();
  if (cs == 0)
    cs = 512;
  // The clusters past the kept data go back to the card.
  uint32_t first = (end + cs - 1) / cs, last = (length + cs - 1) / cs;
  if (last > first && ff_cdelete(c->file_name, first, last - first) != int(last - first))
    return r.fail("fmt_avimux_recover(): pf_cdelete failed");
  auto left = uint32_t(VXP_system_cmd(MW_SYS_GET_FILE_SIZE, mw_cmd_arg(c->file_name), 0));
  if (c->stream_ops->open(c->stream, c->file_name, MODE_RP) < 0)
    return r.fail("fmt_avimux_recover(): Cannot open file.");
  r.sink_open = true;
  c->video_dts = c->audio_dts = FMT_DTS_END;
  int rc = 0;
  if (in->hdr_at_close) {
    // A JUNK chunk covers what follows the kept data in its cluster; the
    // header goes in front as at close.
    uint32_t tail = left > end ? left - end : 0;
    if (tail > 0 && tail < 9)
      tail = 9;
    avi_writer w{c->stream_ops, c->stream};
    if (tail) {
      w.seek(end);
      w.chunk("JUNK", tail - 8);
      w.zeros(tail - 8);
    }
    if (w.rc < 0)
      return r.fail(nullptr, w.rc);
    in->pos = end + tail;
    rc = avimux_insert_header(in, c);
  } else {
    // The indexes and the private data follow the kept data; a JUNK chunk
    // covers the rest of the file.
    rc = avimux_rewrite_header(in, c);
    if (rc >= 0 && left > c->data_end) {
      uint32_t fill = left - c->data_end < 9 ? 9 : left - c->data_end;
      avi_writer w{c->stream_ops, c->stream};
      w.seek(c->data_end);
      w.chunk("JUNK", fill - 8);
      w.zeros(fill - 8);
      rc = w.rc;
      c->data_end += fill;
      if (rc >= 0)
        rc = fmt_avimux_update_header(c, in, c->stream_ops, c->stream);
    }
  }
  if (rc < 0)
    return r.fail(nullptr, rc);
  if (c->index_handle->inst)
    (void)c->index_ops->close(c->index_handle);
  return 0;
}
