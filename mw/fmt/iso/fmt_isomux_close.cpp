// Close of the ISO muxer: trims to whole groups when asked, aligns the
// audio end to the video end, writes the movie box into the space reserved
// in front of the media data (inserting clusters when it does not fit) and
// gives the instance back. Recovery rebuilds a cut-off recording from its
// index file.
#include <math.h>
#include <string.h>

#include "base/byteorder.h"
#include "comsvc/irq/cpu_lock.h"
#include "comsvc/print/printk.h"
#include "fio/ff/ff.h"
#include "mw/cmd/mw_cmd_idx.h"
#include "mw/cmd/mw_cmd_sys.h"
#include "mw/fmt/fmt_io.h"
#include "mw/fmt/fmt_mux.h"
#include "mw/fmt/iso/fmt_isomux.h"
#include "mw/fmt/iso/fmt_isomux_writer.h"
#include "mw/fmt/iso/fmt_msmp4mux.h"
#include "mw/mw_index.h"
#include "mw/mw_stream.h"
#include "mw/mw_sys.h"
#include "mw/mw_util.h"
#include "platform/kernel/itron.h"

namespace {

const uint16_t MODE_RP[] = {'r', '+', 0};

int fs_errnum()
{
  int cls = 0, code = 0;
  ff_get_last_error(&cls, &code);
  return code;
}

uint8_t *page(ctx_format_t *c, uint32_t off) { return static_cast<uint8_t *>(c->index_buf) + off; }

uint32_t now_ms()
{
  SYSTIM st{};
  (void)get_tim(&st);
  return st.ltime;
}

// The end of an instance, on every path: the index closed once, the buffers
// of the file given back, the instance zeroed.
int finish(ctx_fmt_isomux_t *in, ctx_format_t *c, int rc, bool release_copy_buf)
{
  fmt_mux_close_index(c);
  if (release_copy_buf)
    fmt_mux_release_copy(c);
  if (in->own_index_buf && c->index_buf) {
    (void)mw_mpl_rel(MW_POOL_HEAP, c->index_buf);
    c->index_buf = nullptr;
  }
  mtx_guard g(isomux_desc.mutex);
  memset(in, 0, sizeof *in);
  return rc;
}

// Writes the pages still in memory to the index file, each unless its
// table was rolled back to an earlier position.
int32_t write_pages(ctx_fmt_isomux_t *in, ctx_format_t *c, const bool *rolled)
{
  int32_t r = 0;
  auto put = [&](int region, uint32_t pg, uint32_t n) {
    if (r >= 0 && !rolled[region] && n)
      r = fmt_idxfile_write(in->wpos[region], n, page(c, pg), c->index_handle, c->index_ops);
  };
  if (c->audio_type) {
    put(ISO_R_AUDIO_SIZE, ISOMUX_PG_AUDIO_SIZE, 4 * c->audio_page_entries);
    put(ISO_R_AUDIO_OFF, ISOMUX_PG_AUDIO_OFF, 4 * c->audio_page_entries);
  }
  put(ISO_R_VIDEO_SIZE, ISOMUX_PG_VIDEO_SIZE, 4 * c->video_page_entries);
  put(ISO_R_VIDEO_OFF, ISOMUX_PG_VIDEO_OFF, 4 * c->video_page_entries);
  put(ISO_R_SYNC, ISOMUX_PG_SYNC, 4 * in->sync_page);
  put(ISO_R_CTTS, ISOMUX_PG_CTTS, 8 * c->video_page_entries);
  if (r >= 0)
    r = isomux_flush_extra(in, c);
  return r;
}

// The sync sample number at position i (0-based) of the list.
int32_t sync_entry(ctx_fmt_isomux_t *in, ctx_format_t *c, uint32_t i, uint8_t *sector)
{
  if (!in->flushed)
    return int32_t(get_be32(page(c, ISOMUX_PG_SYNC) + 4 * i));
  uint32_t at = in->region[ISO_R_SYNC] + 4 * i;
  if (c->index_ops->read(c->index_handle, at & ~511u, 512, sector) < 0) {
    printk("fmt_isomux_close(): detect index read error.");
    return -1;
  }
  return int32_t(get_be32(sector + (at & 511u)));
}

void tail_cut(ctx_fmt_isomux_t *in, ctx_format_t *c)
{
  double vdelta = c->video_frame_dur, adelta = c->audio_frame_dur;
  uint32_t m = c->gop_m ? c->gop_m : 1;
  auto x = uint32_t(in->tail_cut * 90 / vdelta + m);
  uint32_t whole = x - x % m;
  uint32_t part = (c->video_frames + (c->no_lead ? m - 1 : 0)) % m;
  auto keep = uint32_t(45000 / vdelta);
  if (c->video_frames <= whole + part + keep)
    return;
  uint32_t frames = c->video_frames - whole - part;
  printk("===>Cut last %d msec, vcfno %d -> %d", int(in->tail_cut), int(c->video_frames), int(frames));
  c->video_frames = frames;
  uint32_t old = in->sync_samples, count = 1;
  if (c->idr_interval != 0) {
    void *sector = nullptr;
    if (in->flushed && mw_mpl_get(MW_POOL_HEAP, &sector, nullptr, 512) != 0) {
      printk("fmt_isomux_close(): Cannot get HEAP");
      return;
    }
    count = 0;
    for (uint32_t i = old; i-- > 0;) {
      int32_t k = sync_entry(in, c, i, static_cast<uint8_t *>(sector));
      if (k < 0)
        break;
      if (uint32_t(k) <= frames) {
        printk("===>Cut last %d msec, kcfno %d -> %d, key frm %d", int(in->tail_cut), int(old), int(i + 1),
               int(k));
        count = i + 1;
        break;
      }
    }
    if (sector)
      (void)mw_mpl_rel(MW_POOL_HEAP, sector);
  }
  printk("===>Cut last %d msec, kcfno %d -> %d", int(in->tail_cut), int(old), int(count));
  in->sync_samples = count;
  if (c->audio_type) {
    // The sound loses the same span as the pictures, the partial group
    // included, so that it still ends with them.
    auto a = uint32_t((whole + part) * vdelta / adelta);
    printk("===>Cut last %d msec, acfno %d -> %d", int(in->tail_cut), int(c->audio_frames),
           int(c->audio_frames > a ? c->audio_frames - a : c->audio_frames));
    if (c->audio_frames > a)
      c->audio_frames -= a;
  }
}

// Word i of a table: from its page while no page went to the index file,
// else from its region there (the close wrote the pages still in memory).
bool table_word(ctx_fmt_isomux_t *in, ctx_format_t *c, uint32_t region, uint32_t pg, uint32_t i,
                uint8_t *sector, uint32_t *out)
{
  if (!in->flushed) {
    memcpy(out, page(c, pg) + 4 * i, 4);
    return true;
  }
  uint32_t at = region + 4 * i;
  if (c->index_ops->read(c->index_handle, at & ~511u, 512, sector) < 0) {
    printk("fmt_isomux_close(): detect index read error.");
    return false;
  }
  memcpy(out, sector + (at & 511u), 4);
  return true;
}

// The file position behind the last byte a sample of the kept tables
// refers to, counting the first audio_frames sound frames: 0 when the
// tables cannot be read.
uint32_t referenced_end(ctx_fmt_isomux_t *in, ctx_format_t *c, int kind, uint32_t audio_frames)
{
  uint8_t *sector = nullptr;
  if (in->flushed) {
    void *b = nullptr;
    if (mw_mpl_get(MW_POOL_HEAP, &b, nullptr, 512) != 0) {
      printk("fmt_isomux_close(): Cannot get HEAP");
      return 0;
    }
    sector = static_cast<uint8_t *>(b);
  }
  uint32_t end = 0;
  bool ok = true;
  // The last sample of a track lies behind all its others.
  auto last = [&](uint32_t n, uint32_t rsize, uint32_t psize, uint32_t roff, uint32_t poff) {
    uint32_t sz = 0, off = 0;
    if (!ok || n == 0)
      return;
    ok = table_word(in, c, rsize, psize, n - 1, sector, &sz) &&
         table_word(in, c, roff, poff, n - 1, sector, &off);
    if (ok && off + get_be32(reinterpret_cast<const uint8_t *>(&sz)) > end)
      end = off + get_be32(reinterpret_cast<const uint8_t *>(&sz));
  };
  last(c->video_frames, in->region[ISO_R_VIDEO_SIZE], ISOMUX_PG_VIDEO_SIZE, in->region[ISO_R_VIDEO_OFF],
       ISOMUX_PG_VIDEO_OFF);
  if (isomux_audio_tracked(kind, c))
    last(audio_frames, in->region[ISO_R_AUDIO_SIZE], ISOMUX_PG_AUDIO_SIZE, in->region[ISO_R_AUDIO_OFF],
         ISOMUX_PG_AUDIO_OFF);
  for (int t = 0; t < c->extra_count && t < FMT_EXTRA_TRACK_MAX; t++) {
    uint32_t pg = ISOMUX_PG_EXTRA + uint32_t(t) * 0x1000;
    last(c->extra[t].samples, in->extra_region[0][t], pg, in->extra_region[1][t], pg + 0x800);
  }
  if (sector)
    (void)mw_mpl_rel(MW_POOL_HEAP, sector);
  return ok ? end : 0;
}

// Cuts the file at size bytes: the rest is divided off into a file of the
// same name with the extension "CUT", which is then removed.
int cut_file(const uint16_t *name, uint32_t size)
{
  uint16_t rest[128];
  mw_wcscpy(rest, name);
  uint16_t *ext = const_cast<uint16_t *>(fmt_get_extension(rest));
  if (ext == nullptr || mw_wcslen(ext) != 3) {
    printk("fmt_isomux_close(): no extension to cut the file with");
    return -1;
  }
  ext[0] = 'C', ext[1] = 'U', ext[2] = 'T';
  int r = ff_divide(name, rest, size);
  if (r != 0) {
    printk("fmt_isomux_close(): cannot cut the file at %u (%d)", unsigned(size), fs_errnum());
    return -1;
  }
  if (ff_remove(rest) != 0) {
    printk("fmt_isomux_close(): cannot remove the cut-off end (%d)", fs_errnum());
    return -1;
  }
  return 0;
}

bool is_file_stream(const ctx_stream_t *s)
{
  return s && (s->tag == CTX_STREAM_FILE || s->tag == CTX_STREAM_AIO);
}

// Clusters to insert behind the first cluster so that a movie box of S
// bytes and a header of h bytes fit in front of the media data.
uint32_t insert_bytes(uint32_t cs, uint32_t h, uint32_t s)
{
  if (cs - h - 4 >= s + 9)
    return 0;
  uint32_t need = s + 13 + h - cs;
  return (need + cs - 1) / cs * cs;
}

int insert_clusters(const uint16_t *name, uint32_t bytes, uint32_t cs)
{
  if (bytes == 0)
    return 0;
  int r = ff_cinsert(name, 1, bytes / cs);
  if (r != int(bytes / cs)) {
    int32_t slot = VXP_system_cmd(MW_SYS_GET_ACTIVE_SLOT, 0, 0);
    printk("ERROR pad=%d er=%d free=%d %d", int(bytes), r,
           int(VXP_system_cmd(MW_SYS_GET_FREE_SPACE, 'A' + slot, 0)), fs_errnum());
    return -1;
  }
  return 0;
}

}  // namespace

