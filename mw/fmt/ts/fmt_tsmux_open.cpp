// The AVCHD and TS muxers: open, process, close and func over the shared
// multiplexing core, and their operation tables.
#include <stdio.h>
#include <string.h>

#include <initializer_list>

#include "comsvc/irq/cpu_lock.h"
#include "comsvc/print/printk.h"
#include "mw/cmd/mw_cmd_fmt.h"
#include "mw/cmd/mw_cmd_sys.h"
#include "mw/fmt/fmt_mux.h"
#include "mw/fmt/ts/fmt_ts.h"
#include "mw/fmt/ts/fmt_tsmux.h"
#include "mw/mw_sys.h"
#include "mw/mw_util.h"
#include "peripheral/rtc.h"

namespace {

// Takes a format handle through an AVCHD or TS recording from open to close. Opening takes an
// instance, opens the output stream and estimates how many frames fit; for AVCHD it also sets up
// the EP map and, where one is granted, an index, and then the first tables go out. Processing
// checks the handle and hands control to the shared loop. A close without errors writes out the
// buffered packets and completes the result: AVCHD pads the clip and writes its clip information,
// TS rewrites the first PMT. The instance hangs on the handle between open and close, so process
// and close depend on an earlier successful open.
const uint16_t MODE_W[] = {'w', 0};
const uint16_t MODE_RP[] = {'r', '+', 0};

// Tens go in the high nibble and units in the low one, so 59 becomes 0x59. Hundreds are dropped,
// which is why store_date splits the year in two first.
uint8_t bcd(int v) { return uint8_t((v / 10) % 10 << 4 | v % 10); }

// The calendar time as seven BCD bytes in the place of the date text.
void store_date(ctx_format_t *c)
{
  // Zeroed first because the result of the clock read is ignored.
  rtc_time_t now{};
  (void)__rtc_get_time(&now);
  uint8_t *d = reinterpret_cast<uint8_t *>(c->date);
  // Year 2024 is stored as the two bytes 0x20 and 0x24.
  d[0] = bcd(now.year / 100);
  d[1] = bcd(now.year % 100);
  // The clock counts months from zero, so January is stored as 0x01.
  d[2] = bcd(now.month + 1);
  d[3] = bcd(now.day);
  d[4] = bcd(now.hour);
  d[5] = bcd(now.min);
  d[6] = bcd(now.sec);
}

// Narrows a 16-bit name for printk by keeping the low byte of each character. At most n - 1
// characters are copied and the terminator is always added, so n must be at least 1; a null name
// gives an empty string.
void name8(const uint16_t *w, char *out, uint32_t n)
{
  uint32_t i = 0;
  for (; w && w[i] && i + 1 < n; i++)
    out[i] = char(w[i]);
  out[i] = 0;
}

ctx_format_t *context_of(void *h) { return h ? static_cast<fmt_handle_t *>(h)->context : nullptr; }
tsmux_ctx_t *instance_of(void *h)
{
  return h ? static_cast<tsmux_ctx_t *>(static_cast<fmt_handle_t *>(h)->instance) : nullptr;
}

// Frames the free space and the limits allow: the budget B (KB) over the
// peak rate in KB/s gives the seconds, less two for the closing writes.
int capacity(tsmux_ctx_t *in, ctx_format_t *c, bool avchd, uint32_t *seconds)
{
  // A negative slot means no card and counts as no free space. That stops an AVCHD open, while TS
  // goes on with a budget of zero.
  int32_t slot = VXP_system_cmd(MW_SYS_GET_ACTIVE_SLOT, 0, 0);
  int32_t free_kb = slot < 0 ? 0 : VXP_system_cmd(MW_SYS_GET_FREE_SPACE, 'A' + slot, 0);
  if (avchd && (slot < 0 || free_kb <= 0)) {
    printk("No card?");
    return -1;
  }
  if (free_kb < 0)
    free_kb = 0;
  // Adding half a tick before the division rounds to the nearest whole rate: a time scale of
  // 180000 with a tick of 6006 gives 30, not 29. A zero tick is replaced by 1 to keep the division
  // defined.
  uint32_t fps = (c->time_scale + c->frame_tick / 2) / (c->frame_tick ? c->frame_tick : 1);
  // The size limit shares its word with a flag bit, which has to be masked off before the value is
  // compared with the free kilobytes.
  uint32_t limit = c->size_limit & ~FMT_SIZE_LIMIT_HIT;
  uint32_t b = limit && limit < uint32_t(free_kb) ? limit : uint32_t(free_kb);
  // Shifting by 13 divides by 8 and by 1024, turning bits per second into KB per second: 24000000
  // gives 2929. A rate below 8192 would become zero, so it is raised to 1 before dividing.
  uint32_t rate_kb = c->video_bitrate[1] >> 13;
  if (rate_kb == 0)
    rate_kb = 1;
  uint32_t s = b / rate_kb;
  // The estimate is raised by an eighth. With 8000000 KB at 2929 KB/s, 2731 seconds become 3072,
  // and at 30 frames per second the limit is 30 * 3070 = 92100 frames.
  s += s / 8;
  uint32_t frames = s > 2 ? fps * (s - 2) : 0;
  // A duration limit shorter than the estimate replaces the frame count, but the seconds handed
  // back stay those of the space estimate, and open_ep_map sizes the index from them.
  if (c->duration_limit && c->duration_limit < s)
    frames = fps * c->duration_limit;
  c->max_video_frames = frames;
  // Five seconds of data at the peak rate, in KB.
  c->reserve = rate_kb * 5;
  *seconds = s;
  printk("Bitrate=%d Estimated duration: %d video rate = %d", int(c->video_bitrate[1]), int(s), int(fps));
  (void)in;
  return 0;
}

// The EP-map buffer, and the index that takes what it cannot hold.
int open_ep_map(tsmux_ctx_t *in, ctx_format_t *c, uint32_t seconds)
{
  void *buf = nullptr;
  if (mw_mpl_get(MW_POOL_HEAP, &buf, nullptr, AVCHD_EP_BUF_SIZE) != 0) {
    printk("FMT_AVCHD: allocate context fail");
    return -1;
  }
  in->ep_buf = static_cast<uint8_t *>(buf);
  uint32_t fps = (c->time_scale + c->frame_tick / 2) / (c->frame_tick ? c->frame_tick : 1);
  uint32_t gops = fps * seconds / (c->gop_n ? c->gop_n : 1);
  uint32_t fine_base = 0;
  if (c->index_ops && c->index_handle) {
    // Asks for 12 bytes per GOP plus 2048. The index may grant a different size, so everything
    // below is worked out from the granted figure and not from the request.
    int32_t granted = c->index_ops->open(c->index_handle, c->index_name, int32_t(gops * 12 + 2048));
    if (granted > 2048) {
      in->index_open = 1;
      uint32_t entries = (uint32_t(granted) - 2048) / 12;
      // Adding a second 2048 before rounding down keeps the base above the first 2048 bytes plus 8
      // bytes per entry. For 1000 entries, 12096 rounds down to 10240, which lies past 10048.
      fine_base = (2 * 2048 + entries * 8) & ~2047u;
      // One entry serves one GOP, so entries times the GOP length is the number of frames the
      // index can cover. Recording is capped there if the space estimate allowed more.
      uint32_t most = entries * (c->gop_n ? c->gop_n : 1);
      if (most < c->max_video_frames)
        c->max_video_frames = most;
    }
  }
  avchd_ep_init(&in->ep, in->ep_buf, in->index_open ? c->index_ops : nullptr,
                in->index_open ? c->index_handle : nullptr, fine_base);
  return 0;
}

// The context and the clip values a recovery needs, in the index; a
// failure leaves the recording without a recovery (printed).
void save_recovery(tsmux_ctx_t *in, ctx_format_t *c)
{
  static avchdmux_recovery_t rec;
  static_assert(sizeof(ctx_format_t) <= AVCHDMUX_IDX_CTX_SLOT, "the context fits its index slot");
  static_assert(sizeof rec <= AVCHDMUX_IDX_REC_SLOT, "the recovery record fits its index slot");
  // The record is static and keeps the values of an earlier recording, so it is cleared before it
  // is filled.
  memset(&rec, 0, sizeof rec);
  rec.magic = AVCHDMUX_REC_MAGIC;
  rec.ts_rate = in->params[0];
  rec.clip = in->clip;
  // The context goes first and the record second; a failure of the first skips the second, and the
  // flush happens only when both were written.
  if (fmt_idxfile_write(AVCHDMUX_IDX_CTX, sizeof *c, c, c->index_handle, c->index_ops) < 0 ||
      fmt_idxfile_write(AVCHDMUX_IDX_REC, sizeof rec, &rec, c->index_handle, c->index_ops) < 0)
    printk("avchdmux: the recovery record cannot be written");
  else
    (void)c->index_ops->flush(c->index_handle);
}

// Can be called whether or not an index was opened, since index_open guards the close and is
// cleared afterwards. The failure paths of open rely on this.
void close_index(tsmux_ctx_t *in, ctx_format_t *c)
{
  if (in->index_open && c->index_ops && c->index_handle && c->index_handle->inst)
    (void)c->index_ops->close(c->index_handle);
  in->index_open = 0;
}

}  // namespace

