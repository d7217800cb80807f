// The movie mux flow: the set-up of a movie mux context, the handler of
// the movie messages, and the open, process and close steps that name the
// file, open the sink and the muxer, feed it the encoded frames and close
// everything at the end of the stream.
#include <string.h>

#include "comsvc/print/printk.h"
#include "iav/obj/iavobj.h"
#include "mw/cmd/mw_cmd_fmt.h"
#include "mw/cmd/mw_cmd_idx.h"
#include "mw/cmd/mw_cmd_mon.h"
#include "mw/cmd/mw_cmd_plist.h"
#include "mw/cmd/mw_cmd_stream.h"
#include "mw/fmt/fmt_mux.h"
#include "mw/mw_dmf.h"
#include "mw/mw_index.h"
#include "mw/mw.h"
#include "mw/mw_util.h"
#include "mw/plist/plist_close.h"
#include "mw/rec/movie_mux_int.h"
#include "mw/rec/rec_lib.h"
#include "platform/kernel/itron.h"

namespace {

const uint16_t MODE_W[] = {'w', 0};
constexpr uint32_t STORAGE_MONITOR = 3;  // of the recorder's six monitor ids
const uint16_t EXT_MP4[] = {'M', 'P', '4', 0};

void copy_ext(uint16_t *dst, const uint16_t *src)
{
  for (int i = 0; i < 4; i++)
    dst[i] = src[i];
  dst[4] = 0;
}

uint32_t now_ms()
{
  SYSTIM st{};
  (void)get_tim(&st);
  return st.ltime;
}

// The memory or USB sink's name: "VEXB0001." and the extension.
void sink_name(mmgr_movie_ctx_t *m)
{
  (void)mw_str_to_wcs(m->fmt.file_name, "VEXB0001.");
  uint32_t n = 9;
  for (int i = 0; i < 4 && m->ext[i]; i++)
    m->fmt.file_name[n++] = m->ext[i];
  m->fmt.file_name[n] = 0;
}

void drop_streams(mmgr_movie_ctx_t *m)
{
  if (m->fmt.stream) {
    (void)mw_stream_ctx_release(m->fmt.stream);
    m->fmt.stream = nullptr;
  }
}

void free_handle(mmgr_ctx_t *c)
{
  if (c->handle) {
    (void)fmt_release_format_context(c->handle);
    c->handle = nullptr;
  }
}

// The recording's DSP-pool copy buffer, taken by the first file's muxer.
void release_copy(mmgr_movie_ctx_t *m)
{
  if (m->fmt.copy_raw)
    (void)mw_mpl_rel(MW_POOL_DSP, m->fmt.copy_raw);
  m->fmt.copy_raw = m->fmt.copy_buf = nullptr;
  m->fmt.copy_size = 0;
}

void release_index(mmgr_movie_ctx_t *m)
{
  if (m->fmt.index_handle) {
    if (m->fmt.index_ops && m->fmt.index_handle->inst)
      (void)m->fmt.index_ops->close(m->fmt.index_handle);
    (void)mw_index_release_context(m->fmt.index_handle);
    m->fmt.index_handle = nullptr;
  }
}

// The closed file joins the real playlist of the active drive: marked as a
// new scene for a recording's first file (and the first after a pause with
// a new file), seamless after an automatic split. A drive or playlist
// implementation without a real playlist has nothing to update.
void plist_update(mmgr_movie_ctx_t *m)
{
  uint16_t plist[MMGR_PLIST_NAME_CHARS] = {};
  if (!m->is_file || mw_plist_cmd(MW_PLIST_REC_PLIST_PATH, mw_cmd_arg(plist), MMGR_PLIST_NAME_CHARS) < 0 ||
      plist[0] == 0)
    return;
  bool split = m->plist_mode == 2;
  if (plist_close_all(plist, split ? 0 : 1, split ? 6 : 1, &m->fmt, 0) < 0)
    printk("MMGR: the playlist update of the closed file failed");
}

void release_all(mmgr_ctx_t *c, mmgr_movie_ctx_t *m)
{
  mmgr_disarm_monitors(m);
  mmgr_drop_consumed(m);
  release_copy(m);
  release_index(m);
  drop_streams(m);
  free_handle(c);
  mmgr_pool_t *pool = m->pool;
  c->state = 0;
  (void)rel_movie_context(pool, c);
}

}  // namespace

