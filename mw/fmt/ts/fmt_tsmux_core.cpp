// The transport-stream multiplexing core: the format-wide record, set and
// get, the packetizers and the process loop that the AVCHD and TS muxers
// share.
#include <string.h>

#include <initializer_list>

#include "comsvc/irq/cpu_lock.h"
#include "comsvc/print/printk.h"
#include "mw/fmt/fmt_io.h"
#include "mw/fmt/fmt_mux.h"
#include "mw/fmt/ts/fmt_tsmux.h"
#include "mw/mw_util.h"
#include "platform/kernel/itron.h"

tsmux_desc_t G_vexa_fmt_ts = {{0, TSMUX_MAX_INST, 0, nullptr},
                              nullptr,
                              nullptr,
                              0,
                              {18000000, 3, 13000000, 16000000, 2000000, 2250000, 18640, 80000, 80000},
                              TS_PID_GPS_DEFAULT,
                              TS_GPS_TYPE_DEFAULT,
                              0,
                              0};

namespace {

tsmux_ctx_t *instances() { return static_cast<tsmux_ctx_t *>(G_vexa_fmt_ts.d.instances); }

int init(const char *again, const char *no_mutex, const char *no_ctx)
{
  tsmux_desc_t &g = G_vexa_fmt_ts;
  if (g.d.inited) {
    printk("%s", again);
    return 0;
  }
  T_CMTX cm = {TA_TFIFO, 0};
  ER_ID m = acre_mtx(&cm);
  if (m <= 0) {
    printk("%s", no_mutex);
    return -1;
  }
  void *inst = nullptr, *stuff = nullptr, *buf = nullptr;
  uint32_t size = TSMUX_MAX_INST * sizeof(tsmux_ctx_t);
  if (mw_mpl_get(MW_POOL_HEAP, &inst, nullptr, size) != 0) {
    printk("%s", no_ctx);
    (void)del_mtx(m);
    return -1;
  }
  memset(inst, 0, size);
  if (mw_mpl_get(MW_POOL_HEAP, &stuff, nullptr, TS_PAYLOAD_SIZE) != 0) {
    printk("FMT_AVCHD: allocate context fail");
    (void)mw_mpl_rel(MW_POOL_HEAP, inst);
    (void)del_mtx(m);
    return -1;
  }
  memset(stuff, 0xff, TS_PAYLOAD_SIZE);
  if (mw_mpl_get(MW_POOL_HEAP, &buf, nullptr, TSMUX_TEMP_BUF_SIZE) != 0) {
    printk("FMT_AVCHD: allocate temp_buf fail");
    (void)mw_mpl_rel(MW_POOL_HEAP, stuff);
    (void)mw_mpl_rel(MW_POOL_HEAP, inst);
    (void)del_mtx(m);
    return -1;
  }
  g.d.mutex = int16_t(m);
  g.d.instances = inst;
  g.stuffing = static_cast<uint8_t *>(stuff);
  g.temp_buf = static_cast<uint8_t *>(buf);
  g.temp_buf_pos = 0;
  tsmux_ctx_t *in = instances();
  for (uint32_t i = 0; i < TSMUX_MAX_INST; i++) {
    memcpy(in[i].params, g.params, sizeof in[i].params);
    in[i].params[1] = 0;
  }
  g.d.inited = 1;
  return 0;
}

ts_buf_t temp()
{
  tsmux_desc_t &g = G_vexa_fmt_ts;
  return ts_buf_t{g.temp_buf, TSMUX_TEMP_BUF_SIZE, g.temp_buf_pos};
}

uint32_t pkt_size(const tsmux_ctx_t *in) { return in->avchd ? TS_SOURCE_PACKET_SIZE : TS_PACKET_SIZE; }

// Room for one more packet in the packet buffer, flushing a full one.
int room(tsmux_ctx_t *in, ctx_format_t *c)
{
  if (G_vexa_fmt_ts.temp_buf_pos + pkt_size(in) <= TSMUX_TEMP_BUF_SIZE)
    return 0;
  int rc = tsmux_flush(c);
  if (rc < 0)
    c->error = 1;
  return rc;
}

// Starts a packet: its arrival header in the AVCHD variant.
ts_buf_t begin(tsmux_ctx_t *in)
{
  ts_buf_t b = temp();
  if (in->avchd)
    (void)ts_write_arrival(&b, in->model.clock);
  return b;
}

void commit(tsmux_ctx_t *in, const ts_buf_t &b)
{
  G_vexa_fmt_ts.temp_buf_pos = b.pos;
  in->pktcnt++;
}

// The next frame of an object from descriptor 1 on: not yet taken and, for
// video, of this muxer's stream. Null when none is ready (size 0).
bits_info_t *next_frame(ctx_format_t *c, uint32_t obj, bool video, uint32_t *no)
{
  for (uint32_t n = 1; n < 4096; n++) {
    bits_info_t *d = iavobj_peek_next_frame(obj, n);
    if (d == nullptr || (d->size_type >> 8) == 0)
      return nullptr;
    if (d->info1 == FMT_FRAME_TAKEN)
      continue;
    if (video && uint32_t(fmt_check_frame_end(d)) != c->muxer_number)
      continue;
    *no = n;
    return d;
  }
  return nullptr;
}

// The decoding times of the next video and audio frames from the counts.
uint64_t next_video_dts(const tsmux_ctx_t *in)
{
  return uint64_t(in->start_offset + double(in->vframes) * in->vdelta) + in->vdts0;
}

uint64_t next_audio_dts(const tsmux_ctx_t *in)
{
  return uint64_t(double(in->adts0) + double(in->aframes) * in->adur);
}

// One packet of the current PES of a stream; frame_end tells that it was
// the PES's last.
int pes_packet(tsmux_ctx_t *in, ctx_format_t *c, tsmux_par_t *p, uint32_t pid, uint32_t prio,
               const ts_ring_t &ring, bool *frame_end)
{
  int rc = room(in, c);
  if (rc < 0)
    return rc;
  uint32_t h = p->pes_complete ? p->hdr_len : 0;
  uint32_t n = p->remaining < TS_PAYLOAD_SIZE - h ? p->remaining : TS_PAYLOAD_SIZE - h;
  ts_buf_t b = begin(in);
  if (ts_write_pes_packet(&b, pid, p->cc, p->pes_complete, prio, p->hdr, h, &p->payload, &ring, n) != 0)
    return -1;
  commit(in, b);
  p->pes_complete = 0;
  p->remaining -= n;
  p->cc = (p->cc + 1) & 0xfu;
  p->packets++;
  ts_es_model_t &m = p->is_video ? in->model.video : in->model.audio;
  m.eb_fill += int32_t(n);
  m.tb_fill += pkt_size(in);
  if (p->is_video && in->avchd)
    m.mb_fill += TS_PACKET_SIZE;
  *frame_end = p->remaining == 0;
  return 0;
}

int video_packetizer(tsmux_ctx_t *in, ctx_format_t *c)
{
  tsmux_par_t *p = &in->video;
  ts_es_model_t &m = in->model.video;
  if (p->pes_complete) {
    uint32_t no = 0;
    bits_info_t *d = next_frame(c, p->obj, true, &no);
    if (d == nullptr) {
      m.state = TS_STATE_NO_FRAME;
      return TS_STATE_NO_FRAME;
    }
    uint32_t size = d->size_type >> 8, type = d->size_type & 7u;
    if (size == IAVOBJ_EOS_SIZE) {
      d->info1 = FMT_FRAME_TAKEN;
      c->video_dts = FMT_DTS_END;
      m.state = TS_STATE_END;
      m.next_send = TS_NEVER;
      return TS_STATE_END;
    }
    if (type == 1) {
      uint32_t limit_kb = c->size_limit & ~FMT_SIZE_LIMIT_HIT;
      int64_t pos = (c->stream_ops->getpos ? c->stream_ops->getpos(c->stream) : 0) +
                    G_vexa_fmt_ts.temp_buf_pos;
      if (c->frames_written >= c->max_video_frames || (limit_kb && uint64_t(pos) / 1024 >= limit_kb)) {
        c->max_video_frames = 0xffffffffu;
        c->size_limit |= FMT_SIZE_LIMIT_HIT;
        m.state = TS_STATE_LIMIT;
        return TS_STATE_LIMIT;
      }
    }
    bits_info_t *after = iavobj_peek_next_frame(p->obj, no + 1);
    if (after && (after->size_type >> 8) == IAVOBJ_EOS_SIZE)
      in->end_flag = 1;
    if (c->frames_written == 0 && c->video_frames == 0 && c->file_seq <= 1)
      c->first_pts = d->info1 & 0x3fffffffu;
    p->pic_kind = type << 16 | (d->size_type & 0x80u);
    p->pes_spn = in->pktcnt;
    uint64_t pts = fmt_mux_update_pts(c, d->info1 & 0x3fffffffu) + in->pts_base;
    // A continuing file's first PTS is the mux manager's start offset
    // before its first picture (the frames shown before that key).
    if (c->file_seq > 1)
      pts = uint64_t(int64_t(pts) - c->start_offset);
    uint64_t dts = c->video_dts;
    p->hdr_len = ts_pes_video_header(p->hdr, pts, dts);
    p->pes_pts = pts;
    in->last_pes_pts = pts;
    in->max_pts = pts > in->max_pts ? pts : in->max_pts;
    if (!in->first_pes_done) {
      in->first_pes_done = 1;
      in->clip.intime = uint32_t(pts / 2);
      in->clip.ctr_first_pes = 0;
    }
    if (ts_model_queue(&m, dts * 300, size) != 0)
      return -1;
    p->payload = d->addr ? reinterpret_cast<const uint8_t *>(uintptr_t(d->addr)) : c->video_ring_base;
    p->remaining = size;
    p->pes_size = size;
    p->desc = d;
    p->pes_complete = 1;
  }
  bool end = false;
  ts_ring_t ring{c->video_ring_base, c->video_ring_limit};
  int rc = pes_packet(in, c, p, TS_PID_VIDEO, 0, ring, &end);
  if (rc < 0)
    return rc;
  if (end) {
    uint32_t type = p->pic_kind >> 16;
    p->desc->info1 = FMT_FRAME_TAKEN;
    p->pes_complete = 1;
    if (c->scan_type == 2 && (p->pic_kind & 0x80u) && !in->half_pair) {
      // The first field of a pair: the picture completes with the second.
      in->half_pair = 1;
      in->pair_spn = p->pes_spn;
      in->pair_pts = p->pes_pts;
      in->pair_type = type;
      return 0;
    }
    if (in->half_pair) {
      in->half_pair = 0;
      p->pes_spn = in->pair_spn;
      p->pes_pts = in->pair_pts;
      type = in->pair_type;
    }
    in->vframes++;
    c->video_frames++;
    c->frames_written++;
    c->video_dts = next_video_dts(in);
    if (in->avchd && (type == 1 || type == 2)) {
      uint32_t cls = avchd_ep_end_class((in->pktcnt - p->pes_spn) * TS_SOURCE_PACKET_SIZE);
      if (avchd_ep_append(&in->ep, p->pes_pts, p->pes_spn, cls) != 0)
        return -1;
    }
  }
  return 0;
}

int audio_packetizer(tsmux_ctx_t *in, ctx_format_t *c)
{
  tsmux_par_t *p = &in->audio;
  ts_es_model_t &m = in->model.audio;
  if (p->pes_complete) {
    uint32_t no = 0;
    bits_info_t *d = next_frame(c, p->obj, false, &no);
    if (d == nullptr) {
      m.state = TS_STATE_NO_FRAME;
      return TS_STATE_NO_FRAME;
    }
    uint32_t size = d->size_type >> 8;
    if (size == IAVOBJ_EOS_SIZE) {
      d->info1 = FMT_FRAME_TAKEN;
      c->audio_dts = FMT_DTS_END;
      m.state = TS_STATE_END;
      m.next_send = TS_NEVER;
      return TS_STATE_END;
    }
    uint64_t pts = c->audio_dts;
    p->hdr_len = ts_pes_audio_header(p->hdr, c->audio_type, pts, size, c->audio_rate, c->audio_channels);
    if (ts_model_queue(&m, pts * 300, size) != 0)
      return -1;
    p->payload = reinterpret_cast<const uint8_t *>(uintptr_t(d->addr));
    p->remaining = size;
    p->pes_size = size;
    p->pes_pts = pts;
    p->desc = d;
    p->pes_complete = 1;
  }
  bool end = false;
  ts_ring_t ring{c->audio_ring_base, c->audio_ring_limit};
  int rc = pes_packet(in, c, p, TS_PID_AUDIO, c->audio_type == TS_AUDIO_AC3, ring, &end);
  if (rc < 0)
    return rc;
  if (end) {
    p->desc->info1 = FMT_FRAME_TAKEN;
    p->pes_complete = 1;
    in->aframes++;
    c->audio_frames++;
    c->audio_frames_taken++;
    c->audio_dts = next_audio_dts(in);
  }
  return 0;
}

// One packet of a GPS track (TS muxer): 0 when it went out,
// TS_STATE_NO_FRAME when the track has no frame ready (it is looked at again
// an interval later), TS_STATE_END at its end frame.
int gps_packetizer(tsmux_ctx_t *in, ctx_format_t *c, uint32_t i)
{
  tsmux_misc_t *g = &in->gps[i];
  fmt_extra_track_t &x = c->extra[g->track];
  uint8_t hdr[14];
  uint32_t h = 0;
  if (g->pes_complete) {
    uint32_t no = 0;
    bits_info_t *d = next_frame(c, g->obj, false, &no);
    if (d == nullptr) {
      // Nothing this interval. A track behind the clock is looked at again
      // an interval from now, not in every slot until it catches up.
      g->next += g->interval;
      if (g->next <= in->model.clock)
        g->next = in->model.clock + g->interval;
      return TS_STATE_NO_FRAME;
    }
    if ((d->size_type >> 8) == IAVOBJ_EOS_SIZE) {
      d->info1 = FMT_FRAME_TAKEN;
      g->next = TS_NEVER;
      return TS_STATE_END;
    }
    g->payload = reinterpret_cast<const uint8_t *>(uintptr_t(d->addr));
    g->remaining = d->size_type >> 8;
    g->desc = d;
    h = ts_pes_gps_header(hdr, g->pts, g->remaining);
  }
  int rc = room(in, c);
  if (rc < 0)
    return rc;
  uint32_t n = g->remaining < TS_PAYLOAD_SIZE - h ? g->remaining : TS_PAYLOAD_SIZE - h;
  ts_buf_t b = begin(in);
  ts_ring_t ring{x.ring_base, x.ring_limit};
  if (ts_write_pes_packet(&b, G_vexa_fmt_ts.gps_pid + i, g->cc, g->pes_complete, 0, hdr, h, &g->payload,
                          &ring, n) != 0)
    return -1;
  commit(in, b);
  g->cc = (g->cc + 1) & 0xfu;
  g->packets++;
  g->pes_complete = 0;
  g->remaining -= n;
  if (g->remaining) {
    g->next += in->model.period;
    g->sched += in->model.period;
    return 0;
  }
  g->desc->info1 = FMT_FRAME_TAKEN;
  g->pes_complete = 1;
  g->frames++;
  g->pts += g->frame_dur;
  x.samples++;
  x.dts += g->frame_dur;
  // The next frame an interval after this one's due time: where the track
  // keeps up that is its send time, and a track that fell behind sends the
  // frames waiting in its ring at once until it is on time again.
  g->sched += g->interval;
  g->next = g->sched;
  return 0;
}

// When the pictures and the sound have ended (at the stop, and at the drain
// of a pause) the frames still in the GPS tracks' rings go out before the
// file ends: every frame a track wrote is in the file, in order.
int drain_gps(tsmux_ctx_t *in, ctx_format_t *c)
{
  for (uint32_t i = 0; i < in->gps_count; i++) {
    tsmux_misc_t &g = in->gps[i];
    for (uint32_t guard = 0; g.next != TS_NEVER && guard < 1000000u; guard++) {
      uint32_t no = 0;
      if (g.pes_complete && next_frame(c, g.obj, false, &no) == nullptr)
        break;
      int rc = gps_packetizer(in, c, i);
      if (rc == TS_STATE_END)
        break;
      if (rc < 0)
        return rc;
      ts_model_step(&in->model);
    }
  }
  return 0;
}

ts_sched_in_t sched_in(const tsmux_ctx_t *in)
{
  ts_sched_in_t s{};
  s.pcr = in->pcr.next;
  s.pat = in->pat.next;
  s.pmt = in->pmt.next;
  s.sit = in->sit.next;
  s.gps_count = in->gps_count;
  for (uint32_t i = 0; i < in->gps_count; i++)
    s.gps[i] = in->gps[i].next;
  return s;
}

}  // namespace

