// The image-DSP parameter commands: the gate on the DSP's mode, the range
// checks, the no-delay slots and the AAA statistics set-up and read-back.
#include "iav/img/img_dsp.h"

#include <string.h>

#include "comsvc/print/printk.h"
#include "iav/boot/dsp_boot.h"
#include "iav/cmd/dsp_cmd.h"
#include "iav/iav_state.h"
#include "iav/obj/iavobj.h"

// Checks and packs image parameters, then passes them to the DSP command layer; the gated calls
// return -1 without sending when the DSP mode does not allow them. The statistics calls share
// img_stat_ctx: the tile set-ups fill in the geometry and the data object, img_dsp_enable_aaa_stat
// chooses what runs, and img_dsp_read_aaa_stat uses the same tile counts to split the DSP's
// buffer. Call img_dsp_stat_defaults first, as it wipes the tile state, then the tile set-ups,
// then the enable.
img_stat_ctx_t img_stat_ctx;

namespace {

// Encode mode, its mode 5, or the default list being built.
bool gate_open()
{
  uint32_t m = iav_get_dsp_mode();
  return m == IAV_MODE_ENCODE || m == IAV_MODE_ENCODE_ALT || dsp_default_cfg_on();
}

// Stricter than gate_open: mode 5 is shut out, while building the default list still passes.
bool encode_only() { return iav_get_dsp_mode() == IAV_MODE_ENCODE || dsp_default_cfg_on(); }

// The no-delay slots are written only in encode mode itself.
bool slots_open() { return iav_get_dsp_mode() == IAV_MODE_ENCODE; }

// Assembles the value from single bytes, low byte first, so the record needs no alignment: 0x34,
// 0x12 gives 0x1234.
uint16_t rd16(const void *p, int off)
{
  const uint8_t *b = static_cast<const uint8_t *>(p) + off;
  return uint16_t(b[0] | b[1] << 8);
}

void wr16(uint8_t *b, int off, uint16_t v)
{
  b[off] = uint8_t(v);
  b[off + 1] = uint8_t(v >> 8);
}

int resampler_range(uint32_t v)
{
  // The value is unsigned, so a negative argument arrives as a huge number and is refused as well.
  if (v > 20) {
    printk("Legal value is 0 - 20");
    return -1;
  }
  return 0;
}

int send_stats()
{
  // Sends the enables remembered from the last img_dsp_enable_aaa_stat call, so a tile set-up can
  // resend new geometry without being told them again.
  uint8_t enables[3] = {img_stat_ctx.sent_ae, img_stat_ctx.sent_af, img_stat_ctx.sent_hist};
  return dsp_cmd_aaa_stats_setup(&img_stat_ctx.setup, enables);
}

// A 3A data object must hold whole statistics blocks.
bool obj_fits(uint32_t obj)
{
  int32_t len = iavobj_get_bits_len(obj);
  // The length test matters because 0 divides evenly and an empty object would otherwise pass.
  return len > 0 && len % IMG_AAA_STAT_SIZE == 0;
}

}  // namespace