// Shared by both muxers. With given set, that instance is used and none is taken from the pool; a
// failure after this point releases it either way. Each failure path undoes what was done so far:
// index, stream, then instance. The handle receives the instance only shortly before the tables
// are written.
int tsmux_open_common(void *h, bool avchd, tsmux_ctx_t *given, const char *tag)
{
  ctx_format_t *c = context_of(h);
  if (c == nullptr) {
    printk("ctx_format_t is NULL");
    return -1;
  }
  tsmux_ctx_t *in = given ? given
                          : tsmux_take_instance(avchd ? "VEXA avchdmux has too many instances"
                                                      : "VEXA Tsmux has too many instances");
  if (in == nullptr)
    return -1;
  in->avchd = avchd ? 1 : 0;
  char name[129];
  name8(c->file_name, name, sizeof name);
  if (c->stream_ops == nullptr || c->stream_ops->open(c->stream, c->file_name, MODE_W) < 0) {
    printk("%s : %s open fail", tag, name);
    tsmux_release(in);
    return -1;
  }
  printk("%s: %s opened", tag, name);
  in->cpi_ops = c->stream_ops;  // the clip information's, when the context has no second stream
  store_date(c);
  tsmux_start(in, c);
  uint32_t seconds = 0;
  // The order matters: capacity fills in the seconds and the frame limit that open_ep_map reads,
  // and the short circuit skips the map when there is no room.
  if (capacity(in, c, avchd, &seconds) != 0 || (avchd && open_ep_map(in, c, seconds) != 0)) {
    close_index(in, c);
    (void)c->stream_ops->close(c->stream);
    tsmux_release(in);
    return -1;
  }
  if (avchd && avchd_cpi_name_of(c->file_name, in->cpi_name, 160) != 0) {
    printk("avchdmux: %s has no clip information name", name);
    close_index(in, c);
    (void)c->stream_ops->close(c->stream);
    tsmux_release(in);
    return -1;
  }
  // Saved only now, so that the stored context already holds the frame limit and the clip values
  // set by the steps above.
  if (avchd && in->index_open)
    save_recovery(in, c);
  // GPS tracks of the TS muxer.
  ts_model_t &m = in->model;
  uint64_t earliest = m.video.next_send < m.audio.next_send ? m.video.next_send : m.audio.next_send;
  // Tracks of another type are skipped without using up a GPS slot, so the slot number and the
  // track number can differ: if only the second extra track is GPS, it becomes gps[0] with track
  // 1. The loop has to finish before the tables are written, because it fills in the PMT
  // description they use.
  for (uint32_t i = 0; !avchd && i < c->extra_count && i < FMT_EXTRA_TRACK_MAX; i++) {
    fmt_extra_track_t &x = c->extra[i];
    if (x.entry_type != TS_GPS_FORMAT) {
      printk("nuknown misc format ID");
      continue;
    }
    if (in->gps_count == TS_GPS_MAX) {
      printk("out of supporting amount for misc");
      break;
    }
    tsmux_misc_t &g = in->gps[in->gps_count];
    uint32_t dur = x.sample_duration ? x.sample_duration : 90000;
    g.in_use = 1;
    g.track = uint8_t(i);
    // Converts 90 kHz ticks to 27 MHz ticks; the default duration of 90000 gives 27000000, one
    // second.
    g.interval = dur * 300;
    // The first GPS send falls one packet period after the earlier of the video and audio sends.
    // If that is TS_NEVER, the count starts from zero instead.
    g.next = (earliest == TS_NEVER ? 0 : earliest) + m.period;
    g.sched = g.next;
    g.pts = c->video_type ? c->video_dts : c->audio_dts;
    g.obj = x.bits;
    g.frame_dur = dur;
    g.pes_complete = 1;
    ts_pmt_desc_t &d = in->pmt_desc;
    d.gps_type = G_vexa_fmt_ts.gps_type;
    // Each GPS track gets its own PID, counted up from the configured base by slot.
    d.gps_pid[in->gps_count] = uint16_t(G_vexa_fmt_ts.gps_pid + in->gps_count);
    d.gps_interval[in->gps_count] = g.interval;
    in->gps_count++;
    d.gps_count = in->gps_count;
  }
  static_cast<fmt_handle_t *>(h)->instance = in;
  int rc = 0;
  // The order fixes the file layout: fmt_tsmux_close later finds the first PMT by its place as the
  // second packet. TS leaves out the PCR packet at the end of the list.
  for (int slot : {TS_SLOT_PAT, TS_SLOT_PMT, TS_SLOT_SIT, TS_SLOT_PCR}) {
    if (!avchd && slot == TS_SLOT_PCR)
      break;
    if (rc == 0)
      rc = tsmux_write_table(in, c, slot);
    ts_model_step(&m);
  }
  if (rc != 0) {
    close_index(in, c);
    (void)c->stream_ops->close(c->stream);
    // The handle must not keep a pointer to an instance that is about to be released.
    static_cast<fmt_handle_t *>(h)->instance = nullptr;
    tsmux_release(in);
    return -1;
  }
  printk("Packet period: %d video = %d audio = %d", int(m.period), int(m.video.tb_leak),
         int(m.audio.tb_leak));
  printk("%s muxer open %s", avchd ? "AVCHD" : "TS", name);
  return 0;
}

