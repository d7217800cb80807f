// The movie recorder's state machine: the stop step of a recording, with
// its waits bounded so that a DSP that never stops cannot hold the
// recorder task; the file is closed with what was written.
#include <string.h>

#include <initializer_list>

#include "audio/audio_rec.h"
#include "comsvc/bootopt/boot_opts.h"
#include "comsvc/mqueue/mqueue.h"
#include "comsvc/print/printk.h"
#include "iav/boot/dsp_boot.h"
#include "iav/iav_cavlc_task.h"
#include "iav/iav_state.h"
#include "iav/obj/iavobj.h"
#include "iav/status/iav_status.h"
#include "mw/cmd/mw_cmd_fmt.h"
#include "mw/cmd/mw_cmd_img.h"
#include "mw/cmd/mw_cmd_mon.h"
#include "mw/cmd/mw_cmd_rec.h"
#include "mw/cmd/mw_cmd_res.h"
#include "mw/cmd/mw_cmd_sys.h"
#include "mw/fmt/fmt.h"
#include "mw/img/img_mgr.h"
#include "mw/img/img_sensor.h"
#include "mw/mw.h"
#include "mw/mw_sys.h"
#include "mw/mw_util.h"
#include "mw/rec/rec_internal.h"
#include "mw/rec/rec_lib.h"
#include "mw/rec/rec_lib_lock.h"
#include "mw/rec/rec_mux.h"
#include "mw/rec/rec_still.h"
#include "platform/kernel/itron.h"

namespace {

// Polls the write-pending byte once per millisecond: 0, or -1 when the bound ran out.
int wait_writes(volatile uint8_t *pending)
{
  uint32_t start = rec_now_ms();
  while (pending && *pending != 0) {
    if (rec_now_ms() - start >= REC_STOP_WAIT_MS) {
      printk("rec_movie_stop: data still pending after %d ms, stopping anyway\n", REC_STOP_WAIT_MS);
      return -1;
    }
    (void)dly_tsk(1);
  }
  return 0;
}

// Waits until the mux manager has given back every movie context of the
// pool, that is until it closed the file: 0, or -1 (printed) after the bound.
int wait_mux_release(const rec_mux_desc_t *pool)
{
  if (pool == nullptr)
    return 0;
  const volatile uint8_t *in_use = pool->movie_in_use;
  uint32_t start = rec_now_ms();
  while (in_use[0] || in_use[1]) {
    if (rec_now_ms() - start >= REC_MUX_RELEASE_WAIT_MS) {
      printk("rec_movie_stop: the mux manager did not close the movie in %d ms\n", REC_MUX_RELEASE_WAIT_MS);
      return -1;
    }
    (void)dly_tsk(10);
  }
  return 0;
}

// The end of the stream for the mux manager, so that it drains what the
// encoder wrote and closes the file; the audio encoder stops writing, and
// the objects go back only once the mux manager no longer reads them.
void force_end(rec_enc_ctx_t *c, const rec_mux_desc_t *pool)
{
  if (c->mux_q > 0 && fsnd_mqueue(c->mux_q, IAV_MSG_FRAMES, IAV_MSG_EOS, 0) != 0)
    printk("rec_movie_stop: the mux manager's queue refused the end of the stream\n");
  (void)dly_tsk(1);
  if (rec_pass_barrier(REC_BARRIERS, REC_STOP_WAIT_MS) != 0)
    printk("rec_movie_stop: the mux manager still holds its step, going on\n");
  (void)wait_mux_release(pool);
  c->encoding = 0;
  // The muxer has taken what it could: the frames it left go, so that an
  // audio encoder waiting for room takes its stop, and it stops before its
  // object goes.
  if (c->audio_running) {
    if (c->aobj)
      (void)iavobj_flush(c->aobj);
    (void)audio_encode_stop();
    if (audio_encode_chksta_rdy() != 0)
      printk("rec_movie_stop: the audio encoder did not stop\n");
    (void)audio_encode_exit();
    c->audio_running = 0;
  }
  for (uint32_t *obj : {&c->vobj, &c->aobj}) {
    if (*obj == 0)
      continue;
    (void)iavobj_clear_frame_thres(*obj);
    (void)iavobj_clear_mem_runout(*obj);
    (void)iavobj_delete(*obj);
    *obj = 0;
  }
  if (c->cavlc_ctrl) {
    pjpeg_mem_release();
    c->cavlc_ctrl = 0;
  }
}

}  // namespace