int fmt_isomux_close(fmt_handle_t *h, int kind)
{
  printk("closing mp4..");
  auto *in = h ? static_cast<ctx_fmt_isomux_t *>(h->instance) : nullptr;
  if (in == nullptr || h->context == nullptr) {
    printk("fmt_isomux_close ctx is NULL");
    return -1;
  }
  ctx_format_t *c = h->context;
  uint32_t t0 = now_ms();
  h->instance = nullptr;
  if (c->video_dts != FMT_DTS_END || c->audio_dts != FMT_DTS_END) {
    printk("ISOMUX: vdts %llx adts %llx != MAX_TIMESTAMP", static_cast<unsigned long long>(c->video_dts),
           static_cast<unsigned long long>(c->audio_dts));
    return finish(in, c, -1, c->stop_flag != 0);
  }
  bool rolled[6] = {};
  if (in->cut_to_gop && in->snap_valid) {
    const isomux_snapshot_t &s = in->snap;
    c->audio_frames = s.audio_frames;
    c->audio_page_entries = s.audio_page;
    c->video_frames = s.video_frames;
    c->video_page_entries = s.video_page;
    in->sync_samples = s.sync;
    in->sync_page = s.sync_page;
    for (int i = 0; i < 6; i++) {
      if (in->wpos[i] != s.wpos[i]) {
        in->wpos[i] = s.wpos[i];
        rolled[i] = true;
      }
    }
    for (int t = 0; t < c->extra_count && t < FMT_EXTRA_TRACK_MAX; t++) {
      // A track's page that went out since the snapshot is in the index
      // file already: its position goes back, the page in memory stays out.
      if (in->extra_wpos[0][t] != s.extra_wpos[0][t])
        c->extra[t].page_entries = 0;
      else
        c->extra[t].page_entries = s.extra_page[t];
      in->extra_wpos[0][t] = s.extra_wpos[0][t] +
                             4 * (in->extra_wpos[0][t] != s.extra_wpos[0][t] ? s.extra_page[t] : 0);
      in->extra_wpos[1][t] = s.extra_wpos[1][t] +
                             4 * (in->extra_wpos[1][t] != s.extra_wpos[1][t] ? s.extra_page[t] : 0);
      c->extra[t].samples = s.extra_samples[t];
    }
  }
  if (in->flushed && write_pages(in, c, rolled) < 0) {
    printk("fmt_isomux_close(): Detect index write error");
    c->error = 1;
    return finish(in, c, -1, c->stop_flag != 0);
  }
  if (in->tail_cut && c->stop_flag)
    tail_cut(in, c);
  if (c->audio_type &&
      double(c->audio_frames) * c->audio_frame_dur > double(c->video_frames) * c->video_frame_dur) {
    // The last sound frame goes only when it is the file's last sample, so
    // that the cut below takes its bytes; one written before the last
    // picture stays (the sound then ends less than a frame after it).
    if (!isomux_audio_tracked(kind, c) ||
        referenced_end(in, c, kind, c->audio_frames) > referenced_end(in, c, kind, 0)) {
      printk("audio duration > video duraion, acfno --");
      c->audio_frames--;
    }
  }
  // The parameter sets go into avcC without their padding: zero bytes at
  // the end of a unit are not H.264.
  in->sps_len -= uint32_t(in->sps_pad);
  in->pps_len -= uint32_t(in->pps_pad);
  in->sps_pad = in->pps_pad = 0;
  ff_stat_t st{};
  if (ff_fstat(c->file_name, &st) != 0) {
    printk("ISOMUX: File didn't exist. Card removed.");
    return finish(in, c, -1, true);
  }
  uint32_t cs = isomux_cluster_size();
  uint32_t e = isomux_file_pos(in);
  printk("Before insert, p_movie->end_pos=%u", unsigned(e));
  uint32_t hl = isomux_header_len(kind);
  int rc = 0;
  if (is_file_stream(c->stream)) {
    if (c->stream_ops->close(c->stream) < 0) {
      printk("fmt_isomux_close(): p_sink->close() fail.");
      c->error = 1;
      return finish(in, c, -1, c->stop_flag != 0);
    }
    if (c->stream_ops->func &&
        mw_stream_func_ptr(c->stream_ops->func, MW_STREAM_WAIT_CLOSED, c->file_name) < 0) {
      printk("fmt_isomux_close(): p_sink->func(MW_STREAM_WAIT_FREE) fail.");
      c->error = 1;
    }
    // Nothing behind the last sample stays in the media data: the frames a
    // tail cut or the sound's end alignment dropped are cut off.
    uint32_t used = referenced_end(in, c, kind, c->audio_frames);
    if (used > cs + 4 && used < e && cut_file(c->file_name, used) == 0)
      e = used;
    uint32_t s = isomux_moov_size(kind, in, c);
    uint32_t ins = insert_bytes(cs, hl, s);
    if (insert_clusters(c->file_name, ins, cs) < 0) {
      c->error = 1;
      return finish(in, c, -1, c->stop_flag != 0);
    }
    uint32_t f = cs + ins - hl - s - 4;
    in->moov_size = s + f;
    in->inserted = ins;
    e += ins;
    if (c->stream_ops->open(c->stream, c->file_name, MODE_RP) < 0) {
      char name[129];
      printk("fmt_isomux_close(): Cannot open file %s.", mw_wcs_to_str(name, c->file_name));
      c->error = 1;
      return finish(in, c, -1, c->stop_flag != 0);
    }
    rc = isomux_put_header(kind, c->stream_ops, c->stream, 1);
    if (rc >= 0)
      rc = isomux_put_moov(kind, in, c, c->stream_ops, c->stream, s + f);
    iso_writer w{c->stream_ops, c->stream, rc < 0 ? rc : 0};
    if (f) {
      w.box(f, "free");
      w.zeros(f - 8);
    }
    w.be32(e - (cs + ins - 4));
    rc = w.rc;
    c->data_end = e;
    if (rc < 0) {
      printk("fmt_isomux_close(): Detect write error");
      c->error = 1;
    }
  }
  printk("ISO muxer takes %d ms to close the ISO file", int(now_ms() - t0));
  rc = finish(in, c, rc < 0 ? rc : 0, c->stop_flag != 0);
  if (rc == 0)
    printk("isomux close done");
  return rc;
}

