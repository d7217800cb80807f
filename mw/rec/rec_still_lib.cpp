// The recorder library's still records: the JPEG settings' defaults, the
// still-size setting, the still's free-space check, the capture window of
// the sensor's whole output and the interval capture.
#include <string.h>

#include "iav/api/dsp_api.h"
#include "iav/iav_state.h"
#include "mw/cmd/mw_cmd_disp.h"
#include "comsvc/mmu/cache.h"
#include "iav/obj/iavobj.h"
#include "mw/cmd/mw_cmd_fmt.h"
#include "mw/cmd/mw_cmd_img.h"
#include "mw/cmd/mw_cmd_rec.h"
#include "mw/cmd/mw_cmd_stream.h"
#include "mw/fmt/fmt.h"
#include "mw/img/img.h"
#include "mw/mw_sys.h"
#include "mw/mw_util.h"
#include "mw/rec/rec.h"
#include "mw/rec/rec_lib_lock.h"
#include "mw/rec/rec_still.h"
#include "platform/kernel/itron.h"

namespace {

constexpr int DEFAULT_QUALITY = 85;
constexpr uint8_t DEFAULT_RATE = 30;

// One JPEG settings record: its parameter bytes, the tables of the default
// quality, the rate byte, no bit-stream object yet.
void jpeg_record(uint8_t *r, uint8_t chroma)
{
  r[0] = 0;
  r[1] = 0;
  r[2] = chroma;
  mw_jpeg_make_qtable(r + REC_JPEG_QTABLE_OFFSET, DEFAULT_QUALITY);
  r[REC_JPEG_RATE_OFFSET] = DEFAULT_RATE;
  const uint32_t none = 0xffffffffu;
  memcpy(r + REC_JPEG_OBJ_OFFSET, &none, 4);
}

}  // namespace

int rec_jpeg_defaults(uint8_t *jpeg, rec_still_set_t *still, uint8_t *, rec_raw_set_t *, uint8_t *)
{
  rec_lock lk(REC_LOCK_JPEG, "rec_jpeg_defaults", REC_LOCK_WAIT_MS);
  if (!lk.held())
    return -1;
  if (jpeg)
    jpeg_record(jpeg, 0);
  if (still)
    still->width = still->height = 0;
  return 0;
}

int rec_set_still_size(rec_av_ctx_t *ctx, const rec_enc_config_t *cfg)
{
  rec_lock lk(REC_LOCK_STILL_COUNT, "rec_set_still_size", REC_LOCK_WAIT_MS);
  if (!lk.held() || ctx->still == nullptr)
    return -1;
  ctx->still->width = uint16_t(cfg->width > 0xffff ? 0xffff : cfg->width);
  ctx->still->height = uint16_t(cfg->height > 0xffff ? 0xffff : cfg->height);
  return 0;
}

int rec_interval_capture(uint32_t count) { return start_interval_capture(count); }

int rec_check_photo_space(rec_still_set_t *still, int32_t fmt_id, int32_t stream_id)
{
  if (still == nullptr)
    return 0;
  if (still->width == 0 || still->height == 0) {
    rec_lock lk(REC_LOCK_STILL_COUNT, "rec_check_photo_space", REC_LOCK_WAIT_MS);
    img_yuv_desc_t d{};
    mw_cmd_t q = rec_mgr_data.input_source == 1 ? MW_IMG_YUV_DESCRIBE : MW_IMG_SENSOR_GET_VIN_SIZE;
    if (lk.held() && mw_sensor_img_cmd(q, mw_cmd_arg(&d), 0) >= 0) {
      still->width = d.size[0][0];
      still->height = d.size[0][1];
    }
  }
  // Only a storage stream has a free space to check.
  if (mw_stream_cmd(MW_STREAM_WAIT_FREE, stream_id, 0) != 1)
    return 1;
  uint32_t free_kb = rec_get_free_space();
  uint32_t req[10] = {};
  req[4] = still->width;
  req[5] = still->height;
  req[9] = free_kb;
  int32_t need = mw_format_func(MW_FMT_RESERVE_ESTIMATE, fmt_id, int32_t(uintptr_t(req)));
  rec_mgr_data.need_kb = need < 0 ? 0 : uint32_t(need);
  rec_mgr_data.enough_space = rec_mgr_data.need_kb < free_kb;
  if (!rec_mgr_data.enough_space)
    printk("RECORDER: Storage freespace = %dKB, min required space = %dKB\n", int(free_kb),
           int(rec_mgr_data.need_kb));
  return rec_mgr_data.enough_space;
}

