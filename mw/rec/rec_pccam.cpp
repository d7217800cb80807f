// The PC-camera recorder's module: its table, instance record and command
// function, and its state machine. Streaming brings the DSP into the encode
// mode with the webcam's picture size, starts the MJPEG capture into a
// bit-stream object of its own and arms the PC-camera mux, which hands each
// picture to the output stream; the way back stops the capture, lets the
// mux drain to the end of the stream and gives everything back. Movie
// recording (MRECORD) does the same with the H.264 encoder of the movie
// recorder's settings.
#include "mw/rec/rec_pccam.h"

#include <string.h>

#include "comsvc/bootopt/boot_opts.h"
#include "comsvc/print/printk.h"
#include "audio/audio_rec.h"
#include "base/byteorder.h"
#include "iav/api/dsp_api.h"
#include "iav/api/dsp_audio.h"
#include "iav/boot/dsp_boot.h"
#include "iav/iav_state.h"
#include "iav/obj/iavobj.h"
#include "iav/status/iav_status.h"
#include "mw/cmd/mw_cmd_img.h"
#include "mw/cmd/mw_cmd_rec.h"
#include "mw/cmd/mw_cmd_res.h"
#include "mw/cmd/mw_cmd_stream.h"
#include "mw/mw.h"
#include "mw/mw_sys.h"
#include "mw/mw_util.h"
#include "mw/rec/rec.h"
#include "mw/rec/rec_lib.h"
#include "mw/rec/rec_lib_lock.h"
#include "mw/rec/rec_module.h"
#include "platform/kernel/itron.h"