int fmt_avchdmux_init(void)
{
  return init("VEXA avchdmux was inited before, maybe ts already init", "VEXA Avchdmux can't create mutex",
              "FMT_Avchdmux: allocate context fail");
}

int fmt_tsmux_init(void)
{
  return init("VEXA tsmux was inited before, maybe avchd already init", "VEXA Tsmux can't create mutex",
              "Tsmux: allocate context fail");
}

int fmt_tsmux_set(void *h, uint32_t param, uint32_t value)
{
  tsmux_desc_t &g = G_vexa_fmt_ts;
  if (!g.d.inited)
    return -1;
  auto *fh = static_cast<fmt_handle_t *>(h);
  auto *in = fh ? static_cast<tsmux_ctx_t *>(fh->instance) : nullptr;
  mtx_guard guard(g.d.mutex);
  switch (param) {
  case TSMUX_SET_PARAMS: {
    const auto *w = reinterpret_cast<const uint32_t *>(uintptr_t(value));
    if (w == nullptr)
      return -1;
    memcpy(in ? in->params : g.params, w, sizeof g.params);
    return 0;
  }
  case TSMUX_SET_NULL_PACKETS:
    if (in == nullptr)
      return -1;
    in->null_packets = value ? 1 : 0;
    return 0;
  case TSMUX_SET_GPS_TAGID:
    if ((value & 0xffffu) < 0x80) {
      printk("MW_FMT_TS_GPS_TAGID set out od spec");
      return -1;
    }
    g.gps_type = uint16_t(value);
    return 0;
  case TSMUX_SET_GPS_PID:
    if (value >= TS_PID_NULL) {
      printk("MW_FMT_TS_GPS_TAGID set out od spec");
      return -1;
    }
    g.gps_pid = uint16_t(value);
    return 0;
  default: return -1;
  }
}