int rec_set_capture_to_sensor(rec_av_ctx_t *c)
{
  img_yuv_desc_t d{};
  if (c == nullptr || c->preview == nullptr ||
      mw_sensor_img_cmd(MW_IMG_SENSOR_GET_VIN_SIZE, mw_cmd_arg(&d), 0) < 0 || d.size[0][0] == 0) {
    printk("rec_set_capture_to_sensor: no video input size");
    return -1;
  }
  {
    rec_lock lk(REC_LOCK_WINDOW, "rec_set_capture_to_sensor", REC_LOCK_WAIT_MS);
    if (!lk.held())
      return -1;
    // An interlaced sensor gives fields: the frame has twice their lines.
    rec_preview_t &p = *c->preview;
    p.vidcap_w = d.size[0][0];
    p.vidcap_h = uint16_t(d.b1 ? 2 * d.size[0][1] : d.size[0][1]);
    p.input_center_x = uint32_t(p.vidcap_w) * 32768u;
    p.input_center_y = uint32_t(p.vidcap_h) * 32768u;
  }
  return rec_set_video_preproc(c);
}

namespace {

constexpr uint32_t LOCK_THUMB_JPEG = 0x80u, LOCK_THUMB_BUF = 0x100u, LOCK_RAW_SIZE = 0x400u;
constexpr int THUMB_QUALITY = 95;
constexpr uint16_t MEM_THUMB_W = 160, MEM_THUMB_H = 120;
constexpr int32_t MEM_STILL_VDSP_MS = 1000;

}  // namespace

rec_still_mem_t *rec_still_mem(rec_av_ctx_t *ctx)
{
  static_assert(sizeof(rec_still_mem_t) <= REC_RAW_RECORD_SIZE, "the record fits the raw capture record");
  return ctx && ctx->raw_rec ? reinterpret_cast<rec_still_mem_t *>(ctx->raw_rec) : nullptr;
}

int rec_still_mem_defaults(rec_av_ctx_t *ctx)
{
  rec_still_mem_t *r = rec_still_mem(ctx);
  if (r == nullptr)
    return -1;
  rec_lock lk(REC_LOCK_STILL_COUNT, "rec_still_mem_defaults", REC_LOCK_WAIT_MS);
  if (!lk.held())
    return -1;
  *r = rec_still_mem_t{};
  r->type = 5;
  r->second = 255;
  r->fourth = 1;
  r->thumb_w = MEM_THUMB_W;
  r->thumb_h = MEM_THUMB_H;
  r->zoom_x = r->zoom_y = 0x10000u;
  return 0;
}

namespace {

// The JPEG record of the thumbnails at the thumbnails' quality.
int thumb_jpeg_record(rec_av_ctx_t *ctx)
{
  rec_lock lk(LOCK_THUMB_JPEG, "rec_reset_thumb_jpeg", REC_LOCK_WAIT_MS);
  if (!lk.held())
    return -1;
  ctx->jpeg[2] = 1;
  mw_jpeg_make_qtable(ctx->jpeg + REC_JPEG_QTABLE_OFFSET, THUMB_QUALITY);
  ctx->jpeg[REC_JPEG_RATE_OFFSET] = DEFAULT_RATE;
  return 0;
}

}  // namespace

// The thumbnail buffer pair given up, and the JPEG record of the thumbnails
// (the recorder's one JPEG record) at the thumbnails' quality. The record's
// bit-stream object word stays as it is.
int rec_reset_thumb_jpeg(rec_av_ctx_t *ctx)
{
  if (ctx == nullptr || ctx->jpeg == nullptr)
    return -1;
  {
    rec_lock lk(LOCK_THUMB_BUF, "rec_reset_thumb_jpeg", REC_LOCK_WAIT_MS);
    if (!lk.held())
      return -1;
    ctx->thumb_buf[0] = nullptr;
    ctx->thumb_buf[1] = reinterpret_cast<void *>(~uintptr_t(0));
  }
  return thumb_jpeg_record(ctx);
}

// The raw picture's size as the input and main picture of a still from
// memory, centred.
int rec_set_raw_size(rec_av_ctx_t *ctx, const rec_enc_config_t *cfg)
{
  rec_still_mem_t *r = rec_still_mem(ctx);
  if (r == nullptr || cfg == nullptr)
    return -1;
  rec_lock lk(LOCK_RAW_SIZE, "rec_set_raw_size", REC_LOCK_WAIT_MS);
  if (!lk.held())
    return -1;
  uint16_t w = uint16_t(cfg->width > 0xffff ? 0xffff : cfg->width);
  uint16_t h = uint16_t(cfg->height > 0xffff ? 0xffff : cfg->height);
  r->input_w = r->main_w = w;
  r->input_h = r->main_h = h;
  r->center_x = uint32_t(w) * 32768u;
  r->center_y = uint32_t(h) * 32768u;
  return 0;
}

