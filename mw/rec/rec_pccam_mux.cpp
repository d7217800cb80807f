// The PC-camera mux: a movie mux context of the PC-camera recorder's pool,
// armed by the recorder, opens its output (the stream behind the USB muxer)
// at the first pictures and hands every notification's frames through the
// muxer until the end of the stream, when the stream, the handle and the
// context are given back and the recorder is told.
#include <string.h>

#include "comsvc/print/printk.h"
#include "iav/obj/iavobj.h"
#include "iav/status/iav_status.h"
#include "mw/cmd/mw_cmd_fmt.h"
#include "mw/cmd/mw_cmd_stream.h"
#include "mw/fmt/fmt_handle.h"
#include "mw/fmt/fmt_mux.h"
#include "mw/mw.h"
#include "mw/mw_dmf.h"
#include "mw/mw_util.h"
#include "mw/rec/rec_lib.h"
#include "mw/rec/rec_module.h"
#include "mw/rec/rec_pccam.h"

namespace {

constexpr uint8_t ST_IDLE = 0, ST_ARMED = 1, ST_RUNNING = 2;
constexpr uint32_t NO_AUDIO = 0xffffffu;  // the release pass leaves the audio to the muxer
constexpr uint32_t MJPEG_CODEC = 0x4d4a5047u;
constexpr uint32_t MJPEG_SCALE = 180000, MJPEG_CLOCK = 90000;
constexpr uint32_t MJPEG_BITRATE = 8000000;
constexpr uint32_t FILE_LIMIT = 3840000;
constexpr uint32_t AUDIO_BUDGET = 0x80000000u;  // a process budget of the audio frames

mmgr_movie_ctx_t *movies(rec_mux_desc_t *pool) { return reinterpret_cast<mmgr_movie_ctx_t *>(pool->movie); }

// The owning instance of a context: its pool is the instance's.
rec_pccam_inst_t *inst_of(const mmgr_movie_ctx_t *m)
{
  for (int32_t i = 0; i < 1; i++) {
    rec_pccam_inst_t *p = rec_pccam_get(i);
    if (p && p->pool == m->pool)
      return p;
  }
  return nullptr;
}

mmgr_movie_ctx_t *movie_of(mmgr_entry_t *e)
{
  if (e == nullptr || e->ctx == nullptr || e->ctx->kind != MMGR_KIND_MOVIE)
    return nullptr;
  return static_cast<mmgr_movie_ctx_t *>(e->ctx->kind_ctx);
}

void flag(const mmgr_movie_ctx_t *m, uint32_t bits)
{
  const rec_pccam_inst_t *p = inst_of(m);
  if (p)
    (void)rec_pccam_set_flag(p->head.index, bits);
}

// Everything of the context given back; the recorder owns the object.
uint32_t release_all(mmgr_ctx_t *c, mmgr_movie_ctx_t *m, uint32_t result)
{
  if (m->fmt.stream) {
    (void)mw_stream_ctx_release(m->fmt.stream);
    m->fmt.stream = nullptr;
  }
  if (c->handle) {
    (void)fmt_release_format_context(c->handle);
    c->handle = nullptr;
  }
  if (c->spare) {  // the mux gate, held since the context was armed
    (void)recorder_set_flags(MMGR_GATE_PRI);
    c->spare = 0;
  }
  flag(m, PCCAM_EV_FILE_STARTED | PCCAM_EV_FILE_CLOSED);
  rec_mux_desc_t *pool = m->pool;
  c->state = ST_IDLE;
  memset(m, 0, sizeof *m);
  (void)rel_movie_context(pool, c);
  return result;
}

uint32_t close_output(mmgr_ctx_t *c, mmgr_movie_ctx_t *m)
{
  if (!m->closed) {
    m->closed = 1;
    (void)c->fmt_ops->close(c->handle);
    (void)m->fmt.stream_ops->close(m->fmt.stream);
    if (m->fmt.stream_ops->func)
      (void)m->fmt.stream_ops->func(MW_STREAM_WAIT_CLOSED, uint32_t(uintptr_t(m->fmt.file_name)));
  }
  return release_all(c, m, 0);
}

// The output's name ("VEXB0001." and the extension, or a media file on the
// card) and the muxer opened with the stream: 0, or the error word with
// everything given back.
uint32_t open_output(mmgr_ctx_t *c, mmgr_movie_ctx_t *m)
{
  flag(m, PCCAM_EV_FILE_STARTED);
  c->state = ST_RUNNING;
  m->is_file = mw_stream_cmd(MW_STREAM_WAIT_FREE, m->sink_id, 0) == 1;
  uint16_t *name = m->fmt.file_name;
  if (m->is_file) {
    if (rec_get_free_space() == 0)
      printk("PCCAMMUX: No storage present");
    if (dmf_create_file(2, int32_t(uintptr_t(m->ext)), name, 64, 0) < 0 || name[0] == 0) {
      printk("PCCAMMUX: the file was not named");
      return release_all(c, m, MMGR_RES_NAME);
    }
  } else {
    (void)mw_str_to_wcs(name, "VEXB0001.");
    uint32_t k = 9;
    for (int i = 0; i < 4 && m->ext[i]; i++)
      name[k++] = m->ext[i];
    name[k] = 0;
  }
  if (c->fmt_ops->open(c->handle) < 0) {
    printk("PCCAMMUX: the output did not open");
    m->closed = 1;
    return release_all(c, m, MMGR_RES_STREAM);
  }
  return 0;
}

uint32_t mux(uint32_t audio, uint32_t frames, mmgr_ctx_t *c)
{
  mmgr_movie_ctx_t *m = static_cast<mmgr_movie_ctx_t *>(c->kind_ctx);
  if (c->state == ST_ARMED) {
    uint32_t r = open_output(c, m);
    if (r != 0)
      return r;
  }
  // A notification carries the count of new frames, or the end: all of them.
  uint32_t budget = frames == IAV_MSG_EOS ? 0 : frames;
  if (audio)
    budget |= AUDIO_BUDGET;
  int rc = c->fmt_ops->process(c->handle, FMT_OP_FORWARD, budget, 0);
  if (m->fmt.error) {
    m->fmt.error = 0;
    printk("PCCAMMUX: a frame was not sent");
  }
  // The video's end ends the output (without video, the audio's); so does
  // an announced end with nothing left behind it.
  bool ended = m->fmt.video_bits ? m->fmt.video_dts == FMT_DTS_END : m->fmt.audio_dts == FMT_DTS_END;
  if ((rc == 1 && ended) || (frames == IAV_MSG_EOS && rc == 2))
    return close_output(c, m);
  return 0;
}

}  // namespace