// The recorder's storage monitor watches the free space of the file's
// drive against about five seconds of video, so that a filling card ends
// the recording before a write fails.
void mmgr_arm_monitors(mmgr_ctx_t *c, mmgr_movie_ctx_t *m)
{
  if (m->monitors_armed || !m->is_file || m->rec == nullptr || m->frames_dropped != 0 || c->state == 4 ||
      c->pending != MMGR_MOVIE_ARM)
    return;
  const ctx_format_t &f = m->fmt;
  const int32_t start[5] = {int32_t((f.video_bitrate[0] >> 13) * 5), int32_t(f.video_bits), m->sink_id,
                            int32_t(uintptr_t(f.stream_ops)), int32_t(uintptr_t(f.stream))};
  if (mw_monitor_cmd(MW_MON_START, int32_t(m->rec->monitor[STORAGE_MONITOR]), mw_cmd_arg(start)) == 0)
    m->monitors_armed = 1;
}

void mmgr_disarm_monitors(mmgr_movie_ctx_t *m)
{
  if (!m->monitors_armed || m->rec == nullptr)
    return;
  (void)mw_monitor_cmd(MW_MON_STOP, int32_t(m->rec->monitor[STORAGE_MONITOR]), 0);
  m->monitors_armed = 0;
}

void mmgr_inst_flag(mmgr_movie_ctx_t *m, uint32_t bits)
{
  if (m->rec && m->rec->head.flag_id > 0)
    (void)set_flg(m->rec->head.flag_id, bits);
}

uint32_t mmgr_mux_gate(const mmgr_movie_ctx_t *m) { return m->stream_id ? MMGR_GATE_SEC : MMGR_GATE_PRI; }
uint32_t mmgr_open_gate(const mmgr_movie_ctx_t *m)
{
  return m->stream_id ? MMGR_GATE_SEC_OPEN : MMGR_GATE_PRI_OPEN;
}

// Closes the file and the sink and leaves the context ready for the next
// file of the same recording (the index context and the handle stay).
int mmgr_close_file(mmgr_ctx_t *c, mmgr_movie_ctx_t *m, int last)
{
  int rc = 0;
  m->closed = 1;
  m->fmt.stop_flag = uint8_t(last ? 1 : 0);
  if (c->fmt_ops && c->fmt_ops->close && c->handle && c->handle->instance) {
    rc = c->fmt_ops->close(c->handle);
    if (rc == 0)
      plist_update(m);
  }
  if (m->fmt.stream_ops && m->fmt.stream && m->fmt.stream->inst)
    (void)m->fmt.stream_ops->close(m->fmt.stream);
  if (m->fmt.stream_ops && m->fmt.stream_ops->func)
    (void)m->fmt.stream_ops->func(MW_STREAM_SPEED_OFF, 0);
  return rc;
}

// Names the next file: the recorder's naming argument and the media-file
// management on a file sink, "VEXB0001" on the others. A later file of the
// same recording (a continuous split, a resume in a new file) says so in
// the low bits, so that the media files keep it in the recording's
// playlist. 0 or -1.
int mmgr_name_file(mmgr_movie_ctx_t *m, bool later)
{
  if (!m->is_file) {
    sink_name(m);
    return 0;
  }
  int rc;
  if (m->stream_id == 0) {
    int32_t arg = mw_rec_cmd(MMGR_REC_GET_NAME_ARG, m->rec ? m->rec->head.owner : 0, 0);
    if (arg < 0)
      arg = 0;
    rc = dmf_create_file(2, int32_t(uintptr_t(m->ext)), m->fmt.file_name, 64,
                         (arg << 16) | (later ? MMGR_NAME_LATER : 0));
  } else {
    (void)VXP_dmf_get_cur_file(2, m->cor_name, 64);
    rc = dmf_create_file(2, int32_t(uintptr_t(EXT_MP4)), m->fmt.file_name, 64,
                         later ? MMGR_NAME_SECONDARY_LATER : MMGR_NAME_SECONDARY);
  }
  if (rc < 0 || m->fmt.file_name[0] == 0)
    return -1;
  mw_wcscpy(m->fmt.index_name, m->fmt.file_name);
  return 0;
}

