// The recorder library's still records: the JPEG settings' defaults, the
// still-size setting, the still's free-space check, the capture window of
// the sensor's whole output and the interval capture.
#include <string.h>

#include "iav/api/dsp_api.h"
#include "mw/cmd/mw_cmd_fmt.h"
#include "mw/cmd/mw_cmd_img.h"
#include "mw/cmd/mw_cmd_stream.h"
#include "mw/fmt/fmt.h"
#include "mw/img/img.h"
#include "mw/mw_util.h"
#include "mw/rec/rec_lib_lock.h"
#include "mw/rec/rec_still.h"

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
