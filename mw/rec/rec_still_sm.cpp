// The A/V recorder's still rows of its state machine: the still-capture
// start from preview (the pipeline in still mode), the still shutter that
// sets up the JPEG object, the photo mux context and the DSP's capture, the
// notifications of the capture (raw picture, JPEG pictures, session end)
// that lead through states 15, 16 and 17 back to preview, or to the held
// state 3.
#include <string.h>

#include "comsvc/mmu/cache.h"
#include "comsvc/print/printk.h"
#include "iav/iav_state.h"
#include "iav/img/img_dsp.h"
#include "iav/img/img_vdsp.h"
#include "iav/api/dsp_api.h"
#include "iav/obj/iavobj.h"
#include "mw/cmd/mw_cmd_disp.h"
#include "mw/cmd/mw_cmd_img.h"
#include "mw/cmd/mw_cmd_res.h"
#include "mw/cmd/mw_cmd_stream.h"
#include "mw/img/img_mgr.h"
#include "mw/img/img_sensor.h"
#include "mw/img/img_sensor_proc.h"
#include "mw/mw.h"
#include "mw/mw_sys.h"
#include "mw/mw_util.h"
#include "mw/rec/rec_internal.h"
#include "mw/rec/rec_lib.h"
#include "mw/rec/rec_lib_lock.h"
#include "mw/rec/rec_still.h"
#include "platform/kernel/itron.h"