// Opens the sink and the muxer on the named file: 0, or -1 with the file
// removed.
int mmgr_open_muxer(mmgr_ctx_t *c, mmgr_movie_ctx_t *m)
{
  int rc = c->fmt_ops && c->fmt_ops->open ? c->fmt_ops->open(c->handle) : -1;
  if (rc < 0) {
    if (m->is_file && m->fmt.stream_ops) {
      // The file is made and deleted once, so that no half-made entry stays.
      if (m->fmt.stream_ops->open(m->fmt.stream, m->fmt.file_name, MODE_W) >= 0)
        (void)m->fmt.stream_ops->close(m->fmt.stream);
      (void)VXP_dmf_del_file(2, int32_t(uintptr_t(m->fmt.file_name)));
    }
    return -1;
  }
  m->closed = 0;
  if (m->fmt.stream_ops->func)
    (void)m->fmt.stream_ops->func(MW_STREAM_SPEED_ON, 0);
  if (m->fmt.stream_ops->set)
    (void)m->fmt.stream_ops->set(m->fmt.stream, MW_STREAM_SPEED_MARGIN, m->fmt.video_bitrate[0] / 8);
  return 0;
}

// Everything of the context given back after a naming or open failure.
uint32_t mmgr_detect_dmf_fail(mmgr_ctx_t *c, mmgr_movie_ctx_t *m, uint32_t result)
{
  printk("detect_dmf_fail_in_video_rec");
  mmgr_inst_flag(m, MMGR_INST_MOVIE_DONE);
  (void)recorder_set_flags(mmgr_mux_gate(m));
  (void)mmgr_close_file(c, m, 1);
  release_all(c, m);
  return result;
}

