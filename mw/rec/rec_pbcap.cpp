// The playback-capture recorder's module, command function and state
// machine: idle, and the capture (4) of the picture the player shows, left
// when the mux side reports the picture done.
#include <string.h>

#include "base/byteorder.h"
#include "comsvc/print/printk.h"
#include "iav/api/dsp_api.h"
#include "iav/iav_state.h"
#include "iav/obj/iavobj.h"
#include "mw/cmd/mw_cmd_rec.h"
#include "mw/cmd/mw_cmd_stream.h"
#include "mw/mw.h"
#include "mw/mw_sys.h"
#include "mw/mw_util.h"
#include "mw/rec/rec.h"
#include "mw/rec/rec_lib.h"
#include "mw/rec/rec_lib_lock.h"
#include "mw/rec/rec_module.h"
#include "mw/rec/rec_pbcap.h"

namespace {

// Captures the picture on show into a JPEG file, driven by commands and state messages. Commands
// store the settings, format, extension and stream in the instance; a transition message then
// checks the space, creates a bit-stream object, prepares and arms a picture context on the mux
// side, and starts the DSP. The mux manager's queue is told about frames in that object, and the
// mux side's done message deletes it and returns the instance to idle. The module must be
// initialised and an instance created before a capture, and the instance owns at most one object
// at a time, in settings->bits_obj.
constexpr const char *ALLOC_FAIL = "mw_pbcapture_recorder_init: allocate context fail";
constexpr uint8_t PBCAP_GENERIC = 2;
constexpr int CAPTURE_QUALITY = 85;
constexpr uint32_t REC_LOCK_CAPTURE = 0x1000u;
constexpr uint32_t EVT_WRITE_ERROR = 0x4006000cu, EVT_MEM_RUNOUT = 0x40060004u;
constexpr uint32_t MSG_JPEG_RUNOUT = 0x5000000au;

const rec_sm_ops_t PBCAP_SM = {rec_sm_init, rec_sm_minus1, rec_sm_one, capvpic_msg_handler};
const mmgr_ops_t PBCAP_MUX = {rec_mux_init, capvpic_mux_handler};

rec_module_t pbcap = {0,
                      0,
                      1,
                      &PBCAP_SM,
                      &PBCAP_MUX,
                      nullptr,
                      sizeof(rec_pbcap_inst_t),
                      "VEXA pbcapture_recorder has too many instances",
                      "VEXA pbcapture private_context of recorder has NULL",
                      "STM wait flag failed ErrorCode: %d"};

void post(uint32_t word) { (void)mw_call_event_cb(word); }

template <typename T>
bool take(T *&p, uint32_t size = sizeof(T), const char *fail = ALLOC_FAIL)
{
  p = static_cast<T *>(rec_take(size, fail));
  return p != nullptr;
}

// The capture's records: the JPEG settings and a pool of two generic and
// two image contexts.
bool take_records(rec_pbcap_inst_t *p)
{
  // The order matters: p->rec must exist before its jpeg and mux members are taken, and the mux
  // descriptor before its array. The chain stops at the first failure.
  if (!take(p->settings) || !take(p->rec, sizeof(rec_av_ctx_t)) || !take(p->rec->jpeg, REC_JPEG_SET_SIZE) ||
      !take(p->rec->mux, sizeof(rec_mux_desc_t)) ||
      !take(p->rec->mux->mux, PBCAP_GENERIC * sizeof(mmgr_ctx_t),
            "mw_mmgr_init: allocating context of mmgr failed"))
    return false;
  // Must match the size of the array just taken, since mmgr_take_generic scans up to this count.
  p->rec->mux->mux_count = PBCAP_GENERIC;
  return mmgr_image_pool_init(p->rec->mux) == 0;
}

int pbcap_init()
{
  if (pbcap.initialized) {
    printk("mw_plyrphoto_init: Already initialized");
    return -1;
  }
  if (rec_module_begin(&pbcap, "mw_plyrphoto_init: can't create mutex") < 0 ||
      rec_module_take(&pbcap, "mw_plyrphoto_init: allocate context fail") < 0)
    return -1;
  for (int i = 0; i < pbcap.count; i++) {
    rec_pbcap_inst_t *p = rec_pbcap_get(i);
    if (!take_records(p))
      return -1;
    p->rec->head = p->head;
    // Gives the instance a usable table at quality 95 from the start; set_capture rebuilds it at
    // CAPTURE_QUALITY.
    mw_jpeg_make_qtable(p->rec->jpeg + REC_JPEG_QTABLE_OFFSET, 95);
  }
  pbcap.initialized = 1;
  return 0;
}

// The head is copied by value, so the copy made at init is refreshed once the instance has been
// created. Later changes of p->head.state do not reach rec->head.
int pbcap_create(int32_t owner)
{
  int i = rec_module_create(&pbcap, owner);
  rec_pbcap_inst_t *p = rec_pbcap_get(i);
  // The mux side reaches the instance through the records' head.
  if (p && p->rec)
    p->rec->head = p->head;
  return i;
}
int pbcap_release(int32_t i) { return rec_module_release(&pbcap, i); }
int pbcap_set(int32_t, uint32_t, int32_t) { return -1; }
int pbcap_get(int32_t, uint32_t, int32_t *) { return -1; }
// The operations table passes no module, so these wrappers supply this recorder's own mux and
// state tables or &pbcap.
int pbcap_mux(uint32_t c, uint32_t p, mmgr_entry *e) { return PBCAP_MUX.handler(c, p, e); }
int pbcap_state(uint32_t c, uint32_t p, int32_t i) { return PBCAP_SM.handler(c, p, i); }
int pbcap_wait(int32_t i, uint32_t bits) { return rec_module_wait_flag(&pbcap, i, bits); }
int pbcap_setflag(int32_t i, uint32_t bits) { return rec_module_set_flag(&pbcap, i, bits); }

int set_capture(rec_pbcap_inst_t *p, const void *a)
{
  if (a == nullptr)
    return -1;
  // rec_capture_piv holds this same lock while it copies the quantisation table, so the table
  // cannot be rebuilt halfway through that copy.
  rec_lock held(REC_LOCK_CAPTURE, "pbcapture settings", REC_LOCK_LONG_MS);
  rec_lock jpeg(0x10u, "pbcapture settings", REC_LOCK_LONG_MS);
  if (!held.held() || !jpeg.held())
    return -1;
  // The caller's block must be at least as large as the settings record, because it is copied
  // whole.
  memcpy(p->settings, a, sizeof *p->settings);
  mw_jpeg_make_qtable(p->rec->jpeg + REC_JPEG_QTABLE_OFFSET, CAPTURE_QUALITY);
  return -1;
}

int pbcap_func(mw_cmd_t code, int32_t instance, int32_t arg)
{
  rec_pbcap_inst_t *p = rec_pbcap_get(instance);
  if (p == nullptr)
    return -1;
  // For the thumbnail and option commands arg is a plain value, so this pointer is followed only
  // in the commands that pass a record.
  const uint32_t *a = mw_cmd_ptr<const uint32_t>(arg);
  switch (code) {
  case MW_REC_GET_STATE: return p->head.state;
  case MW_REC_SET_FILE_FORMAT:
    if (a && a[0] == REC_OUT_PBCAP) {
      p->format = int32_t(a[1]);
      // A zero here means no extension was passed, and the earlier one stays.
      if (a[3])
        rec_copy_ext(p->ext, mw_cmd_ptr<const uint16_t>(int32_t(a[3])));
    }
    return -1;
  case MW_REC_SET_STREAM:
    if (a && a[0] == REC_OUT_PBCAP)
      p->stream = int32_t(a[1]);
    return -1;
  case MW_REC_SET_CAPTURE: return set_capture(p, a);
  case MW_REC_SET_RECORD_THUMB: p->byte40 = uint8_t(arg); return -1;
  case MW_REC_SET_CAPTURE_OPTION: p->byte5f = uint8_t(arg); return -1;
  default: return -1;
  }
}

// The capture's bits buffer: the free DSP pool or the size wanted, the
// smaller, in whole 4 KB and at most 32 MB.
uint32_t bits_size(const pbcap_settings_t *s)
{
  int32_t room = mw_mpl_chk(MW_POOL_DSP);
  uint32_t bits = room > 0 ? uint32_t(room) : 0;
  // A max_bits of 0 sets no limit. With 10,000,000 bytes free and 5,000,000 wanted, 5,000,000
  // rounds down to 4,997,120, which is 1220 blocks of 4096. Less than one block gives 0, and
  // start_capture then creates no object.
  if (s->max_bits && s->max_bits < bits)
    bits = s->max_bits;
  bits &= ~(PBCAP_BITS_ALIGN - 1);
  return bits > PBCAP_BITS_MAX ? PBCAP_BITS_MAX : bits;
}

// The frame threshold is cleared while the object still exists. Zeroing bits_obj makes a second
// call harmless, which matters because start_capture and the done message both call this.
void drop_object(rec_pbcap_inst_t *p)
{
  uint32_t obj = p->settings->bits_obj;
  if (obj == 0)
    return;
  (void)iavobj_clear_frame_thres(obj);
  (void)iavobj_delete(obj);
  p->settings->bits_obj = 0;
}

int start_capture(rec_pbcap_inst_t *p)
{
  pbcap_settings_t *s = p->settings;
  // The cast makes the product 32 bits unsigned. A picture of 1920 by 1080 counts as 2025 KB, a
  // byte per pixel, plus the reserve.
  rec_mgr_data.need_kb = uint32_t(s->width) * s->height / 1024 + PBCAP_RESERVE_KB;
  // Free space is compared only when the stream command returns 1, and a need equal to the free
  // space is already refused.
  if (mw_stream_cmd(MW_STREAM_WAIT_FREE, p->stream, 0) == 1 && rec_mgr_data.need_kb >= rec_get_free_space()) {
    printk("Not enough freespace to capture");
    return -1;
  }
  // Never beside a movie file's writing.
  if (recorder_wait_flags(MMGR_GATE_PRI, MMGR_GATE_WAIT_MS) == 0)
    (void)recorder_set_flags(MMGR_GATE_PRI);
  // An object left from an earlier capture goes first, so that bits_size measures the DSP pool
  // without it.
  drop_object(p);
  uint32_t bits = bits_size(s);
  uint32_t obj = bits ? iavobj_create(bits, PBCAP_DESC) : 0;
  if (obj == 0) {
    printk("pbcapture: no bit-stream object of %u bytes", unsigned(bits));
    return -1;
  }
  s->bits_obj = obj;
  mmgr_image_req_t q{};
  q.bits_obj = obj;
  q.width = s->width;
  q.height = s->height;
  q.thumb_w = s->thumb_w;
  q.thumb_h = s->thumb_h;
  q.instance = p->head.index;
  q.fmt_id = uint16_t(p->format);
  q.sink_id = uint8_t(p->stream);
  q.mode = MMGR_CAP_JPEG_THUMB;
  q.count = 1;
  memcpy(q.ext, p->ext, sizeof q.ext);
  // Nothing is armed yet at this point, so on failure the object can be deleted directly.
  if (mmgr_init_capvpic(&q, s->movie) != 0) {
    drop_object(p);
    return -1;
  }
  (void)mw_mmgr_post(MMGR_IMAGE_ARM, 0);
  // The arm message is posted before the capture starts, to the same queue that receives the
  // object's frame messages, so it is queued ahead of them.
  if (rec_capture_piv(p->rec, s, obj) != 0) {
    // The mux side is already armed with this object, so it is not deleted here. A ready message
    // for all frames is posted instead, and the object goes on MMGR_STM_STILL_DONE or at the next
    // start.
    printk("pbcapture: the DSP refused the capture");
    (void)mw_mmgr_post(MMGR_IMAGE_READY, MMGR_FRAMES_ALL);
    return -1;
  }
  return 0;
}

}  // namespace