int fmt_tsmux_get(void *, uint32_t param, uint32_t *value)
{
  if (param != TSMUX_GET_PARAM)
    return -1;
  if (value)
    *value = 0;
  return 0;
}

tsmux_ctx_t *tsmux_take_instance(const char *too_many)
{
  tsmux_desc_t &g = G_vexa_fmt_ts;
  if (!g.d.inited) {
    printk("%s", too_many);
    return nullptr;
  }
  mtx_guard guard(g.d.mutex);
  tsmux_ctx_t *in = instances();
  // Both variants share one packet buffer: one file at a time.
  for (uint32_t i = 0; i < TSMUX_MAX_INST; i++)
    if (in[i].in_use) {
      printk("%s", too_many);
      return nullptr;
    }
  in[0].in_use = 1;
  in[0].index = 0;
  return &in[0];
}

void tsmux_release(tsmux_ctx_t *in)
{
  tsmux_desc_t &g = G_vexa_fmt_ts;
  if (in->ep_buf)
    (void)mw_mpl_rel(MW_POOL_HEAP, in->ep_buf);
  mtx_guard guard(g.d.mutex);
  memset(in, 0, sizeof *in);
  memcpy(in->params, g.params, sizeof in->params);
  g.temp_buf_pos = 0;
}

int tsmux_flush(ctx_format_t *c)
{
  tsmux_desc_t &g = G_vexa_fmt_ts;
  if (g.temp_buf_pos == 0)
    return 0;
  int32_t n = c->stream_ops->write(c->stream, int32_t(g.temp_buf_pos), g.temp_buf);
  if (n != int32_t(g.temp_buf_pos))
    return n < 0 ? n : -1;
  g.temp_buf_pos = 0;
  return 0;
}