int mmgr_pccam_pool_init(rec_mux_desc_t *pool)
{
  memset(pool, 0, sizeof *pool);
  void *g = nullptr, *m = nullptr;
  if (mw_mpl_get(MW_POOL_HEAP, &g, nullptr, PCCAM_GENERIC * sizeof(mmgr_ctx_t)) != 0) {
    printk("mw_mmgr_init: allocating context of mmgr failed");
    return -1;
  }
  if (mw_mpl_get(MW_POOL_HEAP, &m, nullptr, PCCAM_MOVIES * sizeof(mmgr_movie_ctx_t)) != 0) {
    printk("mw_mmgr_init: allocating context of movie failed");
    (void)mw_mpl_rel(MW_POOL_HEAP, g);
    return -1;
  }
  memset(g, 0, PCCAM_GENERIC * sizeof(mmgr_ctx_t));
  memset(m, 0, PCCAM_MOVIES * sizeof(mmgr_movie_ctx_t));
  pool->mux = static_cast<mmgr_ctx_t *>(g);
  pool->movie = static_cast<ctx_format_t *>(m);
  pool->mux_count = PCCAM_GENERIC;
  pool->movie_count = PCCAM_MOVIES;
  return 0;
}

namespace {

// A movie context of the instance's pool with the sink's stream and a
// handle of the format: the context, or nullptr printed with nothing kept.
mmgr_movie_ctx_t *take_context(rec_pccam_inst_t *inst, int32_t fmt_id, int32_t sink_id, mmgr_ctx_t **out)
{
  rec_mux_desc_t *pool = inst ? inst->pool : nullptr;
  if (pool == nullptr)
    return nullptr;
  mmgr_ctx_t *c = mmgr_take_generic(pool);
  if (c == nullptr) {
    printk("mw_mmgr_get_context: too many instances");
    return nullptr;
  }
  int k = -1;
  for (uint8_t i = 0; i < pool->movie_count && k < 0; i++)
    if (!pool->movie_in_use[i])
      k = i;
  if (k < 0) {
    printk("mw_mmgr_get_mmgrmgr_context: too many instances");
    c->in_use = 0;
    return nullptr;
  }
  mmgr_movie_ctx_t &m = movies(pool)[k];
  memset(&m, 0, sizeof m);
  m.fmt.kind = MMGR_KIND_MOVIE;
  reinterpret_cast<uint32_t *>(&m.fmt)[1] = MMGR_CHECK_WORD;
  m.pool = pool;
  m.owner = c;
  m.fmt_id = fmt_id;
  m.sink_id = sink_id;
  m.audio_consumed = NO_AUDIO;
  rec_copy_ext(m.ext, inst->ext);
  bool ok = mw_stream_get_ops(sink_id, &m.fmt.stream_ops) == 0 && m.fmt.stream_ops != nullptr &&
            (m.fmt.stream = mw_stream_ctx_get()) != nullptr;
  ok = ok && mw_fmt_get_table(fmt_id, &c->fmt_ops) == 0 && c->fmt_ops != nullptr;
  ok = ok && (c->handle = fmt_alloc_format_context()) != nullptr;
  if (!ok) {
    printk("mmgr_pccam_init: no stream %d or format %d", int(sink_id), int(fmt_id));
    if (m.fmt.stream)
      (void)mw_stream_ctx_release(m.fmt.stream);
    memset(&m, 0, sizeof m);
    memset(c, 0, sizeof *c);
    return nullptr;
  }
  c->handle->kind = MMGR_KIND_MOVIE;
  c->handle->context = &m.fmt;
  c->kind_index = uint8_t(k);
  *out = c;
  return &m;
}

// The filled context in use and marked for the mux manager: 0, or -1
// printed with everything given back.
int bind_context(mmgr_ctx_t *c, mmgr_movie_ctx_t *m, rec_pccam_inst_t *inst)
{
  rec_mux_desc_t *pool = inst->pool;
  const uint8_t k = c->kind_index;
  pool->movie_in_use[k] = 1;
  c->kind_ctx = m;
  c->kind = MMGR_KIND_MOVIE;
  int id = mw_mmgr_mark(inst->head.owner, inst->head.index, c);
  if (id < 0) {
    printk("mw_mmgr_get_mmgrmgr_context: too many instances");
    (void)fmt_release_format_context(c->handle);
    (void)mw_stream_ctx_release(m->fmt.stream);
    pool->movie_in_use[k] = 0;
    memset(m, 0, sizeof *m);
    memset(c, 0, sizeof *c);
    return -1;
  }
  c->entry = uint8_t(id);
  c->instance = inst->head.index;
  return 0;
}

// The ring of a bit-stream object as the context's bounds.
void ring_of(uint32_t obj, uint8_t **base, uint8_t **limit)
{
  *base = reinterpret_cast<uint8_t *>(uintptr_t(iavobj_get_bits_base(obj)));
  *limit = reinterpret_cast<uint8_t *>(uintptr_t(iavobj_get_bits_limit(obj)) + 1);
}

}  // namespace