int rec_movie_stop_encoder(rec_movie_stop_t *s)
{
  rec_enc_ctx_t *c = s->enc;
  if (s->stopping)
    *s->stopping = 1;
  int res = 0;
  if (s->reason == 0) {
    (void)wait_writes(s->write_pending);
    uint32_t start = rec_now_ms();
    while (rec_stop_movie_recorder(c) == -1) {
      if (rec_now_ms() - start >= REC_STOP_WAIT_MS) {
        printk("rec_movie_stop: the encoder did not stop in %d ms, closing the file\n", REC_STOP_WAIT_MS);
        force_end(c, s->mux);
        res = -1;
        break;
      }
      (void)dly_tsk(1);
    }
  } else {
    c->stop_mode = 1;
    if (rec_stop_movie_recorder(c) != 0) {
      printk("rec_movie_stop: the encoder did not stop, closing the file\n");
      force_end(c, s->mux);
      res = -1;
    }
  }
  if (s->stopping)
    *s->stopping = 0;
  return res;
}

// ---- Transitions --------------------------------------------------------------

namespace {

constexpr uint32_t MUX_START_MOVIE = 0x40030011u;
constexpr uint32_t MUX_STOP_PRERECORD = 0x40030016u;
constexpr uint8_t PRE_STATUS_ARMED = 0x10;  // pre-recording
constexpr uint8_t PRE_STATUS_READY = 0x11;  // the mux manager holds the pre-recorded data
constexpr uint32_t PRE_STATUS_POLL_MS = 100;
constexpr uint32_t EVT_STOPPED_BY_MUX = 0x4006000au;
constexpr uint32_t EVT_WRITE_ERROR = 0x4006000cu;
constexpr uint32_t EVT_NO_SPACE = 0x40060003u;
constexpr uint32_t EVT_SLOW = 0x40060004u;
constexpr uint32_t EVT_MUX_NOTICE = 0x40060011u;
constexpr uint32_t VIDEO_BITS = 0x1000000;  // the largest default video ring: about 8 s at 15 Mbit/s
constexpr uint32_t BITS_ALIGN = 0x2000;     // default rings are whole 8 KB blocks
constexpr uint32_t VIDEO_DESC = 0x8000;
constexpr uint32_t AUDIO_SECONDS = 5;  // the default audio ring: 5 s of frames at 48 a second
constexpr uint32_t AUDIO_DESC = 0x4000;

// Pipeline modes of the sensor image manager and the bits each waits for.
enum pipe_mode : uint32_t { PIPE_OFF = 0, PIPE_PREVIEW = 1, PIPE_CAPTURE_READY = 2, PIPE_RECORD = 5 };
// The still pre-capture state: the pipeline in capture-ready mode.
constexpr uint8_t ST_PRECAPTURE = 2;
// How a still capture starts: after the pipeline's capture-may-start bit
// (from capture ready), or at once.
constexpr uint32_t TF_CAPTURE_FRAMED = 0x20000u;
constexpr uint32_t TF_CAPTURE_DIRECT = 0x40000u;
// The capture-ready argument of a burst.
constexpr uint32_t CAPTURE_READY_BURST = 8;

rec_enc_ctx_t movie_enc[1];

void post(uint32_t word) { (void)mw_call_event_cb(word); }

bool video_only(const rec_av_ctx_t *av) { return av->audio_mode == 1; }

int request(uint32_t op, int32_t tmo) { return mw_resource_cmd(MW_RES_REQUEST_SET, int32_t(op), tmo); }
int release(uint32_t op) { return mw_resource_cmd(MW_RES_RELEASE_SET, int32_t(op), 0); }

// Switches the image pipeline and waits for its ready bit.
int switch_pipeline(rec_av_ctx_t *av, int32_t inst, uint32_t mode, uint32_t bit, uint32_t arg = 0)
{
  (void)rec_av_clr_flag(inst, bit);
  if (rec_mgr_data.input_source == 1) {
    if (mode == PIPE_RECORD)
      (void)rec_av_set_flag(inst, bit);
    else
      (void)mw_yuvimg_cmd(MW_IMG_YUV_STATE_EVENT, mode == PIPE_OFF ? 0 : 1, 0);
  } else {
    (void)mw_sensor_img_cmd(MW_IMG_SENSOR_CMD850, int32_t(mode), int32_t(arg));
  }
  (void)av;
  if (rec_av_wait_flag(inst, bit) != 0) {
    printk("REC_state: pipeline mode %u not ready in %d ms, going on\n", unsigned(mode), REC_INST_WAIT_MS);
    return -1;
  }
  return 0;
}

// The movie free-space check: enough (1) or not (0), stored for the others.
int movie_space_ok(rec_av_ctx_t *av)
{
  rec_lock lk(REC_LOCK_RATE, "rec_movie_space", REC_LOCK_WAIT_MS);
  uint32_t free_kb = rec_get_free_space();
  uint32_t req[10] = {};
  req[0] = av->h264_setup[0].average_bitrate;
  req[9] = free_kb;
  int32_t need = mw_format_func(MW_FMT_RESERVE_ESTIMATE, av->fmt[0].format, int32_t(uintptr_t(req)));
  rec_mgr_data.need_kb = need < 0 ? 0 : uint32_t(need);
  rec_mgr_data.enough_space = rec_mgr_data.need_kb < free_kb;
  if (!rec_mgr_data.enough_space)
    printk("RECORDER: Storage freespace = %dKB, min required space = %dKB\n", int(free_kb),
           int(rec_mgr_data.need_kb));
  return rec_mgr_data.enough_space;
}

// Without a size from the application the video ring takes what the DSP
// pool has left beside the audio ring and the pool's reserve, as the
// buffer-size command would allow, at most VIDEO_BITS.
uint32_t default_video_bits(const rec_av_ctx_t *av, uint32_t abits)
{
  int32_t room = rec_av_dsp_free(av) - int32_t(abits);
  uint32_t bits = room > 0 ? uint32_t(room) & ~(BITS_ALIGN - 1) : 0;
  return bits < VIDEO_BITS ? bits : VIDEO_BITS;
}

void fill_enc_ctx(rec_av_ctx_t *av, rec_enc_ctx_t *c)
{
  *c = {};
  c->setup = &av->h264_setup[0];
  c->enc = &av->h264_enc[0];
  c->preproc = av->preview;
  c->audio = av->audio;
  c->kind = video_only(av) ? REC_KIND_VIDEO : REC_KIND_AV;
  c->aspect = av->fmt[0].ar_x * 9 == av->fmt[0].ar_y * 16 ? REC_ASPECT_16_9 : REC_ASPECT_4_3;
  c->mode_word = 5;
  // The audio ring holds whole frames of the encoder's type.
  c->abits = av->audio_bs.bits ? av->audio_bs.bits
                               : aenc_get_frame_size(av->audio->type) * 48 * AUDIO_SECONDS;
  c->vbits = av->video_bs.bits ? av->video_bs.bits : default_video_bits(av, c->abits);
  c->vdesc = av->video_bs.desc ? av->video_bs.desc : VIDEO_DESC;
  c->vrunout = av->video_bs.threshold;
  c->adesc = av->audio_bs.desc ? av->audio_bs.desc : AUDIO_DESC;
  c->arunout = av->audio_bs.threshold;
  c->mux_q = mmgr_queue_id;
  c->stm_q = rec_stm_get_queue();
  c->cavlc = av->cavlc_on;
  if (c->cavlc && c->setup->M != 1) {
    // The CAVLC path codes I and P pictures only.
    printk("REC_state: CAVLC recording with M = 1 instead of %d\n", int(c->setup->M));
    c->setup->M = 1;
  }
}

// The movie mux context of the recording: the format settings, the
// encoder's records and its bit-stream objects. 0 or -1.
int movie_mux_setup(rec_av_ctx_t *av, const rec_enc_ctx_t *c)
{
  const rec_fmt_settings_t &f = av->fmt[0];
  const rec_h264_setup_t &h = *c->setup;
  mmgr_movie_setup_t s{};
  s.fmt_id = f.format;
  for (int i = 0; i < 5; i++)
    s.ext[i] = f.ext[i];
  // The file limit of the format settings and what the mux does there:
  // split modes 2 and 3 go on in a new file, any other ends the recording.
  s.size_limit_kb = f.size_limit_mb * 1024u;
  s.split_mode = f.split_mode;
  if (c->aobj && c->audio)
    mmgr_movie_setup_audio(&s, c->audio, c->aobj);
  mmgr_movie_setup_video(&s, &h, c->vobj, f.time_scale, f.ticks);
  // The pictures as coded: the pre-processing may have narrowed them.
  s.width = c->preproc && c->preproc->encode_w ? c->preproc->encode_w : f.width;
  s.height = f.height;
  rec_sar_t sar{};
  (void)rec_calc_sar(uint16_t(s.width),
                     uint16_t(c->preproc && c->preproc->encode_h ? c->preproc->encode_h : f.height),
                     c->aspect, &sar);
  if (sar.aspect_ratio_idc != 0 && sar.aspect_ratio_idc != 1) {
    s.sar_w = sar.sar_w;
    s.sar_h = sar.sar_h;
  }
  s.sink_id = f.stream;
  s.index_id = f.index_id;
  mmgr_ext_track_t ext[REC_EXT_TRACKS];
  (void)rec_ext_tracks_items(av, ext);
  mmgr_ctx_t *ctx = nullptr;
  if (av->mux == nullptr || mmgr_movie_init(av->mux, &s, ext, av, &ctx) != 0) {
    printk("rec_setup_movie_recorder: no movie mux context\n");
    return -1;
  }
  return 0;
}

int preview_setup(rec_av_ctx_t *av, int32_t inst)
{
  // Outside the encode mode the records go into the DSP's default list,
  // which it runs when it enters the mode.
  bool encoding = iav_get_dsp_mode() == ENCODE_MODE;
  if (!encoding)
    (void)dsp_create_default_cmd_buf(1);
  (void)rec_setup_vin(av);
  (void)rec_setup_preview(av);
  if (!encoding)
    (void)dsp_create_default_cmd_buf(0);
  if (request(MW_RES_VOUT, -1) != 0)
    printk("REC_state: Can't get resource to change the DSP mode\n");
  (void)mw_resource_cmd(MW_RES_DSP_MODE, 0, 0);
  (void)release(MW_RES_VOUT);
  (void)switch_pipeline(av, inst, PIPE_PREVIEW, REC_EV_PREVIEW_READY);
  if (rec_mgr_data.input_source != REC_SRC_YUV)
    (void)vexa_img_load_bad_pixel_map(IMG_MODE_PREVIEW);
  // The extension tracks keep the frame-rate monitor to themselves.
  if (av->ext_setting)
    (void)mw_monitor_cmd(MW_MON_START, int32_t(av->monitor[1]), 0);
  else
    rec_av_frame_monitors(av, 1);
  return 0;
}

// The blending table's recording areas go to the DSP over the encoded
// picture (a 1088-line picture shows 1080 lines).
void movie_blend(rec_av_ctx_t *av)
{
  if (!av->blend_on)
    return;
  const rec_preview_t &p = *av->preview;
  rec_blend_setup_t b = {av->blend, p.encode_w, uint16_t(p.encode_h == 1088 ? 1080 : p.encode_h), 0, 0};
  (void)rec_setup_movie_blend(&b);
}

// The blending table is cleared (and the cleared blending sent) when the
// recording ends.
void movie_blend_clear(rec_av_ctx_t *av)
{
  if (av->blend_on)
    (void)rec_blend_clear(av);
}

int record_start(rec_av_ctx_t *av, int32_t inst, uint32_t flags)
{
  movie_blend(av);
  if (boot_option_has("mwaudio", "disable")) {
    printk(" --> force video only record\n");
    av->audio_mode = 1;
  }
  if (!movie_space_ok(av))
    return -1;
  rec_enc_ctx_t *c = &movie_enc[0];
  fill_enc_ctx(av, c);
  (void)rec_av_clr_flag(inst, REC_EV_RECORD_READY);
  if (rec_setup_movie_encoder(c) != 0)
    return -1;
  if (av->ext_setting == 1)
    av->ext_active = 1;
  if (av->record_thumb) {
    printk("==> REC THM on, get mpl normal recorder\n");
    (void)rec_take_thumb_buffer(av);
  }
  (void)rec_set_av_timing(&av->fmt[0], c, av->trick_num, av->trick_den);
  rec_ext_tracks_create(av);
  if (movie_mux_setup(av, c) != 0) {
    (void)rec_stop_movie_recorder(c);
    rec_ext_tracks_stop(av);
    av->ext_active = 0;
    rec_release_thumb_buffer(av);
    return -1;
  }
  if (c->mux_q > 0 && snd_mqueue(c->mux_q, MUX_START_MOVIE, uint32_t(inst), 0) != 0)
    printk("rec_setup_movie_recorder: the mux manager's queue refused the start\n");
  (void)switch_pipeline(av, inst, PIPE_RECORD, REC_EV_RECORD_READY);
  uint8_t kept[REC_IFRAME_CTRL_BYTES] = {1,
                                         c->enc->I_IDR_sp_rc_handle_mask,
                                         c->enc->IDR_QP_adj_str,
                                         c->enc->IDR_class_adj_limit,
                                         c->enc->I_QP_adj_str,
                                         c->enc->I_class_adj_limit};
  bool m1 = c->setup->M == 1;
  if (m1) {
    const uint8_t off[REC_IFRAME_CTRL_BYTES] = {};
    (void)rec_set_iframe_ctrl(off, c->enc);
  }
  int res = rec_start_encoding(c);
  rec_ext_tracks_start(av);
  if (m1)
    (void)rec_set_iframe_ctrl(kept, c->enc);
  (void)flags;
  return res;
}

// Pre-recording: the encoder runs into its rings, the mux manager is
// started only when the recording begins.
int prerecord_start(rec_av_ctx_t *av, int32_t inst)
{
  movie_blend(av);
  if (boot_option_has("mwaudio", "disable")) {
    printk(" --> force video only record\n");
    av->audio_mode = 1;
  }
  rec_enc_ctx_t *c = &movie_enc[0];
  fill_enc_ctx(av, c);
  uint32_t bytes_per_sec = c->setup->average_bitrate / 8;
  av->pre_size = av->video_bs.threshold > bytes_per_sec ? av->video_bs.threshold - bytes_per_sec : 0;
  printk("==> prerecording allowed sz %d, IAV threshold %d\n", int(av->pre_size),
         int(av->video_bs.threshold));
  // The mux manager keeps the recent pictures, trimmed to whole groups, and
  // sets the primary stream's ready bit beside the second stream's (none
  // here) once they start on a key frame: 0x11 is ready.
  av->pre_status = av->pre_ready = PRE_STATUS_ARMED;
  av->pre_record_on = 1;
  av->pre_record_ms = av->pre_min_ms;
  (void)rec_av_clr_flag(inst, REC_EV_RECORD_READY);
  if (rec_setup_movie_encoder(c) != 0) {
    av->pre_record_on = 0;
    return -1;
  }
  if (av->ext_setting == 1)
    av->ext_active = 1;
  (void)rec_set_av_timing(&av->fmt[0], c, av->trick_num, av->trick_den);
  rec_ext_tracks_create(av);
  if (movie_mux_setup(av, c) != 0) {
    (void)rec_stop_movie_recorder(c);
    rec_ext_tracks_stop(av);
    av->ext_active = 0;
    return -1;
  }
  if (rec_mgr_data.input_source == 1)
    (void)rec_av_set_flag(inst, REC_EV_RECORD_READY);
  else
    (void)mw_sensor_img_cmd(MW_IMG_SENSOR_CMD850, PIPE_RECORD, 0);
  int res = rec_start_encoding(c);
  rec_ext_tracks_start(av);
  return res;
}

// The pre-recording becomes the recording: once the mux manager reports the
// pre-recorded data ready (bounded), it is started on it.
int prerecord_to_record(rec_av_ctx_t *av, int32_t inst)
{
  if (!movie_space_ok(av))
    return -1;
  uint32_t start = rec_now_ms();
  while ((av->pre_status = av->pre_ready) != PRE_STATUS_READY) {
    if (rec_now_ms() - start >= REC_STOP_WAIT_MS) {
      printk("REC_state: the pre-record status is 0x%x after %d ms, going on\n", unsigned(av->pre_status),
             REC_STOP_WAIT_MS);
      break;
    }
    (void)dly_tsk(PRE_STATUS_POLL_MS);
  }
  if (av->record_thumb) {
    printk("==> REC THM on, get mpl in pre-recording\n");
    (void)rec_take_thumb_buffer(av);
  }
  int32_t q = movie_enc[0].mux_q;
  if (q > 0 && snd_mqueue(q, MUX_START_MOVIE, uint32_t(inst), 0) != 0)
    printk("REC_state: the mux manager's queue refused the start\n");
  return 0;
}

int prerecord_stop(rec_av_ctx_t *av, int32_t inst)
{
  rec_movie_stop_t s = {&movie_enc[0], &av->write_pending, &av->stopping, 0, av->mux};
  int res = rec_movie_stop_encoder(&s);
  rec_ext_tracks_stop(av);
  movie_blend_clear(av);
  (void)switch_pipeline(av, inst, PIPE_PREVIEW, REC_EV_PREVIEW_READY);
  av->pre_status = av->pre_ready = 0;
  av->pre_record_on = 0;
  av->ext_active = 0;
  int32_t q = movie_enc[0].mux_q;
  if (q > 0 && snd_mqueue(q, MUX_STOP_PRERECORD, uint32_t(inst), 0) != 0)
    printk("REC_state: the mux manager's queue refused the pre-record stop\n");
  return res;
}

// The recording's thumbnail (its THM file beside the movie): with the
// record-thumbnail setting on and a storage slot active, the preview
// picture coded from memory into an object sized from the DSP pool, the
// type-6 picture written through the still output under the movie's
// companion name. The frame-rate monitor rests meanwhile.
constexpr uint32_t THUMB_DESC = 0x800 * 16;
constexpr uint16_t THUMB_EXT[5] = {'T', 'H', 'M', 0, 0};

void stop_thumbnail(rec_av_ctx_t *av, int32_t inst)
{
  if (!av->record_thumb || av->thumb_buf[0] == nullptr ||
      VXP_system_cmd(MW_SYS_GET_ACTIVE_SLOT, 0, 0) == -1) {
    printk("No produce thumbnail picture \n");
    rec_release_thumb_buffer(av);
    return;
  }
  (void)mw_monitor_cmd(MW_MON_STOP, int32_t(av->monitor[0]), 0);
  int32_t room = mw_mpl_chk(MW_POOL_DSP);
  uint32_t bits = rec_bits_size_cap(room > 0 ? uint32_t(room) : 0);
  uint32_t obj = bits > THUMB_DESC ? iavobj_create(bits - THUMB_DESC, THUMB_DESC) : 0;
  const rec_out_slot_t &o = av->out[rec_out_slot_index(REC_OUT_STILL)];
  mmgr_image_req_t q{};
  q.bits_obj = obj;
  q.width = av->thumb_w;
  q.height = av->thumb_h;
  q.thumb_w = 160;
  q.thumb_h = 120;
  q.instance = uint8_t(inst);
  q.in_movie = 1;
  q.fmt_id = uint16_t(o.format);
  q.sink_id = uint8_t(o.stream);
  q.mode = MMGR_CAP_JPEG_THUMB;
  q.count = 1;
  memcpy(q.ext, THUMB_EXT, sizeof q.ext);
  if (obj == 0 || mmgr_init_photo(&q) != 0) {
    printk("rec_movie_stop: no thumbnail object or mux context\n");
    if (obj)
      (void)iavobj_delete(obj);
    rec_release_thumb_buffer(av);
  } else {
    // The session's end notice deletes the object, as a still's.
    av->still->jpeg_obj = reinterpret_cast<void *>(uintptr_t(obj));
    if (recorder_wait_flags(MMGR_GATE_PRI, REC_LOCK_LONG_MS) != 0)
      printk("rec_movie_stop: the mux gate is held, going on\n");
    (void)mw_mmgr_post(MMGR_IMAGE_ARM, 0);
    if (rec_encode_thumbnail(av, obj, (bits - THUMB_DESC) / 2) != 0) {
      // The context ends with the object's end.
      (void)mw_mmgr_post(MMGR_IMAGE_READY, MMGR_FRAMES_ALL);
    }
  }
  if (!av->ext_setting)
    (void)mw_monitor_cmd(MW_MON_START, int32_t(av->monitor[0]), 0);
}

int record_stop(rec_av_ctx_t *av, int32_t inst, uint8_t reason)
{
  // The recording that a pre-recording became is over.
  av->pre_record_on = 0;
  av->pre_status = av->pre_ready = 0;
  (void)rec_av_clr_flag(inst, REC_EV_PREVIEW_READY);
  rec_movie_stop_t s = {&movie_enc[0], &av->write_pending, &av->stopping, reason, av->mux};
  int res = rec_movie_stop_encoder(&s);
  rec_ext_tracks_stop(av);
  movie_blend_clear(av);
  (void)switch_pipeline(av, inst, PIPE_PREVIEW, REC_EV_PREVIEW_READY);
  if (reason != 0 && rec_av_wait_flag(inst, REC_EV_ENC_STOPPED) != 0)
    printk("REC_state: the encoder's stop was not reported, going on\n");
  (void)mw_wait_vdsp_events(2, PRE_STATUS_POLL_MS);
  stop_thumbnail(av, inst);
  av->ext_active = 0;
  return res;
}

int to_idle(rec_av_ctx_t *av, int32_t inst)
{
  rec_av_frame_monitors(av, 0);
  (void)audio_encode_exit();
  (void)rec_pass_barrier(REC_BARRIERS, REC_STOP_WAIT_MS);
  (void)switch_pipeline(av, inst, PIPE_OFF, REC_EV_PIPE_IDLE);
  return 0;
}

// Toward the still pre-capture state: the sensor's pipeline in capture-
// ready mode (a burst's with its argument); another source has none.
void to_capture_ready(rec_av_ctx_t *av, int32_t inst)
{
  if (rec_mgr_data.input_source == REC_SRC_YUV)
    return;
  uint32_t arg = (av->capture_mode & REC_CAPTURE_BURST) ? CAPTURE_READY_BURST : 0;
  (void)switch_pipeline(av, inst, PIPE_CAPTURE_READY, REC_EV_PRECAPTURE_READY, arg);
}

// The still capture's start after the capture-ready mode (framed: once the
// pipeline says the capture may start, reported as state 3 first) or at
// once; without either flag it is refused. A refused or failed start takes
// a pipeline that left preview back to it: 0, or -1 (the state is then 1).
int still_from_capture_ready(rec_av_ctx_t *av, int32_t inst, uint32_t flags, bool left_preview)
{
  int res = -1;
  if (flags & TF_CAPTURE_FRAMED) {
    if (rec_av_wait_flag(inst, REC_EV_CAPTURE_START) != 0)
      printk("REC_state: the capture-may-start bit did not come in %d ms, going on\n", REC_INST_WAIT_MS);
    post(REC_ST_STILL_HELD);
    res = rec_still_capture_start(av, inst, flags);
  } else if (flags & TF_CAPTURE_DIRECT) {
    res = rec_still_capture_start(av, inst, flags);
  }
  if (res == 0)
    return 0;
  av->head.state = REC_ST_PREVIEW;
  // A pipeline still in preview gives no new preview event.
  if (!left_preview)
    return -1;
  if (rec_mgr_data.input_source == REC_SRC_YUV) {
    printk(" source is not sensor \n");
    (void)rec_av_set_flag(inst, REC_EV_PREVIEW_READY);
    if (rec_av_wait_flag(inst, REC_EV_PREVIEW_READY) != 0)
      printk("REC_state: pipeline mode %u not ready in %d ms, going on\n", unsigned(PIPE_PREVIEW),
             REC_INST_WAIT_MS);
  } else {
    (void)switch_pipeline(av, inst, PIPE_PREVIEW, REC_EV_PREVIEW_READY);
  }
  return -1;
}

int from_precapture(rec_av_ctx_t *av, int32_t inst, uint32_t target, uint32_t flags)
{
  switch (target) {
  case REC_ST_PREVIEW: (void)switch_pipeline(av, inst, PIPE_PREVIEW, REC_EV_PREVIEW_READY); return 0;
  case ST_PRECAPTURE:
  case REC_ST_STILL_HELD: return 0;
  case REC_ST_STILL: return still_from_capture_ready(av, inst, flags, true);
  default: return -1;
  }
}

int from_preview(rec_av_ctx_t *av, int32_t inst, uint32_t target, uint32_t flags)
{
  switch (target) {
  case REC_ST_IDLE:
    (void)to_idle(av, inst);
    (void)release(MW_RES_PREVIEW);
    return 0;
  case ST_PRECAPTURE: to_capture_ready(av, inst); return 0;
  case REC_ST_STILL:
    if (flags & TF_CAPTURE_FRAMED)
      to_capture_ready(av, inst);
    return still_from_capture_ready(av, inst, flags, (flags & TF_CAPTURE_FRAMED) != 0);
  case REC_ST_RECORD:
  case REC_ST_PRERECORD: {
    const char *what = target == REC_ST_RECORD ? "MRECORD" : "PRERECORD";
    if (!video_only(av) && request(MW_RES_RECORD, 0) != 0)
      printk("REC_state: Can't get resource to %s\n", what);
    int res = target == REC_ST_RECORD ? record_start(av, inst, flags) : prerecord_start(av, inst);
    if (res != 0 && !video_only(av) && release(MW_RES_RECORD) != 0)
      printk("REC_state: Can't release from %s\n", what);
    return res == 0 ? 0 : -1;
  }
  default: return -1;
  }
}

// The external input's signal is gone: a recording stops at once, the
// pipeline goes off and the recorder waits in state 10 for a preview.
int input_lost(rec_av_ctx_t *av, int32_t inst, uint32_t param)
{
  if (rec_mgr_data.input_source != 1) {
    printk(" sensor source no signal \n");
    return 0;
  }
  if (av->head.state == REC_ST_NO_INPUT || param != 0)
    return 0;
  if (rec_av_wait_flag(inst, REC_EV_TOKEN) != 0)
    printk("rec_movie_msg_handler: the state machine's token was not free, going on\n");
  rec_av_frame_monitors(av, 0);
  if (av->head.state == REC_ST_RECORD) {
    (void)record_stop(av, inst, 1);
    if (!video_only(av))
      (void)release(MW_RES_RECORD);
  }
  if (av->head.state == REC_ST_PREVIEW || av->head.state == REC_ST_RECORD) {
    (void)to_idle(av, inst);
    (void)release(MW_RES_PREVIEW);
  }
  av->head.state = REC_ST_NO_INPUT;
  post(REC_ST_NO_INPUT);
  (void)rec_av_set_flag(inst, REC_EV_TOKEN);
  return 0;
}

}  // namespace