int tsmux_write_table(tsmux_ctx_t *in, ctx_format_t *c, int slot)
{
  int rc = room(in, c);
  if (rc < 0)
    return rc;
  ts_buf_t b = begin(in);
  tsmux_table_t *t = slot == TS_SLOT_PAT   ? &in->pat
                     : slot == TS_SLOT_PMT ? &in->pmt
                     : slot == TS_SLOT_SIT ? &in->sit
                                           : &in->pcr;
  switch (slot) {
  case TS_SLOT_PAT: rc = ts_write_pat(&b, t->cc); break;
  case TS_SLOT_PMT: rc = ts_write_pmt(&b, &in->pmt_desc, t->cc); break;
  case TS_SLOT_SIT: rc = ts_write_sit(&b, t->cc); break;
  default: rc = ts_write_pcr(&b, in->model.clock); break;
  }
  if (rc != 0)
    return -1;
  commit(in, b);
  t->cc = (t->cc + 1) & 0xfu;
  t->packets++;
  t->next += t->interval;
  return 0;
}

int tsmux_start(tsmux_ctx_t *in, ctx_format_t *c)
{
  ts_model_t &m = in->model;
  bool first = c->file_seq <= 1;
  in->vdelta = 90000.0 * c->frame_tick / (c->time_scale ? c->time_scale : 90000);
  c->video_frame_dur = in->vdelta;
  uint32_t mm = c->gop_m ? c->gop_m : 1;
  in->start_offset = 90000.0 + double(in->params[1]) * in->vdelta / (c->scan_type == 2 ? 2 : 1);
  in->pts_offset = uint32_t(in->start_offset + mm * in->vdelta);
  // A continuing file goes on from the time line the last file left, as its
  // packet clock does: decoding times restarted at 0 would all lie behind
  // the clock, and every picture and sound frame would reach the decoder
  // late.
  const tsmux_carry_t &carry = in->avchd ? G_vexa_fmt_ts.carry_avchd : G_vexa_fmt_ts.carry_ts;
  in->vdts0 = first ? 0 : carry.vdts;
  in->pts_base = in->pts_offset;
  if (!first) {
    in->start_offset = 0;
    in->pts_base = in->vdts0 + uint64_t(mm * in->vdelta);
  }
  uint32_t rate = c->audio_rate ? c->audio_rate : 48000;
  switch (c->audio_type) {
  case TS_AUDIO_AAC: in->adur = 92160000.0 / rate; break;
  case TS_AUDIO_AC3: in->adur = 138240000.0 / rate; break;
  case TS_AUDIO_LPCM: in->adur = 90000.0 / (rate * 4 / 960); break;
  default: in->adur = 51840000.0 * (c->audio_channels ? c->audio_channels : 1) / rate; break;
  }
  fmt_mux_reset_context(c);
  c->video_dts = c->video_type ? uint64_t(in->start_offset) + in->vdts0 : FMT_DTS_END;
  // The first sound goes with the first picture shown (the key's PTS), not
  // with its decoding time: the microphone and the sensor start together.
  in->adts0 = first ? in->pts_base : carry.adts;
  c->audio_dts = c->audio_type ? in->adts0 : FMT_DTS_END;
  c->video_pts_offset = in->pts_offset;

  ts_model_period(&m, in->params[0], c->frame_tick, c->height);
  m.max_lead = in->params[2];
  m.pkt_size = in->avchd ? TS_SOURCE_PACKET_SIZE : TS_PACKET_SIZE;
  ts_model_leaks(&m, in->params[0], in->params[3], in->params[4], c->height);
  m.video.present = c->video_type != 0;
  m.video.is_video = 1;
  m.video.reported = m.audio.reported = 0;
  m.video.eb_size = in->params[5];
  m.audio.present = c->audio_type != 0;
  m.audio.eb_size = c->audio_type == TS_AUDIO_LPCM ? (rate == 192000 ? 1073664u : 536832u) : in->params[6];
  if (c->audio_type == TS_AUDIO_LPCM)
    ts_model_leaks(&m, in->params[0], in->params[3], 18000000u, c->height);
  m.video.q.time[0] = c->video_dts == FMT_DTS_END ? TS_NEVER : c->video_dts * 300;
  m.audio.q.time[0] = c->audio_dts == FMT_DTS_END ? TS_NEVER : c->audio_dts * 300;
  m.clock = first ? 0 : carry.clock;
  in->video = tsmux_par_t{};
  in->audio = tsmux_par_t{};
  in->video.is_video = 1;
  in->video.obj = c->video_bits;
  in->audio.obj = c->audio_bits;
  in->video.pes_complete = in->audio.pes_complete = 1;
  m.video.next_send = TS_NEVER;
  m.audio.next_send = TS_NEVER;
  if (m.video.present)
    ts_model_next_send(&m, &m.video, c->video_dts * 300);
  if (m.audio.present)
    ts_model_next_send(&m, &m.audio, c->audio_dts * 300);
  uint64_t earliest = m.video.next_send < m.audio.next_send ? m.video.next_send : m.audio.next_send;
  uint64_t due = first || earliest == TS_NEVER ? 0 : earliest - m.period;
  uint32_t p = m.period;
  in->pat = tsmux_table_t{2700000u - 4 * p, 0, due, 0, 0};
  in->pmt = tsmux_table_t{2700000u - 4 * p, 0, due, 0, 0};
  in->sit = tsmux_table_t{27000000u - 32 * p, 0, due, 0, 0};
  in->pcr = tsmux_table_t{2430000u, 0, due, 0, 0};

  ts_pmt_desc_t &d = in->pmt_desc;
  d = ts_pmt_desc_t{};
  d.ts_form = in->avchd ? 0 : 1;
  d.has_video = c->video_type != 0;
  d.video_format = uint8_t(avchd_video_format_code(c));
  uint32_t tick = c->frame_tick;
  ctx_format_t half = *c;
  if (!in->avchd && c->scan_type == 2)
    half.frame_tick = tick / 2;  // the TS form takes the rate of the fields
  d.frame_rate = uint8_t(avchd_frame_rate_code(&half));
  d.aspect_16_9 = c->aspect_x == 16;
  d.gop_m = uint8_t(c->gop_m);
  d.gop_n = uint8_t(c->gop_n);
  d.hierarchy = uint8_t(c->hierarchy);
  d.idr = uint8_t(c->idr_interval);
  d.audio_type = c->audio_type;
  d.audio_rate = c->audio_rate;
  d.audio_channels = c->audio_channels;
  in->pktcnt = 0;
  G_vexa_fmt_ts.temp_buf_pos = 0;
  in->end_flag = 0;
  c->error = 0;
  return 0;
}