rec_pbcap_inst_t *rec_pbcap_get(int32_t instance)
{
  return reinterpret_cast<rec_pbcap_inst_t *>(rec_module_inst(&pbcap, instance));
}

// Fills the record for the decoder's current state, still or video, and starts the matching
// capture. Returns 0 on success and -1 for a lock not obtained or any DSP refusal.
int rec_capture_piv(rec_av_ctx_t *rec, const pbcap_settings_t *s, uint32_t obj)
{
  rec_lock lk(REC_LOCK_CAPTURE, "rec_capture_piv", REC_LOCK_LONG_MS);
  if (!lk.held())
    return -1;
  const uint8_t *quant = rec->jpeg + REC_JPEG_QTABLE_OFFSET;
  // Each side falls back on its own: a thumbnail of 320 by 0 becomes 320 by 120.
  uint16_t tw = s->thumb_w ? s->thumb_w : 160, th = s->thumb_h ? s->thumb_h : 120;
  // The DSP reads the records when it runs the capture: they stay.
  static uint8_t still[143], video[148];
  int rc;
  if (iav_get_dec_state() == DEC_JPEGSTILL_STATE) {
    // Cleared on every call because the buffer is static and would otherwise keep the previous
    // capture's bytes. The lock above keeps two captures from filling it together.
    memset(still, 0, sizeof still);
    put_le16(still, tw);
    put_le16(still + 2, th);
    memcpy(still + 11, quant, 128);
    // The object's number takes the last four bytes: 11 + 128 = 139, and 139 + 4 = 143, the size
    // of the array.
    put_le32(still + 139, obj);
    rc = set_still_pic_obj(still);
    // The threshold is set before the capture is started, so the mux queue is registered by the
    // time frames arrive. A nonzero result from either step skips the capture.
    if (rc == 0 && (rc = iavobj_set_frame_thres(mmgr_queue_id, obj, 2)) == 0)
      rc = capture_still_picture();
  } else {
    memset(video, 0, sizeof video);
    memcpy(video, quant, 128);
    // Unlike the still record, this one also carries the picture's own size. The offsets not
    // written, such as 132 to 135, stay zero from the memset.
    put_le16(video + 128, s->width);
    put_le16(video + 130, s->height);
    put_le16(video + 136, tw);
    put_le16(video + 138, th);
    put_le32(video + 144, obj);
    rc = set_video_pic_obj(video);
    if (rc == 0 && (rc = iavobj_set_frame_thres(mmgr_queue_id, obj, 2)) == 0)
      rc = capture_video_picture();
  }
  return rc == 0 ? 0 : -1;
}

