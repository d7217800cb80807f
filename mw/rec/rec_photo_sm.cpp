// The photo recorder's state machine: preview, framing (half-press), the
// still capture with the DSP's raw, encode and finish notifications
// through states 15, 16 and 17, and the return to preview or to review.
#include <string.h>

#include "audio/audio_rec.h"
#include "comsvc/print/printk.h"
#include "iav/api/dsp_api.h"
#include "iav/boot/dsp_boot.h"
#include "iav/iav_state.h"
#include "iav/obj/iavobj.h"
#include "mw/cmd/mw_cmd_disp.h"
#include "mw/cmd/mw_cmd_img.h"
#include "mw/cmd/mw_cmd_rec.h"
#include "mw/cmd/mw_cmd_res.h"
#include "mw/img/img_mgr.h"
#include "mw/img/img_sensor.h"
#include "mw/mw.h"
#include "mw/mw_sys.h"
#include "mw/mw_util.h"
#include "mw/rec/rec_internal.h"
#include "mw/rec/rec_lib.h"
#include "mw/rec/rec_photo.h"

namespace {

constexpr uint32_t PIPE_IDLE = 0, PIPE_PREVIEW = 1, PIPE_FRAMING = 2, PIPE_STILL = 4;
constexpr uint32_t JPEG_BITS_ALIGN = 8u << 10;
constexpr uint32_t JPEG_BITS_MAX = 0x1ffe000u;
constexpr uint32_t JPEG_DESC = 4096;
constexpr uint32_t EVT_RAW_READY = 0x40030004u, EVT_RAW_WRITING = 0x40030005u;
constexpr uint32_t EVT_ENCODED = 0x40030006u, EVT_BACK_TO_PREVIEW = 0x40030007u;
constexpr uint32_t EVT_MEM_RUNOUT = 0x40060004u, EVT_WRITE_ERROR = 0x4006000cu;
constexpr uint32_t MSG_JPEG_RUNOUT = 0x5000000au, MSG_SENSOR_LOST = 0x50000041u;
constexpr int SILENT_RESULT = -3;
// The display: the current output and its video layer; the still mode of a
// still without the capture screen.
constexpr int32_t VOUT_CURRENT = 0, VIDEO_LAYER = 1;
constexpr uint8_t STILL_NO_CAPTURE_SCREEN = 10;
constexpr int32_t DONE_VDSP_MS = 1000, SEQ_END_VDSP_MS = 100;

void post(uint32_t word) { (void)mw_call_event_cb(word); }
int request(uint32_t op) { return mw_resource_cmd(MW_RES_REQUEST_SET, int32_t(op), -1); }
int release(uint32_t op) { return mw_resource_cmd(MW_RES_RELEASE_SET, int32_t(op), 0); }
int32_t idx(const rec_photo_inst_t *p) { return p->head.index; }
bool external(void) { return rec_mgr_data.input_source == 1; }
bool burst(const rec_photo_inst_t *p) { return p->capture_mode & PHOTO_MODE_BURST; }
bool capture_screen(const rec_photo_inst_t *p) { return p->rec->still->mode != STILL_NO_CAPTURE_SCREEN; }

// The photo's two frame monitors (its monitor slots 0 and 1): at rest while
// the DSP runs a still on its own timer, and while the recorder is idle.
void frame_monitors(const rec_photo_inst_t *p, int on) { rec_av_frame_monitors(p->rec, on); }

// The sensor pipeline to a mode, waiting for the mode's event bit. With the
// external input nothing switches: the bit is set here.
void switch_pipeline(rec_photo_inst_t *p, uint32_t mode, uint32_t arg, uint32_t bit)
{
  (void)rec_photo_clr_flag(idx(p), bit);
  if (external()) {
    printk(" source is not sensor ");
    (void)rec_photo_set_flag(idx(p), bit);
  } else {
    (void)mw_sensor_img_cmd(MW_IMG_SENSOR_CMD850, int32_t(mode), int32_t(arg));
  }
  if (rec_photo_wait_flag(idx(p), bit) != 0)
    printk("PHOTO: pipeline mode %u not ready, going on\n", unsigned(mode));
}

// The sensor's bad-pixel map of the preview readout, once the pipeline is
// back in preview.
void reload_bad_pixels(void)
{
  if (!external())
    (void)vexa_img_load_bad_pixel_map(IMG_MODE_PREVIEW);
}

// The JPEG bits buffer of the next capture: the free DSP pool rounded down
// to 8 KB, at most 0x1ffe000 bytes; its run-out threshold leaves the
// needed space of the last check.
void size_jpeg_buffer(rec_av_ctx_t *r)
{
  int32_t room = mw_mpl_chk(MW_POOL_DSP);
  uint32_t bits = room > 0 ? uint32_t(room) & ~(JPEG_BITS_ALIGN - 1) : 0;
  if (bits > JPEG_BITS_MAX)
    bits = JPEG_BITS_MAX;
  uint32_t need = rec_mgr_data.need_kb * 1024;
  r->cap_bits = bits;
  r->cap_threshold = bits > need ? bits - need : bits;
  r->cap_desc = JPEG_DESC;
}

int photo_enter_preview(rec_photo_inst_t *p)
{
  rec_av_ctx_t *r = p->rec;
  if (external() && iav_get_dsp_mode() != 5) {
    printk("No process YUV source in photo pipe ");
    return 0;
  }
  bool encoding = iav_get_dsp_mode() == ENCODE_MODE;
  if (!encoding)
    (void)dsp_create_default_cmd_buf(1);
  (void)rec_setup_vin(r);
  (void)rec_setup_preview(r);
  if (!encoding)
    (void)dsp_create_default_cmd_buf(0);
  if (request(MW_RES_VOUT) != 0)
    printk("REC_state: Can't get resource to change the DSP mode\n");
  (void)mw_resource_cmd(MW_RES_DSP_MODE, 0, 0);
  (void)release(MW_RES_VOUT);
  switch_pipeline(p, PIPE_PREVIEW, 0, REC_EV_PREVIEW_READY);
  reload_bad_pixels();
  frame_monitors(p, 1);
  // The JPEG object of the captures, kept until the recorder goes idle.
  if (r->still->jpeg_obj == nullptr) {
    size_jpeg_buffer(r);
    uint32_t obj = r->cap_bits ? iavobj_create(r->cap_bits, r->cap_desc) : 0;
    if (obj == 0)
      printk("PHOTO: no JPEG bit-stream object of %u bytes\n", unsigned(r->cap_bits));
    r->still->jpeg_obj = reinterpret_cast<void *>(uintptr_t(obj));
  }
  p->busy = 0;
  r->busy = 0;
  return 0;
}

// 0 when the still fits on the output (or the output is no file), else
// the refusal's events and -1; the still resource is given back then.
int photo_enter_still(rec_photo_inst_t *p)
{
  rec_av_ctx_t *r = p->rec;
  if (request(MW_RES_REC_OP_IN_PREVIEW) != 0)
    printk("REC_state: Can't get resource to do still capture\n");
  const rec_out_slot_t &o = r->out[rec_out_slot_index(REC_OUT_STILL)];
  if (rec_check_photo_space(r->still, o.format, o.stream) == 0) {
    if (release(MW_RES_REC_OP_IN_PREVIEW) != 0)
      printk("REC_state: Can't release still capture\n");
    post(REC_EVT_STILL_NO_SPACE);
    post(MMGR_EVT_STILL_WRITTEN);
    return -1;
  }
  frame_monitors(p, 0);
  if (capture_screen(p))
    (void)mw_display_cmd(MW_DISP_NOP_23, 0, 0);
  r->capture_count = 0;
  uint32_t n = r->still->pictures ? r->still->pictures : 1;
  rec_mgr_data.still_burst = uint16_t(burst(p) ? n : 0);
  rec_still_blend_setup(r);
  (void)rec_photo_clr_flag(idx(p), 0x1008u | 0x40000u | 0x80000u | 0x100000u);
  switch_pipeline(p, PIPE_STILL, p->capture_mode, REC_EV_STILL_READY);
  r->capture_mode = 1;
  // A raw capture during preview: its one picture is taken at once.
  int rc = rec_raw_handback_take(r, idx(p));
  if (rc == 0) {
    p->seq_left = 1;
    p->busy = 1;
  }
  return rc == 1 ? 0 : rc;
}

void photo_to_framing(rec_photo_inst_t *p)
{
  switch_pipeline(p, PIPE_FRAMING, burst(p) ? 8 : 0, REC_EV_PRECAPTURE_READY);
}

// Back to preview after a capture: the review delay waited out, the
// preview restored with the video layer held, the still resource given
// back once no sequence is counted, the frame monitors at work again; a
// still whose quick view is still to write is coded again from memory
// through the photo mux; the OSD areas of the capture are cleared.
void photo_capture_done(rec_photo_inst_t *p)
{
  bool quick_view = rec_still_keep_quick_view(p->rec);
  (void)rec_get_thumb_pic_info(p->rec);
  (void)rec_sync_step(rec_review_left(p->rec));
  post(EVT_BACK_TO_PREVIEW);
  switch_pipeline(p, PIPE_PREVIEW, 0, REC_EV_PREVIEW_READY);
  reload_bad_pixels();
  (void)mw_display_cmd(MW_DISP_DISABLE_LAYER, VOUT_CURRENT, VIDEO_LAYER);
  // The still left the DSP on its own timer: the preview's pre-processing
  // brings it back to video.
  if (rec_setup_preview(p->rec) != 0)
    printk("PHOTO: the preview was not restored after the still\n");
  (void)mw_wait_vdsp_events(2, DONE_VDSP_MS);
  rec_mgr_data.still_burst = 0;
  if (release(MW_RES_REC_OP_IN_PREVIEW) != 0)
    printk("REC_state: Can't release still capture\n");
  frame_monitors(p, 1);
  if (quick_view && rec_still_quick_view(p->rec, idx(p), mmgr_init_pure_photo) != 0)
    printk("PHOTO: the quick view was not coded\n");
  (void)mw_display_cmd(MW_DISP_ENABLE_LAYER, VOUT_CURRENT, VIDEO_LAYER);
  (void)rec_blend_clear(p->rec);
  p->busy = 0;
  p->rec->busy = 0;
}

// A capture given up in the still state (4 toward 1): the sequence's
// encoding ended, the review delay waited out, the preview restored, the
// capture screen left, the frame monitors at work again and the still
// resource given back.
void photo_sequence_end(rec_photo_inst_t *p)
{
  (void)rec_send_cmd48();
  (void)rec_sync_step(rec_review_left(p->rec));
  post(EVT_BACK_TO_PREVIEW);
  switch_pipeline(p, PIPE_PREVIEW, 0, REC_EV_PREVIEW_READY);
  reload_bad_pixels();
  if (rec_setup_preview(p->rec) != 0)
    printk("PHOTO: the preview was not restored after the still\n");
  (void)mw_wait_vdsp_events(2, SEQ_END_VDSP_MS);
  if (capture_screen(p))
    (void)mw_display_cmd(MW_DISP_NOP_23, 0, 1);
  (void)rec_blend_clear(p->rec);
  rec_mgr_data.still_burst = 0;
  frame_monitors(p, 1);
  if (release(MW_RES_REC_OP_IN_PREVIEW) != 0)
    printk("REC_state: Can't release still capture\n");
  p->busy = 0;
  p->rec->busy = 0;
}

int to_idle(rec_photo_inst_t *p)
{
  if (recorder_wait_flags(MMGR_GATE_PRI, MMGR_GATE_WAIT_MS) == 0)
    (void)recorder_set_flags(MMGR_GATE_PRI);
  rec_still_drop_object(p->rec);
  frame_monitors(p, 0);
  (void)audio_encode_exit();
  if (external())
    printk(" source is not sensor ");
  else
    switch_pipeline(p, PIPE_IDLE, 0, REC_EV_PIPE_IDLE);
  (void)release(MW_RES_PREVIEW);
  return 0;
}

int from_framing_to_still(rec_photo_inst_t *p, uint32_t flags)
{
  int res = -1;
  if (flags & PHOTO_TF_FRAMED) {
    (void)rec_photo_wait_flag(idx(p), REC_EV_CAPTURE_START);
    post(PHOTO_ST_REVIEW);
    res = photo_enter_still(p);
    if (res != 0)
      switch_pipeline(p, PIPE_PREVIEW, 0, REC_EV_PREVIEW_READY);
  } else if (flags & PHOTO_TF_DIRECT) {
    res = photo_enter_still(p);
  }
  if (res == -1)
    p->head.state = PHOTO_ST_PREVIEW;
  return res;
}

int transit(rec_photo_inst_t *p, uint8_t from, uint32_t target, uint32_t flags)
{
  switch (from) {
  case PHOTO_ST_IDLE:
    if (target != PHOTO_ST_PREVIEW)
      return -1;
    if (request(MW_RES_PREVIEW) != 0)
      printk("REC_state: Can't get resource to preview\n");
    return photo_enter_preview(p);
  case PHOTO_ST_PREVIEW:
    if (target == PHOTO_ST_IDLE)
      return to_idle(p);
    if (target == PHOTO_ST_FRAMING) {
      photo_to_framing(p);
      return 0;
    }
    if (target == PHOTO_ST_STILL) {
      photo_to_framing(p);
      return photo_enter_still(p);
    }
    return -1;
  case PHOTO_ST_FRAMING:
    if (target == PHOTO_ST_PREVIEW) {
      switch_pipeline(p, PIPE_PREVIEW, 0, REC_EV_PREVIEW_READY);
      return 0;
    }
    if (target == PHOTO_ST_FRAMING || target == PHOTO_ST_REVIEW)
      return 0;
    return target == PHOTO_ST_STILL ? from_framing_to_still(p, flags) : -1;
  case PHOTO_ST_REVIEW:
    if (target == PHOTO_ST_PREVIEW) {
      if (p->quick_review)
        photo_capture_done(p);
      else
        switch_pipeline(p, PIPE_PREVIEW, 0, REC_EV_PREVIEW_READY);
      return 0;
    }
    return target == PHOTO_ST_STILL ? photo_enter_still(p) : -1;
  case PHOTO_ST_STILL:
    if (target != PHOTO_ST_PREVIEW)
      return -1;
    // A capture given up: the still resource goes with the return.
    photo_sequence_end(p);
    return 0;
  case PHOTO_ST_ERROR:
  case 11: return target == PHOTO_ST_PREVIEW ? photo_enter_preview(p) : -1;
  case PHOTO_ST_RAW_READY:
  case PHOTO_ST_RAW_DONE: {
    if (target != uint32_t(from) + 1)
      return -1;
    // The capture-type rows (nothing without a capture type: the DSP's own
    // encoding goes on); a failed step leaves the capture for the error state.
    int rc = from == PHOTO_ST_RAW_READY ? rec_still_raw_step(p->rec, idx(p), mmgr_init_pure_photo)
                                        : rec_still_jpeg_step(p->rec, idx(p), mmgr_init_pure_photo);
    if (rc != 0) {
      photo_capture_done(p);
      return -2;
    }
    return 0;
  }
  default: return -1;
  }
}

// The skip counters of a sequence: a notification already acted on for
// this picture is swallowed.
bool skip(rec_photo_inst_t *p, int k)
{
  uint8_t &c = p->rec->countdown[k];
  if (c > 0 && c != 0xff) {
    c--;
    return true;
  }
  return false;
}

int still_complete(rec_photo_inst_t *p)
{
  if (p->head.state != PHOTO_ST_JPEG)
    return 0;
  if (p->quick_review) {
    p->head.state = PHOTO_ST_DONE;
    post(PHOTO_ST_DONE);
    p->head.state = PHOTO_ST_REVIEW;
    if (release(MW_RES_REC_OP_IN_PREVIEW) != 0)
      printk("REC_state: Can't release still capture\n");
    post(PHOTO_ST_REVIEW);
  } else if (p->seq_left == 0) {
    p->head.state = PHOTO_ST_DONE;
    post(PHOTO_ST_DONE);
    photo_capture_done(p);
    p->head.state = PHOTO_ST_PREVIEW;
    post(PHOTO_ST_PREVIEW);
  } else {
    p->head.state = PHOTO_ST_STILL;
  }
  p->busy = 0;
  return 0;
}

}  // namespace