namespace {

struct recovery {
  ctx_fmt_isomux_t *in;
  ctx_format_t *c;
  uint8_t *sector = nullptr;
  void *index_buf = nullptr;
  void *copy_raw = nullptr;
  bool sink_open = false;

  ~recovery()
  {
    if (sector)
      (void)mw_mpl_rel(MW_POOL_HEAP, sector);
    if (index_buf)
      (void)mw_mpl_rel(MW_POOL_HEAP, index_buf);
    if (copy_raw)
      (void)mw_mpl_rel(MW_POOL_DSP, copy_raw);
    if (c->index_buf == index_buf)
      c->index_buf = nullptr;
    if (c->copy_raw == copy_raw)
      c->copy_raw = c->copy_buf = nullptr, c->copy_size = 0;
  }

  int fail(const char *text, int rc = -1)
  {
    if (text)
      printk("%s", text);
    if (sink_open)
      (void)c->stream_ops->close(c->stream);
    sink_open = false;
    c->error = 1;
    (void)mw_index_dispatch(MW_INDEX_RESET, 0, 0);
    return rc < 0 ? rc : -1;
  }

  // Entry i of an index region (a 32-bit word as stored).
  bool entry(uint32_t region, uint32_t i, uint32_t *out)
  {
    uint32_t at = region + 4 * i;
    int32_t r = c->index_ops->read(c->index_handle, at & ~511u, 512, sector);
    if (r < 0) {
      printk("fmt_isomux_recover(): idx_func->read() return %d", int(r));
      return false;
    }
    memcpy(out, sector + (at & 511u), 4);
    return true;
  }
};

// The saved context and instance come from the card: they are taken only
// when every figure the rebuild computes with is one a recording can have.
bool saved_state_ok(const ctx_fmt_isomux_t *in, const ctx_format_t *c)
{
  if (c->time_scale == 0 || c->frame_tick == 0 || c->movie_time_scale == 0 || c->gop_m == 0 ||
      c->gop_m > 64 || c->gop_n == 0 || c->extra_count > FMT_EXTRA_TRACK_MAX || c->width > 0xffff ||
      c->height > 0xffff)
    return false;
  for (int t = 0; t < c->extra_count; t++) {
    uint32_t next = t + 1 < c->extra_count ? in->extra_region[0][t + 1] : ISOMUX_IDX_MAX_SIZE;
    if (c->extra[t].sample_duration == 0 || in->extra_region[0][t] < in->region[5] ||
        in->extra_region[1][t] < in->extra_region[0][t] || next < in->extra_region[1][t] ||
        in->extra_wpos[0][t] < in->extra_region[0][t] || in->extra_wpos[0][t] > in->extra_region[1][t] ||
        in->extra_wpos[1][t] < in->extra_region[1][t] || in->extra_wpos[1][t] > next ||
        in->extra_wpos[0][t] - in->extra_region[0][t] != in->extra_wpos[1][t] - in->extra_region[1][t] ||
        (in->extra_wpos[0][t] - in->extra_region[0][t]) % 4)
      return false;
  }
  if (90000.0 * c->frame_tick / c->time_scale < 1.0)
    return false;
  if (c->audio_type &&
      (c->audio_rate == 0 || c->audio_spf == 0 || c->audio_channels == 0 || c->audio_channels > 8))
    return false;
  if (c->thumb_reserve != 0 && (c->thumb_reserve < 8 || c->thumb_reserve > 0x100000))
    return false;
  if (in->sps_len > ISOMUX_PS_MAX || in->pps_len > ISOMUX_PS_MAX || in->sps_pad < 0 || in->pps_pad < 0 ||
      uint32_t(in->sps_pad) > in->sps_len || uint32_t(in->pps_pad) > in->pps_len || in->sps_len < 4)
    return false;
  if (in->maker_size != (in->maker_ver ? 128 : in->maker_extra ? 40 : 36))
    return false;
  uint32_t used = 0;
  for (const isomux_udta_item_t &it : isomux_desc.udta)
    if (it.in_use)
      used += it.size + 8;
  if (in->udta_reserve != used + 8 && in->udta_reserve < used + 16)
    return false;
  // Regions in their order, each write position inside its own region.
  if (in->region[0] != ISOMUX_IDX_REGIONS)
    return false;
  for (int i = 0; i < 6; i++) {
    uint32_t next = i < 5 ? in->region[i + 1] : in->region[5] + ISOMUX_IDX_MAX_SIZE;
    if (in->region[i] % 2048 || next < in->region[i] || in->wpos[i] < in->region[i] || in->wpos[i] > next ||
        (in->wpos[i] - in->region[i]) % 4)
      return false;
  }
  return in->region[5] < ISOMUX_IDX_MAX_SIZE;
}

// The kind of a recording by its name: MOV, MP4 or 3GP; 0 for another.
int kind_of(const uint16_t *name)
{
  const uint16_t *ext = fmt_get_extension(name);
  static const uint16_t MOV[] = {'M', 'O', 'V', 0}, MP4[] = {'M', 'P', '4', 0}, GP3[] = {'3', 'G', 'P', 0};
  if (ext == nullptr)
    return 0;
  if (mw_wcsicmp(ext, MOV) == 0)
    return ISOMUX_MOV;
  if (mw_wcsicmp(ext, MP4) == 0)
    return ISOMUX_MP4;
  if (mw_wcsicmp(ext, GP3) == 0)
    return ISOMUX_3GP;
  return 0;
}

}  // namespace