// The one transition handled is idle to capture; any other request, including a capture during a
// capture, returns -1 and leaves the state as it was.
int capvpic_rec_state(rec_pbcap_inst_t *p, uint32_t target, uint32_t flags)
{
  int res = -1;
  if (p->head.state == PBCAP_ST_IDLE && target == PBCAP_ST_CAPTURE)
    res = start_capture(p);
  if (res == 0)
    p->head.state = PBCAP_ST_CAPTURE;
  // Unless bit 0x80000 is set, the resulting state is posted even after a refusal, so the
  // application sees which state holds.
  if (!(flags & 0x80000u))
    post(p->head.state);
  // Given on failure as well, so that a requester waiting for the end of the transition is not
  // left hanging.
  if (flags & 0x10000u)
    (void)rec_module_set_flag(&pbcap, p->head.index, REC_EV_TRANSIT_DONE);
  return res;
}

int capvpic_msg_handler(uint32_t code, uint32_t param, int32_t instance)
{
  rec_pbcap_inst_t *p = rec_pbcap_get(instance);
  if (p == nullptr)
    return -1;
  switch (code) {
  // The parameter packs the target state in its low 16 bits and the flags in bits 16 to 23:
  // 0x10004 asks for state 4 and for REC_EV_TRANSIT_DONE at the end. The handler returns 0
  // whatever the transition gave; its outcome shows in the state.
  case REC_STM_TRANSIT:
    if (rec_module_wait_flag(&pbcap, instance, REC_EV_TOKEN) != 0)
      printk("capvpic_msg_handler: the state machine's token was not free, going on");
    (void)capvpic_rec_state(p, param & 0xffffu, param & 0xff0000u);
    (void)rec_module_set_flag(&pbcap, instance, REC_EV_TOKEN);
    return 0;
  case MW_REC_NOTIFY_WRITE_FAIL: post(EVT_WRITE_ERROR); return 0;
  case MMGR_STM_STILL_DONE:
    // The capture's picture is written (or given up): its object goes.
    drop_object(p);
    p->head.state = PBCAP_ST_IDLE;
    return 0;
  case MW_REC_NOTIFY_BITS_LOW:
    // Low bits memory is reported only during a capture; when idle the message is accepted and
    // dropped.
    if (p->head.state == PBCAP_ST_CAPTURE)
      post(EVT_MEM_RUNOUT);
    return 0;
  case MMGR_STM_NO_SPACE: post(REC_EVT_STILL_NO_SPACE); return 0;
  case MSG_JPEG_RUNOUT: post(EVT_MEM_RUNOUT); return 0;
  default: return -1;
  }
}

// The initialisers are positional, so their order must follow the members of mw_rec_ops_t.
const mw_rec_ops_t rec_pbcap_ops = {pbcap_init, pbcap_create, pbcap_release, pbcap_set,     pbcap_get,
                                    pbcap_mux,  pbcap_state,  pbcap_wait,    pbcap_setflag, pbcap_func};
