// The encoder side of the movie recorder's transitions: the movie encoder's
// set-up, the start of encoding with the bit-stream objects bound to the mux
// manager, the stop with its waits bounded, the resume space check and the
// file information of the last recording.
#include "audio/audio_rec.h"
#include "base/byteorder.h"
#include "comsvc/irq/cpu_lock.h"
#include "comsvc/mqueue/mqueue.h"
#include "comsvc/print/printk.h"
#include "iav/api/dsp_audio.h"
#include "iav/iav_cavlc_task.h"
#include "iav/iav_state.h"
#include "iav/obj/iavobj.h"
#include "iav/status/iav_status.h"
#include "mw/cmd/mw_cmd_sys.h"
#include "mw/mw_sys.h"
#include "mw/rec/rec_lib.h"
#include "mw/rec/rec_lib_lock.h"
#include "mw/rec/rec_mux.h"
#include "platform/kernel/itron.h"

namespace {

constexpr uint32_t VDSP_EVENT_MS = 100;  // one VDSP event at the slowest rate
constexpr uint32_t RATE_CONTROL_MODE = 2;
constexpr uint32_t ENC_STATE_POLL_MS = 2;
constexpr uint32_t INTERVAL_RETRY_MS = 17;  // the DSP's rate-control selection while recording

// Written by rec_set_file_info and read by rec_get_file_info, both with the CPU locked, so the
// three words are seen as one set.
uint32_t file_info[3];

bool video(const rec_enc_ctx_t *c) { return c->kind != REC_KIND_AUDIO; }
bool audio(const rec_enc_ctx_t *c) { return c->kind != REC_KIND_VIDEO; }

// Each handle is zeroed once released, so a second call does nothing, and a partly finished set-up
// can be undone with the same code. An object's notices are cleared before it is deleted, so none
// is left bound to a dead object.
void delete_objects(rec_enc_ctx_t *c)
{
  if (c->cavlc_ctrl) {
    pjpeg_mem_release();
    c->cavlc_ctrl = 0;
  }
  if (c->vobj) {
    (void)iavobj_clear_frame_thres(c->vobj);
    (void)iavobj_clear_mem_runout(c->vobj);
    (void)iavobj_delete(c->vobj);
    c->vobj = 0;
  }
  if (c->aobj) {
    (void)iavobj_clear_frame_thres(c->aobj);
    (void)iavobj_clear_mem_runout(c->aobj);
    (void)iavobj_delete(c->aobj);
    c->aobj = 0;
  }
}

}  // namespace

int rec_wait_vdsp_event(uint32_t ms)
{
  // The count is sampled on entry, so an event that came earlier does not end the wait; only a
  // change after this point does. The limit counts one-tick sleeps, so the real wait can be
  // somewhat longer than ms.
  uint32_t seen = iav_ctx.vdsp_count;
  for (uint32_t waited = 0; iav_ctx.vdsp_count == seen; waited++) {
    if (waited >= ms)
      return -1;
    (void)dly_tsk(1);
  }
  return 0;
}

uint32_t rec_now_ms(void)
{
  SYSTIM t{};
  (void)get_tim(&t);
  return t.ltime;
}

int rec_wait_enc_state(uint32_t state, const char *who)
{
  uint32_t start = rec_now_ms();
  while (iav_get_enc_state() != state) {
    // Unsigned subtraction keeps the elapsed time right when the clock wraps: from 0xfffffff0 to
    // 0x10 it gives 32 ms.
    if (rec_now_ms() - start >= REC_STOP_WAIT_MS) {
      printk("%s: the encoder is in state %u, not %u, after %d ms, going on\n", who,
             unsigned(iav_get_enc_state()), unsigned(state), REC_STOP_WAIT_MS);
      return -1;
    }
    (void)dly_tsk(ENC_STATE_POLL_MS);
  }
  return 0;
}