namespace {

// Pads an AVCHD clip to a multiple of 32 source packets: null packets, or
// a PAT and PMT while the PAT is due and three slots remain.
int pad_clip(tsmux_ctx_t *in, ctx_format_t *c)
{
  while (in->pktcnt % TS_ALIGN_PACKETS) {
    uint32_t left = TS_ALIGN_PACKETS - in->pktcnt % TS_ALIGN_PACKETS;
    // Room is made for two source packets because one pass may write both a PAT and a PMT.
    if (G_vexa_fmt_ts.temp_buf_pos + 2 * TS_SOURCE_PACKET_SIZE > TSMUX_TEMP_BUF_SIZE && tsmux_flush(c) != 0)
      return -1;
    ts_buf_t b{G_vexa_fmt_ts.temp_buf, TSMUX_TEMP_BUF_SIZE, G_vexa_fmt_ts.temp_buf_pos};
    // Requiring three free slots means the pair cannot run past the boundary and at least one null
    // packet follows it.
    if (in->pat.next <= in->model.clock && left >= 3) {
      (void)ts_write_arrival(&b, in->model.clock);
      (void)ts_write_pat(&b, in->pat.cc);
      (void)ts_write_arrival(&b, in->model.clock);
      (void)ts_write_pmt(&b, &in->pmt_desc, in->pmt.cc);
      // Continuity counters are four bits wide, so 15 is followed by 0.
      in->pat.cc = (in->pat.cc + 1) & 0xfu;
      in->pmt.cc = (in->pmt.cc + 1) & 0xfu;
      in->pat.next += in->pat.interval;
      in->pmt.next += in->pmt.interval;
      in->pktcnt += 2;
    } else {
      (void)ts_write_arrival(&b, in->model.clock);
      (void)ts_write_null(&b);
      in->pktcnt++;
    }
    // The buffer descriptor is a local copy; without storing its position back, the next pass
    // would overwrite these packets.
    G_vexa_fmt_ts.temp_buf_pos = b.pos;
    ts_model_step(&in->model);
  }
  return tsmux_flush(c);
}

}  // namespace