namespace {

constexpr uint32_t PIPE_PREVIEW = 1, PIPE_STILL = 4, PIPE_RECORD = 5;
// Recorder lock bits a raw capture holds; the raw marker while it runs.
constexpr uint32_t LOCK_RAW_CAPTURE = 0x80u | 0x200u;
constexpr uint8_t RAW_MARKER = 2;
constexpr uint32_t KB8 = 8192;
// The raw capture during preview: the hand-back's bound.
constexpr int32_t RAW_SESSION_WAIT_MS = 10000;
constexpr uint32_t DEFAULT_CAPTURE_BITS = 4u << 20;
constexpr uint32_t DEFAULT_CAPTURE_DESC = 64 * 16;
constexpr uint16_t DEFAULT_THUMB_W = 160, DEFAULT_THUMB_H = 120;
// The display: the current output, its video layer; the preview format of
// a mode without the capture screen.
constexpr int32_t VOUT_CURRENT = 0, VIDEO_LAYER = 1;
constexpr uint8_t PREVIEW_NO_CAPTURE_SCREEN = 10;
// The filter records of the JPEG step: the CFA noise filter and the luma
// sharpness off while a still is coded from memory.
constexpr size_t CFA_NOISE_REC_BYTES = 10, LUMA_SHARPNESS_REC_BYTES = 11;

// The DSP's still capture record as its command builder reads it.
struct still_capture_rec {
  uint8_t output_select, input_format, vsync_skip, resume;
  uint32_t frames;
  uint16_t vidcap_w, vidcap_h, main_w, main_h, encode_w, encode_h, encode_x, encode_y;
  uint16_t preview_w, preview_h, thumb_w, thumb_h;
  uint32_t center_x, center_y, zoom_x, zoom_y;
  uint32_t jpeg_obj;
  uint32_t pad0;
  uint32_t readout_mode;
  uint8_t sensor[12];
  uint32_t thumb_active_h;
};
static_assert(sizeof(still_capture_rec) == 76, "the still capture record is 76 bytes");
static_assert(offsetof(still_capture_rec, jpeg_obj) == 48, "the JPEG object at byte 48");

void post(uint32_t word) { (void)mw_call_event_cb(word); }
int request(uint32_t op) { return mw_resource_cmd(MW_RES_REQUEST_SET, int32_t(op), 0); }
int release(uint32_t op) { return mw_resource_cmd(MW_RES_RELEASE_SET, int32_t(op), 0); }

int switch_pipeline(int32_t inst, uint32_t mode, uint32_t arg, uint32_t bit)
{
  (void)rec_av_clr_flag(inst, bit);
  if (rec_mgr_data.input_source == 1)
    (void)rec_av_set_flag(inst, bit);
  else
    (void)mw_sensor_img_cmd(MW_IMG_SENSOR_CMD850, int32_t(mode), int32_t(arg));
  if (rec_av_wait_flag(inst, bit) != 0) {
    printk("REC_state: pipeline mode %u not ready in %d ms, going on\n", unsigned(mode), REC_INST_WAIT_MS);
    return -1;
  }
  return 0;
}

// The still's picture size: the still setting, else the preview's encode size.
void still_size(const rec_av_ctx_t *av, uint16_t *w, uint16_t *h)
{
  *w = av->still->width ? av->still->width : av->preview->encode_w;
  // A 1088-line encode picture shows 1080 lines.
  uint16_t eh = av->preview->encode_h == 1088 ? 1080 : av->preview->encode_h;
  *h = av->still->height ? av->still->height : eh;
  if (av->still->max_width && *w > av->still->max_width)
    *w = av->still->max_width;
  if (av->still->max_height && *h > av->still->max_height)
    *h = av->still->max_height;
}

// The mux request of a capture's pictures at w x h through output slot o.
mmgr_image_req_t image_req(uint32_t obj, uint16_t w, uint16_t h, int32_t inst, const rec_out_slot_t &o,
                           uint8_t mode, uint32_t count)
{
  mmgr_image_req_t q{};
  q.bits_obj = obj;
  q.width = w;
  q.height = h;
  q.instance = uint8_t(inst);
  q.fmt_id = uint16_t(o.format);
  q.sink_id = uint8_t(o.stream);
  q.mode = mode;
  q.count = uint8_t(count > 0xff ? 0xff : count);
  memcpy(q.ext, o.ext, sizeof q.ext);
  return q;
}

// Back to preview after the last picture: the preview restored, the
// resource given back, the state 1 reported unless silent.
void finish(rec_av_ctx_t *av, int32_t inst, bool silent)
{
  rec_still_drop_object(av);
  if (av->quick_view)
    (void)rec_get_thumb_pic_info(av);
  // The review delay: what is left of the review time since the last JPEG.
  (void)rec_sync_step(rec_review_left(av));
  post(0x40030007u);
  (void)switch_pipeline(inst, PIPE_PREVIEW, 0, REC_EV_PREVIEW_READY);
  if (rec_mgr_data.input_source != REC_SRC_YUV)
    (void)vexa_img_load_bad_pixel_map(IMG_MODE_PREVIEW);
  // The still left the DSP on its own timer: the preview's pre-processing
  // brings it back to video.
  if (rec_setup_preview(av) != 0)
    printk("REC_state: the preview was not restored after the still\n");
  (void)mw_wait_vdsp_events(2, 100);
  av->head.state = REC_ST_PREVIEW;
  if (!silent)
    post(REC_ST_PREVIEW);
  if (release(MW_RES_REC_OP_IN_PREVIEW) != 0)
    printk("REC_state: Can't release still capture\n");
  if (av->preview->preview_format != PREVIEW_NO_CAPTURE_SCREEN)
    (void)mw_display_cmd(MW_DISP_NOP_23, VOUT_CURRENT, 1);
  av->busy = 0;
  av->raw_still = 0;
  // The still's OSD areas end with it.
  if (av->blend_on)
    (void)rec_blend_clear(av);
  rec_av_frame_monitors(av, 1);
}

// The registered receivers of one kind, called with the raw-picture record.
void call_receivers(rec_av_ctx_t *av, uint8_t kind)
{
  for (const rec_receiver_t &r : av->receiver)
    if (r.kind == kind && r.func)
      (void)reinterpret_cast<rec_receiver_fn>(r.func)(&av->rawpic);
}

constexpr uint32_t PACK(uint32_t w, uint32_t h) { return w << 16 | (h & 0xffffu); }

// ---- The capture-type rows ---------------------------------------------------
// With a capture type (1..4) and one picture per shot the DSP captures
// without coding (its raw and YUV pictures stay in its memory); the raw
// step (types 1, 3, 4) hands the raw picture to the raw receivers and has
// it coded (type 1) or processed to YUV (types 3, 4) from memory, the JPEG
// step (types 2, 3, 4) copies the encode picture into the raw picture
// buffer, hands it to the receivers of the encoded pictures and has it
// coded from there. The countdown bytes swallow the notifications of the
// runs that code nothing.
constexpr uint8_t DSP_OUT_CODE = 5, DSP_OUT_NO_CODING = 2, DSP_IN_YUV422 = 1, DSP_IN_RAW = 2;
constexpr int32_t DSP_IDLE_WAIT_MS = 2000, ENC_POLL_MS = 2, ENC_START_WAIT_MS = 1000;
constexpr int RAW_SPACE_CODE_RAW = 0, RAW_SPACE_RAW_TO_YUV = 1, RAW_SPACE_CODE_YUV = 2;
constexpr int32_t VOUT_LAYER_OUTPUT = 0x10;

bool type_rows(const rec_av_ctx_t *av)
{
  return av->capture_type >= 1 && av->capture_type <= 4 && av->still->pictures == 1;
}

// The countdown byte k of a notification: true while it swallows one.
bool swallowed(rec_av_ctx_t *av, int k)
{
  if (av->still->pictures != 1)
    return false;
  uint8_t &c = av->countdown[k];
  if (c != 0 && c != 0xff) {
    c--;
    return true;
  }
  c = 0xff;
  return false;
}

// The DSP's run of the capture (or of a picture from memory) over: false
// when it still runs after the bound.
bool wait_dsp_idle()
{
  for (int i = 0; i < DSP_IDLE_WAIT_MS / ENC_POLL_MS && iav_get_enc_state() == ENC_BUSY_STATE; i++)
    (void)dly_tsk(ENC_POLL_MS);
  return iav_get_enc_state() != ENC_BUSY_STATE;
}

// The raw picture of the capture: into the raw-picture record, to the raw
// receivers.
void raw_captured(rec_av_ctx_t *av)
{
  rec_still_note_raw_pic(av);
  // With the capture-type rows their steps call the receivers.
  if (!type_rows(av))
    call_receivers(av, REC_RECEIVER_RAW);
}

// The still's encode picture (4:2:2, chroma behind the luma): into the
// raw-picture record and the still-from-memory record, to the receivers of
// the encoded pictures.
void encode_ready(rec_av_ctx_t *av)
{
  rec_still_note_encode_pic(av);
  if (!type_rows(av))
    call_receivers(av, REC_RECEIVER_ENCODED);
}

// The photo mux context of the one picture a row codes from memory.
int arm_row_mux(rec_av_ctx_t *av, int32_t inst, uint16_t w, uint16_t h,
                int (*init_mux)(const mmgr_image_req_t *))
{
  uint32_t obj = uint32_t(uintptr_t(av->still->jpeg_obj));
  if (recorder_wait_flags(MMGR_GATE_PRI, MMGR_GATE_WAIT_MS) != 0)
    printk("still row: the mux gate is held, going on\n");
  const rec_out_slot_t &o = av->out[rec_out_slot_index(REC_OUT_STILL)];
  mmgr_image_req_t q = image_req(obj, w, h, inst, o, MMGR_CAP_JPEG_THUMB, 1);
  q.thumb_w = av->still->thumb_w ? av->still->thumb_w : DEFAULT_THUMB_W;
  q.thumb_h = av->still->thumb_h ? av->still->thumb_h : DEFAULT_THUMB_H;
  if (obj == 0 || init_mux(&q) != 0) {
    (void)recorder_set_flags(MMGR_GATE_PRI);
    return -1;
  }
  (void)mw_mmgr_post(MMGR_IMAGE_ARM, 0);
  return 0;
}

// The JPEG step's copy of the encode picture (4:2:2 semi-planar, lines a
// multiple of 32 bytes apart) in the raw picture buffer, its luma lines
// then its chroma lines: the copy's address, 0 when there is none or it
// does not fit; its pitch.
uint32_t copy_encode_picture(rec_av_ctx_t *av, uint16_t w, uint16_t h, uint32_t *pitch)
{
  iav_pic_addr_t e{};
  iav_get_still_encode_pic(&e);
  // The raw picture buffer as the DSP interface keeps it.
  iav_raw_pic_info_t rp = iav_last_raw_pic;
  uint32_t raw = rp.addr;
  uint32_t raw_bytes = rp.pitch * rp.height;
  *pitch = (uint32_t(w) + 31u) & ~31u;
  uint32_t plane = *pitch * h;
  if (e.y_addr == 0 || e.y_addr == 0xdeadbeefu || e.uv_addr < e.y_addr + plane || raw == 0 ||
      raw == 0xdeadbeefu) {
    printk("still row: no encode picture to copy\n");
    return 0;
  }
  if (2 * plane > raw_bytes) {
    printk("still row: the encode picture does not fit the raw picture buffer\n");
    return 0;
  }
  uint8_t *dst = reinterpret_cast<uint8_t *>(uintptr_t(raw));
  inv_d_cache_region(reinterpret_cast<void *>(uintptr_t(e.y_addr)), plane);
  inv_d_cache_region(reinterpret_cast<void *>(uintptr_t(e.uv_addr)), plane);
  memmove(dst, reinterpret_cast<const void *>(uintptr_t(e.y_addr)), plane);
  memmove(dst + plane, reinterpret_cast<const void *>(uintptr_t(e.uv_addr)), plane);
  av->rawpic.addr[1] = raw;
  av->rawpic.size[1] = PACK(w, h);
  return raw;
}

// The raw picture, or the copied encode picture, from memory: mode 0 codes
// the raw picture as the still (its photo mux context armed here), mode 1
// makes its YUV pictures (no coding), mode 2 codes the copied 4:2:2
// picture. 0, or -1 (printed) when the card lacks the room of the picture
// or the DSP refused it; an armed context is then emptied.
int check_raw_space(rec_av_ctx_t *av, int32_t inst, int mode, uint32_t luma, uint32_t pitch,
                    int (*init_mux)(const mmgr_image_req_t *))
{
  uint16_t w = 0, h = 0;
  still_size(av, &w, &h);
  uint16_t in_w = mode == RAW_SPACE_CODE_YUV ? w : uint16_t(av->rawpic.size[0] >> 16);
  uint16_t in_h = mode == RAW_SPACE_CODE_YUV ? h : uint16_t(av->rawpic.size[0] & 0xffffu);
  uint32_t need_kb = uint32_t(in_w) * in_h / 1024u, free_kb = rec_get_free_space();
  if (need_kb >= free_kb) {
    printk("rec_check_raw_space: %u KB needed, %u KB free\n", unsigned(need_kb), unsigned(free_kb));
    return -1;
  }
  if (!wait_dsp_idle()) {
    printk("rec_check_raw_space: the DSP still runs the capture\n");
    return -1;
  }
  bool coded = mode != RAW_SPACE_RAW_TO_YUV;
  if (mode == RAW_SPACE_CODE_RAW && arm_row_mux(av, inst, w, h, init_mux) != 0)
    return -1;
  static rec_still_mem_t r;
  r = {};
  r.type = coded ? DSP_OUT_CODE : DSP_OUT_NO_CODING;
  r.second = mode == RAW_SPACE_CODE_YUV ? DSP_IN_YUV422 : DSP_IN_RAW;
  r.fourth = 8;
  r.luma = mode == RAW_SPACE_CODE_YUV ? luma : av->rawpic.addr[0];
  r.pitch = uint16_t(mode == RAW_SPACE_CODE_YUV ? pitch : av->rawpic.pitch);
  r.chroma = mode == RAW_SPACE_CODE_YUV ? luma + pitch * in_h : 0;
  r.chroma_pitch = r.pitch;
  r.input_w = r.main_w = in_w;
  r.input_h = r.main_h = in_h;
  r.encode_w = w;
  r.encode_h = h;
  r.preview_w = av->preview->preview_w;
  r.preview_h = av->preview->preview_h;
  r.thumb_w = av->still->thumb_w ? av->still->thumb_w : DEFAULT_THUMB_W;
  r.thumb_h = av->still->thumb_h ? av->still->thumb_h : DEFAULT_THUMB_H;
  r.thumb_active_h = r.thumb_h;
  r.center_x = uint32_t(in_w) * 32768u;
  r.center_y = uint32_t(in_h) * 32768u;
  r.zoom_x = r.zoom_y = 0x10000u;
  r.jpeg_obj = uint32_t(uintptr_t(av->still->jpeg_obj));
  r.aspect = rec_pic_aspect_code(in_w, in_h);
  int rc;
  {
    rec_lock lk(REC_LOCK_STILL_COUNT, "rec_check_raw_space", REC_LOCK_WAIT_MS);
    rc = lk.held() ? start_still_proc_from_mem(&r) : -1;
  }
  if (rc != 0) {
    printk("rec_check_raw_space: the DSP refused the still from memory\n");
    if (coded)
      (void)mw_mmgr_post(MMGR_IMAGE_READY, MMGR_FRAMES_ALL);
    return -1;
  }
  return 0;
}

}  // namespace