void tsmux_save_carry(const tsmux_ctx_t *in, tsmux_carry_t *carry)
{
  carry->clock = in->model.clock;
  carry->vdts = next_video_dts(in);
  carry->adts = next_audio_dts(in);
}

namespace {

// A stream that ended with the drain of a pause is taken up again once the
// mux manager hands the context a decoding time at the resume: the file
// goes on, and the stream's time line with it, from the frames it holds
// (the packet clock stood still while nothing was written).
void take_up_resumed(tsmux_ctx_t *in, ctx_format_t *c)
{
  ts_model_t &m = in->model;
  if (m.video.present && m.video.state == TS_STATE_END && c->video_dts != FMT_DTS_END) {
    m.video.state = TS_STATE_RUN;
    in->end_flag = 0;
    c->video_dts = next_video_dts(in);
    ts_model_next_send(&m, &m.video, c->video_dts * 300);
  }
  if (m.audio.present && m.audio.state == TS_STATE_END && c->audio_dts != FMT_DTS_END) {
    m.audio.state = TS_STATE_RUN;
    c->audio_dts = next_audio_dts(in);
    ts_model_next_send(&m, &m.audio, c->audio_dts * 300);
  }
}

// A call that found no frame ready: -2 (the caller waits and calls again),
// or in the AVCHD variant the frames moved so far unless the caller drains
// every pending frame.
int waiting(const tsmux_ctx_t *in, uint32_t count, uint32_t start_frames)
{
  return in->avchd && count != TSMUX_COUNT_ALL ? int(in->vframes - start_frames) : -2;
}

}  // namespace