extern "C" {

// Passed on in any mode, without the gate.
int img_dsp_sensor_input_setup(const void *rec) { return dsp_cmd_sensor_input_setup(rec); }

int img_dsp_rgb_gain(uint32_t r, uint32_t g_even, uint32_t g_odd, uint32_t b)
{
  if (!gate_open())
    return -1;
  uint32_t rec[4] = {r, g_even, g_odd, b};
  return dsp_cmd_rgb_gain_adjust(rec);
}

int img_dsp_vignette_compensation(const void *rec)
{
  return gate_open() ? dsp_cmd_vignette_compensation(rec) : -1;
}

int img_dsp_luma_sharpen(uint32_t strength)
{
  // Accepts 0 to 5; a larger value is refused without a message.
  if (strength > 5 || !gate_open())
    return -1;
  return dsp_cmd_luma_sharpen_setup(strength);
}

int img_dsp_rgb_to_rgb(const void *values) { return gate_open() ? dsp_cmd_rgb_to_rgb_setup(values) : -1; }

int img_dsp_gamma_curve(const void *tables) { return encode_only() ? dsp_cmd_gamma_table_setup(tables) : -1; }

// The matrix values are 13-bit and the offsets 11-bit (Y) and 10-bit (U, V)
// two's complement: a value that does not fit is refused, nothing is sent.
int img_dsp_rgb_to_yuv(const void *rec)
{
  // Works on a copy, so the caller's record keeps its signed values. Bytes 0 to 17 hold the nine
  // matrix values and bytes 18 to 23 the three offsets.
  uint8_t c[24];
  memcpy(c, rec, sizeof c);
  for (int i = 0; i < 9; i++) {
    int16_t v = int16_t(rd16(c, 2 * i));
    // The accepted range is -4095 to 4095.
    if (v <= -4096 || v >= 4096) {
      printk("Exceed rgb to yuv matrix_value range, please check it's value");
      return -1;
    }
    // Adding 0x2000 turns a negative value into its 13-bit form with the upper bits clear: -1
    // becomes 0x1fff and -4095 becomes 0x1001.
    if (v < 0)
      wr16(c, 2 * i, uint16_t(v + 0x2000));
  }
  // Each row pairs the limit with the bias that wraps a negative offset. For Y, -1 becomes 0x7ff;
  // for U and V it becomes 0x1ff.
  static const struct {
    int limit, bias;
    const char *text;
  } OFFS[3] = {{1024, 0x800, "Exceed rgb to yuv y_offset value, please check it's value"},
               {256, 0x200, "Exceed rgb to yuv u_offset value, please check it's value"},
               {256, 0x200, "Exceed rgb to yuv v_offset value, please check it's value"}};
  for (int i = 0; i < 3; i++) {
    int16_t v = int16_t(rd16(c, 18 + 2 * i));
    if (v <= -OFFS[i].limit || v >= OFFS[i].limit) {
      printk("%s", OFFS[i].text);
      return -1;
    }
    if (v < 0)
      wr16(c, 18 + 2 * i, uint16_t(v + OFFS[i].bias));
  }
  // The gate comes after the range checks, so a bad value is reported even while the DSP cannot
  // take the command.
  if (!gate_open())
    return -1;
  return dsp_cmd_rgb_to_yuv_setup(c);
}

// Skips the range checks, the wrapping and the gate, so negative values must already be in the
// field form that img_dsp_rgb_to_yuv produces.
int img_dsp_rgb_to_yuv_nocheck(const void *rec) { return dsp_cmd_rgb_to_yuv_setup(rec); }

int img_dsp_noise_filter(uint32_t strength)
{
  if (strength > 10 || !gate_open())
    return -1;
  return dsp_cmd_noise_filter_setup(strength);
}

int img_dsp_bad_pixel_setup(const void *rec)
{
  return gate_open() ? dsp_cmd_bad_pixel_correct_setup(rec) : -1;
}
int img_dsp_cfa_leakage(const void *rec) { return gate_open() ? dsp_cmd_cfa_leakage_filter_setup(rec) : -1; }

int img_dsp_slow_shutter_upsampling(uint32_t rate)
{
  // Only the low byte of the rate is sent: 0x102 goes out as 2.
  return gate_open() ? dsp_cmd_slow_shutter_upsampling(rate & 0xffu) : -1;
}

int img_dsp_cfa_noise_filter(const void *rec) { return gate_open() ? dsp_cmd_cfa_noise_filter(rec) : -1; }

int img_dsp_digital_gain_sat_level(uint32_t level)
{
  // The level goes out as 16 bits, low byte first; higher bits are dropped.
  uint8_t rec[2] = {uint8_t(level), uint8_t(level >> 8)};
  return gate_open() ? dsp_cmd_digital_gain_sat_level(rec) : -1;
}

int img_dsp_chroma_median_filter(uint32_t enable)
{
  uint8_t rec = uint8_t(enable);
  return gate_open() ? dsp_cmd_chroma_median_filter(&rec) : -1;
}

int img_dsp_luma_direction_filter(uint32_t strength)
{
  uint8_t rec = uint8_t(strength);
  return gate_open() ? dsp_cmd_luma_direction_filter(&rec) : -1;
}

int img_dsp_luma_sharpness(const void *rec) { return gate_open() ? dsp_cmd_luma_sharpness(rec) : -1; }

int img_dsp_main_resampler(uint32_t luma, uint32_t chroma)
{
  // The checks stop at the first failure, so at most one range message is printed even if both
  // values are too large.
  if (resampler_range(luma) < 0 || resampler_range(chroma) < 0 || !gate_open())
    return -1;
  return dsp_cmd_main_resampler_bandwidth(luma, chroma);
}

int img_dsp_cfa_resampler(uint32_t strength)
{
  if (resampler_range(strength) < 0 || !gate_open())
    return -1;
  return dsp_cmd_cfa_resampler_bandwidth(strength);
}

int img_dsp_special(uint32_t p0, uint32_t p1, uint32_t p2) { return dsp_cmd_special(p0, p1, p2); }

int img_dsp_bad_pixel_crop(uint32_t enable, uint32_t horiz, uint32_t vert)
{
  // Byte 1 is a zero filler that puts the two 16-bit values at offsets 2 and 4, each low byte
  // first.
  uint8_t rec[6] = {uint8_t(enable),   0, uint8_t(horiz), uint8_t(horiz >> 8), uint8_t(vert),
                    uint8_t(vert >> 8)};
  return gate_open() ? dsp_cmd_bad_pixel_mask_crop(rec) : -1;
}

int img_dsp_enable_no_delay(uint32_t mask)
{
  // Only the low eight mask bits are used. Enabling is allowed while the default list is built,
  // but the slot writers below need encode mode itself.
  return encode_only() ? dsp_cmd_enable_no_delay(uint8_t(mask)) : -1;
}
int img_dsp_disable_no_delay(uint32_t mask)
{
  return encode_only() ? dsp_cmd_disable_no_delay(uint8_t(mask)) : -1;
}

int img_dsp_no_delay_bayer_pattern(uint32_t pattern)
{
  return slots_open() ? dsp_no_delay_bayer_pattern(&pattern) : -1;
}

int img_dsp_no_delay_eis_crop(const uint32_t *rec) { return slots_open() ? dsp_no_delay_eis_crop(rec) : -1; }

int img_dsp_no_delay_wb_gain(uint32_t r, uint32_t g, uint32_t b)
{
  // The single green gain fills both green words, where img_dsp_rgb_gain takes them separately.
  uint32_t rec[4] = {r, g, g, b};
  return slots_open() ? dsp_no_delay_wb_gain(rec) : -1;
}

int img_dsp_no_delay_bad_pixel(const uint32_t *rec)
{
  return slots_open() ? dsp_no_delay_bad_pixel(rec) : -1;
}

void img_dsp_stat_defaults(void)
{
  img_stat_ctx_t &s = img_stat_ctx;
  // The data object is saved across the wipe and put back as the last value of the set-up, so an
  // attached buffer survives a return to defaults.
  uint32_t obj = s.setup.obj;
  s = {};
  s.chip_rev = 1;
  // The values are positional and must follow the field order of img_aaa_setup_t.
  s.setup = {12, 8, 0, 0, 64, 64, 100, 16300, 6, 6, 0, 8, 5, 0, 0, 90, 96, 90, 96, 7, 12, 1, obj};
}

int img_dsp_enable_aaa_stat(uint32_t ae, uint32_t af, uint32_t hist)
{
  img_stat_ctx_t &s = img_stat_ctx;
  // Without AE tiles the request is quietly turned off, and the AF and histogram parts still go
  // ahead.
  if (!s.ae_tiles_set)
    ae = 0;
  if (ae)
    s.ae_on = 1;
  // Asking for AF before its tiles are set up only prints the error; the call continues with AF
  // off.
  if (af == 0)
    s.af_on = 0;
  else if (s.af_tiles_set)
    s.af_on = 1;
  else
    printk("ERR: af statistics info is not setup, so af can not be enabled");
  s.hist_on = hist ? 1 : 0;
  s.sent_ae = uint8_t(ae ? 1 : 0);
  s.sent_af = uint8_t(s.af_on);
  s.sent_hist = uint8_t(s.hist_on);
  // The flags above are already stored at this point, so a call refused here still decides what a
  // later send carries.
  if (!gate_open())
    return -1;
  return send_stats();
}

int img_dsp_aaa_stat_setup(const void *config76, uint32_t af)
{
  if (config76 == nullptr || !encode_only())
    return -1;
  // Enables, the tile fields up to the AF Y shift, filter set 1 (its 30
  // bytes and focus value 1), filter set 2 (its 30 bytes and focus value 2),
  // the 3A object.
  constexpr uint32_t COMMON = 46, FILTER = 30, FV = 8;
  const uint8_t *c = static_cast<const uint8_t *>(config76);
  // The size comes to 4 + 46 + 76 + 4 = 130 bytes. Byte 3 is never filled and stays 0.
  uint8_t rec[4 + COMMON + 2 * (FILTER + FV) + 4] = {};
  const img_stat_ctx_t &s = img_stat_ctx;
  rec[0] = uint8_t(s.ae_on ? 1 : 0);
  rec[1] = uint8_t(s.hist_on ? 1 : 0);
  // AF follows the argument, while AE and the histogram follow the stored state.
  rec[2] = uint8_t(af ? 1 : 0);
  // Copies the first 46 bytes of the set-up as they lie in memory, so reordering fields of
  // img_aaa_setup_t changes this command.
  memcpy(rec + 4, &s.setup, COMMON);
  // The caller's block holds both filters and then both focus values (offsets 0, 30, 60, 68); the
  // record wants each filter followed by its own focus value. They land at 50 and 80 for the first
  // set, 88 and 118 for the second.
  for (uint32_t k = 0; k < 2; k++) {
    uint8_t *f = rec + 4 + COMMON + k * (FILTER + FV);
    memcpy(f, c + k * FILTER, FILTER);
    memcpy(f + FILTER, c + 2 * FILTER + k * FV, FV);
  }
  memcpy(rec + sizeof rec - 4, &s.setup.obj, 4);
  return dsp_cmd_aaa_stats_debug(rec);
}

int img_dsp_aaa_tile_setup(const img_aaa_tiles_t *t)
{
  img_stat_ctx_t &s = img_stat_ctx;
  if (t == nullptr || !obj_fits(t->obj) || !encode_only())
    return -1;
  s.ae_tiles_set = 1;
  if (t->cols > IMG_AAA_MAX_COLS || t->rows > IMG_AAA_MAX_ROWS)
    return -1;
  // The count later sizes the AE part of the read-back, at 12 bytes a tile.
  s.ae_count = uint32_t(t->cols) * t->rows;
  img_aaa_setup_t &u = s.setup;
  u.ae_cols = t->cols;
  u.ae_rows = t->rows;
  u.ae_col_start = t->col_start;
  u.ae_row_start = t->row_start;
  u.ae_w = t->tile_w;
  u.ae_h = t->tile_h;
  u.pix_min = t->pix_min;
  u.pix_max = t->pix_max;
  u.rgb_shift = t->rgb_shift;
  u.y_shift = t->y_shift;
  u.min_max_shift = t->min_max_shift;
  // AE and AF share this one object field and the AAA slot, so whichever tile set-up runs last
  // decides the buffer for both.
  u.obj = t->obj;
  (void)iav_set_stream_obj(IAV_SLOT_AAA, t->obj);
  // With AE off, nothing is sent; the geometry waits in the set-up until img_dsp_enable_aaa_stat
  // sends it.
  return s.ae_on ? send_stats() : 0;
}

int img_dsp_af_tile_setup(const img_af_tiles_t *t)
{
  img_stat_ctx_t &s = img_stat_ctx;
  if (t == nullptr || !obj_fits(t->obj) || !encode_only())
    return -1;
  s.af_tiles_set = 1;
  if (t->cols > IMG_AF_MAX_COLS || t->rows > IMG_AF_MAX_ROWS)
    return -1;
  // Sizes the AF part of the read-back, at 8 bytes a tile.
  s.af_count = uint32_t(t->cols) * t->rows;
  img_aaa_setup_t &u = s.setup;
  u.af_cols = t->cols;
  u.af_rows = t->rows;
  u.af_col_start = t->col_start;
  u.af_row_start = t->row_start;
  u.af_w = t->tile_w;
  u.af_h = t->tile_h;
  u.af_active_w = t->active_w;
  u.af_active_h = t->active_h;
  u.af_fv_shift = t->fv_shift;
  u.af_y_shift = t->y_shift;
  u.af_strength = t->strength;
  u.obj = t->obj;
  (void)iav_set_stream_obj(IAV_SLOT_AAA, t->obj);
  // Resends at once only if AF is on, in the same way as the AE tiles.
  return s.af_on ? send_stats() : 0;
}

int img_dsp_read_aaa_stat(uint8_t *dst)
{
  uint32_t addr = iav_get_aaa_data_addr();
  // The address is 0 outside encode mode, so this also refuses a read in the wrong mode.
  if (addr == 0 || dst == nullptr)
    return -1;
  const uint8_t *src = reinterpret_cast<const uint8_t *>(uintptr_t(addr));
  const img_stat_ctx_t &s = img_stat_ctx;
  // The DSP packs its blocks back to back, while the destination has fixed offsets. With 96 AE
  // tiles and 40 AF tiles, AE takes 1152 bytes, AF 320, and the histogram starts at 1472; with AF
  // off it starts at 1152.
  uint32_t ae = s.ae_count * 12, af = s.af_on ? s.af_count * 8 : 0;
  memcpy(dst, src, ae);
  // With AF off, the AF area of dst keeps its old contents.
  if (af)
    memcpy(dst + IMG_AAA_AF_OFFSET, src + ae, af);
  // The buffer behind dst must reach at least 1024 bytes past IMG_AAA_HIST_OFFSET.
  memcpy(dst + IMG_AAA_HIST_OFFSET, src + ae + af, 1024);
  return 0;
}

}  // extern "C"