void rec_still_blend_setup(rec_av_ctx_t *av)
{
  if (!av->blend_on)
    return;
  // The screen-nail the DSP codes beside the still: the preview's size
  // unless one was set.
  uint16_t w = 0, h = 0;
  still_size(av, &w, &h);
  const rec_still_set_t &st = *av->still;
  rec_blend_setup_t b = {av->blend, w, h, st.screennail_w ? st.screennail_w : av->preview->preview_w,
                         st.screennail_w ? st.screennail_h : av->preview->preview_h};
  (void)rec_setup_still_blend(&b);
}

void rec_still_note_raw_pic(rec_av_ctx_t *av)
{
  iav_raw_pic_info_t r{};
  iav_get_raw_pic_info(&r);
  av->rawpic.addr[0] = r.addr;
  av->rawpic.size[0] = PACK(r.width, r.height);
  av->rawpic.pitch = r.pitch;
}

void rec_still_note_encode_pic(rec_av_ctx_t *av)
{
  iav_yuv_pic_info_t e{};
  iav_get_encode_pic_info(&e);
  iav_thumb_pic_info_t t{};
  iav_get_thumbnail_pic_info(&t);
  uint16_t w = 0, h = 0;
  still_size(av, &w, &h);
  av->rawpic.addr[1] = e.y_addr;
  av->rawpic.size[1] = PACK(w, h);
  av->rawpic.addr[3] = t.y_addr;
  av->rawpic.size[3] = PACK(av->still->thumb_w, av->still->thumb_h);
  rec_still_mem_t *m = rec_still_mem(av);
  if (m && e.y_addr != 0xdeadbeefu && e.y_addr != 0 && e.pitch >= w) {
    m->luma = e.y_addr;
    m->pitch = uint16_t(e.pitch);
    m->input_w = w;
    m->input_h = h;
  }
}

int rec_still_raw_step(rec_av_ctx_t *av, int32_t inst, int (*init_mux)(const mmgr_image_req_t *))
{
  if (!type_rows(av) || av->capture_type == 2)
    return 0;
  // The raw picture as the DSP interface keeps it after the DSP withdraws it.
  iav_raw_pic_info_t r = iav_last_raw_pic;
  if (r.addr == 0 || r.addr == 0xdeadbeefu) {
    printk("still row: no raw picture\n");
    return -1;
  }
  av->rawpic.addr[0] = r.addr;
  av->rawpic.size[0] = PACK(r.width, r.height);
  av->rawpic.pitch = r.pitch;
  bool any = false;
  for (const rec_receiver_t &c : av->receiver)
    if (c.kind == REC_RECEIVER_RAW && c.func) {
      (void)reinterpret_cast<rec_receiver_fn>(c.func)(&av->rawpic);
      any = true;
    }
  if (any)
    clean_d_cache_region(reinterpret_cast<void *>(uintptr_t(r.addr)), (r.width * r.height + 31u) & ~31u);
  return check_raw_space(av, inst, av->capture_type == 1 ? RAW_SPACE_CODE_RAW : RAW_SPACE_RAW_TO_YUV, 0, 0,
                         init_mux);
}