int tsmux_loop(tsmux_ctx_t *in, ctx_format_t *c, uint32_t count)
{
  ts_model_t &m = in->model;
  take_up_resumed(in, c);
  if (m.video.state != TS_STATE_END)
    m.video.state = TS_STATE_RUN;
  if (m.audio.state != TS_STATE_END)
    m.audio.state = TS_STATE_RUN;
  if (!m.video.present)
    m.video.state = TS_STATE_END;
  if (!m.audio.present)
    m.audio.state = TS_STATE_END;
  uint32_t budget = 2 * count;
  uint32_t start_frames = in->vframes, start_half = in->half_pair;
  for (uint32_t guard = 0; guard < 50000000u; guard++) {
    if (m.video.state == TS_STATE_END && m.audio.state == TS_STATE_END) {
      if (in->avchd) {
        int rc = room(in, c);
        if (rc < 0)
          return rc;
        ts_buf_t b = begin(in);
        (void)ts_write_end(&b, in->video.cc);
        commit(in, b);
        ts_model_step(&m);
      }
      int rc = drain_gps(in, c);
      if (rc < 0) {
        c->error = 1;
        return rc;
      }
      printk("No more video & audio, break loop");
      if (G_vexa_fmt_ts.temp_buf_pos == TSMUX_TEMP_BUF_SIZE || !in->avchd) {
        rc = tsmux_flush(c);
        if (rc < 0) {
          c->error = 1;
          return rc;
        }
      }
      c->video_dts = c->audio_dts = FMT_DTS_END;
      return -6;
    }
    ts_sched_in_t s = sched_in(in);
    int slot = ts_schedule(&m, &s);
    int rc = 0;
    if (slot == TS_SLOT_PAT || slot == TS_SLOT_PMT || slot == TS_SLOT_SIT || slot == TS_SLOT_PCR) {
      rc = tsmux_write_table(in, c, slot);
      if (rc < 0)
        return rc;
      ts_model_step(&m);
    } else if (slot == TS_SLOT_AUDIO) {
      // The sound ends with the pictures: none is sent past the last one.
      if (m.video.state == TS_STATE_END && in->audio.pes_complete &&
          c->audio_dts > in->last_pes_pts + uint64_t(in->vdelta)) {
        printk("audio end");
        m.audio.state = TS_STATE_END;
        c->audio_dts = FMT_DTS_END;
        m.audio.next_send = TS_NEVER;
        continue;
      }
      rc = audio_packetizer(in, c);
      if (rc == TS_STATE_NO_FRAME && m.video.state == TS_STATE_END && in->audio.pes_complete) {
        // The encoder stopped with the pictures and sends no end frame:
        // what it made is the whole sound.
        printk("audio end");
        m.audio.state = TS_STATE_END;
        c->audio_dts = FMT_DTS_END;
        m.audio.next_send = TS_NEVER;
        continue;
      }
      if (rc == TS_STATE_NO_FRAME)
        return waiting(in, count, start_frames);
      if (rc == TS_STATE_END)
        continue;
      if (rc < 0) {
        c->error = 1;
        return rc;
      }
      ts_model_step(&m);
      ts_model_next_send(&m, &m.audio, c->audio_dts == FMT_DTS_END ? 0 : c->audio_dts * 300);
    } else if (slot == TS_SLOT_VIDEO) {
      rc = video_packetizer(in, c);
      if (rc == TS_STATE_NO_FRAME)
        return waiting(in, count, start_frames);
      if (rc == TS_STATE_END) {
        printk("video end");
        continue;
      }
      if (rc == TS_STATE_LIMIT) {
        printk(in->avchd ? "AVCHD REACH LIMIT" : "TS REACH LIMIT");
        // The sound's current PES is finished first; then the sound goes on,
        // as far as the encoder has made it, to the end of the last picture
        // shown (the pictures are sent in decoding order, ahead of their
        // showing), so that the next file's sound starts with its pictures.
        uint64_t shown_end = in->max_pts + uint64_t(in->vdelta);
        while (m.audio.present && m.audio.state != TS_STATE_END &&
               (!in->audio.pes_complete || c->audio_dts < shown_end)) {
          if (audio_packetizer(in, c) < 0)
            break;
          ts_model_step(&m);
        }
        return -3;
      }
      if (rc < 0) {
        c->error = 1;
        return rc;
      }
      ts_model_step(&m);
      ts_model_next_send(&m, &m.video, c->video_dts == FMT_DTS_END ? 0 : c->video_dts * 300);
    } else if (slot >= TS_SLOT_GPS) {
      rc = gps_packetizer(in, c, uint32_t(slot - TS_SLOT_GPS));
      if (rc < 0 && rc != TS_STATE_NO_FRAME && rc != TS_STATE_END) {
        c->error = 1;
        return rc;
      }
      ts_model_step(&m);
    } else {
      if (!in->avchd && in->null_packets) {
        rc = room(in, c);
        if (rc < 0)
          return rc;
        ts_buf_t b = temp();
        (void)ts_write_null(&b);
        commit(in, b);
      }
      ts_model_step(&m);
    }
    uint32_t moved = in->vframes - start_frames;
    if (c->scan_type == 2)
      moved = 2 * moved + in->half_pair - start_half;
    if (moved >= budget && m.audio.state != TS_STATE_END)
      return int(moved);
  }
  printk("ERR: tsmux loop ran away");
  return -1;
}