namespace {

// The DSP's still processing of the record's picture from memory; its
// pictures go to the mux context armed before. Once the context gave the
// mux gate back (the picture written), every recorder client takes its
// preview settings again and vdsp events pass. 0, or -1 (printed) when the
// DSP refused it.
int from_memory(rec_still_mem_t *r, const char *who, int vdsp)
{
  int rc;
  {
    rec_lock lk(REC_LOCK_STILL_COUNT, who, REC_LOCK_WAIT_MS);
    rc = lk.held() ? start_still_proc_from_mem(r) : -1;
  }
  if (rc != 0) {
    printk("%s: the DSP refused the still from memory", who);
    return -1;
  }
  // The mux context gives the gate back once the picture is written.
  if (recorder_wait_flags(MMGR_GATE_PRI, MMGR_GATE_WAIT_MS) == 0)
    (void)recorder_set_flags(MMGR_GATE_PRI);
  else
    printk("%s: the picture was not written in %u ms", who, unsigned(MMGR_GATE_WAIT_MS));
  // Every recorder client takes its preview settings again.
  for (int i = 1; i < REC_CLIENT_MAX && rec_mgr_data.clients; i++) {
    const rec_client_t &cl = rec_mgr_data.clients[i];
    if (cl.in_use == 1 && cl.ops && cl.ops->func)
      (void)cl.ops->func(MW_REC_REAPPLY_PREVIEW, cl.instance, 0);
  }
  (void)mw_wait_vdsp_events(vdsp, MEM_STILL_VDSP_MS);
  return 0;
}

}  // namespace

int rec_capture_from_memory(rec_av_ctx_t *ctx)
{
  rec_still_mem_t *r = rec_still_mem(ctx);
  if (r == nullptr || r->luma == 0 || r->input_w == 0 || r->input_h == 0) {
    printk("rec_capture_from_memory: no picture kept");
    return -1;
  }
  uint32_t obj = 0;
  memcpy(&obj, ctx->jpeg + REC_JPEG_OBJ_OFFSET, 4);
  if (start_jpeg_encode_setup(ctx->jpeg, 0) != 0) {
    printk("rec_capture_from_memory: the JPEG encode set-up was refused");
    return -1;
  }
  r->type = 5;
  r->second = 1;
  r->zero = 0;
  r->fourth = 8;
  r->chroma = r->luma + uint32_t(r->pitch) * r->input_h;
  r->chroma_pitch = r->pitch;
  r->main_w = r->input_w;
  r->main_h = r->input_h;
  r->encode_w = REC_MEM_ENCODE_W;
  r->encode_h = REC_MEM_ENCODE_H;
  r->encode_x = r->encode_y = 0;
  r->thumb_w = MEM_THUMB_W;
  r->thumb_h = MEM_THUMB_H;
  r->thumb_active_h = MEM_THUMB_H;
  r->center_x = uint32_t(r->input_w) * 32768u;
  r->center_y = uint32_t(r->input_h) * 32768u;
  r->zoom_x = r->zoom_y = 0x10000u;
  r->jpeg_obj = obj;
  r->aspect = rec_pic_aspect_code(r->input_w, r->input_h);
  return from_memory(r, "rec_capture_from_memory", 1);
}

int rec_start_raw_capture(uint32_t obj, uint16_t width, uint16_t height, uint32_t pictures, uint32_t divider,
                          uint32_t threshold, uint8_t coding)
{
  if (set_stream_obj_in_encode(&obj) != 0) {
    printk("rec_start_raw_capture: the DSP is not in encode mode");
    return -1;
  }
  (void)iavobj_set_frame_thres(mmgr_queue_id, obj, 1);
  (void)iavobj_set_mem_runout(rec_stm_get_queue(), obj, TYPE_BITS_BUF_SIZE, threshold);
  dsp_raw_capture_rec_t r{};
  r.width = width;
  r.height = height;
  r.frames = pictures;
  r.frame_divider = uint16_t(divider > 0xffff ? 0xffff : divider);
  r.coding = coding;
  if (start_raw_capture(&r) != 0) {
    printk("rec_start_raw_capture: the DSP refused the raw capture");
    (void)iavobj_clear_frame_thres(obj);
    (void)iavobj_clear_mem_runout(obj);
    return -1;
  }
  return 0;
}

