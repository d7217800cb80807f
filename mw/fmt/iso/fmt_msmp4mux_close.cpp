// Close and recovery of the MSMP4 muxer. Both write the movie box into
// clusters inserted right behind the reserved head of the file, so that
// every media byte keeps its place within its cluster; the media data then
// begins reserve + inserted - 4 bytes into the file.
#include <string.h>

#include "base/byteorder.h"
#include "comsvc/irq/cpu_lock.h"
#include "comsvc/print/printk.h"
#include "fio/ff/ff.h"
#include "mw/cmd/mw_cmd_sys.h"
#include "mw/fmt/fmt_io.h"
#include "mw/fmt/fmt_mux.h"
#include "mw/fmt/iso/fmt_isomux_writer.h"
#include "mw/fmt/iso/fmt_msmp4mux.h"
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

uint32_t now_ms()
{
  SYSTIM st{};
  (void)get_tim(&st);
  return st.ltime;
}

uint32_t round_up(uint32_t x, uint32_t to) { return (x + to - 1) / to * to; }

// A word of an index region, through a sector that stays loaded while the
// reads stay in it.
struct region_reader {
  ctx_format_t *c;
  uint8_t sector[512];
  uint32_t loaded = 0xffffffffu;

  bool word(uint32_t at, uint32_t *out)
  {
    if ((at & ~511u) != loaded) {
      if (c->index_ops->read(c->index_handle, at & ~511u, 512, sector) < 0) {
        printk("fmt_isomux_recover(): idx_func->read() return %d", -1);
        return false;
      }
      loaded = at & ~511u;
    }
    memcpy(out, sector + (at & 511u), 4);
    return true;
  }
  bool be(uint32_t at, uint32_t *out)
  {
    uint32_t v = 0;
    if (!word(at, &v))
      return false;
    *out = get_be32(reinterpret_cast<const uint8_t *>(&v));
    return true;
  }
};

// The end of an instance: the index closed (unless it is kept for a
// recovery), the buffers given back, the instance zeroed.
int finish(ctx_fmt_isomux_t *in, ctx_format_t *c, int rc, bool keep_index = false)
{
  if (!keep_index)
    fmt_mux_close_index(c);
  if (c->stop_flag)
    fmt_mux_release_copy(c);
  msmp4_drop_silent(in);
  if (in->own_index_buf && c->index_buf) {
    (void)mw_mpl_rel(MW_POOL_HEAP, c->index_buf);
    c->index_buf = nullptr;
  }
  isomux_give_back(in);
  return rc;
}

// Inserts the clusters for the movie box behind the reserved head: 0, or
// -1 (printed) when the drive gave fewer.
int insert_room(const uint16_t *name, uint32_t reserve, uint32_t bytes, uint32_t cs)
{
  int r = ff_cinsert(name, reserve / cs, bytes / cs);
  if (r == int(bytes / cs))
    return 0;
  int32_t slot = VXP_system_cmd(MW_SYS_GET_ACTIVE_SLOT, 0, 0);
  printk("ERROR pad=%d er=%d free=%d %d", int(bytes / cs), r,
         int(VXP_system_cmd(MW_SYS_GET_FREE_SPACE, 'A' + slot, 0)), fs_errnum());
  return -1;
}

// The movie box at reserve - 4, a free box up to the media data's head and
// the media data's size for media ending at end (before the insert).
int put_movie(ctx_fmt_isomux_t *in, ctx_format_t *c, uint32_t reserve, uint32_t room, uint32_t size,
              uint32_t end)
{
  if (c->stream_ops->seek(c->stream, int32_t(reserve - 4), 0) < 0)
    return -1;
  int rc = fmt_msmp4mux_put_moov(in, c, c->stream_ops, c->stream);
  iso_writer w{c->stream_ops, c->stream, rc < 0 ? rc : 0};
  w.box(room - size, "free");
  w.zeros(room - size - 8);
  w.be32(end - reserve + 4);
  return w.rc;
}