// Both loops measure from the same start, so asking for the capture and waiting for its pictures
// share one time limit. With count 5 and 2 pictures done, a capture of 3 is asked for; with 5 or
// more done, the call returns 0 at once. On a time-out it returns -1, and the callers here go on
// regardless.
int rec_wait_min_pictures(uint32_t count, uint8_t interval, const char *who)
{
  uint32_t start = rec_now_ms();
  uint32_t done = iav_get_total_h264_encoded();
  if (interval && done < count) {
    // The interval capture of the missing pictures, asked again while the
    // DSP refuses it.
    while (start_interval_capture(count - done) != 0) {
      if (rec_now_ms() - start >= REC_STOP_WAIT_MS) {
        printk("%s: the interval capture of %u pictures was refused for %d ms, going on\n", who,
               unsigned(count - done), REC_STOP_WAIT_MS);
        return -1;
      }
      (void)dly_tsk(INTERVAL_RETRY_MS);
    }
  }
  while (iav_get_total_h264_encoded() < count) {
    if (rec_now_ms() - start >= REC_STOP_WAIT_MS) {
      printk("%s: %u of %u pictures encoded in %d ms, going on\n", who,
             unsigned(iav_get_total_h264_encoded()), unsigned(count), REC_STOP_WAIT_MS);
      return -1;
    }
    (void)rec_wait_vdsp_event(VDSP_EVENT_MS);
  }
  return 0;
}

namespace {

// Binds the audio object to the encoder's slot and configures the encoder
// from the sound settings: at the set-up and again at a resume, the pause
// having ended the encoder and released its memory.
int setup_audio(const rec_enc_ctx_t *c)
{
  // Without an audio object or sound settings there is nothing to bind, and the callers treat the
  // -1 as a failed set-up.
  if (c->aobj == 0 || c->audio == nullptr)
    return -1;
  uint8_t rec[REC_AUDIO_SETUP_BYTES];
  rec_audio_setup_record(c->audio, c->aobj, rec);
  audio_encode_hook();
  return setup_audio_encode(rec);
}

// Binds the audio object's frame notice (each frame) to the mux manager's
// queue and its run-out to the state transition manager's, and starts the
// encoder: the set-up binds the object to the encoder's slot afresh.
void start_audio(rec_enc_ctx_t *c)
{
  (void)iavobj_set_frame_thres(c->mux_q, c->aobj, 1);
  (void)iavobj_set_mem_runout(c->stm_q, c->aobj, TYPE_DESC_BUF_NUM, c->arunout);
  if (audio_encode_start() == 0)
    c->audio_running = 1;
}

}  // namespace