int rec_space_abort(uint32_t flag)
{
  if (flag != 1)
    return 0;
  rec_mgr_data.enough_space = 0;
  // The end of the raw capture comes from the application; a wait without
  // a bound would hold the recorder task when it never comes.
  if (recorder_wait_flags(REC_LOCK_RAW_END, REC_LOCK_LONG_MS) != 0) {
    printk("rec_space_abort: the raw capture did not end in %d ms, going on", int(REC_LOCK_LONG_MS));
    return -1;
  }
  return 0;
}

int rec_sync_step(uint32_t count)
{
  (void)recorder_set_flags(REC_LOCK_REVIEW);
  if (recorder_wait_flags(REC_LOCK_REVIEW, REC_LOCK_LONG_MS) != 0)
    return 0;
  if (!rec_mgr_data.enough_space)
    return 0;
  for (uint32_t i = 0; i < (count + 1) / 2; i++) {
    if (recorder_ref_flags(REC_LOCK_REVIEW) == 0)
      break;
    (void)dly_tsk(1);
  }
  return 0;
}

int rec_send_cmd48(void)
{
  if (rec_mgr_data.enough_space)
    (void)send_h264_encode_stop();
  else
    (void)mw_rec_cmd(MW_REC_NOTIFY_ENC_STOPPED, 0, 0);
  return 0;
}

int rec_get_thumb_pic_info(rec_av_ctx_t *ctx)
{
  if (ctx == nullptr)
    return -1;
  iav_thumb_pic_info_t t{};
  iav_get_thumbnail_pic_info(&t);
  uint16_t w = ctx->still && ctx->still->thumb_w ? ctx->still->thumb_w : 160;
  uint16_t h = ctx->still && ctx->still->thumb_h ? ctx->still->thumb_h : 120;
  ctx->rawpic.addr[3] = t.y_addr;
  ctx->rawpic.size[3] = uint32_t(w) << 16 | h;
  return 0;
}

uint32_t rec_review_left(const rec_av_ctx_t *ctx)
{
  uint32_t now = 0;
  (void)mw_time_ms(&now);
  uint32_t since = now - ctx->last_jpeg_time;
  return ctx->review_time > since ? ctx->review_time - since : 0;
}

namespace {

constexpr uint32_t THUMB_FULL_W = 720, THUMB_FULL_H = 480;
constexpr int32_t VOUTS = 2, VIDEO_LAYER = 1;
constexpr size_t AAA_FLAG_BYTES = 8;  // the image pipeline's 3A enable flags

uint32_t thumb_pitch(const rec_av_ctx_t *ctx) { return (uint32_t(ctx->thumb_w) + 31u) & ~31u; }

// The DSP's preview picture (4:2:2 semi-planar, chroma behind the luma)
// scaled into the record-thumbnail buffer: 0, or -1 (printed) without one.
int keep_preview_picture(rec_av_ctx_t *ctx)
{
  iav_yuv_pic_info_t pv{};
  iav_get_preview_pic_info(&pv);
  uint32_t w = ctx->preview->preview_w, h = ctx->preview->preview_h;
  // The chroma lies a whole number of luma lines behind the luma (the
  // DSP's buffers may hold more lines than the picture shows).
  uint32_t lines = pv.pitch && pv.uv_addr > pv.y_addr ? (pv.uv_addr - pv.y_addr) / pv.pitch : 0;
  if (pv.y_addr == 0 || pv.y_addr == 0xdeadbeefu || w == 0 || h == 0 || pv.pitch < w || lines < h ||
      pv.uv_addr != pv.y_addr + pv.pitch * lines) {
    printk("rec_encode_thumbnail: no preview picture to keep");
    return -1;
  }
  uint32_t pitch = thumb_pitch(ctx);
  inv_d_cache_region(reinterpret_cast<void *>(uintptr_t(pv.y_addr)), 2 * pv.pitch * lines);
  mw_scale_req_t q = {reinterpret_cast<uint8_t *>(uintptr_t(pv.y_addr)),
                      pv.pitch,
                      lines,
                      static_cast<uint8_t *>(ctx->thumb_buf[0]),
                      pitch,
                      ctx->thumb_h,
                      0,
                      0,
                      w,
                      h,
                      0,
                      0,
                      ctx->thumb_w,
                      ctx->thumb_h,
                      1};
  if (mw_scale_image(&q) != 0) {
    printk("rec_encode_thumbnail: the preview picture was not scaled");
    return -1;
  }
  clean_d_cache_region(ctx->thumb_buf[0], 2 * pitch * ctx->thumb_h);
  return 0;
}

// The video layers of the outputs that run, switched off (on 0) and on.
void hold_outputs(bool hold, bool *held)
{
  for (int32_t v = 0; v < VOUTS; v++) {
    if (hold) {
      held[v] = mw_display_cmd(MW_DISP_GET_VOUT_STATE, v, VIDEO_LAYER) != 0;
      if (held[v])
        (void)mw_display_cmd(MW_DISP_DISABLE_LAYER, v, VIDEO_LAYER);
    } else if (held[v]) {
      (void)mw_display_cmd(MW_DISP_ENABLE_LAYER, v, VIDEO_LAYER);
    }
  }
}

}  // namespace