int avchd_cpi_name_of(const uint16_t *clip, uint16_t *out, uint32_t out_len)
{
  static const char STREAM[] = "\\STREAM\\", CLIPINF[] = "\\CLIPINF\\";
  uint32_t n = mw_wcslen(clip), o = 0;
  const uint16_t *dot = mw_wcsrchr(clip, '.');
  if (dot == nullptr)
    return -1;
  for (uint32_t i = 0; i < n && clip + i < dot; i++) {
    bool at_stream = true;
    // Clearing bit 0x20 on both sides makes the comparison ignore letter case. The test against n
    // comes first so that nothing past the end of the name is read.
    for (uint32_t k = 0; STREAM[k]; k++)
      if (i + k >= n || (clip[i + k] & ~0x20u) != (uint16_t(STREAM[k]) & ~0x20u))
        at_stream = false;
    if (at_stream) {
      for (uint32_t k = 0; CLIPINF[k]; k++) {
        if (o + 1 >= out_len)
          return -1;
        out[o++] = uint16_t(CLIPINF[k]);
      }
      // The directory text has 8 characters and sizeof counts its terminator too, so this adds 7
      // and the loop's own step adds the last one.
      i += sizeof STREAM - 2;
      continue;
    }
    if (o + 1 >= out_len)
      return -1;
    out[o++] = clip[i];
  }
  // Checks the room for the four characters of the extension and the terminator together, before
  // any of them is written.
  if (o + 5 >= out_len)
    return -1;
  for (char ch : {'.', 'C', 'P', 'I'})
    out[o++] = uint16_t(ch);
  out[o] = 0;
  return 0;
}