namespace {

const rec_sm_ops_t PCCAM_SM = {rec_sm_init, rec_sm_minus1, rec_sm_minus1, pccam_msg_handler};
const mmgr_ops_t PCCAM_MUX = {rec_mux_init, mmgr_pccam_handler};

rec_module_t pccam = {0,
                      0,
                      1,
                      &PCCAM_SM,
                      &PCCAM_MUX,
                      nullptr,
                      sizeof(rec_pccam_inst_t),
                      "VEXA pccam_recorder has too many instances",
                      "VEXA pccam private_context of recorder has NULL",
                      "STM wait flag failed ErrorCode: %d"};

constexpr uint32_t DEFAULT_FPS = 30;
constexpr uint16_t DEFAULT_W = 640, DEFAULT_H = 480;
// The MJPEG pictures' ring: a few seconds of 640x480 pictures at 30 a second.
constexpr uint32_t JPEG_BITS = 0x400000, JPEG_DESC = 0x4000;
constexpr uint32_t PIPE_OFF = 0, PIPE_VIDEO = 5;
constexpr uint32_t END_WAIT_MS = 5000;
// The H.264 pictures' ring when the application set none.
constexpr uint32_t H264_BITS = 0x400000, H264_DESC = 0x8000;

void post(uint32_t word) { (void)mw_call_event_cb(word); }
int request(uint32_t op) { return mw_resource_cmd(MW_RES_REQUEST_SET, int32_t(op), -1); }
int release(uint32_t op) { return mw_resource_cmd(MW_RES_RELEASE_SET, int32_t(op), 0); }
int32_t idx(const rec_pccam_inst_t *p) { return p->head.index; }
bool video_only(const rec_pccam_inst_t *p) { return p->audio_mode == PCCAM_AUDIO_NONE; }
bool yuv_source() { return rec_mgr_data.input_source == 1; }

int pccam_init()
{
  if (pccam.initialized) {
    printk("mw_pccam_recorder_init: Already initialized");
    return -1;
  }
  if (rec_module_begin(&pccam, "mw_pccam_recorder_init: can't create mutex") < 0 ||
      rec_module_take(&pccam, "mw_pccam_recorder_init: allocate context fail") < 0)
    return -1;
  for (int i = 0; i < pccam.count; i++) {
    rec_pccam_inst_t *p = rec_pccam_get(i);
    p->frame_rate = DEFAULT_FPS;
    p->trick_num = p->trick_den = 1;
    p->width = DEFAULT_W;
    p->height = DEFAULT_H;
    p->audio.sample_rate = 48000;
    p->audio.channels = 2;
    p->pool = static_cast<rec_mux_desc_t *>(
        rec_take(sizeof(rec_mux_desc_t), "mw_pccam_recorder_init: allocate context fail"));
    if (p->pool == nullptr || mmgr_pccam_pool_init(p->pool) != 0)
      return -1;
  }
  pccam.initialized = 1;
  return 0;
}

int set_mjpeg_quality(rec_pccam_inst_t *p, uint32_t quality);

int pccam_func(mw_cmd_t code, int32_t instance, int32_t arg)
{
  rec_pccam_inst_t *p = rec_pccam_get(instance);
  if (p == nullptr)
    return -1;
  const uint32_t *a = mw_cmd_ptr<const uint32_t>(arg);
  switch (code) {
  case MW_REC_SET_AUDIO_MODE: p->audio_mode = uint8_t(arg); return 0;
  case MW_REC_GET_STATE: return p->head.state;
  case MW_REC_SET_FILE_FORMAT:
    if (a && (a[0] == 3 || a[0] == 1)) {
      p->format = int32_t(a[1]);
      if (a[3])
        rec_copy_ext(p->ext, mw_cmd_ptr<const uint16_t>(int32_t(a[3])));
    }
    return 0;
  case MW_REC_SET_STREAM:
    if (a && (a[0] == 3 || a[0] == 1))
      p->stream = int32_t(a[1]);
    return 0;
  case MW_REC_SET_ENCODER_CONFIG: {
    // The main stream's picture size and rate of an encode record.
    const auto *c = mw_cmd_ptr<const rec_enc_config_t>(arg);
    if (c && c->type == 1 && c->stream == 0 && c->width && c->height && c->width <= 1920 &&
        c->height <= 1088) {
      p->width = uint16_t(c->width);
      p->height = uint16_t(c->height);
      // The rate code (the host's frames per second): at most the input's 30.
      if (c->rate & 0x7f) {
        const uint32_t fps = rec_input_fps(c->rate & 0x7fu);
        p->frame_rate = fps < DEFAULT_FPS ? fps : DEFAULT_FPS;
      }
    }
    return 0;
  }
  case MW_REC_SET_SOUND:
    if (mw_cmd_ptr<const void>(arg))
      memcpy(&p->audio, mw_cmd_ptr<const rec_audio_set_t>(arg), sizeof p->audio);
    return 0;
  case MW_REC_ATTACH_MONITOR:
  case MW_REC_ATTACH_MONITOR + 1:
  case MW_REC_ATTACH_MONITOR + 2:
  case MW_REC_ATTACH_MONITOR + 3:
  case MW_REC_ATTACH_MONITOR + 4:
  case MW_REC_ATTACH_MONITOR + 5: p->monitor[code - MW_REC_ATTACH_MONITOR] = uint32_t(arg); return 0;
  case MW_REC_GET_FPS_MONITOR: return int(p->monitor[0]);
  case MW_REC_SET_MJPEG_QUALITY: return set_mjpeg_quality(p, uint32_t(arg));
  default: return 0;
  }
}

// Switches the sensor pipeline and waits for its ready bit; a YUV source
// has no pipeline to switch.
void switch_pipeline(rec_pccam_inst_t *p, uint32_t mode, uint32_t arg, uint32_t bit)
{
  (void)rec_module_clr_flag(&pccam, idx(p), bit);
  if (yuv_source()) {
    printk("source is not sensor");
    (void)rec_module_set_flag(&pccam, idx(p), bit);
    return;
  }
  (void)mw_sensor_img_cmd(MW_IMG_SENSOR_CMD850, int32_t(mode), int32_t(arg));
  if (rec_module_wait_flag(&pccam, idx(p), bit) != 0)
    printk("mw_pccam_rec_state: pipeline mode %u not ready, going on", unsigned(mode));
}

// The A/V recorder's records carry the encode pipeline's set-up: they take
// the webcam's picture size while it streams and get their own back after.
struct saved_records {
  bool kept;
  rec_preview_t preview;
  rec_size_t size;
  uint32_t width, height;
} saved = {};

void keep_av_records(rec_av_ctx_t *av)
{
  saved.preview = *av->preview;
  saved.size = av->size[0];
  saved.width = av->fmt[0].width;
  saved.height = av->fmt[0].height;
  saved.kept = true;
}

void restore_av_records(rec_av_ctx_t *av)
{
  if (!saved.kept || av == nullptr)
    return;
  *av->preview = saved.preview;
  av->size[0] = saved.size;
  av->fmt[0].width = saved.width;
  av->fmt[0].height = saved.height;
  saved.kept = false;
}

// The encode mode with the pictures at the instance's size.
int encode_setup(rec_pccam_inst_t *p, rec_av_ctx_t *av)
{
  keep_av_records(av);
  rec_enc_config_t cfg{};
  cfg.type = 1;
  cfg.width = p->width;
  cfg.height = p->height;
  // The capture window follows the encode size.
  av->preview->vidcap_w = av->preview->vidcap_h = 0;
  (void)rec_store_encode_settings(av, 0, &cfg);
  bool encoding = iav_get_dsp_mode() == ENCODE_MODE;
  if (!encoding)
    (void)dsp_create_default_cmd_buf(1);
  if (!yuv_source())
    (void)rec_setup_vin(av);
  int rc = rec_setup_preview(av);
  if (!encoding)
    (void)dsp_create_default_cmd_buf(0);
  if (request(MW_RES_VOUT) != 0)
    printk("mw_pccam_rec_state: Can't get resource to change the DSP mode");
  (void)mw_resource_cmd(MW_RES_DSP_MODE, 0, 0);
  (void)release(MW_RES_VOUT);
  return rc;
}

// Whether the A/V recorder's JPEG object word is the pictures' (and its own
// is kept in saved_jpeg_obj).
bool jpeg_word_taken;

// The A/V recorder's quantisation tables while the pictures are coded at
// the host's quality in the same JPEG record; they go back at the end.
constexpr uint32_t QTABLE_BYTES = 128, QTABLE_LOCK = 0x80;
uint8_t saved_qtable[QTABLE_BYTES];
bool qtable_taken;

void take_qtable(const rec_pccam_inst_t *p, rec_av_ctx_t *av)
{
  if (p->mjpeg_quality == 0)
    return;
  if (!qtable_taken) {
    memcpy(saved_qtable, av->jpeg + REC_JPEG_QTABLE_OFFSET, QTABLE_BYTES);
    qtable_taken = true;
  }
  mw_jpeg_make_qtable(av->jpeg + REC_JPEG_QTABLE_OFFSET, int(p->mjpeg_quality));
}

void give_qtable(rec_av_ctx_t *av)
{
  if (av && qtable_taken)
    memcpy(av->jpeg + REC_JPEG_QTABLE_OFFSET, saved_qtable, QTABLE_BYTES);
  qtable_taken = false;
}

// The host's MJPEG quality: kept for the next stream, and while pictures
// are coded their tables are rebuilt and handed to the DSP at once. 0.
int set_mjpeg_quality(rec_pccam_inst_t *p, uint32_t quality)
{
  rec_lock lk(QTABLE_LOCK, "rec_set_thumb_quality");
  if (!lk.held())
    return -1;
  p->mjpeg_quality = quality < 1 ? 1 : quality > 100 ? 100 : quality;
  rec_av_ctx_t *av = rec_av_get(0);
  if (p->jpeg_obj && jpeg_word_taken && av) {
    take_qtable(p, av);
    if (send_jpeg_encode_setup(av->jpeg) != 0)
      printk("mw_pccam_recorder: the MJPEG quality %u was not taken", unsigned(p->mjpeg_quality));
  }
  return 0;
}

void drop_object(rec_pccam_inst_t *p, rec_av_ctx_t *av)
{
  if (p->jpeg_obj) {
    (void)iavobj_clear_frame_thres(p->jpeg_obj);
    (void)iavobj_clear_mem_runout(p->jpeg_obj);
    (void)iavobj_delete(p->jpeg_obj);
    p->jpeg_obj = 0;
  }
  rec_lock lk(QTABLE_LOCK, "mw_pccam_rec_state");
  if (av && jpeg_word_taken)
    memcpy(av->jpeg + REC_JPEG_OBJ_OFFSET, &p->saved_jpeg_obj, 4);
  jpeg_word_taken = false;
  give_qtable(av);
}

// The pictures' object as the DSP's JPEG object, its notices to the mux queue.
int jpeg_object(rec_pccam_inst_t *p, rec_av_ctx_t *av)
{
  memcpy(&p->saved_jpeg_obj, av->jpeg + REC_JPEG_OBJ_OFFSET, 4);
  jpeg_word_taken = true;
  p->jpeg_obj = iavobj_create(JPEG_BITS, JPEG_DESC);
  if (p->jpeg_obj == 0) {
    printk("mw_pccam_rec_state: no MJPEG bit-stream object");
    return -1;
  }
  memcpy(av->jpeg + REC_JPEG_OBJ_OFFSET, &p->jpeg_obj, 4);
  {
    rec_lock lk(QTABLE_LOCK, "mw_pccam_rec_state");
    take_qtable(p, av);
  }
  if (start_jpeg_encode_setup(av->jpeg, 0) != 0) {
    printk("mw_pccam_rec_state: the JPEG encode set-up was refused");
    drop_object(p, av);
    return -1;
  }
  (void)iavobj_set_frame_thres(mmgr_queue_id, p->jpeg_obj, 1);
  return 0;
}

// The sound beside the pictures: PCM of the instance's settings into a
// bit-stream object of its own, its frames told to the mux queue one by
// one. 0, or -1 with nothing left behind (the pictures go on alone).
rec_sound_req_t sound_req;

int audio_setup(rec_pccam_inst_t *p)
{
  sound_req = rec_sound_req_t{};
  sound_req.type = p->audio.type;
  sound_req.frame_size = aenc_get_frame_size(p->audio.type);
  sound_req.sample_rate = p->audio.sample_rate;
  sound_req.mux_q = mmgr_queue_id;
  if (rec_setup_sound_recorder(1, &sound_req) != 0)
    return -1;
  uint8_t setup[REC_AUDIO_SETUP_BYTES];
  rec_audio_setup_record(&p->audio, sound_req.obj, setup);
  setup[11] = 1;            // tell the mux queue of the frames
  put_le32(setup + 12, 1);  // every frame: the host waits on each
  put_le32(setup + 16, 1);  // the input arms the receiver
  audio_encode_hook();
  if (setup_audio_encode(setup) != 0) {
    printk("mw_pccam_rec_state: the audio encoder was not set up");
    (void)iavobj_delete(sound_req.obj);
    return -1;
  }
  if (audio_encode_chksta_rdy() != 0)
    printk("mw_pccam_rec_state: the audio encoder is not ready, going on");
  p->audio_obj = sound_req.obj;
  return 0;
}

void audio_end(rec_pccam_inst_t *p)
{
  if (p->audio_on) {
    (void)rec_stop_sound_recorder(1);
    p->audio_on = 0;
  }
  if (p->audio_obj) {
    (void)audio_encode_exit();
    (void)iavobj_clear_frame_thres(p->audio_obj);
    (void)iavobj_delete(p->audio_obj);
    p->audio_obj = 0;
  }
}

uint32_t gcd(uint32_t a, uint32_t b) { return b ? gcd(b, a % b) : a; }

// The MJPEG capture at the host's rate: M of every N input pictures.
int start_capture(const rec_pccam_inst_t *p)
{
  uint32_t fps = p->frame_rate && p->frame_rate < DEFAULT_FPS ? p->frame_rate : DEFAULT_FPS;
  uint32_t g = gcd(fps, DEFAULT_FPS);
  uint8_t rec[12] = {};
  const uint32_t forever = 0xffffffffu;
  memcpy(rec + 4, &forever, 4);
  rec[8] = uint8_t(fps == DEFAULT_FPS ? 0 : fps / g);
  rec[9] = uint8_t(fps == DEFAULT_FPS ? 0 : DEFAULT_FPS / g);
  return start_mjpeg_capture(rec);
}

// ---- The steps both ways in and out share ------------------------------------------

// The H.264 encoder's context while the instance records.
rec_enc_ctx_t mrec_enc;

void drop_video_object()
{
  if (mrec_enc.vobj) {
    (void)iavobj_clear_frame_thres(mrec_enc.vobj);
    (void)iavobj_clear_mem_runout(mrec_enc.vobj);
    (void)iavobj_delete(mrec_enc.vobj);
    mrec_enc.vobj = 0;
  }
}

// Everything of a start given back: -1.
int give_back(rec_pccam_inst_t *p, rec_av_ctx_t *av)
{
  audio_end(p);
  drop_object(p, av);
  drop_video_object();
  if (av)
    restore_av_records(av);
  if (!video_only(p) && release(MW_RES_RECORD) != 0)
    printk("mw_pccam_rec__state: Can't release from MRECORD");
  return -1;
}

// The start both ways share: video only by the boot option, the recording
// resource, the encode mode at the instance's size, the free-space check.
// The A/V recorder's context, or nullptr with everything given back.
rec_av_ctx_t *begin(rec_pccam_inst_t *p)
{
  if (boot_option_has("mwaudio", "disable")) {
    printk(" --> force video only record");
    p->audio_mode = PCCAM_AUDIO_NONE;
  }
  if (!video_only(p) && request(MW_RES_RECORD) != 0)
    printk("mw_pccam_rec_state: Can't get resource to MJPEG");
  rec_av_ctx_t *av = rec_av_get(0);
  if (av == nullptr || encode_setup(p, av) != 0) {
    printk("mw_pccam_rec_state: the encode set-up failed");
    (void)give_back(p, av);
    return nullptr;
  }
  (void)rec_module_clr_flag(&pccam, idx(p), PCCAM_EV_FILE_STARTED | PCCAM_EV_FILE_CLOSED);
  if (pccam_check_free_space(p, p->frame_rate, p->width, p->height) == 0) {
    (void)give_back(p, av);
    return nullptr;
  }
  return av;
}

// After the pictures' encoder was asked to start (its result `rc`; the
// mux takes the pictures' notification `pictures`): the
// sound starts beside it, 0; or the mux, told the end of the stream,
// closes its context, and everything goes back, -1.
int run(rec_pccam_inst_t *p, rec_av_ctx_t *av, uint32_t pictures, int rc)
{
  if (rc != 0) {
    (void)mw_mmgr_post(pictures, IAV_MSG_EOS);
    (void)rec_module_wait_flag(&pccam, idx(p), PCCAM_EV_FILE_CLOSED);
    return give_back(p, av);
  }
  p->encoding = 1;
  if (p->audio_obj && rec_start_sound_recorder(&sound_req, rec_stm_get_queue(), 1) == 0)
    p->audio_on = 1;
  return 0;
}

void stop_sound(rec_pccam_inst_t *p)
{
  if (p->audio_on) {
    (void)rec_stop_sound_recorder(1);
    p->audio_on = 0;
  }
}

// The way back once the encoder was told to stop (the pictures'
// notification `pictures`): the DSP ends the
// pictures with the end of the stream, which the mux takes to close its
// output (it is told the end when none came); the objects go once the mux
// no longer reads them, then the pipeline, the records and the resource.
int finish(rec_pccam_inst_t *p, rec_av_ctx_t *av, uint32_t pictures)
{
  if (p->encoding) {
    (void)rec_wait_enc_state(0, "mw_pccam_rec_state");
    p->encoding = 0;
  }
  if (rec_module_wait_flag(&pccam, idx(p), PCCAM_EV_FILE_CLOSED) != 0) {
    (void)mw_mmgr_post(pictures, IAV_MSG_EOS);
    if (rec_module_wait_flag(&pccam, idx(p), PCCAM_EV_FILE_CLOSED) != 0)
      printk("mw_pccam_rec_state: the stream did not close, going on");
  }
  audio_end(p);
  drop_object(p, av);
  drop_video_object();
  constexpr uint32_t GATES = MMGR_GATE_PRI | MMGR_GATE_SEC | MMGR_GATE_PIV;
  if (recorder_wait_flags(GATES, REC_LOCK_LONG_MS) == 0)
    (void)recorder_set_flags(GATES);
  switch_pipeline(p, PIPE_OFF, 0, REC_EV_PIPE_IDLE);
  restore_av_records(av);
  p->mode_word = 0;
  if (!video_only(p) && release(MW_RES_RECORD) != 0)
    printk("mw_pccam_rec__state: Can't release from MRECORD");
  p->audio_mode = PCCAM_AUDIO_WITH;
  return 0;
}

// ---- Streaming ---------------------------------------------------------------------

int to_streaming(rec_pccam_inst_t *p, uint32_t)
{
  rec_av_ctx_t *av = begin(p);
  if (av == nullptr)
    return -1;
  p->mode_word = p->audio_mode == PCCAM_AUDIO_ALONE ? 3 : video_only(p) ? 2 : 1;
  switch_pipeline(p, PIPE_VIDEO, 1, REC_EV_RECORD_READY);
  if (jpeg_object(p, av) != 0)
    return give_back(p, av);
  if (!video_only(p) && audio_setup(p) != 0)
    printk("mw_pccam_rec_state: no sound, the pictures go on alone");
  pccam_mjpeg_req_t q{};
  q.jpeg_obj = p->jpeg_obj;
  q.width = p->width;
  q.height = p->height;
  q.fps_code = p->frame_rate;
  q.requested_fps = p->frame_rate;
  q.fmt_id = p->format;
  q.sink_id = p->stream;
  q.mode = p->mode_word;
  q.audio_obj = p->audio_obj;
  if (mmgr_pccam_init_mjpeg(&q, p) != 0)
    return give_back(p, av);
  (void)mw_mmgr_post(PCCAM_MUX_ARM, uint32_t(idx(p)));
  const int rc = start_capture(p);
  if (rc != 0)
    printk("mw_pccam_rec_state: the DSP refused the MJPEG capture");
  return run(p, av, PCCAM_MUX_MJPEG, rc);
}

int from_streaming(rec_pccam_inst_t *p)
{
  stop_sound(p);
  if (p->encoding) {
    // The capture's stop, repeated while the DSP refuses it, within a bound.
    uint32_t start = rec_now_ms();
    while (send_h264_encode_stop() != 0 && rec_now_ms() - start < END_WAIT_MS)
      (void)dly_tsk(1);
  }
  return finish(p, rec_av_get(0), PCCAM_MUX_MJPEG);
}

// ---- Movie recording (MRECORD) ------------------------------------------------

void fill_mrec_enc(rec_av_ctx_t *av)
{
  rec_enc_ctx_t &c = mrec_enc;
  c = {};
  c.setup = &av->h264_setup[0];
  c.enc = &av->h264_enc[0];
  c.preproc = av->preview;
  // The sound has its own road beside the pictures, as for streaming.
  c.kind = REC_KIND_VIDEO;
  c.aspect = av->fmt[0].ar_x * 9 == av->fmt[0].ar_y * 16 ? REC_ASPECT_16_9 : REC_ASPECT_4_3;
  c.mode_word = 5;
  c.vbits = av->video_bs.bits ? av->video_bs.bits : H264_BITS;
  c.vdesc = av->video_bs.desc ? av->video_bs.desc : H264_DESC;
  c.vrunout = av->video_bs.threshold;
  c.mux_q = mmgr_queue_id;
  c.stm_q = rec_stm_get_queue();
}


// The movie mux context's set-up: the encoder's pictures and timing, the
// instance's format, sink and extension, the sound's object.
int mrec_mux_setup(rec_pccam_inst_t *p, rec_av_ctx_t *av)
{
  rec_fmt_settings_t timing = av->fmt[0];
  if (rec_set_av_timing(&timing, &mrec_enc, p->trick_num, p->trick_den) != 0)
    return -1;
  mmgr_movie_setup_t s{};
  s.fmt_id = p->format;
  s.sink_id = p->stream;
  for (int i = 0; i < 5; i++)
    s.ext[i] = p->ext[i];
  mmgr_movie_setup_video(&s, mrec_enc.setup, mrec_enc.vobj, timing.time_scale, timing.ticks);
  s.width = timing.width;
  s.height = timing.height;
  if (p->audio_obj)
    mmgr_movie_setup_audio(&s, &p->audio, p->audio_obj);
  return mmgr_pccam_init(&s, p);
}

int to_mrecord(rec_pccam_inst_t *p)
{
  rec_av_ctx_t *av = begin(p);
  if (av == nullptr)
    return -1;
  fill_mrec_enc(av);
  if (rec_setup_movie_encoder(&mrec_enc) != 0) {
    printk("mw_pccam_rec_state: the H.264 encoder was not set up");
    return give_back(p, av);
  }
  if (!video_only(p) && audio_setup(p) != 0)
    printk("mw_pccam_rec_state: no sound, the pictures go on alone");
  if (mrec_mux_setup(p, av) != 0)
    return give_back(p, av);
  (void)mw_mmgr_post(PCCAM_MUX_ARM, uint32_t(idx(p)));
  switch_pipeline(p, PIPE_VIDEO, 0, REC_EV_RECORD_READY);
  return run(p, av, PCCAM_MUX_H264, rec_start_encoding(&mrec_enc));
}

int from_mrecord(rec_pccam_inst_t *p)
{
  stop_sound(p);
  if (p->encoding) {
    // The encoder's stop, repeated while the DSP refuses it, within a bound.
    const h264_enc_stop_t stop = {0, 0, 1};
    uint32_t start = rec_now_ms();
    while (stop_h264_encode(&stop, 1) != 0) {
      if (rec_now_ms() - start >= END_WAIT_MS) {
        printk("mw_pccam_rec_state: the H.264 encoder did not stop in %d ms, going on", int(END_WAIT_MS));
        break;
      }
      (void)dly_tsk(1);
    }
    mrec_enc.encoding = 0;
  }
  return finish(p, rec_av_get(0), PCCAM_MUX_H264);
}

}  // namespace