int tsmux_rt_loop(tsmux_ctx_t *in, ctx_format_t *c, uint32_t count)
{
  ts_model_t &m = in->model;
  if (m.video.state != TS_STATE_END)
    m.video.state = TS_STATE_RUN;
  if (m.audio.state != TS_STATE_END)
    m.audio.state = TS_STATE_RUN;
  if (!m.video.present)
    m.video.state = TS_STATE_END;
  if (!m.audio.present)
    m.audio.state = TS_STATE_END;
  uint32_t start_frames = in->vframes;
  for (uint32_t guard = 0; guard < 50000000u; guard++) {
    if (m.video.state == TS_STATE_END && m.audio.state == TS_STATE_END) {
      int rc = tsmux_flush(c);
      if (rc < 0) {
        c->error = 1;
        return rc;
      }
      printk("No more video & audio, break loop");
      c->video_dts = c->audio_dts = FMT_DTS_END;
      return -6;
    }
    int rc = 0;
    // The PCR group: PCR, PAT and PMT together.
    if (in->pcr.next <= m.clock) {
      for (int slot : {TS_SLOT_PCR, TS_SLOT_PAT, TS_SLOT_PMT}) {
        if ((rc = tsmux_write_table(in, c, slot)) < 0)
          return rc;
        ts_model_step(&m);
      }
      in->pat.next = in->pmt.next = in->pcr.next;
      continue;
    }
    if (in->sit.next <= m.clock) {
      if ((rc = tsmux_write_table(in, c, TS_SLOT_SIT)) < 0)
        return rc;
      in->sit.next = m.clock + in->sit.interval;
      ts_model_step(&m);
      continue;
    }
    auto due = [&](const ts_es_model_t &e) { return e.state == TS_STATE_RUN && e.next_send <= m.clock; };
    bool starved = false, wrote = false;
    bool video_first = due(m.video) && m.video.next_send <= m.audio.next_send;
    for (int pass = 0; pass < 2 && !wrote; pass++) {
      bool video = (pass == 0) == video_first;
      ts_es_model_t &e = video ? m.video : m.audio;
      if (!due(e))
        continue;
      rc = video ? video_packetizer(in, c) : audio_packetizer(in, c);
      if (rc == TS_STATE_NO_FRAME) {
        starved = true;
        continue;
      }
      if (rc == TS_STATE_END || rc == TS_STATE_LIMIT) {
        if (rc == TS_STATE_LIMIT) {
          printk("TS REACH LIMIT");
          return -3;
        }
        continue;
      }
      if (rc < 0) {
        c->error = 1;
        return rc;
      }
      wrote = true;
      ts_model_step(&m);
      uint64_t dts = video ? c->video_dts : c->audio_dts;
      ts_model_next_send(&m, &e, dts == FMT_DTS_END ? 0 : dts * 300);
    }
    if (!wrote) {
      // Nothing to send: a frame that is not there yet ends the call (the
      // clock waits with it), else the slot gets a null packet.
      if (starved)
        return int(in->vframes - start_frames);
      if ((rc = room(in, c)) < 0)
        return rc;
      ts_buf_t b = temp();
      (void)ts_write_null(&b);
      commit(in, b);
      in->null_count++;
      ts_model_step(&m);
    }
    uint32_t moved = in->vframes - start_frames;
    if (moved >= 2 * count && m.audio.state != TS_STATE_END)
      return int(moved);
  }
  printk("ERR: rttsmux loop ran away");
  return -1;
}