int rec_still_jpeg_step(rec_av_ctx_t *av, int32_t inst, int (*init_mux)(const mmgr_image_req_t *))
{
  if (!type_rows(av) || av->capture_type == 1)
    return 0;
  uint16_t w = 0, h = 0;
  still_size(av, &w, &h);
  // The capture's run ends first: its end must not reach the new context.
  if (!wait_dsp_idle()) {
    printk("still row: the DSP still runs the capture\n");
    return -1;
  }
  uint32_t pitch = 0, luma = copy_encode_picture(av, w, h, &pitch);
  if (luma == 0)
    return -1;
  iav_yuv_pic_info_t pv{};
  iav_get_preview_pic_info(&pv);
  iav_thumb_pic_info_t t{};
  iav_get_thumbnail_pic_info(&t);
  av->rawpic.addr[2] = pv.y_addr;
  av->rawpic.size[2] = PACK(av->preview->preview_w, av->preview->preview_h);
  av->rawpic.addr[3] = t.y_addr;
  av->rawpic.size[3] = PACK(av->still->thumb_w, av->still->thumb_h);
  call_receivers(av, REC_RECEIVER_ENCODED);
  clean_d_cache_region(reinterpret_cast<void *>(uintptr_t(luma)), 2 * pitch * h);
  if (arm_row_mux(av, inst, w, h, init_mux) != 0)
    return -1;
  // The picture is coded as it stands: no CFA noise filter, no sharpening.
  const uint8_t cfa_off[CFA_NOISE_REC_BYTES] = {};
  const uint8_t sharpness_off[LUMA_SHARPNESS_REC_BYTES] = {};
  (void)img_dsp_cfa_noise_filter(cfa_off);
  (void)img_dsp_luma_sharpness(sharpness_off);
  if (check_raw_space(av, inst, RAW_SPACE_CODE_YUV, luma, pitch, init_mux) != 0)
    return -1;
  for (int i = 0; i < ENC_START_WAIT_MS / ENC_POLL_MS && iav_get_enc_state() != ENC_BUSY_STATE; i++)
    (void)dly_tsk(ENC_POLL_MS);
  if (mw_display_cmd(MW_DISP_GET_VOUT_STATE, VOUT_CURRENT, VOUT_LAYER_OUTPUT) != 0 &&
      mw_display_cmd(MW_DISP_HAS_OUTPUT, VOUT_CURRENT, 0) != 0)
    (void)mw_display_cmd(MW_DISP_ENABLE_LAYER, VOUT_CURRENT, VIDEO_LAYER);
  return 0;
}

