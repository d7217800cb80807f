// The A/V recorder's module: its tables, its instance with the sub-records
// taken at init, the mux context pools, and the defaults of every record.
#include <string.h>

#include "comsvc/print/printk.h"
#include "mw/cmd/mw_cmd_rec.h"
#include "mw/fmt/fmt_context.h"
#include "mw/mw_util.h"
#include "mw/rec/rec.h"
#include "mw/rec/rec_ctx.h"
#include "mw/rec/rec_internal.h"
#include "mw/rec/rec_module.h"
#include "mw/rec/rec_mux.h"
#include "platform/kernel/itron.h"

namespace {

constexpr const char *ALLOC_FAIL = "mw_av_recorder_init: allocate context fail";

// av_state and av_mux call straight through the handler members of these two tables, so a change
// of handler here also changes what rec_av_ops runs.
const rec_sm_ops_t AV_SM = {rec_sm_init, rec_sm_minus1, rec_sm_one, rec_movie_msg_handler};
const mmgr_ops_t AV_MUX = {rec_mux_init, mmgr_movie_handler};

// The one module record behind the functions below: av_init fills it, av_lock takes its mutex, and
// rec_av_get and the flag wrappers pass it on with the instance index. It carries the size of
// rec_av_ctx_t, the type the instance memory is cast to.
rec_module_t av = {0,
                   0,
                   1,
                   &AV_SM,
                   &AV_MUX,
                   nullptr,
                   sizeof(rec_av_ctx_t),
                   "VEXA av_recorder has too many instances",
                   "VEXA av private_context of recorder has NULL",
                   "STM wait flag failed ErrorCode: %d %x"};

// Copied byte for byte over c->mctf, so the order of the 18 values has to follow the layout of
// that record.
constexpr uint8_t MCTF_DEFAULT[18] = {0xff, 0xff, 0xff, 0xff, 6,  6,  8,  8,  50,
                                      50,   45,   40,   8,    32, 39, 46, 54, 0};
// Differs from MCTF_DEFAULT in the first four bytes alone: 64, 110, 170 and 210 in place of 0xff.
// It starts off c->mctf_strength, which MW_REC_SET_MCTF_STRENGTH later overwrites.
constexpr uint8_t MCTF_STRENGTH[18] = {64, 110, 170, 210, 6, 6, 8, 8, 50, 50, 45, 40, 8, 32, 39, 46, 54, 0};

template <typename T>
bool take(T *&p, uint32_t size = sizeof(T), const char *fail = ALLOC_FAIL)
{
  // p is written even when the result is null; the return value tells whether memory came, which
  // lets the calls be chained with && and end at the first failure.
  p = static_cast<T *>(rec_take(size, fail));
  return p != nullptr;
}

bool take_sub_records(rec_av_ctx_t *c)
{
  // Records taken in twos are indexed by stream, 0 and 1. instance_defaults writes through these
  // pointers without testing them, so it may run only after this whole chain has succeeded.
  return take(c->size, 2 * sizeof(rec_size_t)) && take(c->h264_setup, 2 * sizeof(rec_h264_setup_t)) &&
         take(c->h264_enc, 2 * sizeof(rec_h264_encode_t)) && take(c->fmt, 2 * sizeof(rec_fmt_settings_t)) &&
         take(c->preview) && take(c->fade) && take(c->rec136, REC_RECORD_136) && take(c->marker) &&
         take(c->jpeg, REC_JPEG_SET_SIZE) && take(c->audio) && take(c->still) &&
         take(c->photo_mux, REC_PHOTO_MUX_SIZE) && take(c->raw_set) &&
         take(c->raw_rec, REC_RAW_RECORD_SIZE) &&
         take(c->gps, sizeof(rec_gps_param_t), "mw_av_recorder_init: allocate rec_gps_param_t fail") &&
         take(c->mctf) && take(c->mctf_strength) && take(c->callback) &&
         take(c->blend, 3 * sizeof(rec_blend_area_t));
}

bool take_mux_pools(rec_av_ctx_t *c)
{
  if (!take(c->mux, sizeof(rec_mux_desc_t)))
    return false;
  // The generic and the movie contexts, each movie context with its 36 KB
  // work buffer, laid out as the mux flow reads them.
  if (mw_mmgr_pool_init(c->mux) != 0)
    return false;
  rec_mux_desc_t &d = *c->mux;
  // The counts must agree with the sizes taken below: two image contexts in one block, and one
  // sound context.
  d.image_count = 2;
  d.sound_count = 1;
  d.image = static_cast<mmgr_image_ctx *>(
      rec_take(2 * REC_IMAGE_CTX_SIZE, "mw_mmgr_init: allocating context of image failed"));
  if (d.image == nullptr)
    return false;
  d.sound = static_cast<mmgr_sound_ctx *>(
      rec_take(REC_SOUND_CTX_SIZE, "mw_mmgr_init: allocating context of sound failed"));
  return d.sound != nullptr;
}

void gps_defaults(rec_gps_param_t *g)
{
  // Clearing the track first leaves it unregistered and disabled, so register_ext_track can hand
  // it out. The two sizes are starting values that set_bs_size replaces for type 4.
  for (rec_gps_track_t &t : g->track) {
    t = {};
    t.task_id = -1;
    t.bits_size = 0x2000;
    t.desc_count = 0x400;
    printk("-----------------%x %d", unsigned(uintptr_t(&t)), int(sizeof t));
  }
}

// Defaults that live under the H.264 set-up lock; -1 when the lock stays
// taken, and nothing is touched.
int locked_defaults(rec_av_ctx_t *c)
{
  // The wait takes the lock and setting the same flag gives it back, so a return added between the
  // two would keep later users of the set-up record out.
  if (recorder_wait_flags(REC_LOCK_H264_SETUP, REC_LOCK_WAIT_MS) < 0) {
    printk("mw_av_recorder_init: H.264 set-up record busy");
    return -1;
  }
  for (int s = 0; s < 2; s++)
    (void)rec_h264_setup_defaults(&c->h264_setup[s]);
  (void)rec_cavlc_init(c->h264_setup);
  (void)rec_jpeg_defaults(c->jpeg, c->still, c->photo_mux, c->raw_set, c->raw_rec);
  (void)recorder_set_flags(REC_LOCK_H264_SETUP);
  return 0;
}

// The order counts: rec_av_time_base derives its ticks from the frame rate code in h264_setup, so
// it has to follow locked_defaults.
int instance_defaults(rec_av_ctx_t *c)
{
  gps_defaults(c->gps);
  memcpy(c->mctf, MCTF_DEFAULT, sizeof MCTF_DEFAULT);
  c->mctf_on = 0;
  c->cavlc_on = 0;
  c->blend_on = 0;
  if (locked_defaults(c) < 0)
    return -1;
  c->audio->sample_rate = 48000;
  (void)rec_sound_defaults(c->audio);
  for (int s = 0; s < 2; s++)
    (void)rec_h264_encode_defaults(&c->h264_enc[s]);
  (void)rec_reset_word(c->preview);
  mw_jpeg_make_qtable(c->jpeg + REC_JPEG_QTABLE_OFFSET, 95);
  (void)rec_still_mem_defaults(c);
  (void)rec_reset_thumb_jpeg(c);
  memcpy(c->mctf_strength, MCTF_STRENGTH, sizeof MCTF_STRENGTH);
  c->record_thumb = 0;
  c->capture_count = 0;
  c->review_time = 0;
  c->capture_mode = 1;
  c->thumb_w = 160;
  c->thumb_h = 120;
  c->still_submode = 0;
  c->preview->timing = 30;
  c->busy = 0;
  for (int s = 0; s < 2; s++)
    rec_av_time_base(c, s);
  if (!take_mux_pools(c))
    return -1;
  c->rawpic = {};
  memset(c->receiver, 0, sizeof c->receiver);
  // A factor of 1/1 stands until MW_REC_SET_TRICK_FACTOR stores another pair.
  c->trick_num = c->trick_den = 1;
  c->ext_active = 0;
  c->hold_after_capture = 0;
  c->luma = vexa_preview_luma_func;
  c->luma_enable = 1;
  return 0;
}

// A second call after a successful one is refused with -1. The initialized mark is set last, when
// every instance has its records, defaults and mux pools; any failure before that returns -1 with
// the mark still 0.
int av_init(void)
{
  if (av.initialized) {
    printk("mw_av_recorder_init: Already initialized");
    return -1;
  }
  if (rec_module_begin(&av, "mw_av_recorder_init: can't create mutex") < 0)
    return -1;
  if (rec_module_take(&av, ALLOC_FAIL) < 0)
    return -1;
  for (int i = 0; i < av.count; i++) {
    auto c = reinterpret_cast<rec_av_ctx_t *>(rec_module_inst(&av, i));
    if (!take_sub_records(c) || instance_defaults(c) < 0)
      return -1;
  }
  av.initialized = 1;
  return 0;
}

int av_create(int32_t owner) { return rec_module_create(&av, owner); }
int av_release(int32_t instance) { return rec_module_release(&av, instance); }

// Holds the module mutex for the length of a scope, so that each return path gives it back.
struct av_lock {
  av_lock() { (void)loc_mtx(ID(av.mutex_id)); }
  ~av_lock() { (void)unl_mtx(ID(av.mutex_id)); }
};

int av_set(int32_t instance, uint32_t code, int32_t value)
{
  rec_av_ctx_t *c = rec_av_get(instance);
  if (c == nullptr)
    return -1;
  av_lock lock;
  if (code == MW_REC_SET_PIV_ENABLE)
    c->h264_enc[0].piv_enable = uint8_t(value);
  else if (code == MW_REC_SET_PREVIEW_BYTE)
    c->preview_byte = uint8_t(value);
  return -1;
}

// Refuses any code; values are read through the GET commands of av_rec_func.
int av_get(int32_t, uint32_t, int32_t *) { return -1; }

int av_mux(uint32_t code, uint32_t param, mmgr_entry *e) { return AV_MUX.handler(code, param, e); }
int av_state(uint32_t code, uint32_t param, int32_t instance) { return AV_SM.handler(code, param, instance); }

}  // namespace