namespace {

// The end of the recording's last file: everything closed and given back.
uint32_t finish(mmgr_ctx_t *c, mmgr_movie_ctx_t *m, uint32_t result)
{
  mmgr_disarm_monitors(m);
  if (mmgr_close_file(c, m, 1) < 0)
    printk("MMGR: closing the movie failed");
  release_index(m);
  if (m->fmt.stream_ops && m->fmt.stream_ops->func) {
    // Until the sink has written and closed the file.
    (void)m->fmt.stream_ops->func(MW_STREAM_WAIT_CLOSED, uint32_t(uintptr_t(m->fmt.file_name)));
  }
  drop_streams(m);
  free_handle(c);
  if (m->rec)
    m->rec->recording = 0;
  mmgr_inst_flag(m, MMGR_INST_MOVIE_DONE);
  (void)recorder_set_flags(mmgr_mux_gate(m));
  if (recorder_wait_flags(mmgr_open_gate(m), MMGR_GATE_WAIT_MS) < 0)
    printk("MMGR: the file-open gate was not given back; closing anyway");
  release_all(c, m);
  return result;
}

uint32_t open_step(mmgr_ctx_t *c, mmgr_movie_ctx_t *m)
{
  c->state = 2;
  if (mw_fmt_get_table(m->fmt_id, &c->fmt_ops) != 0 || c->fmt_ops == nullptr) {
    printk("MMGR: no format %d", int(m->fmt_id));
    return mmgr_detect_dmf_fail(c, m, MMGR_RES_FORMAT);
  }
  c->handle = fmt_alloc_format_context();
  if (c->handle == nullptr)
    return mmgr_detect_dmf_fail(c, m, MMGR_RES_FORMAT);
  c->handle->kind = MMGR_KIND_MOVIE;
  c->handle->context = &m->fmt;
  if (m->is_file && rec_get_free_space() == 0) {
    printk("MMGR: No storage present");
    free_handle(c);
    mmgr_inst_flag(m, MMGR_INST_MOVIE_DONE);
    (void)recorder_set_flags(mmgr_mux_gate(m));
    c->state = 0;
    m->closed = 1;
    return MMGR_RES_STORAGE;
  }
  if (m->stream_id > 1) {
    printk("Unknown stream id %d", int(m->stream_id));
    return mmgr_detect_dmf_fail(c, m, MMGR_RES_STORAGE);
  }
  if (mw_stream_get_ops(m->sink_id, &m->fmt.stream_ops) != 0 || m->fmt.stream_ops == nullptr ||
      (m->fmt.stream = mw_stream_ctx_get()) == nullptr) {
    printk("MMGR: no stream %d", int(m->sink_id));
    return mmgr_detect_dmf_fail(c, m, MMGR_RES_STREAM);
  }
  if (mmgr_name_file(m, false) < 0)
    return mmgr_detect_dmf_fail(c, m, MMGR_RES_NAME);
  if (mmgr_open_muxer(c, m) < 0) {
    (void)stm_post_msg(MMGR_STM_WRITE_FAIL, 0, m->rec ? m->rec->head.owner : 0);
    return mmgr_detect_dmf_fail(c, m, MMGR_RES_FORMAT);
  }
  if (m->rec)
    m->rec->recording = 1;
  (void)recorder_set_flags(mmgr_open_gate(m));
  return 0;
}

// Calls the muxer for frames new frames; the drain (MMGR_FRAMES_ALL) is
// repeated every 100 ms while the muxer waits for frames, for at most
// MMGR_DRAIN_LIMIT_MS. *gave_up tells that the drain ran out of time.
int process(mmgr_ctx_t *c, mmgr_movie_ctx_t *m, uint32_t frames, bool *gave_up)
{
  *gave_up = false;
  int rc = c->fmt_ops->process(c->handle, FMT_OP_FORWARD, frames, 0);
  uint32_t t0 = now_ms();
  while (frames == MMGR_FRAMES_ALL && rc == -2) {
    if (now_ms() - t0 >= MMGR_DRAIN_LIMIT_MS) {
      printk("MMGR: no end of stream within %u ms; the file is closed as written",
             unsigned(MMGR_DRAIN_LIMIT_MS));
      *gave_up = true;
      break;
    }
    (void)dly_tsk(100);
    rc = c->fmt_ops->process(c->handle, FMT_OP_FORWARD, frames, 0);
  }
  if (m->audio_consumed != 0xffffffu) {
    m->audio_consumed += m->fmt.audio_frames_taken;
    m->fmt.audio_frames_taken = 0;
  }
  return rc;
}

}  // namespace

uint32_t mmgr_movie_mux(uint32_t frames, mmgr_ctx_t *c)
{
  auto *m = static_cast<mmgr_movie_ctx_t *>(c->kind_ctx);
  if (c->state == 1) {
    uint32_t r = open_step(c, m);
    if (r != 0)
      return r;
  }
  if (c->state == 4) {
    uint32_t r = mmgr_resume_step(c, m);
    if (r != 0)
      return r;
  }
  mmgr_arm_monitors(c, m);
  bool gave_up = false;
  int rc = process(c, m, frames, &gave_up);
  if (gave_up) {
    // The stream never ended: what was written becomes the file.
    m->fmt.video_dts = FMT_DTS_END;
    m->fmt.audio_dts = FMT_DTS_END;
    for (int t = 0; t < m->fmt.extra_count && t < FMT_EXTRA_TRACK_MAX; t++)
      m->fmt.extra[t].dts = FMT_DTS_END;
    rc = -6;
  }
  switch (rc) {
  case -3:
  case -4:
  case -5:
    if (m->split_mode == 2 || m->split_mode == 3)
      return mmgr_auto_split(c, m, frames, rc);
    (void)stm_post_msg(rc == -4 ? MMGR_STM_FORMAT_FULL : MMGR_STM_WRITE_FAIL, 0,
                       m->rec ? m->rec->head.owner : 0);
    return 0;
  case -6:
  case -1:
    if (c->state == 3)
      return mmgr_pause_done(c, m, rc);
    return finish(c, m, rc == -6 ? 0 : MMGR_RES_PROCESS);
  default: return 0;
  }
}