// Builds what rec_start_encoding needs: the bit-stream objects, the H.264 set-up, the optional
// CAVLC rings and the audio encoder. Each step runs only while res is 0, so the first failure
// falls through to a common end that gives the flags back and deletes whatever was made.
int rec_setup_movie_encoder(rec_enc_ctx_t *c)
{
  if (rec_pass_barrier(REC_BARRIERS, REC_LOCK_LONG_MS) != 0 ||
      recorder_wait_flags(REC_LOCK_H264_SETUP | REC_LOCK_PREPROC, REC_LOCK_LONG_MS) != 0) {
    printk("rec_setup_movie_encoder: the encode records are held\n");
    return -1;
  }
  int res = 0;
  // The input's interlace attribute keeps one upsampling step.
  c->enc->max_upsampling_rate = c->in_attr0 ? 1 : c->setup->vin_frame_rate == 0 ? 2 : 4;
  // The video object is made for a sound-only recording too, and is deleted again further down in
  // that case.
  c->vobj = iavobj_create(c->vbits, c->vdesc);
  if (c->vobj == 0) {
    printk("rec_setup_movie_encoder: no video bit-stream object of %u + %u bytes\n", unsigned(c->vbits),
           unsigned(c->vdesc));
    res = -1;
  }
  if (res == 0 && video(c)) {
    rec_vbr_calib_req_t cal = {c->preproc->main_w,        c->preproc->main_h, c->setup->vout_frame_rate,
                               c->setup->average_bitrate, c->setup->M,        c->setup->N,
                               c->setup->idr_interval};
    int32_t v = rec_calc_vbr_calibration(&cal);
    // Only the low byte takes the calibration: 0x1234 with a result of 0x56 becomes 0x1256. A
    // negative result leaves the word as it was.
    if (v >= 0)
      c->setup->vbr_cntl = (c->setup->vbr_cntl & ~0xffu) | (uint32_t(v) & 0xffu);
    // The object and the cleared stream fields must be in the record before rec_setup_to_dsp
    // builds the DSP's copy from it.
    c->setup->bits_obj = c->vobj;
    c->setup->stream = c->setup->stream_hi = 0;
    h264_enc_setup_t dsp;
    rec_setup_to_dsp(c->setup, &dsp);
    if (c->cavlc) {
      // The DSP leaves header NAL units and macroblock records; the CAVLC
      // task codes them into the video object.
      if (pjpeg_mem_alloc(REC_CAVLC_RECORD_RING, REC_CAVLC_HEADER_RING) != 0) {
        printk("rec_setup_movie_encoder: no memory for the CAVLC rings\n");
        pjpeg_mem_release();
        res = -1;
      } else {
        // A non-zero control block also tells delete_objects that the rings are to be released.
        // The failure branch above leaves it 0 and therefore releases them itself.
        c->cavlc_ctrl = uint32_t(uintptr_t(cavlc_encode_init(nullptr)));
        cavlc_encode_setup(c->vobj);
        dsp.cavlc_ctrl = c->cavlc_ctrl;
      }
    }
    if (res == 0 && start_h264_encode_setup(&dsp, 1) != 0) {
      printk("rec_setup_movie_encoder: the H.264 encode set-up was refused\n");
      res = -1;
    }
  }
  if (res == 0 && !video(c)) {
    (void)iavobj_delete(c->vobj);
    c->vobj = 0;
  }
  if (res == 0 && audio(c) && c->audio) {
    // The audio object and the encoder's set-up; the encoder starts with the video.
    c->aobj = iavobj_create(c->abits, c->adesc);
    // The DSP interface's audio encode set-up binds the object to the
    // encoder's slot and configures the encoder.
    if (setup_audio(c) != 0) {
      printk("rec_setup_movie_encoder: the audio encoder was not set up\n");
      res = -1;
    } else {
      printk("audio_enc_info->encoder_type=%d \n", int(c->audio->type));
    }
  }
  if (res == 0 && video(c)) {
    rec_size_t size = {};
    size.width = c->preproc->encode_w;
    size.height = c->preproc->encode_h;
    (void)rec_set_vui(1, c->enc, &size, c->setup, c->aspect, nullptr);
  }
  (void)recorder_set_flags(REC_LOCK_H264_SETUP | REC_LOCK_PREPROC);
  // The flags have been set again before this check, so a failed set-up does not leave the records
  // held for the next caller.
  if (res != 0) {
    delete_objects(c);
    return -1;
  }
  (void)set_rate_control(RATE_CONTROL_MODE);
  return 0;
}

int rec_set_av_timing(rec_fmt_settings_t *fmt, const rec_enc_ctx_t *c, uint16_t pts_num, uint16_t pts_den)
{
  rec_lock lk(REC_LOCK_RATE, "rec_set_av_timing");
  if (!lk.held())
    return -1;
  if (!video(c)) {
    // A sound-only recording has no video timing, so the scale and ticks are zeroed and the stored
    // size is left alone.
    fmt->time_scale = fmt->ticks = 0;
    return 0;
  }
  rec_video_timing_t t;
  (void)rec_video_timing(c->setup->vout_frame_rate, c->setup->mode == 2, pts_num, pts_den, &t);
  fmt->time_scale = t.time_scale;
  fmt->ticks = t.ticks;
  fmt->width = c->preproc->encode_w;
  // The encoder works in rows of 16 lines, so 1080 lines are coded as 68 rows, or 1088; the file
  // settings take the 1080 that are shown.
  fmt->height = c->preproc->encode_h == 1088 ? 1080 : c->preproc->encode_h;
  return 0;
}