int rec_take_thumb_buffer(rec_av_ctx_t *ctx)
{
  uint32_t size = thumb_pitch(ctx) * 2u * ctx->thumb_h;
  void *p = nullptr, *raw = nullptr;
  if (ctx->thumb_w == 0 || ctx->thumb_h == 0 || mw_mpl_get(MW_POOL_HEAP, &p, &raw, size) != 0) {
    printk("rec_setup_movie_recorder() cannot get mpl, turn off rec thm function.");
    ctx->record_thumb = 0;
    return -1;
  }
  ctx->thumb_buf[0] = p;
  ctx->thumb_buf[1] = raw;
  ctx->thumb_size = size / 2;
  return 0;
}

void rec_release_thumb_buffer(rec_av_ctx_t *ctx)
{
  if (ctx->thumb_buf[0] == nullptr)
    return;
  (void)mw_mpl_rel(MW_POOL_HEAP, ctx->thumb_buf[1]);
  (void)rec_reset_thumb_jpeg(ctx);
  printk("==> REC THM on, release mpl");
}

int rec_encode_thumbnail(rec_av_ctx_t *ctx, uint32_t obj, uint32_t runout)
{
  rec_still_mem_t *r = rec_still_mem(ctx);
  if (r == nullptr || ctx->thumb_buf[0] == nullptr || keep_preview_picture(ctx) != 0) {
    rec_release_thumb_buffer(ctx);
    return -1;
  }
  (void)thumb_jpeg_record(ctx);
  memcpy(ctx->jpeg + REC_JPEG_OBJ_OFFSET, &obj, 4);
  int rc = -1;
  bool held[VOUTS] = {};
  if (start_jpeg_encode_setup(ctx->jpeg, 0) != 0) {
    printk("rec_encode_thumbnail: the JPEG encode set-up was refused");
  } else {
    (void)iavobj_set_frame_thres(mmgr_queue_id, obj, 2);
    // The session's end notice reaches the state machine through the
    // run-out binding.
    (void)iavobj_set_mem_runout(rec_stm_get_queue(), obj, TYPE_BITS_BUF_SIZE, runout);
    uint32_t addr = uint32_t(uintptr_t(ctx->thumb_buf[0]));
    uint16_t w = ctx->thumb_w, h = uint16_t(ctx->thumb_h & ~3u);
    bool hd = h == 1080 || h == 1088 || h == 720;
    *r = rec_still_mem_t{};
    r->type = 5;
    r->second = 1;
    r->fourth = 8;
    r->luma = addr;
    r->chroma = addr + thumb_pitch(ctx) * ctx->thumb_h;
    r->pitch = uint16_t(thumb_pitch(ctx));
    r->chroma_pitch = r->pitch;
    r->input_w = r->main_w = w;
    r->input_h = r->main_h = h;
    r->encode_w = uint16_t(hd ? THUMB_FULL_W : w);
    r->encode_h = uint16_t(hd ? THUMB_FULL_H : h);
    r->thumb_w = MEM_THUMB_W;
    r->thumb_h = r->thumb_active_h = MEM_THUMB_H;
    r->center_x = uint32_t(w) * 32768u;
    r->center_y = uint32_t(h) * 32768u;
    r->zoom_x = r->zoom_y = 0x10000u;
    r->jpeg_obj = obj;
    r->aspect = rec_pic_aspect_code(w, h);
    hold_outputs(true, held);
    // The 3A statistics rest while the DSP works from memory.
    uint8_t aaa[AAA_FLAG_BYTES] = {};
    const uint8_t off[AAA_FLAG_BYTES] = {};
    (void)mw_sensor_img_cmd(MW_IMG_SENSOR_CMD885, mw_cmd_arg(aaa), 0);
    (void)mw_sensor_img_cmd(MW_IMG_SENSOR_CMD857, mw_cmd_arg(off), 0);
    rc = from_memory(r, "rec_encode_thumbnail", 2);
    (void)mw_sensor_img_cmd(MW_IMG_SENSOR_CMD857, mw_cmd_arg(aaa), 0);
    hold_outputs(false, held);
  }
  rec_release_thumb_buffer(ctx);
  return rc;
}