uint32_t mmgr_movie_stop_paused(mmgr_ctx_t *c, mmgr_movie_ctx_t *m)
{
  m->fmt.video_dts = m->fmt.audio_dts = FMT_DTS_END;
  for (int t = 0; t < m->fmt.extra_count && t < FMT_EXTRA_TRACK_MAX; t++)
    m->fmt.extra[t].dts = FMT_DTS_END;
  if (m->closed) {
    // New file on resume: the paused file is closed already.
    release_index(m);
    drop_streams(m);
    free_handle(c);
    mmgr_inst_flag(m, MMGR_INST_MOVIE_DONE);
    (void)recorder_set_flags(mmgr_mux_gate(m));
    release_all(c, m);
    (void)recorder_set_flags(MMGR_GATE_PAUSE);
    return 0;
  }
  if (m->fmt.video_bits)
    (void)iavobj_clear_frame_thres(m->fmt.video_bits), (void)iavobj_clear_mem_runout(m->fmt.video_bits);
  // The pause took the file-open gate; the close takes it once more.
  (void)recorder_set_flags(mmgr_open_gate(m));
  uint32_t r = finish(c, m, 0);
  (void)recorder_set_flags(MMGR_GATE_PAUSE);
  return r;
}

void mmgr_movie_setup_video(mmgr_movie_setup_t *s, const rec_h264_setup_t *h, uint32_t vobj,
                            uint32_t time_scale, uint32_t ticks)
{
  s->video_streams = 1;
  s->video_bitrate = h->average_bitrate;
  s->video_present = vobj != 0;
  s->video_bits = vobj;
  s->field_mode = h->mode;
  s->gop_m = h->M;
  s->gop_n = h->N;
  // The encoder's first group starts the stream: no B frame displays
  // before its key frame (the later groups have their leading B frames).
  s->closed_gop = 1;
  s->gop_groups = h->idr_interval;
  s->time_scale = time_scale;
  s->frame_tick = ticks;
}

void mmgr_movie_setup_audio(mmgr_movie_setup_t *s, const rec_audio_set_t *a, uint32_t aobj)
{
  s->audio_type = rec_mux_audio_type(a->type);
  s->audio_channels = a->channels;
  s->audio_rate = a->sample_rate;
  // Samples of one encoded frame (the ring's frame size is in bytes).
  s->audio_spf = uint16_t(rec_audio_frame_samples(a->type));
  s->audio_bits = aobj;
}

namespace {

constexpr uint32_t EXT_ENTRY_GPS = 0x67707320u;  // 'gps '
constexpr uint32_t EXT_ENTRY_OTHER = 0x10000u;   // + the item's index
constexpr uint32_t TICKS_PER_MS = 90;

// The present items become the context's extra tracks, in item order.
void enter_ext_tracks(ctx_format_t &f, const mmgr_ext_track_t *ext)
{
  f.extra_count = 0;
  for (uint32_t i = 0; ext && i < FMT_EXTRA_TRACK_MAX; i++) {
    const mmgr_ext_track_t &e = ext[i];
    if (!e.present)
      continue;
    fmt_extra_track_t &x = f.extra[f.extra_count];
    x = {};
    if (e.type == MMGR_EXT_TYPE_GPS) {
      x.entry_type = EXT_ENTRY_GPS;
    } else {
      x.entry_type = EXT_ENTRY_OTHER + i;
      printk("undefinded ext track type ");
    }
    x.bits = e.bits_obj;
    iavobj_bits_info_t bi{};
    if (iavobj_get_bits_info(e.bits_obj, &bi) == 0) {
      x.ring_base = reinterpret_cast<uint8_t *>(uintptr_t(bi.bits_base));
      x.ring_limit = reinterpret_cast<uint8_t *>(uintptr_t(bi.bits_limit + 1));
    }
    x.sample_duration = e.duration_ms * TICKS_PER_MS;
    x.dts = 0;
    f.extra_count++;
  }
}

}  // namespace