int rec_set_video_brate_realtime(uint32_t new_rate, uint32_t average, uint8_t encoding)
{
  if (!encoding || average == 0) {
    printk("rec_set_video_brate_realtime: VIDEO is not encoding!\n");
    return -1;
  }
  // The rate is sent as a ratio to the average with 8 fraction bits: 4000000 against 8000000 gives
  // 128, and an equal rate gives 256. The product is 64 bits wide because a 32-bit one would
  // overflow from a rate of 16777216 on.
  return send_dsp_cmd_ff0a(uint32_t((uint64_t(new_rate) << 8) / average));
}

// Needs the objects from rec_setup_movie_encoder. Audio is started ahead of video and outside the
// rate lock, and a sound-only recording ends there.
int rec_start_encoding(rec_enc_ctx_t *c)
{
  if (audio(c) && c->aobj)
    start_audio(c);
  if (!video(c))
    return 0;
  rec_lock lk(REC_LOCK_RATE, "rec_start_encoding");
  if (!lk.held())
    return -1;
  // A mode word of 5 or more asks for a notice on each picture. Otherwise the notice comes every
  // pic_count pictures, but at least every 3: a count of 1 gives 3, and 8 stays 8.
  uint32_t frames = c->mode_word >= 5 ? 1 : c->pic_count < 3 ? 3 : c->pic_count;
  (void)iavobj_set_frame_thres(c->mux_q, c->vobj, frames);
  (void)iavobj_set_mem_runout(c->stm_q, c->vobj, TYPE_BITS_BUF_SIZE, c->vrunout);
  c->enc->stream_id = 0;
  c->enc->chan_id = 0;
  h264_enc_t dsp;
  // The DSP gets a converted copy, so the ids have to be cleared in the record before this call.
  rec_encode_to_dsp(c->enc, &dsp);
  if (start_h264_encode(&dsp, 1) != 0) {
    printk("rec_start_encoding: the H.264 encoder did not start\n");
    return -1;
  }
  c->encoding = 1;
  // The joint start is armed only when both encoders are running; audio that failed to start
  // leaves the video to go on alone.
  if (audio(c) && c->audio_running)
    iav_arm_av_start();
  return 0;
}

// The order matters: the encoders stop first, then the mux manager gets time to finish its step,
// and only then are the objects deleted, since the encoders write to them and the mux manager is
// told of their frames.
int rec_stop_movie_recorder(rec_enc_ctx_t *c)
{
  double fps = rec_get_frame_rate(c->setup);
  if (video(c) && c->encoding)
    (void)rec_wait_min_pictures(c->min_pics, c->interval, "rec_stop_movie_recorder");
  if (video(c) && c->encoding) {
    // Stopping at once: the muxer is told to end on the next key frame.
    if (c->stop_mode == 1 && c->mux_q > 0 && snd_mqueue(c->mux_q, MMGR_SET_FORCE_STOP_ON_I, 1, 0) != 0)
      printk("rec_stop_movie_recorder: the mux manager's queue refused the stop on a key frame\n");
    h264_enc_stop_t stop = {0, 0, uint8_t(c->stop_mode == 1 ? 0xff : 1)};
    if (stop_h264_encode(&stop, 1) != 0) {
      printk("rec_stop_movie_recorder: the DSP refused the H.264 stop\n");
      // Leaves before encoding is cleared or anything is deleted: the DSP may still be writing
      // into the video object. A later call can try the stop again.
      return -1;
    }
    c->encoding = 0;
  }
  if (audio(c) && c->audio_running) {
    (void)audio_encode_stop();
    if (audio_encode_chksta_rdy() != 0)
      printk("rec_stop_movie_recorder: audio_encode_chksta_rdy() failed!\n");
    (void)audio_encode_exit();
    c->audio_running = 0;
  }
  // The fade length is in pictures and is turned into milliseconds: 15 pictures at 30 per second
  // wait 500 ms. The test on fps also keeps the division from a zero rate.
  if (c->fade_len != 0 && fps > 0)
    (void)dly_tsk(RELTIM(double(c->fade_len) * 1000.0 / fps));
  // Stopped at once: the mux manager is told the end of the stream now.
  if (c->stop_mode == 1 && c->mux_q > 0)
    (void)fsnd_mqueue(c->mux_q, IAV_MSG_FRAMES, IAV_MSG_EOS, 0);
  if (rec_pass_barrier(REC_BARRIERS, REC_STOP_WAIT_MS) != 0)
    printk("rec_stop_movie_recorder: the mux manager still holds its step, going on\n");
  delete_objects(c);
  return 0;
}