namespace {

// The quick view: once the still's file is written, its encode picture is
// kept in the raw picture buffer (the DSP's encode buffers serve the
// preview again), and after the return to preview the DSP codes it from
// there as a 320 x 240 picture with its thumbnail, written through the
// still output as a picture of its own. 0, or -1 when no quick view was
// made.
constexpr uint32_t QVIEW_BITS = 1u << 20, QVIEW_DESC = 0x800 * 16;

bool keep_for_quick_view(rec_av_ctx_t *av)
{
  if (recorder_wait_flags(MMGR_GATE_PRI, MMGR_GATE_WAIT_MS) != 0) {
    printk("quick view: the still is not written, no quick view\n");
    return false;
  }
  (void)recorder_set_flags(MMGR_GATE_PRI);
  rec_still_mem_t *m = rec_still_mem(av);
  uint32_t raw = av->rawpic.addr[0];
  uint32_t raw_bytes = av->rawpic.pitch * (av->rawpic.size[0] & 0xffffu);
  if (m == nullptr || m->luma == 0 || raw == 0 || raw == 0xdeadbeefu) {
    printk("quick view: no picture kept\n");
    return false;
  }
  uint32_t plane = uint32_t(m->pitch) * m->input_h;
  if (2 * plane > raw_bytes) {
    printk("quick view: the picture does not fit the raw buffer\n");
    return false;
  }
  const uint8_t *y = reinterpret_cast<const uint8_t *>(uintptr_t(m->luma));
  uint8_t *dst = reinterpret_cast<uint8_t *>(uintptr_t(raw));
  memmove(dst, y, plane);
  memmove(dst + plane, y + plane, plane);
  clean_d_cache_region(dst, 2 * plane);
  m->luma = raw;
  return true;
}

int quick_view(rec_av_ctx_t *av, int32_t inst, int (*init_mux)(const mmgr_image_req_t *), bool own_object)
{
  // A recorder that keeps its JPEG object between stills codes into it.
  uint32_t obj = own_object ? uint32_t(uintptr_t(av->still->jpeg_obj))
                            : iavobj_create(QVIEW_BITS, QVIEW_DESC);
  if (obj == 0) {
    printk("quick view: no JPEG bit-stream object\n");
    return -1;
  }
  auto drop = [av, own_object] {
    if (!own_object)
      rec_still_drop_object(av);
  };
  memcpy(av->jpeg + REC_JPEG_OBJ_OFFSET, &obj, 4);
  av->still->jpeg_obj = reinterpret_cast<void *>(uintptr_t(obj));
  // The object is the DSP's JPEG object before its notifications are bound.
  if (start_jpeg_encode_setup(av->jpeg, 0) != 0) {
    printk("quick view: the JPEG encode set-up was refused\n");
    drop();
    return -1;
  }
  (void)iavobj_set_frame_thres(mmgr_queue_id, obj, 2);
  if (!own_object)
    (void)iavobj_set_mem_runout(rec_stm_get_queue(), obj, TYPE_BITS_BUF_SIZE, QVIEW_BITS / 2);
  const rec_out_slot_t &o = av->out[rec_out_slot_index(REC_OUT_STILL)];
  mmgr_image_req_t q = image_req(obj, REC_MEM_ENCODE_W, REC_MEM_ENCODE_H, inst, o,
                                 MMGR_CAP_JPEG_THUMB | MMGR_CAP_SILENT, 1);
  q.thumb_w = DEFAULT_THUMB_W;
  q.thumb_h = DEFAULT_THUMB_H;
  if (recorder_wait_flags(MMGR_GATE_PRI, MMGR_GATE_WAIT_MS) != 0 || init_mux(&q) != 0) {
    (void)recorder_set_flags(MMGR_GATE_PRI);
    drop();
    return -1;
  }
  (void)mw_mmgr_post(MMGR_IMAGE_ARM, 0);
  if (rec_capture_from_memory(av) != 0) {
    (void)mw_mmgr_post(MMGR_IMAGE_READY, MMGR_FRAMES_ALL);
    return -1;
  }
  return 0;
}

// The raw capture's lock bits are held from its start to its end.
bool raw_locks_held;

// What a raw capture during preview changes, restored when it is left.
struct {
  bool active;
  uint32_t pictures;
  uint8_t stream;
  uint32_t vdsp_field;
} raw_saved;

// A raw capture during preview takes one picture; the handed-back context
// gives its addresses to the recorder library.
int init_raw_handback(const mmgr_image_req_t *req)
{
  mmgr_image_req_t q = *req;
  q.mode = MMGR_CAP_RAW | MMGR_CAP_SILENT;
  q.count = 1;
  return mmgr_init_photo(&q);
}

// Capture mode 0x10000: a bit-stream object for the raw pictures (their
// descriptors; the pictures stay in the DSP's raw buffer), the MJPEG-still
// mux context writing each picture into a file of its own through the raw
// output, the pipeline in recording mode and the DSP's raw capture.
int raw_capture_start(rec_av_ctx_t *av, int32_t inst)
{
  (void)rec_av_clr_flag(inst, REC_EV_RAW_STARTED);
  av->raw_marker = RAW_MARKER;
  if (recorder_wait_flags(MMGR_GATE_PRI, MMGR_GATE_WAIT_MS) != 0)
    printk("raw capture: the mux gate is held, going on\n");
  (void)recorder_set_flags(MMGR_GATE_PRI);
  raw_locks_held = recorder_wait_flags(LOCK_RAW_CAPTURE, REC_INST_WAIT_MS) == 0;
  uint16_t w = 0, h = 0;
  still_size(av, &w, &h);
  w &= ~1u, h &= ~1u;
  uint32_t n = av->still->pictures ? av->still->pictures : 1;
  const rec_out_slot_t &o = av->out[rec_out_slot_index(REC_OUT_RAW)];
  int32_t pool = mw_mpl_chk(MW_POOL_DSP);
  uint32_t free_b = pool > 0 ? uint32_t(pool) : 0;
  if (mw_stream_cmd(MW_STREAM_WAIT_FREE, o.stream, 0) == 1)
    free_b = free_b > 0x40000u ? free_b - 0x40000u : 0;
  // Room for the pictures of the capture and one more, 16-bit samples.
  uint32_t bits = rec_bits_size_cap(uint32_t(w) * h * 2u * (n + 1));
  uint32_t desc = ((n + 1) * 16 + KB8 - 1) & ~(KB8 - 1);
  if (uint64_t(bits) + desc > free_b) {
    printk("IAV space is not enough, photo maybe invalid\n");
    bits = rec_bits_size_cap(free_b > desc ? free_b - desc : 0);
  }
  uint32_t need = rec_mgr_data.need_kb * 1024u;
  uint32_t threshold = bits > need ? bits - need : 0;
  // The object belongs to the mux context, which deletes it at the end.
  uint32_t obj = bits ? iavobj_create(bits, desc) : 0;
  if (obj == 0) {
    printk("raw capture: no bit-stream object\n");
    rec_raw_capture_end(av, inst, true);
    return -1;
  }
  mmgr_image_req_t q = image_req(obj, w, h, inst, o, MMGR_CAP_RAW, n);
  if (mmgr_init_still_mjpeg(&q) != 0) {
    (void)iavobj_delete(obj);
    rec_raw_capture_end(av, inst, true);
    return -1;
  }
  (void)mw_mmgr_post(MMGR_IMAGE_RAW_ARM, 0);
  (void)switch_pipeline(inst, PIPE_RECORD, 0, REC_EV_RECORD_READY);
  if (rec_start_raw_capture(obj, w, h, n, av->raw_set ? av->raw_set->divider : 1, threshold) != 0) {
    // The drain ends the mux context, which deletes the object.
    (void)mw_mmgr_post(MMGR_MJPEG_READY, MMGR_FRAMES_ALL);
    rec_raw_capture_end(av, inst, true);
    return -1;
  }
  (void)mw_sensor_img_cmd(MW_IMG_SENSOR_CMD902, 0, 0);
  if (rec_av_wait_flag(inst, REC_EV_RAW_STARTED) != 0)
    printk("raw capture: no raw picture in %d ms, going on\n", REC_INST_WAIT_MS);
  av->busy = 1;
  return 0;
}

// Still format 0x82, an MJPEG still: the JPEG object handed to the DSP for
// encoding (slot 10, each picture notified at once), the MJPEG-still mux
// context writing each picture into a file of its own through the still
// output, and the DSP's run coding the pictures into the object.
constexpr uint8_t STILL_FORMAT_MJPEG = 0x82;

int mjpeg_still_take(rec_av_ctx_t *av, int32_t inst, const uint32_t *arg, uint32_t n)
{
  if (recorder_wait_flags(MMGR_GATE_PRI, MMGR_GATE_WAIT_MS) != 0)
    printk("still shutter: the mux gate is held, going on\n");
  (void)recorder_set_flags(MMGR_GATE_PRI);
  uint16_t w = 0, h = 0;
  still_size(av, &w, &h);
  w &= ~1u, h &= ~1u;
  // The object belongs to the mux context, which deletes it at the end.
  uint32_t obj = iavobj_create(av->cap_bits ? av->cap_bits : DEFAULT_CAPTURE_BITS,
                               av->cap_desc ? av->cap_desc : DEFAULT_CAPTURE_DESC);
  if (obj == 0) {
    printk("still shutter: no JPEG bit-stream object\n");
    return -1;
  }
  memcpy(av->jpeg + REC_JPEG_OBJ_OFFSET, &obj, 4);
  if (set_stream_obj_in_encode(&obj) != 0) {
    printk("still shutter: the DSP is not in encode mode\n");
    (void)iavobj_delete(obj);
    return -1;
  }
  const rec_out_slot_t &o = av->out[rec_out_slot_index(REC_OUT_STILL)];
  mmgr_image_req_t q = image_req(obj, w, h, inst, o, MMGR_CAP_JPEG, n);
  if (mmgr_init_still_mjpeg(&q) != 0) {
    (void)iavobj_delete(obj);
    return -1;
  }
  (void)mw_mmgr_post(MMGR_IMAGE_RAW_ARM, 0);
  av->still->mode = uint8_t(arg ? arg[0] : 0);
  av->mjpeg_still = 1;
  if (rec_start_raw_capture(obj, w, h, n, 1, av->cap_threshold, 1) != 0) {
    // The drain ends the mux context, which deletes the object.
    (void)mw_mmgr_post(MMGR_MJPEG_READY, MMGR_FRAMES_ALL);
    av->mjpeg_still = 0;
    return -1;
  }
  av->capture_count++;
  av->busy = 1;
  av->remaining = uint8_t(n > 0xff ? 0xff : n);
  return 0;
}

}  // namespace