bool file_stream(const ctx_stream_t *s)
{
  return s && (s->tag == CTX_STREAM_FILE || s->tag == CTX_STREAM_AIO);
}

}  // namespace

uint32_t fmt_msmp4mux_room(uint32_t size, uint32_t cluster)
{
  constexpr uint32_t FREE_BOX_MIN = 9;
  return cluster ? round_up(size + FREE_BOX_MIN, cluster) : 0;
}

int msmp4_trim_runs(ctx_fmt_isomux_t *in, ctx_format_t *c)
{
  msmp4_state_t *st = msmp4_state(in);
  region_reader rd{c};
  uint32_t frames = c->video_frames, sum = 0, count = 0;
  uint32_t region = *msmp4_region(in, MS_R_CTTS);
  for (uint32_t i = 0; i < st->now.ctts; i++) {
    if (in->flushed ? !rd.be(region + 8 * i, &count) : false) {
      printk("fmt_msmp4mux_put_ctts(): Detected index read error.");
      c->error = 1;
      return -1;
    }
    if (!in->flushed)
      count = get_be32(msmp4_page(in, c, MS_R_CTTS) + 8 * i);
    if (sum + count >= frames) {
      st->now.ctts = frames ? i + 1 : 0;
      st->last_ctts_count = frames - sum;
      return 0;
    }
    sum += count;
  }
  // Fewer counted than kept: the last run takes the rest.
  st->last_ctts_count = count + frames - sum;
  return 0;
}