int fmt_avchdmux_open(void *h) { return tsmux_open_common(h, true, nullptr, "avchdmux"); }
int fmt_tsmux_open(void *h) { return tsmux_open_common(h, false, nullptr, "tsmux"); }

// A wrong mode, a null context or a missing instance is printed and answered with 0, whereas -6
// reports that both video and audio have reached their end. One stream that is still running is
// enough to enter the loop.
int fmt_avchdmux_process(void *h, uint32_t mode, uint32_t count, uint32_t)
{
  if (mode != FMT_OP_FORWARD) {
    printk("Avchd MUX doesn't support other modes");
    return 0;
  }
  ctx_format_t *c = context_of(h);
  if (c == nullptr) {
    printk("ctx_format_t is NULL");
    return 0;
  }
  if (c->video_dts == FMT_DTS_END && c->audio_dts == FMT_DTS_END) {
    printk("vdts and adts is MAX_TIMESTAMP");
    return -6;
  }
  tsmux_ctx_t *in = instance_of(h);
  if (in == nullptr) {
    printk("format ctx is NULL");
    return 0;
  }
  return tsmux_loop(in, c, count);
}

int fmt_tsmux_process(void *h, uint32_t mode, uint32_t count, uint32_t)
{
  if (mode != FMT_OP_FORWARD) {
    printk("Ts MUX doesn't support other modes");
    return 0;
  }
  ctx_format_t *c = context_of(h);
  if (c == nullptr) {
    printk("ctx_format_t is NULL");
    return 0;
  }
  if (c->video_dts == FMT_DTS_END && c->audio_dts == FMT_DTS_END) {
    printk("vdts and adts is MAX_TIMESTAMP");
    return -6;
  }
  tsmux_ctx_t *in = instance_of(h);
  if (in == nullptr) {
    printk("format ctx is NULL");
    return 0;
  }
  return tsmux_loop(in, c, count);
}