int mmgr_pccam_init(const mmgr_movie_setup_t *s, rec_pccam_inst_t *inst)
{
  if (s == nullptr || !s->video_present || s->video_bits == 0)
    return -1;
  mmgr_ctx_t *c = nullptr;
  mmgr_movie_ctx_t *m = take_context(inst, s->fmt_id, s->sink_id, &c);
  if (m == nullptr)
    return -1;
  // Video: the H.264 pictures on the encoder's time base.
  ctx_format_t &f = m->fmt;
  m->stream_id = uint8_t(s->stream_id);
  f.muxer_number = s->stream_id;
  f.file_seq = 1;
  f.rate_factor = 1.0;
  f.video_type = 1;
  f.time_scale = s->time_scale;
  f.frame_tick = s->frame_tick;
  f.movie_time_scale = MJPEG_CLOCK;
  f.video_bits = s->video_bits;
  ring_of(s->video_bits, &f.video_ring_base, &f.video_ring_limit);
  f.video_bitrate[0] = f.video_bitrate[1] = s->video_bitrate;
  f.width = s->width;
  f.height = s->height;
  f.display_w = uint16_t(s->width);
  f.display_h = uint16_t(s->height);
  f.scan_type = s->field_mode == 2 ? 2 : 1;
  f.gop_m = s->gop_m ? s->gop_m : 1;
  f.gop_n = s->gop_n;
  f.idr_interval = s->gop_groups;
  f.no_lead = s->closed_gop;
  f.video_frame_dur = s->time_scale ? double(s->frame_tick) * 90000.0 / double(s->time_scale) : 0.0;
  // The sound beside it, handed on frame by frame as for MJPEG.
  f.audio_bits = s->audio_bits;
  f.audio_type = s->audio_type;
  f.audio_channels = s->audio_channels;
  f.audio_rate = s->audio_rate;
  f.size_limit = s->size_limit_kb;
  m->split_count = 1;
  return bind_context(c, m, inst);
}