int fmt_msmp4mux_close(fmt_handle_t *h)
{
  printk("closing msmp4..");
  auto *in = h ? static_cast<ctx_fmt_isomux_t *>(h->instance) : nullptr;
  if (in == nullptr || h->context == nullptr) {
    printk("fmt_msmp4mux_close ctx is NULL");
    return -1;
  }
  ctx_format_t *c = h->context;
  msmp4_state_t *st = msmp4_state(in);
  uint32_t t0 = now_ms();
  h->instance = nullptr;
  if (c->video_dts != FMT_DTS_END || c->audio_dts != FMT_DTS_END) {
    printk("MSMP4MUX: vdts %llx adts %llx != MAX_TIMESTAMP", static_cast<unsigned long long>(c->video_dts),
           static_cast<unsigned long long>(c->audio_dts));
    return finish(in, c, -1);
  }
  // Every table goes to the index file first: a close that cannot finish
  // leaves the file and its index as a recovery needs them.
  if (msmp4_flush(in, c) < 0) {
    printk("fmt_msmp4mux_close(): Detect index write error");
    c->error = 1;
    return finish(in, c, -1);
  }
  uint32_t e = isomux_file_pos(in), p = e;
  // The stop point is known once the encoder's end-of-stream unit closed
  // an IDR period and the next one (or the end) froze the snapshot; the
  // frames after it go. Without the unit every frame stays.
  if (c->stop_flag && st->snap_valid && st->snap_state == 2) {
    printk("acfno %d => %d, vcfno %d => %d, cacfno %d => %d, cvcfno %d => %d, kcfno %d => %d",
           int(c->audio_frames), int(in->snap.audio_frames), int(c->video_frames), int(in->snap.video_frames),
           int(st->now.achunks), int(st->snap.achunks), int(st->now.vchunks), int(st->snap.vchunks),
           int(in->sync_samples), int(in->snap.sync));
    c->audio_frames = in->snap.audio_frames;
    c->video_frames = in->snap.video_frames;
    in->sync_samples = in->snap.sync;
    st->now.ctts = st->snap.ctts;
    st->now.vchunks = st->snap.vchunks;
    st->now.achunks = st->snap.achunks;
    st->now.astsc = st->snap.astsc;
    p = st->end_pos;
  }
  if (msmp4_trim_runs(in, c) < 0)
    return finish(in, c, -1);
  in->sps_len -= uint32_t(in->sps_pad);
  in->pps_len -= uint32_t(in->pps_pad);
  in->sps_pad = in->pps_pad = 0;
  ff_stat_t fs{};
  if (ff_fstat(c->file_name, &fs) != 0) {
    printk("MSMP4MUX: File didn't exist. Card removed.");
    return finish(in, c, -1);
  }
  uint32_t cs = isomux_cluster_size(), r = st->reserve;
  printk("Before insert, p_movie->end_pos=%u", unsigned(p));
  if (!file_stream(c->stream) || cs == 0 || r == 0) {
    printk("fmt_msmp4mux_close(): not a file on a card");
    return finish(in, c, -1);
  }
  if (c->stream_ops->close(c->stream) < 0) {
    printk("fmt_msmp4mux_close(): p_sink->close() fail.");
    return finish(in, c, -1);
  }
  if (c->stream_ops->func &&
      mw_stream_func_ptr(c->stream_ops->func, MW_STREAM_WAIT_CLOSED, c->file_name) < 0) {
    printk("fmt_msmp4mux_close(): p_sink->func(MW_STREAM_WAIT_FREE) fail.");
    c->error = 1;
  }
  uint32_t s = fmt_msmp4mux_moov_size(in, c);
  uint32_t room = fmt_msmp4mux_room(s, cs);
  if (insert_room(c->file_name, r, room, cs) < 0) {
    // No movie box over recorded media: the file and its index stay for a
    // recovery.
    c->error = 1;
    return finish(in, c, -1, true);
  }
  in->inserted = room;
  in->moov_size = s;
  if (c->stream_ops->open(c->stream, c->file_name, MODE_RP) < 0) {
    char name[129];
    printk("fmt_msmp4mux_close(): Cannot open file %s.", mw_wcs_to_str(name, c->file_name));
    c->error = 1;
    return finish(in, c, -1);
  }
  iso_writer w{c->stream_ops, c->stream};
  if (p < e && e - p >= 8) {
    // The frames behind the stop point become a free box.
    if (c->stream_ops->seek(c->stream, int32_t(p + room), 0) < 0)
      w.rc = -1;
    w.box(e - p, "free");
  }
  int rc = w.rc;
  if (rc >= 0)
    rc = put_movie(in, c, r, room, s, p);
  c->data_end = p + room;
  if (rc < 0) {
    printk("fmt_msmp4mux_close(): Detect write error");
    c->error = 1;
  }
  printk("MSMP4 muxer takes %d ms to close the MSMP4 file", int(now_ms() - t0));
  return finish(in, c, rc < 0 ? rc : 0);
}