// A recording already marked with error 1 is neither padded nor given clip information, but its
// lengths are still taken and its index and instance still given back. Failed padding sets the
// same mark.
int fmt_avchdmux_close(void *h)
{
  ctx_format_t *c = context_of(h);
  tsmux_ctx_t *in = instance_of(h);
  if (c == nullptr || in == nullptr) {
    printk("ctx_format_t is NULL");
    return -1;
  }
  int rc = 0;
  if (c->error == 1) {
    rc = -1;
  } else if (pad_clip(in, c) != 0) {
    c->error = 1;
    rc = -1;
  }
  // The stream's length as it knows it, or its position at the end.
  int64_t len = c->stream_ops->getlength(c->stream);
  // getpos is optional; the larger of length and position wins.
  int64_t pos = c->stream_ops->getpos ? c->stream_ops->getpos(c->stream) : 0;
  if (pos > len)
    len = pos;
  c->file_length = uint32_t(len < 0 ? 0 : len);
  // Counted from the length of the file and not from pktcnt; both are printed for comparison.
  in->clip.packets = c->file_length / TS_SOURCE_PACKET_SIZE;
  printk("+++ pktcnt_amount %d pktcnt %d +++", int(in->clip.packets), int(in->pktcnt));
  // Clip times run at half the PTS rate, which is why the print below doubles them. A last PTS of
  // 900000 with a vdelta of 1500 gives (900000 + 3000) / 2 = 451500.
  in->clip.outtime = uint32_t((double(in->last_pes_pts) + 2 * in->vdelta) / 2);
  in->clip.ts_rate = in->params[0];
  if (rc == 0) {
    // Without a second stream of its own the clip information goes through
    // another context of the main stream's implementation (as it was at open).
    bool own = c->stream2_ops == nullptr;
    if (own) {
      c->stream2_ops = in->cpi_ops;
      c->stream2 = mw_stream_ctx_get();
    }
    if (c->stream2 == nullptr || avchd_cpi_write(c, &in->clip, &in->ep, in->cpi_name) != 0)
      rc = -1;
    // The borrowed operations and context are taken out again even when the write failed, so the
    // context leaves here without a second stream, as it came in.
    if (own) {
      if (c->stream2)
        (void)mw_stream_ctx_release(c->stream2);
      c->stream2_ops = nullptr;
      c->stream2 = nullptr;
    }
  }
  if (rc == 0) {
    printk("(fmt_avchdmux_close)intime & outtime %d & %d", int(in->clip.intime * 2),
           int(in->clip.outtime * 2));
    // Carried values are saved only after a successful close, and before the instance that holds
    // them is released.
    tsmux_save_carry(in, &G_vexa_fmt_ts.carry_avchd);
    char name[129];
    name8(c->file_name, name, sizeof name);
    printk("AVCHD muxer closed the M2TS file %s", name);
  }
  // The index closes after the clip information is written, because the EP map passed to that
  // write was set up with the index operations.
  close_index(in, c);
  // The instance goes back on every path, so that failed closes cannot
  // exhaust the pool.
  static_cast<fmt_handle_t *>(h)->instance = nullptr;
  tsmux_release(in);
  return rc;
}

