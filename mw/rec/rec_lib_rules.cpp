// The recorder library's encode rules as functions of their inputs: frame
// rates, group of pictures, bit-rate modes, sample aspect ratio, VUI by
// encode size and the A/V timing values. The record setters apply them under
// their lock bits.
#include "audio/audio_codec.h"
#include "comsvc/print/printk.h"
#include "mw/rec/rec_lib.h"

double rec_frame_rate_lut(uint32_t code)
{
  // Tested ahead of the range below, which would return a plain 120.0 and lose the 1000/1001
  // factor.
  if (code == 120)
    return 120000.0 / 1001.0;
  if (code < 128) {
    if (code <= 1)
      return 30000.0 / 1001.0;
    if (code <= 3)
      return 60000.0 / 1001.0;
    // Codes from 4 to 127, other than 120, are the rate itself: 25 gives exactly 25.0.
    return double(code);
  }
  if (code == 180 || code == 240 || code == 300)
    return double(code) * 1000.0 / 1001.0;
  printk("rec_frame_rate_lut: Unsupported frame rate\n");
  return 60000.0 / 1001.0;
}

// The whole-number counterpart of rec_frame_rate_lut, fit for integer division:
// rec_set_frame_divider gets 60 / 30 = 2 for code 3, where a truncated 59.94 would give 1.
uint32_t rec_input_fps(uint32_t code)
{
  if (code <= 1)
    return 30;
  if (code <= 3)
    return 60;
  return code;
}

namespace {

// Positions of M in the quality table, 1-based.
constexpr uint8_t GOP_M_TABLE[] = {1, 2, 4, 8, 16};

}  // namespace

// Corrects the request in place and derives the encoder's fields from the corrected values. M must
// be made nonzero first, because N is divided by it.
int rec_gop_rule(rec_gop_t *user, rec_gop_out_t *out)
{
  if (user->M == 0) {
    printk("rec_set_gop: M 0 is taken as 1\n");
    user->M = 1;
  }
  *out = {};
  if (user->kind == 1) {
    out->quality = 0;
  } else {
    uint8_t k = 0;
    for (uint8_t i = 0; i < sizeof GOP_M_TABLE; i++)
      if (GOP_M_TABLE[i] == user->M)
        k = uint8_t(i + 1);
    // The table position goes in the bits from 5 up: M 1 gives 36 and M 16 gives 164. An M outside
    // the table, such as 3, keeps k at 0 and gives 4.
    out->quality = uint8_t(4 | (k << 5));
  }
  // N a multiple of M, the IDR period a multiple of N; neither below one step.
  uint32_t n = user->N / user->M * user->M;
  // N 3 with M 4 rounds down to 0. Taking M instead also keeps the IDR divisions below from
  // dividing by zero.
  if (n == 0) {
    printk("rec_set_gop: N %u below M %u is taken as M\n", unsigned(user->N), unsigned(user->M));
    n = user->M;
  }
  user->N = uint8_t(n);
  uint32_t idr = user->idr_period / n * n;
  // A period shorter than one group, 0 included, becomes one group, so idr_interval is at least 1.
  if (idr == 0)
    idr = n;
  user->idr_period = idr;
  out->M = user->M;
  out->N = user->N;
  out->idr_interval = idr / n;
  out->cpb_buf_idc = 1;
  // This must come after the general quality value, which it replaces with 0.
  if (user->kind != 0 && user->kind != 1 && user->M == 1) {
    out->rc_bits = 0x25;  // en_panic_rc 1, cpb_cmp_idc 1, fast_rc_idc 2
    out->cpb_user_size = 15000000;
    out->quality = 0;
  }
  return 0;
}

int rec_brate_rule(const rec_brate_user_t *user, rec_brate_out_t *out)
{
  out->rec.mode = user->mode;
  out->average = user->average;
  if (user->mode == 3 || user->mode == 2) {
    out->rec.maximum = user->average;
    out->rec.minimum = user->minimum;
    // In thousands of bits per second with an eighth added: 15000000 gives 15000 * 9 / 8 = 16875.
    // Dividing first keeps the product small but drops whatever is below 1000.
    out->vbr_cbp_rate = user->average / 1000 * 9 / 8;
    printk(user->mode == 3 ? "VBR min=%d avg=%d\n" : "PCBR min=%d avg=%d\n", int(out->rec.minimum),
           int(user->average));
  } else {
    out->rec.maximum = out->rec.minimum = user->average;
    out->vbr_cbp_rate = 0;
  }
  if (out->rec.maximum < user->average) {
    printk("max_brate %d < average_bitrate %d. be set equal\n", int(out->rec.maximum), int(user->average));
    out->rec.maximum = user->average;
  } else if (out->rec.minimum > user->average) {
    printk("min_brate %d > average_bitrate %d. be set equal\n", int(out->rec.minimum), int(user->average));
    // Only modes 2 and 3 get here, since the other modes set both limits to the average.
    out->rec.minimum = user->average;
  }
  return 0;
}