bool rec_still_keep_quick_view(rec_av_ctx_t *av) { return av->quick_view && keep_for_quick_view(av); }

int rec_still_quick_view(rec_av_ctx_t *av, int32_t inst, int (*init_mux)(const mmgr_image_req_t *))
{
  return quick_view(av, inst, init_mux, av->still->jpeg_obj != nullptr);
}

void rec_raw_capture_end(rec_av_ctx_t *av, int32_t inst, bool silent)
{
  (void)inst;
  // An MJPEG still ran in the still pipeline: the preview's pre-processing
  // brings the DSP back from its own timer.
  bool still_pipe = av->mjpeg_still != 0;
  av->mjpeg_still = 0;
  if (av->preview->preview_format != PREVIEW_NO_CAPTURE_SCREEN)
    (void)mw_display_cmd(MW_DISP_NOP_23, VOUT_CURRENT, 1);
  rec_av_frame_monitors(av, 1);
  if (release(MW_RES_REC_OP_IN_PREVIEW) != 0)
    printk("REC_state: Can't release still capture\n");
  (void)mw_sensor_img_cmd(MW_IMG_SENSOR_CMD850, int32_t(PIPE_PREVIEW), 0);
  if (still_pipe && rec_setup_preview(av) != 0)
    printk("REC_state: the preview was not restored after the MJPEG still\n");
  if (raw_locks_held) {
    raw_locks_held = false;
    (void)recorder_set_flags(LOCK_RAW_CAPTURE);
  }
  av->raw_marker = 0;
  av->busy = 0;
  av->head.state = REC_ST_PREVIEW;
  if (!silent)
    post(REC_ST_PREVIEW);
}

void rec_still_drop_object(rec_av_ctx_t *av)
{
  uint32_t obj = uint32_t(uintptr_t(av->still->jpeg_obj));
  if (obj == 0)
    return;
  (void)iavobj_clear_frame_thres(obj);
  (void)iavobj_clear_mem_runout(obj);
  (void)iavobj_delete(obj);
  av->still->jpeg_obj = nullptr;
  const uint32_t none = 0xffffffffu;
  memcpy(av->jpeg + REC_JPEG_OBJ_OFFSET, &none, 4);
}

int rec_still_capture_start(rec_av_ctx_t *av, int32_t inst, uint32_t flags)
{
  if (request(MW_RES_REC_OP_IN_PREVIEW) != 0)
    printk("REC_state: Can't get resource to do still capture\n");
  bool raw = (av->capture_mode & REC_CAPTURE_RAW) != 0;
  const rec_out_slot_t &o = av->out[rec_out_slot_index(raw ? REC_OUT_RAW : REC_OUT_STILL)];
  if (rec_check_photo_space(av->still, o.format, o.stream) == 0) {
    if (release(MW_RES_REC_OP_IN_PREVIEW) != 0)
      printk("REC_state: Can't release still capture\n");
    post(REC_EVT_STILL_NO_SPACE);
    post(MMGR_EVT_STILL_WRITTEN);
    return -1;
  }
  // The DSP runs the still on its own timer: no frame events to measure.
  rec_av_frame_monitors(av, 0);
  if (av->preview->preview_format != PREVIEW_NO_CAPTURE_SCREEN)
    (void)mw_display_cmd(MW_DISP_NOP_23, VOUT_CURRENT, 0);
  av->capture_count = 0;
  rec_mgr_data.still_burst = 0;
  rec_still_blend_setup(av);
  (void)flags;
  if (raw)
    return raw_capture_start(av, inst);
  (void)rec_av_clr_flag(inst,
                        REC_EV_STILL_READY | REC_EV_ALL_CAPTURED | REC_EV_JPEG_DONE | REC_EV_STILL_NOTICE);
  (void)switch_pipeline(inst, PIPE_STILL, av->capture_mode & 0xffffu, REC_EV_STILL_READY);
  int rc = rec_raw_handback_take(av, inst);
  return rc == 1 ? 0 : rc;
}

int rec_raw_handback_take(rec_av_ctx_t *av, int32_t inst)
{
  if (av->raw_set == nullptr || av->raw_set->raw_flag != 1)
    return 1;
  memset(av->countdown, 0, sizeof av->countdown);
  return rec_still_take(av, inst, nullptr, 1, REC_OUT_STILL, init_raw_handback);
}

int rec_raw_handback_prepare(rec_av_ctx_t *av, const rec_inst_head_t *head)
{
  if (head->state == REC_ST_IDLE)
    return -1;
  if (!raw_saved.active)
    raw_saved = {true, av->still->pictures, av->still->stream, img_get_vdsp_field()};
  {
    rec_lock lk(REC_LOCK_STILL_COUNT, "raw capture", REC_LOCK_WAIT_MS);
    av->still->pictures = 1;
  }
  av->still->stream = 0;
  (void)mw_sensor_img_cmd(MW_IMG_SENSOR_VIDEO_CONFIG, 1, 0);
  if (head->state != REC_ST_PREVIEW && head->state != 2) {
    printk("STM is not in preview state\n");
    return -1;
  }
  av->still->format = 5;
  av->raw_set->raw_flag = 1;
  return 0;
}

int rec_raw_handback_wait(const rec_inst_head_t *head, uint32_t *rec)
{
  uint32_t param = (rec[0] & 0xff0000u) | REC_TF_SILENT | REC_ST_STILL;
  // File information published earlier (a movie's) is not this picture's.
  (void)recorder_clr_flags(MMGR_REC_RAW_DONE);
  if (stm_post_msg(REC_STM_TRANSIT, param, uint32_t(head->owner)) < 0)
    return -1;
  printk("raw picture, wait muxer ready\n");
  // A capture the DSP refused leaves no addresses: the wait is bounded.
  if (rec_get_file_info(&rec[1], &rec[2], &rec[3]) != 0) {
    printk("raw picture: no raw picture in %d ms\n", REC_LOCK_LONG_MS);
    rec[1] = rec[2] = rec[3] = 0;
    return -1;
  }
  printk("raw picture, muxer finish\n");
  return 0;
}

int rec_raw_capture_in_preview(rec_av_ctx_t *av, uint32_t *rec)
{
  if (rec == nullptr || rec_raw_handback_prepare(av, &av->head) != 0)
    return -1;
  av->capture_mode = rec[0] & ~8u;
  return rec_raw_handback_wait(&av->head, rec);
}