rec_enc_ctx_t *rec_movie_enc_ctx(int32_t instance) { return instance == 0 ? &movie_enc[0] : nullptr; }

int rec_movie_state_func(uint32_t target, uint32_t flags, int32_t inst)
{
  rec_av_ctx_t *av = rec_av_get(inst);
  if (av == nullptr)
    return 0;
  uint8_t from = av->head.state;
  int res = -1;
  if (from == REC_ST_IDLE && (target == 7 || target == 8)) {
    printk("%x is player's state\n", unsigned(target));
  } else if (from == REC_ST_IDLE && target == REC_ST_PREVIEW) {
    if (request(MW_RES_PREVIEW, 0) != 0)
      printk("REC_state: Can't get resource to preview\n");
    res = preview_setup(av, inst);
  } else if (from == ST_PRECAPTURE) {
    res = from_precapture(av, inst, target, flags);
  } else if (from == REC_ST_STILL_HELD && target == REC_ST_PREVIEW && !av->hold_after_capture) {
    // Held only by the capture-ready milestone: no capture to finish.
    (void)switch_pipeline(av, inst, PIPE_PREVIEW, REC_EV_PREVIEW_READY);
    res = 0;
  } else if (target == REC_ST_STILL && from == REC_ST_PREVIEW) {
    res = from_preview(av, inst, target, flags);
  } else if (target == REC_ST_STILL || from == REC_ST_STILL || from == REC_ST_STILL_HELD) {
    res = rec_still_row(av, inst, target, flags);
  } else if (from == REC_ST_PREVIEW || (from == REC_ST_IDLE && target == REC_ST_PRERECORD)) {
    res = from_preview(av, inst, target, flags);
  } else if (from == REC_ST_RECORD && (target == REC_ST_PREVIEW || target == REC_ST_IDLE)) {
    (void)record_stop(av, inst, (flags & REC_TF_STOP_AT_ONCE) ? 2 : 0);
    if (target == REC_ST_IDLE)
      (void)to_idle(av, inst);
    if (!video_only(av))
      (void)release(MW_RES_RECORD);
    res = 0;
  } else if (from == REC_ST_PRERECORD && target == REC_ST_RECORD) {
    res = prerecord_to_record(av, inst);
  } else if (from == REC_ST_PRERECORD && (target == REC_ST_PREVIEW || target == REC_ST_IDLE)) {
    (void)prerecord_stop(av, inst);
    if (target == REC_ST_IDLE)
      (void)to_idle(av, inst);
    if (!video_only(av))
      (void)release(MW_RES_RECORD);
    res = 0;
  } else if (from == REC_ST_NO_INPUT && target == REC_ST_IDLE) {
    res = 0;
  } else if (from == REC_ST_NO_INPUT && target == REC_ST_PREVIEW) {
    res = preview_setup(av, inst);
  }
  if (res == 0)
    av->head.state = uint8_t(target);
  if (!(flags & REC_TF_SILENT) || res == -1)
    post(av->head.state);
  if (flags & REC_TF_WAIT)
    (void)rec_av_set_flag(inst, REC_EV_TRANSIT_DONE);
  return 0;
}