int fmt_isomux_recover(ctx_fmt_isomux_t *in, ctx_format_t *c)
{
  // A recording of the MSMP4 muxer has its own tables.
  if (c->msmp4_mark == 1)
    return fmt_msmp4mux_recover(in, c);
  recovery r{in, c};
  uint32_t cs = isomux_cluster_size();
  if (cs == 0)
    return r.fail("No card?");
  void *block = nullptr;
  if (mw_mpl_get(MW_POOL_HEAP, &block, nullptr, 512) != 0)
    return r.fail("fmt_isomux_recover(): Cannot get HEAP");
  r.sector = static_cast<uint8_t *>(block);
  c->file_name[127] = 0;
  if (!saved_state_ok(in, c))
    return r.fail("fmt_isomux_recover(): the saved index does not hold a recording");
  char name[129];
  printk("%s: Width=%d Height=%d", mw_wcs_to_str(name, c->file_name), int(c->width), int(c->height));
  uint32_t m = c->gop_m ? c->gop_m : 1, lead = c->no_lead ? 1 : 0;
  uint32_t vraw = (in->wpos[ISO_R_VIDEO_SIZE] - in->region[ISO_R_VIDEO_SIZE]) / 4;
  uint32_t v = c->no_lead ? vraw - (vraw + m - 1) % m : vraw - vraw % m;
  uint32_t a_all = c->audio_type ? (in->wpos[ISO_R_AUDIO_SIZE] - in->region[ISO_R_AUDIO_SIZE]) / 4 : 0;
  uint32_t syncs = (in->wpos[ISO_R_SYNC] - in->region[ISO_R_SYNC]) / 4;
  if ((c->idr_interval != 0 && uint32_t(c->gop_n) * c->idr_interval > v) || v < 2u * c->gop_n || v == 0)
    return r.fail("fmt_isomux_recover(): Not enough video frames");
  int kind = kind_of(c->file_name);
  if (kind == 0)
    return r.fail("fmt_isomux_recover(): not a MOV, MP4 or 3GP file");
  in->kind = uint8_t(kind);
  // The parameter sets go into avcC without their padding: zero bytes at
  // the end of a unit are not H.264.
  in->sps_len -= uint32_t(in->sps_pad);
  in->pps_len -= uint32_t(in->pps_pad);
  in->sps_pad = in->pps_pad = 0;
  int orc = c->stream_ops->open(c->stream, c->file_name, MODE_RP);
  if (orc < 0) {
    printk("fmt_isomux_recover(): r_sink->open() return %d", orc);
    return r.fail(nullptr, orc);
  }
  r.sink_open = true;
  c->video_frame_dur = isomux_vdelta(c);
  c->audio_frame_dur = isomux_adelta(c);
  double vdelta = c->video_frame_dur, adelta = c->audio_frame_dur;
  uint32_t flen = mw_get_file_size(c->file_name);
  if (flen == 0)
    return r.fail("fmt_isomux_recover(): No bitstream");

  // The last group whose samples all lie in the file: a group ends with
  // the frames displayed before the next key frame.
  uint32_t kept = 0, accepted = 0, kept_audio = 0, end = 0;
  uint32_t last_v = 0, last_a = 0;
  uint32_t kept_x[FMT_EXTRA_TRACK_MAX] = {}, last_x[FMT_EXTRA_TRACK_MAX] = {};
  for (uint32_t i = 0; i < syncs; i++) {
    uint32_t kbe = 0;
    if (!r.entry(in->region[ISO_R_SYNC], i, &kbe))
      return r.fail(nullptr);
    uint32_t k = get_be32(reinterpret_cast<const uint8_t *>(&kbe));
    uint32_t f = m + k - 1 + lead;
    if (k == 0 || f > v)
      break;
    uint32_t off = 0, sz_be = 0;
    if (!r.entry(in->region[ISO_R_VIDEO_OFF], f - 1, &off) ||
        !r.entry(in->region[ISO_R_VIDEO_SIZE], f - 1, &sz_be))
      return r.fail(nullptr);
    uint32_t sz = get_be32(reinterpret_cast<const uint8_t *>(&sz_be));
    if (uint64_t(off) + sz > flen || off < last_v)
      break;
    uint32_t e = off + sz, aoff = 0, a = 0;
    if (c->audio_type) {
      double af = f * vdelta / adelta;
      if (af > double(a_all))
        break;
      a = uint32_t(af);
      if (a > a_all)
        break;
      if (a > 0) {
        uint32_t asz_be = 0;
        if (!r.entry(in->region[ISO_R_AUDIO_OFF], a - 1, &aoff) ||
            !r.entry(in->region[ISO_R_AUDIO_SIZE], a - 1, &asz_be))
          return r.fail(nullptr);
        uint32_t asz = get_be32(reinterpret_cast<const uint8_t *>(&asz_be));
        if (uint64_t(aoff) + asz > flen || aoff < last_a)
          break;
        if (aoff + asz > e)
          e = aoff + asz;
      }
    }
    // Each extra track keeps the samples of the group's span that the
    // index holds; the last of them may have been written after the
    // group's last video sample, so its data must be in the file too.
    uint32_t x[FMT_EXTRA_TRACK_MAX] = {}, xoff[FMT_EXTRA_TRACK_MAX] = {};
    bool extra_ok = true;
    for (int t = 0; t < c->extra_count && extra_ok; t++) {
      uint32_t saved = (in->extra_wpos[0][t] - in->extra_region[0][t]) / 4;
      // The samples that begin before the group's end.
      double mx = ceil(double(f) * vdelta / c->extra[t].sample_duration);
      x[t] = mx < double(saved) ? uint32_t(mx) : saved;
      if (x[t] == 0)
        continue;
      uint32_t xsz_be = 0;
      if (!r.entry(in->extra_region[1][t], x[t] - 1, &xoff[t]) ||
          !r.entry(in->extra_region[0][t], x[t] - 1, &xsz_be))
        return r.fail(nullptr);
      uint32_t xsz = get_be32(reinterpret_cast<const uint8_t *>(&xsz_be));
      if (uint64_t(xoff[t]) + xsz > flen || xoff[t] < last_x[t])
        extra_ok = false;
      else if (xoff[t] + xsz > e)
        e = xoff[t] + xsz;
    }
    if (!extra_ok)
      break;
    kept = f;
    accepted = i + 1;
    kept_audio = a;
    last_v = off;
    last_a = aoff;
    for (int t = 0; t < c->extra_count; t++) {
      kept_x[t] = x[t];
      last_x[t] = xoff[t];
    }
    end = e;
  }
  if (accepted == 0)
    return r.fail("fmt_isomux_recover(): Not enough video frames");
  for (int t = 0; t < c->extra_count; t++) {
    c->extra[t].samples = kept_x[t];
    in->extra_wpos[0][t] = in->extra_region[0][t] + 4 * kept_x[t];
    in->extra_wpos[1][t] = in->extra_region[1][t] + 4 * kept_x[t];
  }
  c->video_frames = kept;
  in->sync_samples = accepted;
  c->audio_frames = kept_audio;
  in->wpos[ISO_R_VIDEO_SIZE] = in->region[ISO_R_VIDEO_SIZE] + 4 * kept;
  in->wpos[ISO_R_VIDEO_OFF] = in->region[ISO_R_VIDEO_OFF] + 4 * kept;
  in->wpos[ISO_R_SYNC] = in->region[ISO_R_SYNC] + 4 * accepted;
  in->wpos[ISO_R_CTTS] = in->region[ISO_R_CTTS] + 8 * kept;
  in->wpos[ISO_R_AUDIO_SIZE] = in->region[ISO_R_AUDIO_SIZE] + 4 * kept_audio;
  in->wpos[ISO_R_AUDIO_OFF] = in->region[ISO_R_AUDIO_OFF] + 4 * kept_audio;
  in->flushed = 1;  // every table comes from the index file

  if (mw_mpl_get(MW_POOL_HEAP, &r.index_buf, nullptr, ISOMUX_INDEX_BUF_SIZE) != 0)
    return r.fail("fmt_isomux_recover(): Cannot get HEAP");
  c->index_buf = r.index_buf;
  void *aligned = nullptr;
  if (mw_mpl_get(MW_POOL_DSP, &aligned, &r.copy_raw, 256 * 1024) != 0) {
    r.copy_raw = nullptr;
    return r.fail("fmt_isomux_recover(): Cannot get IAV");
  }
  c->copy_raw = r.copy_raw;
  c->copy_buf = aligned;
  c->copy_size = 256 * 1024;
  if (c->stream_ops->seek(c->stream, end, 0) < 0)
    return r.fail("fmt_isomux_recover(): Cannot r_sink->seek");
  (void)c->stream_ops->close(c->stream);
  r.sink_open = false;
  if (c->stream_ops->func)
    (void)mw_stream_func_ptr(c->stream_ops->func, MW_STREAM_WAIT_CLOSED, c->file_name);

  uint32_t hl = isomux_header_len(kind);
  uint32_t s = isomux_moov_size(kind, in, c);
  uint32_t ins = insert_bytes(cs, hl, s);
  if (insert_clusters(c->file_name, ins, cs) < 0)
    return r.fail(nullptr);
  in->inserted = ins;
  uint32_t moov = cs + ins - hl - 4;
  end += ins;
  orc = c->stream_ops->open(c->stream, c->file_name, MODE_RP);
  if (orc < 0) {
    printk("fmt_isomux_recover(): r_sink->open() return %d", orc);
    return r.fail(nullptr, orc);
  }
  r.sink_open = true;
  if (c->stream_ops->seek(c->stream, hl, 0) < 0)
    return r.fail("fmt_isomux_recover(): Cannot seek");
  if (isomux_put_moov(kind, in, c, c->stream_ops, c->stream, moov) < 0)
    return r.fail(kind == ISOMUX_MOV ? "fmt_isomux_recover(): fmt_movmux_put_moov() fail."
                                     : "fmt_isomux_recover(): fmt_mp4mux_put_moov() fail.");
  // The free box, the movie box's last child, fills the space up to the
  // media data's size word (at least 9 bytes, as the insert made sure).
  uint32_t p = hl + s;
  iso_writer w{c->stream_ops, c->stream};
  uint32_t pad = cs + ins - 4 - p;
  if (pad) {
    if (w.box(pad, "free") < 0)
      return r.fail("fmt_isomux_recover(): put_be32() fail.");
    if (w.zeros(pad - 8) < 0)
      return r.fail("fmt_isomux_recover(): put_padding() fail.");
  }
  if (c->stream_ops->seek(c->stream, cs + ins - 4, 0) < 0)
    return r.fail("fmt_isomux_recover(): Cannot seek");
  if (w.be32(end - (cs + ins - 4)) < 0)
    return r.fail("fmt_isomux_recover(): put_be32() fail.");

  fmt_mux_close_index(c);
  (void)c->stream_ops->close(c->stream);
  r.sink_open = false;
  static const iso_trim_texts trim = {
      "fmt_isomux_recover(): pf_cdelete", "fmt_isomux_recover(): Cannot open file.",
      "fmt_isomux_recover(): Cannot seek", "fmt_isomux_recover(): put_byte() fail.",
      "fmt_isomux_recover(): put_padding() fail."};
  if (iso_trim_after(c, end, cs, trim, true) < 0)
    return r.fail(nullptr);
  c->data_end = end;
  in->moov_size = 0;
  return 0;
}