int rec_raw_capture_leave(rec_av_ctx_t *av, const rec_inst_head_t *head, bool drop)
{
  // The capture's session ends on its own (its JPEG pair written or
  // discarded): its object goes after it.
  for (int i = 0; i < RAW_SESSION_WAIT_MS / 10 && head->state != REC_ST_PREVIEW && head->state != REC_ST_IDLE;
       i++)
    (void)dly_tsk(10);
  (void)recorder_set_flags(REC_LOCK_RAW_END);
  if (drop)
    rec_still_drop_object(av);
  if (av->raw_set)
    av->raw_set->raw_flag = 0;
  if (raw_saved.active) {
    {
      rec_lock lk(REC_LOCK_STILL_COUNT, "raw capture end", REC_LOCK_WAIT_MS);
      av->still->pictures = raw_saved.pictures;
    }
    av->still->stream = raw_saved.stream;
    img_set_vdsp_field(raw_saved.vdsp_field);
    raw_saved.active = false;
  }
  (void)mw_sensor_img_cmd(MW_IMG_SENSOR_VIDEO_CONFIG, int32_t(av->still->pictures), 0);
  return 0;
}

int rec_still_shutter(rec_av_ctx_t *av, int32_t inst, const uint32_t *arg)
{
  if (av->head.state == REC_ST_IDLE)
    return 0;
  (void)rec_av_clr_flag(inst, REC_EV_ALL_CAPTURED | REC_EV_JPEG_DONE | REC_EV_STILL_NOTICE);
  // A burst takes the still picture count in one capture, each picture
  // into a file of its own.
  uint32_t n = 1;
  if (av->capture_mode & REC_CAPTURE_BURST) {
    rec_lock lk(REC_LOCK_STILL_COUNT, "still shutter", REC_LOCK_WAIT_MS);
    n = av->still->pictures ? av->still->pictures : 1;
  }
  // An MJPEG still takes the still picture count, each into its file.
  if (av->still->format == STILL_FORMAT_MJPEG)
    return mjpeg_still_take(av, inst, arg, av->still->pictures ? av->still->pictures : 1);
  return rec_still_take_typed(av, inst, arg, n, mmgr_init_photo);
}

int rec_still_from_preview(rec_av_ctx_t *av, int32_t inst, const void *window)
{
  if (av->head.state == REC_ST_IDLE || window == nullptr)
    return -1;
  img_raw_window_t win;
  memcpy(&win, window, sizeof win);
  if (win.addr == 0 || win.width < 2 || win.height < 2 || win.pitch < 2u * win.width) {
    printk("still from preview: no raw picture in the window record\n");
    return -1;
  }
  uint32_t obj = iavobj_create(av->cap_bits ? av->cap_bits : DEFAULT_CAPTURE_BITS,
                               av->cap_desc ? av->cap_desc : DEFAULT_CAPTURE_DESC);
  if (obj == 0) {
    printk("still from preview: no JPEG bit-stream object\n");
    return -1;
  }
  memcpy(av->jpeg + REC_JPEG_OBJ_OFFSET, &obj, 4);
  av->still->jpeg_obj = reinterpret_cast<void *>(uintptr_t(obj));
  if (start_jpeg_encode_setup(av->jpeg, 0) != 0) {
    printk("still from preview: the JPEG encode set-up was refused\n");
    rec_still_drop_object(av);
    return -1;
  }
  (void)iavobj_set_frame_thres(mmgr_queue_id, obj, 2);
  (void)iavobj_set_mem_runout(rec_stm_get_queue(), obj, TYPE_BITS_BUF_SIZE, av->cap_threshold);
  av->rawpic.addr[0] = win.addr;
  av->rawpic.size[0] = PACK(win.width, win.height);
  av->rawpic.pitch = win.pitch;
  if (check_raw_space(av, inst, RAW_SPACE_CODE_RAW, 0, 0, mmgr_init_photo) != 0) {
    rec_still_drop_object(av);
    return -1;
  }
  // The still's transit is under way: the session's end, after it, finds
  // the recorder in the still state.
  av->capture_count++;
  av->busy = 1;
  av->remaining = 0;
  av->raw_still = 1;
  return 0;
}

int rec_still_take_typed(rec_av_ctx_t *av, int32_t inst, const uint32_t *arg, uint32_t n,
                         int (*init_mux)(const mmgr_image_req_t *))
{
  // With a capture type and one picture per shot the rows code the
  // picture: the display is refreshed instead of a mux context armed.
  bool rows = type_rows(av);
  if (rows && mw_display_cmd(MW_DISP_GET_VOUT_STATE, VOUT_CURRENT, VIDEO_LAYER) != 0 &&
      mw_display_cmd(MW_DISP_HAS_OUTPUT, VOUT_CURRENT, 0) != 0)
    (void)mw_display_cmd(MW_DISP_DISABLE_LAYER, VOUT_CURRENT, VIDEO_LAYER);
  // The countdowns of the notifications of the runs that code nothing.
  static const uint8_t countdown[5][3] = {{0, 0, 0}, {0, 0, 1}, {0, 0, 1}, {0, 1, 2}, {0, 1, 2}};
  memcpy(av->countdown, countdown[rows ? av->capture_type : 0], sizeof av->countdown);
  return rec_still_take(av, inst, arg, n, REC_OUT_STILL, rows ? nullptr : init_mux);
}