int rec_movie_msg_handler(uint32_t code, uint32_t param, int32_t inst)
{
  rec_av_ctx_t *av = rec_av_get(inst);
  if (av == nullptr)
    return -1;
  switch (code) {
  case REC_STM_TRANSIT:
  case MW_REC_NOTIFY_TO_REVIEW:
    // The capture-ready milestone is a transit toward 3.
    if (rec_av_wait_flag(inst, REC_EV_TOKEN) != 0)
      printk("rec_movie_msg_handler: the state machine's token was not free, going on\n");
    (void)rec_movie_state_func(code == REC_STM_TRANSIT ? param & 0xffff : REC_ST_STILL_HELD, param & 0xff0000,
                               inst);
    (void)rec_av_set_flag(inst, REC_EV_TOKEN);
    return 0;
  case 0xba000081u:
  case 0xba000084u:
    if (code == 0xba000084u || av->head.state == REC_ST_RECORD || av->head.state == 6)
      post(EVT_STOPPED_BY_MUX);
    return 0;
  case 0xba000082u: return 0;
  case MMGR_STM_MJPEG_DONE:
    // The raw capture's (or the MJPEG still's) last picture is written.
    if (av->head.state == REC_ST_STILL && (av->raw_marker || av->mjpeg_still))
      rec_raw_capture_end(av, inst, (param & REC_TF_SILENT) != 0);
    return 0;
  case MW_REC_NOTIFY_DRIVE_FULL:
    if (av->head.state != 7)
      post(EVT_NO_SPACE);
    return 0;
  case MW_REC_NOTIFY_WRITE_FAIL: post(EVT_WRITE_ERROR); return 0;
  case 0xba000089u:
    printk("SMSG_STORAGE_IO_LOW_SPEED\n");
    printk(" REC: UNSAVED_OVER_THRESHOLD %x\n", unsigned(0x50000009u));
    post(EVT_SLOW);
    return 0;
  case 0xba00008cu:
    if (av->head.state == REC_ST_RECORD || av->head.state == 6)
      post(EVT_MUX_NOTICE);
    return 0;
  case 0x50000009u:
  case 0x5000000au:
  case 0x5000000bu:
    printk(" REC: UNSAVED_OVER_THRESHOLD %x\n", unsigned(code));
    post(EVT_SLOW);
    return 0;
  case 0x5000000cu:
    post(EVT_SLOW);
    (void)rec_movie_state_func(REC_ST_PREVIEW, REC_TF_SILENT, inst);
    return 0;
  case 0x50000041u:
  case MW_REC_NOTIFY_YUV_LOST: return input_lost(av, inst, param);
  case REC_MSG_RAW_CAPTURED:
  case REC_MSG_JPEG_ENCODED:
  case REC_MSG_STILL_DATA:
  case REC_MSG_STILL_DONE: return rec_still_msg(av, code, param, inst);
  default: break;
  }
  return (code & 0xffffff00u) == 0xba000000u ? -1 : 0;
}