rec_av_ctx_t *rec_av_get(int32_t instance)
{
  // The result can be null, and callers such as av_set and av_rec_func test it before use.
  return reinterpret_cast<rec_av_ctx_t *>(rec_module_inst(&av, instance));
}
int rec_av_wait_flag(int32_t instance, uint32_t bits) { return rec_module_wait_flag(&av, instance, bits); }
int rec_av_set_flag(int32_t instance, uint32_t bits) { return rec_module_set_flag(&av, instance, bits); }
int rec_av_clr_flag(int32_t instance, uint32_t bits) { return rec_module_clr_flag(&av, instance, bits); }
int rec_av_ref_flag(int32_t instance, uint32_t bits)
{
  return rec_module_ref_flag(&av, instance, bits, "mw_rec_av_refer: can't reference flag.");
}

// 180000 with 6006 (codes 0 and 1), 3003 (2 and 3) or 180000 / code ticks.
void rec_av_time_base(rec_av_ctx_t *c, int stream)
{
  // Bit 7 is not part of the rate code and is masked off. Code 25 gives 7200 ticks, and 180000 /
  // 7200 is 25 pictures a second; 6006 ticks make 29.97 and 3003 make 59.94. Code 0 is caught by
  // the first test, so the division never sees it.
  uint32_t code = c->h264_setup[stream].vout_frame_rate & 0x7f;
  rec_fmt_settings_t &f = c->fmt[stream];
  f.time_scale = 180000;
  f.ticks = code <= 1 ? 6006 : code <= 3 ? 3003 : 180000 / code;
}

// Filled by position: the entries must keep the slot order of mw_rec_ops_t.
const mw_rec_ops_t rec_av_ops = {av_init, av_create, av_release,       av_set,          av_get,
                                 av_mux,  av_state,  rec_av_wait_flag, rec_av_set_flag, av_rec_func};