int rec_still_take(rec_av_ctx_t *av, int32_t inst, const uint32_t *arg, uint32_t pictures, int out_kind,
                   int (*init_mux)(const mmgr_image_req_t *))
{
  if (pictures == 0)
    pictures = 1;
  if (recorder_wait_flags(MMGR_GATE_PRI, MMGR_GATE_WAIT_MS) < 0)
    printk("still shutter: the mux gate is held, going on\n");
  // The object of an earlier capture the DSP did not take is used again.
  uint32_t obj = uint32_t(uintptr_t(av->still->jpeg_obj));
  if (obj == 0) {
    uint32_t bits = av->cap_bits ? av->cap_bits : DEFAULT_CAPTURE_BITS;
    uint32_t desc = av->cap_desc ? av->cap_desc : DEFAULT_CAPTURE_DESC;
    obj = iavobj_create(bits, desc);
  }
  if (obj == 0) {
    printk("still shutter: no JPEG bit-stream object\n");
    (void)recorder_set_flags(MMGR_GATE_PRI);
    return -1;
  }
  memcpy(av->jpeg + REC_JPEG_OBJ_OFFSET, &obj, 4);
  av->still->jpeg_obj = reinterpret_cast<void *>(uintptr_t(obj));
  if (start_jpeg_encode_setup(av->jpeg, 0) != 0) {
    printk("still shutter: the JPEG encode set-up was refused\n");
    rec_still_drop_object(av);
    (void)recorder_set_flags(MMGR_GATE_PRI);
    return -1;
  }
  (void)iavobj_set_frame_thres(mmgr_queue_id, obj, 2);
  (void)iavobj_set_mem_runout(rec_stm_get_queue(), obj, TYPE_BITS_BUF_SIZE, av->cap_threshold);
  uint16_t w = 0, h = 0;
  still_size(av, &w, &h);
  uint16_t tw = av->still->thumb_w ? av->still->thumb_w : DEFAULT_THUMB_W;
  uint16_t th = av->still->thumb_h ? av->still->thumb_h : DEFAULT_THUMB_H;
  // The mux context of the pictures, through the still output.
  const rec_out_slot_t &o = av->out[rec_out_slot_index(out_kind)];
  mmgr_image_req_t q = image_req(obj, w, h, inst, o, MMGR_CAP_JPEG_THUMB, pictures);
  q.thumb_w = tw;
  q.thumb_h = th;
  if (init_mux == nullptr) {
    // A capture without coding: the rows arm the context of the picture.
    (void)recorder_set_flags(MMGR_GATE_PRI);
  } else if (init_mux(&q) != 0) {
    rec_still_drop_object(av);
    (void)recorder_set_flags(MMGR_GATE_PRI);
    return -1;
  } else {
    (void)mw_mmgr_post(MMGR_IMAGE_ARM, 0);
  }
  av->still->mode = uint8_t(arg ? arg[0] : 0);
  still_capture_rec r{};
  r.output_select = init_mux ? 0 : DSP_OUT_NO_CODING;
  r.frames = q.count;
  r.vidcap_w = r.main_w = r.encode_w = w;
  r.vidcap_h = r.main_h = r.encode_h = h;
  r.preview_w = av->preview->preview_w;
  r.preview_h = av->preview->preview_h;
  r.thumb_w = tw;
  r.thumb_h = th;
  r.center_x = uint32_t(w) * 32768u;
  r.center_y = uint32_t(h) * 32768u;
  r.zoom_x = r.zoom_y = 0x10000u;
  r.jpeg_obj = obj;
  r.thumb_active_h = th;
  int rc = start_still_capture(&r, 0);
  if (rc != 0) {
    printk("still shutter: the DSP refused the capture\n");
    if (init_mux)
      (void)mw_mmgr_post(MMGR_IMAGE_READY, MMGR_FRAMES_ALL);
    else
      rec_still_drop_object(av);
    return -1;
  }
  av->capture_count++;
  av->busy = 1;
  av->remaining = q.count;
  return 0;
}

int rec_still_msg(rec_av_ctx_t *av, uint32_t code, uint32_t param, int32_t inst)
{
  (void)param;
  switch (code) {
  case REC_MSG_RAW_CAPTURED:
    if (swallowed(av, 0))
      return 0;
    post(0x40030004u);
    post(0x40030005u);
    if (av->head.state == REC_ST_STILL)
      raw_captured(av);
    if (av->head.state == REC_ST_STILL && av->remaining && --av->remaining == 0) {
      (void)rec_av_set_flag(inst, REC_EV_ALL_CAPTURED);
      av->head.state = REC_ST_STILL_CAPTURED;
      if (rec_still_raw_step(av, inst, mmgr_init_photo) != 0) {
        printk("REC_state: the raw-picture step failed, back to preview\n");
        finish(av, inst, false);
        return 0;
      }
      av->head.state = REC_ST_STILL_JPEG;
      post(REC_ST_STILL_JPEG);
    }
    return 0;
  case REC_MSG_JPEG_ENCODED:
    if (swallowed(av, 1))
      return 0;
    post(0x40030006u);
    (void)mw_time_ms(&av->last_jpeg_time);
    if (av->head.state == REC_ST_STILL || av->head.state == REC_ST_STILL_JPEG)
      encode_ready(av);
    if (av->head.state == REC_ST_STILL_JPEG) {
      post(0x40030007u);
      (void)rec_av_set_flag(inst, REC_EV_JPEG_DONE);
      if (rec_still_jpeg_step(av, inst, mmgr_init_photo) != 0) {
        printk("REC_state: the JPEG step failed, back to preview\n");
        finish(av, inst, false);
        return 0;
      }
      av->head.state = REC_ST_STILL_MUX;
      post(REC_ST_STILL_MUX);
    }
    return 0;
  case REC_MSG_STILL_DATA: (void)rec_av_set_flag(inst, REC_EV_STILL_NOTICE); return 0;
  case REC_MSG_STILL_DONE:
    if (swallowed(av, 2))
      return 0;
    // The end of a quick view's or a recording thumbnail's session: its
    // object goes.
    if ((av->head.state == REC_ST_PREVIEW || av->head.state == REC_ST_IDLE) && av->still->jpeg_obj) {
      rec_still_drop_object(av);
      return 0;
    }
    if (av->head.state == REC_ST_STILL && av->raw_still)
      av->head.state = REC_ST_STILL_MUX;
    av->raw_still = 0;
    if (av->head.state != REC_ST_STILL_MUX)
      return 0;
    av->head.state = REC_ST_STILL_FINISHED;
    post(REC_ST_STILL_FINISHED);
    // The DSP's capture session is over: its object goes.
    rec_still_drop_object(av);
    if (av->hold_after_capture) {
      av->head.state = REC_ST_STILL_HELD;
      if (release(MW_RES_REC_OP_IN_PREVIEW) != 0)
        printk("REC_state: Can't release still capture\n");
      post(REC_ST_STILL_HELD);
      av->busy = 0;
      return 0;
    }
    if (av->quick_view && keep_for_quick_view(av)) {
      finish(av, inst, true);
      (void)quick_view(av, inst, mmgr_init_photo, false);
      post(REC_ST_PREVIEW);
      // The preview shows again, whatever the review screen did with the video layer.
      (void)mw_display_cmd(MW_DISP_ENABLE_LAYER, VOUT_CURRENT, VIDEO_LAYER);
      return 0;
    }
    finish(av, inst, false);
    return 0;
  default: return 1;
  }
}

int rec_still_row(rec_av_ctx_t *av, int32_t inst, uint32_t target, uint32_t flags)
{
  uint8_t from = av->head.state;
  if (target == REC_ST_STILL && (from == REC_ST_PREVIEW || from == REC_ST_STILL_HELD))
    return rec_still_capture_start(av, inst, flags);
  if (target == REC_ST_PREVIEW && from == REC_ST_STILL && (av->raw_marker || av->mjpeg_still)) {
    rec_raw_capture_end(av, inst, true);
    return 0;
  }
  if (target == REC_ST_PREVIEW && (from == REC_ST_STILL || from == REC_ST_STILL_HELD)) {
    finish(av, inst, true);
    return 0;
  }
  return -1;
}
