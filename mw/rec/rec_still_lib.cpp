// The recorder library's still records: the JPEG settings' defaults, the
// still-size setting and the interval capture.
#include <string.h>

#include "iav/api/dsp_api.h"
#include "mw/mw_util.h"
#include "mw/rec/rec_lib_lock.h"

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