// Flushes first, so that the buffered packets are in the stream before the seek back to the PMT.
// The PMT is rewritten even when the DTS check below then turns the result into -1.
int fmt_tsmux_close(void *h)
{
  ctx_format_t *c = context_of(h);
  tsmux_ctx_t *in = instance_of(h);
  if (c == nullptr || in == nullptr) {
    printk("ctx_format_t is NULL");
    return -1;
  }
  int rc = tsmux_flush(c);
  if (rc < 0) {
    printk("error fmt_tsmux_close %d", rc);
  } else {
    // The first PMT (the file's second packet) gets the frame count, and its
    // CRC with it.
    ts_pmt_desc_t d = in->pmt_desc;
    // The count goes into a copy of the description, leaving the one in the instance as it was.
    d.frame_count = in->vframes;
    uint8_t p[TS_PACKET_SIZE];
    ts_buf_t b{p, sizeof p, 0};
    (void)ts_write_pmt(&b, &d, 0);
    // Offset TS_PACKET_SIZE skips the PAT, the first packet of the file. After the write the
    // position is returned to the end.
    if (c->stream_ops->seek(c->stream, TS_PACKET_SIZE, 0) < 0 ||
        c->stream_ops->write(c->stream, TS_PACKET_SIZE, p) != int32_t(TS_PACKET_SIZE)) {
      printk("error fmt_tsmux_close %d", -1);
      rc = -1;
    }
    (void)c->stream_ops->seek(c->stream, 0, 2);
  }
  // A proper end requires both streams to have reached FMT_DTS_END; otherwise the close reports
  // failure and no carry is saved.
  if (rc == 0 && (c->video_dts != FMT_DTS_END || c->audio_dts != FMT_DTS_END)) {
    printk("!!!");
    rc = -1;
  }
  if (rc == 0) {
    tsmux_save_carry(in, &G_vexa_fmt_ts.carry_ts);
    char name[129];
    name8(c->file_name, name, sizeof name);
    printk("TS muxer closed the TS file %s", name);
  }
  static_cast<fmt_handle_t *>(h)->instance = nullptr;
  tsmux_release(in);
  return rc;
}

namespace {

// Answers the queries for both muxers. A matching file extension gives 1 and any other name -1.
// The search reads exactly two extensions, so exts must hold two entries.
int func(const char *tag, const char *const *exts, bool avchd, uint32_t cmd, uint32_t arg)
{
  switch (cmd) {
  case MW_FMT_CHECK_FILE_NAME: {
    const uint16_t *e = fmt_get_extension(reinterpret_cast<const uint16_t *>(uintptr_t(arg)));
    if (e == nullptr)
      return -1;
    for (int i = 0; i < 2; i++)
      if (fmt_ext_equal(e, exts[i]))
        return 1;
    return -1;
  }
  case MW_FMT_NEED_TMP_FILE:
  case MW_FMT_NEED_COR_FILE: return avchd ? 0 : -1;
  case MW_FMT_GET_CAPABILITY: return 1;
  case MW_FMT_RESERVE_ESTIMATE: return 1024;
  case MW_FMT_WANT_AUDIO_OFFSET: return -1;
  default: break;
  }
  printk("%s no such command 0x%x", tag, unsigned(cmd));
  return -1;
}

}  // namespace

int fmt_avchdmux_func(uint32_t cmd, uint32_t arg)
{
  static const char *const exts[2] = {"M2TS", "MTS"};
  return func("AVCHDMUX fmt_avchdmux_func()", exts, true, cmd, arg);
}

int fmt_tsmux_func(uint32_t cmd, uint32_t arg)
{
  // M2TS is in both lists, so the name check alone does not tell the two muxers apart.
  static const char *const exts[2] = {"M2TS", "TS"};
  return func("TSMUX fmt_tsmux_func()", exts, false, cmd, arg);
}

// The entries are matched by position: init, set, get, open, close, process, func. Both tables
// share the same set and get.
const fmt_ops_t fmt_avchdmux_ops = {fmt_avchdmux_init, fmt_tsmux_set,      fmt_tsmux_get,
                                    fmt_avchdmux_open, fmt_avchdmux_close, fmt_avchdmux_process,
                                    fmt_avchdmux_func};
const fmt_ops_t fmt_tsmux_ops = {fmt_tsmux_init,  fmt_tsmux_set,     fmt_tsmux_get, fmt_tsmux_open,
                                 fmt_tsmux_close, fmt_tsmux_process, fmt_tsmux_func};