int mmgr_pccam_init_mjpeg(const pccam_mjpeg_req_t *q, rec_pccam_inst_t *inst)
{
  if (q == nullptr)
    return -1;
  mmgr_ctx_t *c = nullptr;
  mmgr_movie_ctx_t *mp = take_context(inst, q->fmt_id, q->sink_id, &c);
  if (mp == nullptr)
    return -1;
  mmgr_movie_ctx_t &m = *mp;
  // Video: MJPEG on a 180 kHz time base, one picture a group.
  uint32_t code = q->fps_code;
  m.fmt.video_type = MJPEG_CODEC;
  m.fmt.time_scale = MJPEG_SCALE;
  m.fmt.frame_tick = code < 2 ? 6006 : code < 4 ? 3003 : MJPEG_SCALE / code;
  m.fmt.movie_time_scale = MJPEG_CLOCK;
  m.fmt.video_bits = q->jpeg_obj;
  // The sound (PCM) beside the pictures; the muxer hands every ready frame on.
  m.fmt.audio_bits = q->audio_obj;
  ring_of(q->jpeg_obj, &m.fmt.video_ring_base, &m.fmt.video_ring_limit);
  m.fmt.video_bitrate[0] = m.fmt.video_bitrate[1] = MJPEG_BITRATE;
  m.fmt.width = q->width;
  m.fmt.height = q->height;
  m.fmt.scan_type = 1;
  m.fmt.gop_m = m.fmt.gop_n = 1;
  m.fmt.size_limit = FILE_LIMIT;
  m.split_count = 1;
  return bind_context(c, mp, inst);
}

int mmgr_pccam_handler(uint32_t code, uint32_t param, mmgr_entry_t *entry)
{
  mmgr_movie_ctx_t *m = movie_of(entry);
  if (m == nullptr)
    return 0;
  mmgr_ctx_t *c = entry->ctx;
  if ((code == PCCAM_MUX_ARM || code == PCCAM_MUX_ARM_RAW) && c->state == ST_IDLE) {
    c->pending = code;
    if (recorder_wait_flags(MMGR_GATE_PRI, MMGR_GATE_WAIT_MS) < 0) {
      printk("PCCAMMUX: the mux gate is held; the stream is not started");
      return int(release_all(c, m, MMGR_RES_PROCESS));
    }
    c->spare = 1;
    c->state = ST_ARMED;
    return 0;
  }
  if (c->state == ST_IDLE)
    return 0;
  if (code == PCCAM_MUX_H264 || code == PCCAM_MUX_MJPEG)
    return int(mux(0, param, c));
  if (code == PCCAM_MUX_AUDIO)
    return int(mux(1, param, c));
  return 0;
}
