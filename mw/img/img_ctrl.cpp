// The image control interface's statistics readers and the lens request.
#include <string.h>

#include "iav/img/img_dsp.h"
#include "mw/img/img_mgr.h"
#include "peripheral/lens.h"

namespace {

// Serves the statistics the DSP gathers for 3A and moves the lens focus. The readers share one
// statistics block: img_get_aaa_stat_buffer fills it from the DSP, while the white-balance and
// focus readers take it as it stands, so their results are only as fresh as its last fill. The
// lens request is independent of the statistics.
uint16_t u16_at(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }

// The centre of the 12 x 8 tile grid.
constexpr int CENTRE_TILES[4] = {41, 42, 53, 54};

}  // namespace

extern "C" {

int img_get_aaa_stat_buffer(uint8_t *out)
{
  if (out == nullptr)
    return -1;
  uint8_t *blk = const_cast<uint8_t *>(img_aaa_stat_block());
  if (img_dsp_read_aaa_stat(blk) != 0)
    return -1;
  memcpy(out, blk, IMG_AAA_STAT_SIZE);
  return 0;
}

int img_calc_wb_gains(uint16_t *out3)
{
  const uint8_t *blk = img_aaa_stat_block();
  uint32_t rsum = 0, bsum = 0, n = 0;
  for (int t : CENTRE_TILES) {
    // Tiles are 12 bytes apart. One with a zero sum is skipped, since red and blue are divisors.
    // Gains are in 1/1024 with green fixed at 1.0: r 500, g 1000, b 800 give 2048 and 1280.
    const uint8_t *rec = blk + 12 * t;
    uint32_t r = u16_at(rec), g = u16_at(rec + 2), b = u16_at(rec + 6);
    if (r == 0 || g == 0 || b == 0)
      continue;
    rsum += g * 1024 / r;
    bsum += g * 1024 / b;
    n++;
  }
  if (n == 0 || out3 == nullptr)
    return -1;
  out3[0] = uint16_t(rsum / n);
  out3[1] = 1024;
  out3[2] = uint16_t(bsum / n);
  return 0;
}

int img_get_af_stat(img_af_stat_t *out)
{
  if (out == nullptr)
    return -1;
  const img_aaa_setup_t &u = img_stat_ctx.setup;
  *out = {};
  out->cols = u.af_cols, out->rows = u.af_rows;
  out->col_start = u.af_col_start, out->row_start = u.af_row_start;
  uint32_t n = uint32_t(u.af_cols) * u.af_rows;
  out->tiles = uint8_t(n);
  // Each tile's 8 bytes in the AF area: luma, the two focus values.
  const uint8_t *b = img_aaa_stat_block() + IMG_AAA_AF_OFFSET;
  // Tiles beyond IMG_AF_STAT_TILES are not copied; entries not reached stay zero from the clearing
  // above.
  for (uint32_t t = 0; t < n && t < IMG_AF_STAT_TILES; t++) {
    out->y[t] = u16_at(b + 8 * t);
    out->fv1[t] = u16_at(b + 8 * t + 2);
    out->fv2[t] = u16_at(b + 8 * t + 4);
  }
  return 0;
}

int img_lens_request(const img_lens_req_t *req)
{
  if (req == nullptr)
    return 0;
  if (req->type == 1) {
    (void)lens_focus_far(req->speed, req->position);
  } else if (req->type == 2) {
    (void)lens_focus_near(req->speed, req->position);
  } else if (req->type == 0) {
    lens_focus_status_t f{};
    (void)lens_get_focus_status(&f);
    // Type 0 names a target, so the move is the difference: from point 120 to position 100 goes
    // far by 20, and equal values move nothing.
    if (f.point > req->position)
      (void)lens_focus_far(req->speed, f.point - req->position);
    else if (f.point < req->position)
      (void)lens_focus_near(req->speed, req->position - f.point);
  }
  return 0;
}

}  // extern "C"