namespace {

struct sar_row {
  uint8_t aspect;
  uint16_t w, h;  // w 0 matches any; h 0 matches any
  uint8_t idc;
  uint16_t sar_w, sar_h, disp_w;
};

// The shown width is the coded width times the sample ratio: 1440 * 4 / 3 = 1920. For 720 * 32 /
// 27 = 853.3 the table holds 854.
constexpr sar_row SAR_TABLE[] = {
    {REC_ASPECT_16_9, 720, 480, 255, 32, 27, 854}, {REC_ASPECT_16_9, 720, 576, 255, 64, 45, 1024},
    {REC_ASPECT_16_9, 1440, 0, 255, 4, 3, 1920},   {REC_ASPECT_4_3, 720, 480, 255, 8, 9, 640},
    {REC_ASPECT_4_3, 720, 576, 255, 16, 15, 768},  {REC_ASPECT_4_3, 352, 240, 3, 0, 0, 320},
    {REC_ASPECT_4_3, 352, 288, 2, 0, 0, 384},
};

}  // namespace

int rec_calc_sar(uint16_t width, uint16_t height, uint8_t aspect, rec_sar_t *out)
{
  // The square-sample answer is filled in first and stands when no row matches. Rows are compared
  // with the coded height, not the shown one: 1440x1088 at 16:9 comes out as 1920x1080.
  out->disp_w = width;
  out->disp_h = height == 1088 ? 1080 : height;
  out->aspect_ratio_idc = 1;
  out->sar_w = out->sar_h = 0;
  for (const sar_row &r : SAR_TABLE) {
    if (r.aspect != aspect || r.w != width || (r.h != 0 && r.h != height))
      continue;
    out->aspect_ratio_idc = r.idc;
    out->sar_w = r.sar_w;
    out->sar_h = r.sar_h;
    out->disp_w = r.disp_w;
    break;
  }
  return 0;
}

int rec_vui_rule(uint16_t width, uint16_t height, uint8_t mode, uint8_t neighbour_flag, rec_vui_out_t *out)
{
  *out = {};
  out->num_reorder_frames = 1;
  if (height == 1088) {
    out->max_bytes_per_pic_denom = 0;
    out->max_dec_frame_buffering = 4;
  } else if (height == 720) {
    out->max_bytes_per_pic_denom = 0;
    out->max_dec_frame_buffering = 6;
  } else if (width == 848 && height == 480) {
    out->max_bytes_per_pic_denom = 0;
    out->max_dec_frame_buffering = neighbour_flag ? 6 : 4;
  } else {
    out->max_bytes_per_pic_denom = 2;
    out->max_dec_frame_buffering = neighbour_flag ? 3 : 4;
  }
  bool field = mode == 2;
  // The 5 and 6 are the H.264 colour codes for 625-line and 525-line video. They apply in field
  // coding only; frame-coded 480 or 576 gets 1, BT.709.
  out->colour = field && height == 576 ? 5 : field && height == 480 ? 6 : 1;
  if (height == 1088 || height == 368) {
    // Eight lines cropped: the offset counts chroma lines, doubled again in
    // field coding.
    out->frame_cropping_flag = 1;
    // Frame coding removes 4 units of 2 lines and field coding 2 units of 4, so 1088 becomes 1080
    // and 368 becomes 360 either way.
    out->crop_bottom = field ? 2 : 4;
  }
  return 0;
}

int rec_video_timing(uint32_t code, uint8_t field_coding, uint32_t pts_num, uint32_t pts_den,
                     rec_video_timing_t *out)
{
  out->time_scale = 180000;
  if (code == 120) {
    out->ticks = 3000;
    out->time_scale = 360000;
  } else if (code <= 1) {
    out->ticks = 6006;
  } else if (code <= 3) {
    out->ticks = 3003;
  } else {
    // One picture's length in time_scale units: code 25 gives 7200, or 14400 in field coding.
    out->ticks = 180000 / code;
    if (field_coding)
      out->ticks *= 2;
  }
  // Computed before the PTS ratio is applied, so it keeps the unscaled picture length: 6006 ticks
  // give 3003. The ratio changes only ticks: 6006 with pts_num 2 and pts_den 1 becomes 3003.
  out->frame_ticks_90k = double(out->ticks) * 90000.0 / double(out->time_scale);
  if (pts_num != 0 && pts_den != 0)
    out->ticks = uint32_t(uint64_t(out->ticks) * pts_den / pts_num);
  return 0;
}

// Unlisted types count as 1024 samples, so a codec with another frame length needs its own case or
// its times will drift.
uint32_t rec_audio_frame_samples(uint8_t type)
{
  switch (type) {
  case 0x50: return 1536;
  case 0x60: return 2041;
  // The big-endian PCM encoder's frames hold 240 samples (5 ms at 48 kHz);
  // counted as 1024 the sound's times would run four times too fast.
  case AUDIO_TYPE_PCM_BE: return aenc_frame_samples(AUDIO_TYPE_PCM_BE);
  default: return 1024;
  }
}

// This switch and the one above list different types, so a new type has to be considered in both.
uint32_t rec_audio_timing_param(uint8_t type)
{
  switch (type) {
  case 0x60: return 17;
  case 0x50: return 8192;
  case 0x70: return 1;
  default: return 255;
  }
}