namespace {

// The saved copies come from the card: they are taken only when every
// figure the rebuild computes with is one a recording of this muxer has.
bool saved_state_ok(ctx_fmt_isomux_t *in, const ctx_format_t *c, uint32_t cs)
{
  const msmp4_state_t *st = msmp4_state(in);
  if (c->time_scale == 0 || c->frame_tick == 0 || c->gop_m == 0 || c->gop_m > 64 || c->gop_n == 0 ||
      c->gop_n > 1024 || c->idr_interval > 1024 || c->width > 0xffff || c->height > 0xffff ||
      90000.0 * c->frame_tick / c->time_scale < 1.0 || c->extra_count != 0)
    return false;
  if (c->movie_time_scale != (c->frame_tick == 6006 ? 30000u : 60000u))
    return false;
  bool audio = msmp4_has_audio(c) != 0;
  if (c->audio_type && (!audio || c->audio_channels == 0 || c->audio_channels > 8))
    return false;
  if (in->sps_len > ISOMUX_PS_MAX || in->pps_len > ISOMUX_PS_MAX || in->sps_pad < 0 || in->pps_pad < 0 ||
      uint32_t(in->sps_pad) > in->sps_len || uint32_t(in->pps_pad) > in->pps_len || in->sps_len < 4)
    return false;
  if (st->reserve != msmp4_reserve(cs, audio) || st->cap_v == 0 || st->cap_a == 0)
    return false;
  if (*msmp4_region(in, 0) != ISOMUX_IDX_REGIONS)
    return false;
  static const uint32_t ENTRY[MS_REGIONS] = {4, 4, 4, 4, 8, 12, 12};
  const uint32_t counts[MS_REGIONS] = {c->audio_frames, st->now.achunks, c->video_frames, st->now.vchunks,
                                       st->now.ctts,    st->now.astsc,   st->now.vchunks};
  for (int i = 0; i < MS_REGIONS; i++) {
    uint32_t start = *msmp4_region(in, i);
    uint32_t next = i + 1 < MS_REGIONS ? *msmp4_region(in, i + 1) : ISOMUX_IDX_MAX_SIZE;
    // Room for the open chunk's offset behind the counted ones.
    uint64_t used = uint64_t(counts[i]) * ENTRY[i] + ENTRY[i];
    if (start % 2048 || next < start || start + used > next ||
        *msmp4_wpos(in, i) != start + counts[i] * ENTRY[i])
      return false;
  }
  return true;
}

struct rebuild {
  ctx_fmt_isomux_t *in;
  ctx_format_t *c;
  void *copy_raw = nullptr;
  bool sink_open = false;

  ~rebuild()
  {
    if (copy_raw)
      (void)mw_mpl_rel(MW_POOL_DSP, copy_raw);
    if (c->copy_raw == copy_raw)
      c->copy_raw = c->copy_buf = nullptr, c->copy_size = 0;
  }

  int fail(const char *text)
  {
    if (text)
      printk("%s", text);
    if (sink_open)
      (void)c->stream_ops->close(c->stream);
    sink_open = false;
    printk("fmt_msmp4mux_recover(): Detect write error.");
    c->error = 1;
    return -1;
  }
};

}  // namespace