uint32_t rec_get_free_space(void)
{
  int32_t slot = VXP_system_cmd(MW_SYS_GET_ACTIVE_SLOT, 0, 0);
  if (slot < 0)
    return 0;
  // The slot number becomes a drive letter, so slot 2 asks for drive C. No active slot and a
  // failed query both read as 0 KB, which makes the space checks err towards refusing.
  int32_t kb = VXP_system_cmd(MW_SYS_GET_FREE_SPACE, int32_t('A' + slot), 0);
  return kb < 0 ? 0 : uint32_t(kb);
}

int rec_resume_space_check(uint32_t average_bitrate)
{
  uint32_t reserve = rec_resume_reserve_kb(average_bitrate);
  uint32_t free_kb = rec_get_free_space();
  // Free space exactly equal to the reserve is accepted.
  if (free_kb < reserve) {
    printk("rec_resume_movie_recorder reserve size %d freespace %d\n", int(reserve), int(free_kb));
    return -1;
  }
  return 0;
}

int rec_set_file_info(uint32_t a, uint32_t b, uint32_t c)
{
  {
    cpu_lock_guard lock;
    file_info[0] = a;
    file_info[1] = b;
    file_info[2] = c;
  }
  // The flag is raised only after all three words are stored, so a task waiting in
  // rec_get_file_info wakes to the complete set.
  return recorder_set_flags(REC_EVT_FILE_INFO);
}

int rec_get_file_info(uint32_t *a, uint32_t *b, uint32_t *c)
{
  // The wait comes before the CPU lock, as a task cannot sleep with the CPU locked. After a
  // time-out the words are still copied, holding whatever was last stored, so the caller has to
  // look at the result.
  int res = recorder_wait_flags(REC_EVT_FILE_INFO, REC_LOCK_LONG_MS);
  cpu_lock_guard lock;
  *a = file_info[0];
  *b = file_info[1];
  *c = file_info[2];
  return res;
}

namespace {

constexpr uint32_t MUX_RESUME = 0x40030012u;
constexpr uint32_t MUX_PAUSE = 0x40030013u;

void tell_mux(const rec_enc_ctx_t *c, uint32_t code)
{
  if (c->mux_q > 0 && snd_mqueue(c->mux_q, code, 0, 0) != 0)
    printk("rec: the mux manager's queue refused 0x%x\n", unsigned(code));
}

}  // namespace