int mw_photo_rec_state(rec_photo_inst_t *p, uint32_t target, uint32_t flags)
{
  uint8_t from = p->head.state;
  int res = transit(p, from, target, flags);
  if (res == 0)
    p->head.state = uint8_t(target);
  if (!(flags & PHOTO_TF_SILENT)) {
    if (res == -2) {
      post(from == PHOTO_ST_ERROR ? 1 : PHOTO_ST_ERROR);
      p->head.state = PHOTO_ST_ERROR;
    } else if (res != SILENT_RESULT) {
      post(p->head.state);
    }
  }
  if (flags & PHOTO_TF_WAIT)
    (void)rec_photo_set_flag(idx(p), REC_EV_TRANSIT_DONE);
  return res;
}

int photo_still_shutter(rec_photo_inst_t *p, const uint32_t *arg)
{
  rec_av_ctx_t *r = p->rec;
  uint32_t n = r->still->pictures ? r->still->pictures : 1;
  if (!burst(p))
    n = 1;
  (void)rec_photo_clr_flag(idx(p), REC_EV_ALL_CAPTURED | REC_EV_JPEG_DONE | REC_EV_STILL_NOTICE);
  p->seq_left = n;
  p->busy = 1;
  r->capture_type = p->capture_type;
  int rc = rec_still_take_typed(r, idx(p), arg, n, mmgr_init_pure_photo);
  if (rc != 0) {
    p->seq_left = 0;
    p->busy = 0;
  }
  return rc;
}