rec_pccam_inst_t *rec_pccam_get(int32_t instance)
{
  return reinterpret_cast<rec_pccam_inst_t *>(rec_module_inst(&pccam, instance));
}

int rec_pccam_set_flag(int32_t instance, uint32_t bits)
{
  return rec_module_set_flag(&pccam, instance, bits);
}

int pccam_check_free_space(rec_pccam_inst_t *p, uint32_t fps, uint32_t width, uint32_t height)
{
  if (mw_stream_cmd(MW_STREAM_WAIT_FREE, p->stream, 0) != 1) {
    rec_mgr_data.enough_space = 1;
    return 1;
  }
  if (recorder_wait_flags(REC_LOCK_RATE, REC_LOCK_LONG_MS) < 0)
    return 0;
  // A second of pictures at two bytes a pixel: the frames per second of the
  // rate, never 0.
  if (fps == 0)
    fps = DEFAULT_FPS;
  rec_mgr_data.need_kb = uint32_t(uint64_t(width) * height * fps * 2 / 1024);
  (void)recorder_set_flags(REC_LOCK_RATE);
  uint32_t free_kb = rec_get_free_space();
  rec_mgr_data.enough_space = rec_mgr_data.need_kb < free_kb;
  if (!rec_mgr_data.enough_space)
    printk("RECORDER: Storage freespace = %dKB, min required space = %dKB", int(free_kb),
           int(rec_mgr_data.need_kb));
  return rec_mgr_data.enough_space;
}