int iso_trim_after(ctx_format_t *c, uint32_t end, uint32_t cluster, const iso_trim_texts &t, bool zero_fill)
{
  uint32_t size = mw_get_file_size(c->file_name);
  uint32_t first = (end + cluster - 1) / cluster, last = (size + cluster - 1) / cluster;
  if (last > first) {
    int d = ff_cdelete(c->file_name, first, last - first);
    if (d != int(last - first)) {
      printk("%s failed %d", t.cdelete, fs_errnum());
      return -1;
    }
  }
  size = mw_get_file_size(c->file_name);
  if (size <= end)
    return 0;
  if (c->stream_ops->open(c->stream, c->file_name, MODE_RP) < 0) {
    printk("%s", t.open);
    return -1;
  }
  iso_writer w{c->stream_ops, c->stream};
  const char *failed = nullptr;
  uint32_t rest = size - end;
  if (c->stream_ops->seek(c->stream, int32_t(end), 0) < 0) {
    failed = t.seek;
  } else if (rest < 9) {
    w.box(9, "free");
    if (w.byte(0) < 0)
      failed = t.byte;
  } else {
    w.box(rest, "free");
    if (zero_fill)
      w.zeros(rest - 8);
    if (w.rc < 0)
      failed = t.box;
  }
  (void)c->stream_ops->close(c->stream);
  if (failed) {
    printk("%s", failed);
    return -1;
  }
  return 0;
}
