// The photo recorder's module: its tables, its instance with the photo's
// own records (size, preview, JPEG, still settings and a mux pool of two
// generic and two image contexts), and its command function.
#include <string.h>

#include "comsvc/print/printk.h"
#include "mw/cmd/mw_cmd_rec.h"
#include "mw/mw_monitor.h"
#include "mw/mw_util.h"
#include "mw/rec/rec.h"
#include "mw/rec/rec_internal.h"
#include "mw/rec/rec_lib.h"
#include "mw/rec/rec_lib_lock.h"
#include "mw/rec/rec_module.h"
#include "mw/rec/rec_photo.h"
#include "mw/rec/rec_still.h"

namespace {

constexpr const char *ALLOC_FAIL = "mw_photo_recorder_init: allocate context fail";
// Sizes both the generic context array and its count in take_pool, so the two cannot drift apart.
constexpr uint8_t PHOTO_GENERIC = 2;
constexpr int JPEG_QUALITY = 95;

const rec_sm_ops_t PHOTO_SM = {rec_sm_init, rec_sm_minus1, rec_sm_one, photo_msg_handler};
const mmgr_ops_t PHOTO_MUX = {rec_mux_init, recmux_photo_func};

// The initializers are positional, so their order must follow the fields of rec_module_t.
// sizeof(rec_photo_inst_t) gives the shared module code the full record size, which the cast in
// rec_photo_get relies on.
rec_module_t photo = {0,
                      0,
                      1,
                      &PHOTO_SM,
                      &PHOTO_MUX,
                      nullptr,
                      sizeof(rec_photo_inst_t),
                      "VEXA photo_recorder has too many instances",
                      "VEXA photo private_context of recorder has NULL",
                      "STM wait flag %x failed ErrorCode: %d "};

// T is deduced from the pointer. The default size covers one T, so arrays and records with a size
// constant of their own must pass theirs. p is overwritten even on failure and is then null.
template <typename T>
bool take(T *&p, uint32_t size = sizeof(T), const char *fail = ALLOC_FAIL)
{
  p = static_cast<T *>(rec_take(size, fail));
  return p != nullptr;
}

// The mux pool of the photo: two generic contexts, two image contexts.
bool take_pool(rec_av_ctx_t *r)
{
  // The order matters: r->mux must be there before its mux member can be assigned, and the short
  // circuit stops at the first failure.
  if (!take(r->mux, sizeof(rec_mux_desc_t)) || !take(r->mux->mux, PHOTO_GENERIC * sizeof(mmgr_ctx_t),
                                                     "mw_mmgr_init: allocating context of mmgr failed"))
    return false;
  r->mux->mux_count = PHOTO_GENERIC;
  return mmgr_image_pool_init(r->mux) == 0;
}

// The records the recorder library's preview and still steps read.
bool take_records(rec_av_ctx_t *r)
{
  // Records taken as 2 * sizeof are arrays of two; photo_init fills both h264_setup entries. The
  // chain ends at the first failed allocation, and photo_init then returns -1.
  return take(r->size, 2 * sizeof(rec_size_t)) && take(r->h264_setup, 2 * sizeof(rec_h264_setup_t)) &&
         take(r->h264_enc, 2 * sizeof(rec_h264_encode_t)) && take(r->fmt, 2 * sizeof(rec_fmt_settings_t)) &&
         take(r->preview) && take(r->jpeg, REC_JPEG_SET_SIZE) && take(r->still) &&
         take(r->photo_mux, REC_PHOTO_MUX_SIZE) && take(r->raw_set) &&
         take(r->raw_rec, REC_RAW_RECORD_SIZE) && take(r->blend, 3 * sizeof(rec_blend_area_t)) &&
         take_pool(r);
}

int photo_init()
{
  // A repeated call is refused with -1 and leaves the existing records and settings as they are.
  if (photo.initialized) {
    printk("mw_photo_init: Already initialized");
    return -1;
  }
  if (rec_module_begin(&photo, "mw_photo_init: can't create mutex") < 0 ||
      rec_module_take(&photo, "mw_photo_init: allocate context fail") < 0)
    return -1;
  for (int i = 0; i < photo.count; i++) {
    rec_photo_inst_t *p = rec_photo_get(i);
    if (!take(p->rec, sizeof(rec_av_ctx_t)) || !take_records(p->rec))
      return -1;
    rec_av_ctx_t *r = p->rec;
    // photo_create assigns the head again, once rec_module_create has run for the new owner.
    r->head = p->head;
    for (int s = 0; s < 2; s++)
      (void)rec_h264_setup_defaults(&r->h264_setup[s]);
    (void)rec_jpeg_defaults(r->jpeg, r->still, r->photo_mux, r->raw_set, r->raw_rec);
    // Written into the JPEG record at its table offset, after rec_jpeg_defaults, so the table for
    // quality 95 is the one that stays.
    mw_jpeg_make_qtable(r->jpeg + REC_JPEG_QTABLE_OFFSET, JPEG_QUALITY);
    (void)rec_reset_word(r->preview);
    // Follows the reset of the preview record, so the reset cannot undo it.
    r->preview->timing = 30;
    // Separate from the instance's capture_mode, which holds the mode byte set by command.
    // photo_enter_still puts this one back to 1 after switching the pipeline.
    r->capture_mode = 1;
    // No monitor until the middleware attaches them.
    for (uint32_t &m : r->monitor)
      m = MW_MONITOR_NONE;
    r->thumb_w = 160;
    r->thumb_h = 120;
    for (int s = 0; s < 2; s++)
      rec_av_time_base(r, s);
  }
  // Set last, so no failed allocation above can leave the module marked as initialized.
  photo.initialized = 1;
  return 0;
}

int photo_create(int32_t owner)
{
  int i = rec_module_create(&photo, owner);
  rec_photo_inst_t *p = rec_photo_get(i);
  // The mux side reaches the instance through the records' head.
  if (p && p->rec)
    p->rec->head = p->head;
  return i;
}
int photo_release(int32_t i) { return rec_module_release(&photo, i); }
// Both generic accessors refuse every request; settings go through photo_func instead.
int photo_set(int32_t, uint32_t, int32_t) { return -1; }
int photo_get(int32_t, uint32_t, int32_t *) { return -1; }
int photo_mux(uint32_t c, uint32_t p, mmgr_entry *e) { return PHOTO_MUX.handler(c, p, e); }
int photo_state(uint32_t c, uint32_t p, int32_t i) { return PHOTO_SM.handler(c, p, i); }

// An output of kind 2 (the pictures) or 4 (raw captures) also goes into the
// records' output slot, which the still set-up reads.
void set_output(rec_photo_inst_t *p, mw_cmd_t code, const uint32_t *a)
{
  // Other output kinds are ignored, yet photo_func still answers 0 for them.
  if (a == nullptr || (a[0] != 2 && a[0] != 4))
    return;
  // The instance's arrays have their own numbering: kind 2 uses entry 0 and kind 4 entry 1. The
  // records' slot comes from rec_out_slot_index, and a negative index means only the instance's
  // copy is updated.
  int k = a[0] == 2 ? 0 : 1;
  int slot = rec_out_slot_index(a[0]);
  rec_out_slot_t *o = slot >= 0 ? &p->rec->out[slot] : nullptr;
  if (code == MW_REC_SET_STREAM) {
    p->stream[k] = int32_t(a[1]);
    if (o)
      o->stream = p->stream[k];
    return;
  }
  p->format[k] = int32_t(a[1]);
  // A zero a[3] keeps the extension set earlier, which is then copied to the slot again.
  if (a[3])
    rec_copy_ext(p->ext[k], mw_cmd_ptr<const uint16_t>(int32_t(a[3])));
  // The byte count is that of the slot's ext, so it must not exceed the ten bytes of p->ext[k].
  if (o) {
    o->format = p->format[k];
    memcpy(o->ext, p->ext[k], sizeof o->ext);
  }
}

int photo_func(mw_cmd_t code, int32_t instance, int32_t arg)
{
  rec_photo_inst_t *p = rec_photo_get(instance);
  if (p == nullptr)
    return -1;
  rec_av_ctx_t *r = p->rec;
  // arg is a plain value for some commands and a parameter block for others, so a may be used only
  // in the cases that take a block.
  const uint32_t *a = mw_cmd_ptr<const uint32_t>(arg);
  switch (code) {
  case MW_REC_SET_RECORD_MODE: p->capture_mode = uint8_t(arg); return 0;
  case MW_REC_RAW_CAPTURE: {
    // As the A/V recorder's, with the photo recorder's capture mode byte.
    uint32_t *rec = mw_cmd_ptr<uint32_t>(arg);
    if (rec == nullptr || rec_raw_handback_prepare(r, &p->head) != 0)
      return -1;
    // The mask drops bit 3, the burst bit, so 0x0c becomes 0x04 and a raw capture never runs as a
    // burst. The mode is stored before the wait because photo_enter_still passes it to the
    // pipeline switch.
    p->capture_mode = uint8_t(rec[0] & 0x17u);
    return rec_raw_handback_wait(&p->head, rec);
  }
  case MW_REC_RAW_CAPTURE_END: return rec_raw_capture_leave(r, &p->head, false);
  case MW_REC_GET_STATE: return p->head.state;
  case MW_REC_SET_THUMB_SIZE: return a ? rec_set_thumb_size(r->still, a[0], a[1]) : -1;
  case MW_REC_SET_ENCODER_CONFIG: {
    // Only the still size; the photo has no movie encoding, so its preview
    // window takes the still's size too.
    const auto *cfg = reinterpret_cast<const rec_enc_config_t *>(a);
    // Settings of another type are skipped with 0, not reported as an error.
    if (cfg == nullptr || cfg->type != 2)
      return 0;
    (void)rec_store_encode_settings(r, 0, cfg);
    return rec_set_still_size(r, cfg);
  }
  case MW_REC_SET_REVIEW_TIME: r->review_time = uint32_t(arg); return 0;
  case MW_REC_SET_PICTURES: {
    rec_lock lk(REC_LOCK_STILL_COUNT, "photo pictures", REC_LOCK_LONG_MS);
    if (!lk.held())
      return -1;
    // Zero is stored as given; photo_still_shutter reads it as one picture. Without the burst bit
    // the count is not used there: 5 still gives one picture.
    r->still->pictures = uint32_t(arg);
    return 0;
  }
  case MW_REC_SET_FILE_FORMAT:
  case MW_REC_SET_STREAM: set_output(p, code, a); return 0;
  // While idle, this command and the shutter answer 0 and do nothing.
  case MW_REC_CAPTURE_TO_SENSOR: return p->head.state == PHOTO_ST_IDLE ? 0 : rec_set_capture_to_sensor(r);
  case REC_STILL_SHUTTER: return p->head.state == PHOTO_ST_IDLE ? 0 : photo_still_shutter(p, a);
  // 0 means active and -1 means idle or busy with a capture, so the result must not be read as a
  // boolean.
  case MW_REC_IS_ACTIVE: return p->head.state != 0 && !p->busy ? 0 : -1;
  case MW_REC_SET_CAPTURE_TYPE: p->capture_type = uint8_t(arg); return 0;
  case MW_REC_ATTACH_MONITOR:
  case MW_REC_ATTACH_MONITOR + 1:
  case MW_REC_ATTACH_MONITOR + 2:
  case MW_REC_ATTACH_MONITOR + 5:
    // The accepted codes give indexes 0, 1, 2 and 5, all within the six entries.
    p->monitor[code - MW_REC_ATTACH_MONITOR] = uint32_t(arg);
    // The records' ids are the ones the still steps rest and resume.
    r->monitor[code - MW_REC_ATTACH_MONITOR] = uint32_t(arg);
    return 0;
  case MW_REC_GET_FPS_MONITOR: return int(p->monitor[0]);
  case MW_REC_GET_CAPTURE_TYPE: return p->capture_type;
  case MW_REC_SET_BLEND_ON: r->blend_on = uint8_t(arg); return 0;
  case MW_REC_SET_BLEND_AREAS: return a ? rec_blend_areas(r, a, 1) : -1;
  // Only the pointer is kept, so the caller's block must stay valid while the records refer to it.
  case MW_REC_SET_QUICK_VIEW: r->quick_view = mw_cmd_ptr<void>(arg); return 0;
  case MW_REC_SET_HOLD_AFTER_CAPTURE: p->hold = uint8_t(arg); return 0;
  case MW_REC_GET_HOLD_AFTER_CAPTURE: return p->hold;
  // An unlisted command returns 0, while a missing instance returns -1.
  default: return 0;
  }
}

}  // namespace

rec_photo_inst_t *rec_photo_get(int32_t instance)
{
  // Callers must test for null before using the result.
  return reinterpret_cast<rec_photo_inst_t *>(rec_module_inst(&photo, instance));
}
// The flag wrappers have external linkage because the state machine needs them while the module
// record stays private here.
int rec_photo_wait_flag(int32_t i, uint32_t bits) { return rec_module_wait_flag(&photo, i, bits); }
int rec_photo_set_flag(int32_t i, uint32_t bits) { return rec_module_set_flag(&photo, i, bits); }
int rec_photo_clr_flag(int32_t i, uint32_t bits) { return rec_module_clr_flag(&photo, i, bits); }

const mw_rec_ops_t rec_photo_ops = {photo_init,         photo_create, photo_release, photo_set,
                                    photo_get,          photo_mux,    photo_state,   rec_photo_wait_flag,
                                    rec_photo_set_flag, photo_func};