int mw_pccam_rec_state(rec_pccam_inst_t *p, uint32_t target, uint32_t flags)
{
  if (target == PCCAM_ST_STREAMING)
    return to_streaming(p, flags);
  if (target == PCCAM_ST_MRECORD)
    return to_mrecord(p);
  return -1;
}

int pccam_msg_handler(uint32_t code, uint32_t param, int32_t instance)
{
  rec_pccam_inst_t *p = rec_pccam_get(instance);
  if (p == nullptr)
    return -1;
  if (code == PCCAM_MSG_YUV_LOST || code == PCCAM_MSG_SENSOR_LOST) {
    printk(" sensor signal lose in photo pipe ");
    return 0;
  }
  if (code != REC_STM_TRANSIT)
    return -1;
  if (rec_module_wait_flag(&pccam, instance, REC_EV_TOKEN) != 0)
    printk("pccam_msg_handler: the state machine's token was not free, going on");
  const uint32_t target = param & 0xffffu, flags = param & 0xffff0000u;
  int res = -1;
  if (p->head.state == PCCAM_ST_IDLE)
    res = mw_pccam_rec_state(p, target, flags);
  else if (p->head.state == PCCAM_ST_STREAMING && target == PCCAM_ST_IDLE)
    res = from_streaming(p);
  else if (p->head.state == PCCAM_ST_MRECORD && target == PCCAM_ST_IDLE)
    res = from_mrecord(p);
  if (res == 0) {
    p->head.state = uint8_t(target);
    if (!(flags & REC_TF_SILENT))
      post(target);
  }
  if (flags & REC_TF_WAIT)
    (void)rec_module_set_flag(&pccam, instance, REC_EV_TRANSIT_DONE);
  (void)rec_module_set_flag(&pccam, instance, REC_EV_TOKEN);
  return res;
}

namespace {

int pccam_create(int32_t owner) { return rec_module_create(&pccam, owner); }
int pccam_release(int32_t i) { return rec_module_release(&pccam, i); }
int pccam_set(int32_t, uint32_t, int32_t) { return -1; }
int pccam_get(int32_t, uint32_t, int32_t *) { return -1; }
int pccam_mux(uint32_t c, uint32_t p, mmgr_entry *e) { return mmgr_pccam_handler(c, p, e); }
int pccam_state(uint32_t c, uint32_t p, int32_t i) { return pccam_msg_handler(c, p, i); }
int pccam_wait(int32_t i, uint32_t bits) { return rec_module_wait_flag(&pccam, i, bits); }
int pccam_setflag(int32_t i, uint32_t bits) { return rec_module_set_flag(&pccam, i, bits); }

}  // namespace

const mw_rec_ops_t rec_pccam_ops = {pccam_init, pccam_create, pccam_release, pccam_set,     pccam_get,
                                    pccam_mux,  pccam_state,  pccam_wait,    pccam_setflag, pccam_func};