int fmt_msmp4mux_recover(ctx_fmt_isomux_t *in, ctx_format_t *c)
{
  rebuild b{in, c};
  msmp4_state_t *st = msmp4_state(in);
  uint32_t cs = isomux_cluster_size();
  if (cs == 0)
    return b.fail("No card?");
  c->file_name[127] = 0;
  if (!saved_state_ok(in, c, cs))
    return b.fail("fmt_msmp4mux_recover(): the saved index does not hold a recording");
  char name[129];
  printk("%s: Width=%d Height=%d", mw_wcs_to_str(name, c->file_name), int(c->width), int(c->height));
  c->video_frame_dur = isomux_vdelta(c);
  c->audio_frame_dur = msmp4_has_audio(c) ? 92160000.0 / c->audio_rate : 1.0;
  uint32_t len = mw_get_file_size(c->file_name);
  if (len == 0)
    return b.fail("fmt_msmp4mux_recover(): No bitstream");

  // The last IDR chunk that begins inside the file: everything in front
  // of it stays, the sound chunks in front of it with it.
  region_reader rd{c};
  uint32_t idr = c->idr_interval ? c->idr_interval : 1;
  uint32_t offsets = st->now.vchunks + (st->now.vchunk_frames ? 1 : 0);
  uint32_t best = 0, best_pos = 0, best_audio = 0, audio = 0, prev = 0;
  for (uint32_t j = idr; j < offsets; j += idr) {
    uint32_t at = 0;
    if (!rd.word(*msmp4_region(in, MS_R_VIDEO_OFF) + 4 * j, &at))
      return b.fail(nullptr);
    if (at == 0 || at > len || at <= prev)
      break;
    uint32_t aoff = 0;
    while (audio < st->now.achunks) {
      if (!rd.word(*msmp4_region(in, MS_R_AUDIO_OFF) + 4 * audio, &aoff))
        return b.fail(nullptr);
      if (aoff >= at)
        break;
      audio++;
    }
    best = j, best_pos = at, best_audio = audio, prev = at;
  }
  uint32_t frames = best ? msmp4_first_chunk(c) + (best - 1) * c->gop_n : 0;
  if (best == 0 || frames > c->video_frames)
    return b.fail("fmt_msmp4mux_recover(): Not enough video frames");
  // Sound frames of the kept chunks from the runs of the audio chunk table.
  uint32_t aframes = 0, runs = 0, per = 0, next_first = 0;
  for (uint32_t k = 1; k <= best_audio; k++) {
    while (runs < st->now.astsc) {
      if (next_first == 0 && !rd.be(*msmp4_region(in, MS_R_AUDIO_TAB) + 12 * runs, &next_first))
        return b.fail(nullptr);
      if (next_first > k)
        break;
      if (!rd.be(*msmp4_region(in, MS_R_AUDIO_TAB) + 12 * runs + 4, &per))
        return b.fail(nullptr);
      runs++;
      next_first = 0;
    }
    aframes += per;
  }
  if (aframes > c->audio_frames)
    return b.fail("fmt_msmp4mux_recover(): the sound chunks do not match their frames");
  printk("fmt_msmp4mux_recover(): vcfno %d => %d, acfno %d => %d, end %u", int(c->video_frames), int(frames),
         int(c->audio_frames), int(aframes), unsigned(best_pos));
  c->video_frames = frames;
  c->audio_frames = aframes;
  in->sync_samples = best / idr;
  st->now.vchunks = best;
  st->now.achunks = best_audio;
  st->now.astsc = runs;
  in->flushed = 1;  // every table comes from the index file
  if (msmp4_trim_runs(in, c) < 0)
    return b.fail(nullptr);
  in->sps_len -= uint32_t(in->sps_pad);
  in->pps_len -= uint32_t(in->pps_pad);
  in->sps_pad = in->pps_pad = 0;

  void *aligned = nullptr;
  if (mw_mpl_get(MW_POOL_DSP, &aligned, &b.copy_raw, 256 * 1024) != 0) {
    b.copy_raw = nullptr;
    return b.fail("fmt_msmp4mux_recover(): Cannot get IAV");
  }
  c->copy_raw = b.copy_raw;
  c->copy_buf = aligned;
  c->copy_size = 256 * 1024;
  c->index_buf = nullptr;

  // The room keeps the free box behind the movie box, as the close does.
  uint32_t s = fmt_msmp4mux_moov_size(in, c);
  uint32_t room = fmt_msmp4mux_room(s, cs);
  if (insert_room(c->file_name, st->reserve, room, cs) < 0)
    return b.fail("fmt_msmp4mux_recover(): ff_cinsert!=pad");
  in->inserted = room;
  uint32_t end = best_pos + room;
  if (c->stream_ops->open(c->stream, c->file_name, MODE_RP) < 0)
    return b.fail("fmt_msmp4mux_recover(): r_sink->open() fail");
  b.sink_open = true;
  if (put_movie(in, c, st->reserve, room, s, best_pos) < 0)
    return b.fail("fmt_msmp4mux_recover(): fmt_msmp4mux_put_moov() fail.");
  (void)c->stream_ops->close(c->stream);
  b.sink_open = false;
  fmt_mux_close_index(c);
  // The clusters behind the media data go; the rest of its last cluster
  // becomes a free box.
  static const iso_trim_texts trim = {
      "fmt_msmp4mux_recover(): ppf_cdelete", "fmt_msmp4mux_recover(): r_sink->open() fail",
      "fmt_msmp4mux_recover(): r_sink->seek() fail.", "fmt_msmp4mux_recover(): put_byte() fail.",
      "fmt_msmp4mux_recover(): put_be32() fail."};
  if (iso_trim_after(c, end, cs, trim, false) < 0)
    return b.fail(nullptr);
  c->data_end = end;
  in->moov_size = 0;
  return 0;
}