int mmgr_movie_init(mmgr_pool_t *pool, const mmgr_movie_setup_t *s, const mmgr_ext_track_t *ext,
                    rec_av_ctx_t *rec, mmgr_ctx_t **out)
{
  *out = nullptr;
  mmgr_ctx_t *c = mw_mmgr_get_movie_context(pool, rec);
  if (c == nullptr)
    return -1;
  auto *m = static_cast<mmgr_movie_ctx_t *>(c->kind_ctx);
  ctx_format_t &f = m->fmt;
  m->fmt_id = s->fmt_id;
  m->sink_id = s->sink_id;
  // A storage stream (the file or the asynchronous file stream) answers 1.
  m->is_file = mw_stream_cmd(MW_STREAM_WAIT_FREE, s->sink_id, 0) == 1;
  copy_ext(m->ext, s->ext);
  m->stream_id = uint8_t(s->stream_id);
  m->reorder = s->reorder;
  m->split_mode = uint8_t(s->split_mode);
  m->split_count = 1;
  m->closed = 1;
  m->first_file = s->mode == 1 ? 0 : 1;
  m->gop_groups = s->gop_groups;
  f.muxer_number = s->stream_id;
  f.file_seq = 1;
  f.rate_factor = 1.0;
  f.size_limit = s->size_limit_kb;
  f.video_bitrate[0] = f.video_bitrate[1] = s->video_bitrate;
  f.video_type = s->video_present ? 1 : 0;
  f.scan_type = s->field_mode == 2 ? 2 : 1;
  f.gop_m = s->gop_m ? s->gop_m : 1;
  f.gop_n = s->gop_n;
  f.idr_interval = s->gop_groups;
  f.time_scale = s->time_scale;
  f.frame_tick = s->frame_tick;
  f.width = s->width;
  f.height = s->height;
  bool sar = s->sar_w != 0 && s->sar_h != 0;
  f.display_w = uint16_t(sar ? s->width * s->sar_w / s->sar_h : s->width);
  f.display_h = uint16_t(s->height);
  f.aspect_x = 16;
  f.aspect_y = 9;
  f.pixel_aspect[0] = sar ? s->sar_w : 1;
  f.pixel_aspect[1] = sar ? s->sar_h : 1;
  f.no_lead = s->closed_gop;
  f.audio_type = s->audio_type;
  f.audio_channels = s->audio_channels;
  f.audio_rate = s->audio_rate;
  f.audio_spf = s->audio_spf;
  f.video_frame_dur = s->time_scale ? double(s->frame_tick) * 90000.0 /
                                          double(s->field_mode == 2 ? 2 * s->time_scale : s->time_scale)
                                    : 0.0;
  f.audio_frame_dur = s->audio_rate ? double(s->audio_spf) * 90000.0 / s->audio_rate : 1.0;
  iavobj_bits_info_t bi{};
  if (s->video_present && iavobj_get_bits_info(s->video_bits, &bi) == 0) {
    f.video_bits = s->video_bits;
    f.video_ring_base = reinterpret_cast<uint8_t *>(uintptr_t(bi.bits_base));
    f.video_ring_limit = reinterpret_cast<uint8_t *>(uintptr_t(bi.bits_limit + 1));
  }
  if (s->audio_type && iavobj_get_bits_info(s->audio_bits, &bi) == 0) {
    f.audio_bits = s->audio_bits;
    f.audio_ring_base = reinterpret_cast<uint8_t *>(uintptr_t(bi.bits_base));
    f.audio_ring_limit = reinterpret_cast<uint8_t *>(uintptr_t(bi.bits_limit + 1));
  }
  f.video_dts = f.video_bits ? 0 : FMT_DTS_END;
  f.audio_dts = f.audio_bits ? 0 : FMT_DTS_END;
  m->audio_consumed = f.audio_bits ? 0 : 0xffffffu;
  enter_ext_tracks(f, ext);
  f.index_buf = m->work;
  f.index_handle = mw_index_alloc_context();
  if (f.index_handle == nullptr || mw_index_get_table(s->index_id, &f.index_ops) != 0) {
    printk("MMGR: no index context");
    release_all(c, m);
    return -1;
  }
  *out = c;
  return 0;
}