int photo_msg_handler(uint32_t code, uint32_t param, int32_t instance)
{
  rec_photo_inst_t *p = rec_photo_get(instance);
  if (p == nullptr)
    return -1;
  switch (code) {
  case REC_STM_TRANSIT:
  case MW_REC_NOTIFY_TO_REVIEW:
    if (rec_photo_wait_flag(instance, REC_EV_TOKEN) != 0)
      printk("photo_msg_handler: the state machine's token was not free, going on\n");
    if (code == MW_REC_NOTIFY_TO_REVIEW)
      (void)mw_photo_rec_state(p, PHOTO_ST_REVIEW, 0);
    else
      (void)mw_photo_rec_state(p, param & 0xffffu, param & 0xff0000u);
    (void)rec_photo_set_flag(instance, REC_EV_TOKEN);
    return 0;
  case REC_MSG_RAW_CAPTURED:
    if (skip(p, 0))
      return 0;
    rec_still_note_raw_pic(p->rec);
    post(EVT_RAW_READY);
    post(EVT_RAW_WRITING);
    if (p->head.state == PHOTO_ST_STILL && p->seq_left && --p->seq_left == 0) {
      (void)rec_photo_set_flag(instance, REC_EV_ALL_CAPTURED);
      p->head.state = PHOTO_ST_RAW_READY;
      (void)mw_photo_rec_state(p, PHOTO_ST_RAW_DONE, 0);
    }
    return 0;
  case REC_MSG_JPEG_ENCODED:
    if (skip(p, 1))
      return 0;
    rec_still_note_encode_pic(p->rec);
    post(EVT_ENCODED);
    (void)mw_time_ms(&p->rec->last_jpeg_time);
    if (p->head.state == PHOTO_ST_RAW_DONE) {
      (void)rec_photo_set_flag(instance, REC_EV_JPEG_DONE);
      (void)mw_photo_rec_state(p, PHOTO_ST_JPEG, 0);
    }
    return 0;
  case REC_MSG_STILL_DATA: (void)rec_photo_set_flag(instance, REC_EV_STILL_NOTICE); return 0;
  case REC_MSG_STILL_DONE: return skip(p, 2) ? 0 : still_complete(p);
  case MSG_JPEG_RUNOUT: post(EVT_MEM_RUNOUT); return 0;
  case MW_REC_NOTIFY_YUV_LOST:
  case MSG_SENSOR_LOST: printk(" sensor signal lose in photo pipe "); return -1;
  case MMGR_STM_STILL_DONE: return 0;
  case MMGR_STM_NO_SPACE: post(REC_EVT_STILL_NO_SPACE); return 0;
  case MW_REC_NOTIFY_WRITE_FAIL: post(EVT_WRITE_ERROR); return 0;
  default: return -1;
  }
}