// Stops the encoders but keeps the bit-stream objects and the CAVLC rings, which
// rec_resume_movie_recorder uses again. With no context or nothing being encoded it returns 0, so
// a repeated pause does no harm.
int rec_pause_movie_recorder(rec_av_ctx_t *av)
{
  rec_enc_ctx_t *c = rec_movie_enc_ctx(av ? av->head.index : -1);
  if (c == nullptr || c->vobj == 0 || !c->encoding) {
    printk("Recorder has stop encode in pause cmd\n");
    return 0;
  }
  // The mux manager hears of the pause before the wait for the minimum pictures and before either
  // encoder stops.
  tell_mux(c, MUX_PAUSE);
  (void)rec_wait_min_pictures(c->min_pics, c->interval, "rec_pause_movie_recorder");
  if (video(c)) {
    // Cleared before the stop is sent and left so if the DSP refuses. Unlike
    // rec_stop_movie_recorder, the pause then goes on to the audio.
    c->encoding = 0;
    h264_enc_stop_t stop = {0, 0, 1};
    if (stop_h264_encode(&stop, 1) != 0)
      printk("rec_pause_movie_recorder: the DSP refused the H.264 stop\n");
  }
  if (audio(c) && c->audio_running) {
    (void)audio_encode_stop();
    if (audio_encode_chksta_rdy() != 0) {
      printk("audio_encode_chksta_rdy fail\n");
      (void)audio_encode_exit();
      // The audio encoder is shut down on this path as well, so a resume can set it up afresh even
      // after a failed pause.
      c->audio_running = 0;
      return -1;
    }
    (void)audio_encode_exit();
    c->audio_running = 0;
  }
  return 0;
}

int rec_resume_movie_recorder(rec_av_ctx_t *av)
{
  rec_enc_ctx_t *c = rec_movie_enc_ctx(av ? av->head.index : -1);
  if (c == nullptr || c->vobj == 0) {
    printk("Recorder has stop encode in resume_cmd\n");
    return -1;
  }
  // The space is checked before the lock is taken and the mux manager told, so a refusal leaves
  // the recording paused as it was.
  if (rec_resume_space_check(c->setup->average_bitrate) != 0)
    return -1;
  rec_lock lk(REC_LOCK_RATE, "rec_resume_movie_recorder");
  if (!lk.held())
    return -1;
  tell_mux(c, MUX_RESUME);
  if (video(c)) {
    // The pause ended the encoder, so the whole set-up is sent again with the stream fields
    // cleared, on the same video object.
    c->setup->stream = c->setup->stream_hi = 0;
    h264_enc_setup_t dsp_setup;
    rec_setup_to_dsp(c->setup, &dsp_setup);
    dsp_setup.cavlc_ctrl = c->cavlc_ctrl;  // the CAVLC path goes on where it stopped
    if (start_h264_encode_setup(&dsp_setup, 1) != 0) {
      printk("rec_resume_movie_recorder: the H.264 encode set-up was refused\n");
      return -1;
    }
    c->enc->chan_id = c->enc->stream_id = 0;
    h264_enc_t dsp_enc;
    rec_encode_to_dsp(c->enc, &dsp_enc);
    // With M equal to 1 these rate-control fields are zeroed in the DSP's copy alone; the values
    // in c->enc remain for later use.
    if (c->setup->M == 1)
      dsp_enc.I_IDR_sp_rc_handle_mask = dsp_enc.IDR_QP_adj_str = dsp_enc.IDR_class_adj_limit =
          dsp_enc.I_QP_adj_str = dsp_enc.I_class_adj_limit = 0;
    if (start_h264_encode(&dsp_enc, 1) != 0) {
      printk("rec_resume_movie_recorder: the H.264 encoder did not start\n");
      return -1;
    }
    c->encoding = 1;
  }
  if (audio(c) && c->aobj) {
    // The pause shut the audio encoder down, so it is configured again first; the flush and the
    // start follow only if that worked.
    if (setup_audio(c) != 0) {
      printk("rec_resume_movie_recorder: the audio encoder was not set up\n");
      return -1;
    }
    // The audio object starts empty again, as the encoder's positions do.
    (void)iavobj_flush(c->aobj);
    start_audio(c);
    if (c->audio_running)
      iav_arm_av_start();
  }
  return 0;
}
