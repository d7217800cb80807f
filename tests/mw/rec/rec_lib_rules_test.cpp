// The recorder library's rules as tables of cases: group of pictures, bit
// rate modes, frame-rate codes, sample aspect ratio and VUI per size, space
// and ring budgets, preview sizes and windows, picture aspect classes and
// the OSD blending checks.
#include <gtest/gtest.h>

#include <cmath>

#include "mw/rec/rec_lib.h"

namespace {

TEST(RecLibRules, GroupOfPictures)
{
  struct gop_case {
    rec_gop_t in;
    uint8_t M, N;
    uint32_t idr_period;
    rec_gop_out_t out;
  };
  const gop_case cases[] = {
      // M 3 is not in the quality table; N 32 -> 30; IDR 100 -> 90, three groups.
      {{0, 3, 32, 0, 100}, 3, 30, 90, {4, 3, 30, 1, 0, 3, 0}},
      // M 4 is the table's third entry.
      {{0, 4, 32, 0, 128}, 4, 32, 128, {4 | 3 << 5, 4, 32, 1, 0, 4, 0}},
      {{2, 1, 15, 0, 30}, 1, 15, 30, {0, 1, 15, 1, 0x25, 2, 15000000}},  // kind 2, M 1: the rate-control bits
      {{1, 2, 15, 0, 15}, 2, 14, 14, {0, 2, 14, 1, 0, 1, 0}},            // kind 1: quality 0
      {{0, 16, 8, 0, 4},
       16,
       16,
       16,
       {4 | 5 << 5, 16, 16, 1, 0, 1, 0}},  // N below M and IDR below N: one step
  };
  for (const gop_case &c : cases) {
    rec_gop_t u = c.in;
    rec_gop_out_t o;
    ASSERT_EQ(rec_gop_rule(&u, &o), 0);
    EXPECT_EQ(u.M, c.M);
    EXPECT_EQ(u.N, c.N);
    EXPECT_EQ(u.idr_period, c.idr_period);
    EXPECT_EQ(o.quality, c.out.quality) << int(c.in.M);
    EXPECT_EQ(o.M, c.out.M);
    EXPECT_EQ(o.N, c.out.N);
    EXPECT_EQ(o.cpb_buf_idc, c.out.cpb_buf_idc);
    EXPECT_EQ(o.rc_bits, c.out.rc_bits);
    EXPECT_EQ(o.idr_interval, c.out.idr_interval);
    EXPECT_EQ(o.cpb_user_size, c.out.cpb_user_size);
  }
}

TEST(RecLibRules, BitRateModes)
{
  struct brate_case {
    rec_brate_user_t in;
    uint32_t maximum, minimum, vbr_cbp_rate;
  };
  const brate_case cases[] = {
      {{3, 15000000, 20000000, 8000000}, 15000000, 8000000, 16875},  // VBR: maximum = average
      {{3, 15000000, 0, 16000000}, 15000000, 15000000, 16875},       // a minimum above the average
      {{2, 6000000, 0, 3000000}, 6000000, 3000000, 6750},            // PCBR
      {{1, 12000000, 20000000, 1000}, 12000000, 12000000, 0},        // CBR: all three the average
  };
  for (const brate_case &c : cases) {
    rec_brate_out_t o;
    ASSERT_EQ(rec_brate_rule(&c.in, &o), 0);
    EXPECT_EQ(o.rec.mode, c.in.mode);
    EXPECT_EQ(o.average, c.in.average);
    EXPECT_EQ(o.rec.maximum, c.maximum);
    EXPECT_EQ(o.rec.minimum, c.minimum) << int(c.in.mode);
    EXPECT_EQ(o.vbr_cbp_rate, c.vbr_cbp_rate);
  }
}

TEST(RecLibRules, FrameRateCodes)
{
  struct rate_case {
    uint32_t code;
    double fps;
  };
  const rate_case cases[] = {{0, 30000.0 / 1001},
                             {1, 30000.0 / 1001},
                             {2, 60000.0 / 1001},
                             {3, 60000.0 / 1001},
                             {25, 25},
                             {50, 50},
                             {120, 120000.0 / 1001},
                             {180, 180000.0 / 1001},
                             {240, 240000.0 / 1001},
                             {300, 300000.0 / 1001},
                             {200, 60000.0 / 1001},
                             {128, 60000.0 / 1001}};
  for (const rate_case &c : cases)
    EXPECT_DOUBLE_EQ(rec_frame_rate_lut(c.code), c.fps) << c.code;
  EXPECT_NEAR(rec_frame_rate_lut(1), 29.97002997, 1e-8);

  struct timing_case {
    uint32_t code;
    uint8_t field;
    uint32_t scale, ticks;
    double ticks90k;
  };
  const timing_case timings[] = {{1, 0, 180000, 6006, 3003},
                                 {3, 0, 180000, 3003, 1501.5},
                                 {120, 0, 360000, 3000, 750},
                                 {25, 0, 180000, 7200, 3600},
                                 {25, 1, 180000, 14400, 7200}};
  for (const timing_case &c : timings) {
    rec_video_timing_t t;
    ASSERT_EQ(rec_video_timing(c.code, c.field, 1, 1, &t), 0);
    EXPECT_EQ(t.time_scale, c.scale) << c.code;
    EXPECT_EQ(t.ticks, c.ticks) << c.code;
    EXPECT_DOUBLE_EQ(t.frame_ticks_90k, c.ticks90k) << c.code;
  }
  rec_video_timing_t t;
  ASSERT_EQ(rec_video_timing(1, 0, 1001, 1000, &t), 0);  // the PTS scaling pair
  EXPECT_EQ(t.ticks, 6000u);
}

TEST(RecLibRules, SampleAspectRatioBySize)
{
  struct sar_case {
    uint16_t w, h;
    uint8_t aspect;
    uint8_t idc;
    uint16_t sar_w, sar_h, disp_w, disp_h;
  };
  const sar_case cases[] = {
      {720, 480, 2, 255, 32, 27, 854, 480},   {720, 576, 2, 255, 64, 45, 1024, 576},
      {1440, 1080, 2, 255, 4, 3, 1920, 1080}, {1440, 1088, 2, 255, 4, 3, 1920, 1080},
      {720, 480, 1, 255, 8, 9, 640, 480},     {720, 576, 1, 255, 16, 15, 768, 576},
      {352, 240, 1, 3, 0, 0, 320, 240},       {352, 288, 1, 2, 0, 0, 384, 288},
      {1920, 1088, 2, 1, 0, 0, 1920, 1080},   {1440, 1088, 1, 1, 0, 0, 1440, 1080},
      {352, 240, 2, 1, 0, 0, 352, 240},
  };
  for (const sar_case &c : cases) {
    rec_sar_t s;
    ASSERT_EQ(rec_calc_sar(c.w, c.h, c.aspect, &s), 0);
    EXPECT_EQ(s.aspect_ratio_idc, c.idc) << c.w << "x" << c.h << " aspect " << int(c.aspect);
    EXPECT_EQ(s.sar_w, c.sar_w) << c.w << "x" << c.h;
    EXPECT_EQ(s.sar_h, c.sar_h) << c.w << "x" << c.h;
    EXPECT_EQ(s.disp_w, c.disp_w) << c.w << "x" << c.h;
    EXPECT_EQ(s.disp_h, c.disp_h) << c.w << "x" << c.h;
  }
}

TEST(RecLibRules, VuiBySize)
{
  struct vui_case {
    uint16_t w, h;
    uint8_t mode, neighbour;
    rec_vui_out_t out;
  };
  const vui_case cases[] = {
      {1920, 1088, 1, 0, {0, 1, 4, 1, 1, 4}}, {1920, 1088, 2, 0, {0, 1, 4, 1, 1, 2}},
      {1280, 720, 1, 0, {0, 1, 6, 1, 0, 0}},  {848, 480, 1, 1, {0, 1, 6, 1, 0, 0}},
      {848, 480, 1, 0, {0, 1, 4, 1, 0, 0}},   {720, 480, 1, 1, {2, 1, 3, 1, 0, 0}},
      {720, 480, 2, 0, {2, 1, 4, 6, 0, 0}},   {720, 576, 2, 0, {2, 1, 4, 5, 0, 0}},
      {720, 576, 1, 0, {2, 1, 4, 1, 0, 0}},   {640, 368, 1, 0, {2, 1, 4, 1, 1, 4}},
  };
  for (const vui_case &c : cases) {
    rec_vui_out_t v;
    ASSERT_EQ(rec_vui_rule(c.w, c.h, c.mode, c.neighbour, &v), 0);
    EXPECT_EQ(v.max_bytes_per_pic_denom, c.out.max_bytes_per_pic_denom) << c.w << "x" << c.h;
    EXPECT_EQ(v.num_reorder_frames, c.out.num_reorder_frames);
    EXPECT_EQ(v.max_dec_frame_buffering, c.out.max_dec_frame_buffering) << c.w << "x" << c.h;
    EXPECT_EQ(v.colour, c.out.colour) << c.w << "x" << c.h << " mode " << int(c.mode);
    EXPECT_EQ(v.frame_cropping_flag, c.out.frame_cropping_flag) << c.w << "x" << c.h;
    EXPECT_EQ(v.crop_bottom, c.out.crop_bottom) << c.w << "x" << c.h;
  }
}

TEST(RecLibRules, StorageAndRingBudgets)
{
  // 8 MB free, 15 Mbit/s, AAC at 48 frames of 768 bytes: 4.2 s.
  rec_pccam_budget_req_t q = {0x800000, 0, 15000000, 768, 0x20, 1, 30};
  rec_pccam_budget_t b;
  ASSERT_EQ(rec_pccam_budget(&q, &b), 0);
  EXPECT_EQ(b.reserved, 42u);
  EXPECT_EQ(b.threshold, 11u);                             // N / 3 + 1
  EXPECT_EQ(b.video_bits, 42u * 1875000 / 10 & ~0x1fffu);  // rounded down to 8 KB
  EXPECT_EQ(b.video_runout, 31u * 1875000 / 10);
  EXPECT_EQ(b.video_desc, 0x2000u);  // 4032 bytes rounded up
  EXPECT_EQ(b.audio_bits, 768u * 48 * 5);
  EXPECT_EQ(b.audio_desc, 16u * 48 * 5);
  EXPECT_EQ(b.audio_runout, 48u * 4);
  // The reserve for the extra buffer: 0x80000 less, and less time.
  q.extra_buf = 1;
  ASSERT_EQ(rec_pccam_budget(&q, &b), 0);
  EXPECT_EQ(b.reserved, 39u);
  // Below three seconds the set-up is refused; at most 60 s.
  q = {5907240, 0, 15000000, 768, 0x20, 1, 30};
  EXPECT_EQ(rec_pccam_budget(&q, &b), -1);
  EXPECT_EQ(b.reserved, 29u);
  q = {0x10000000, 0, 1000000, 768, 0x20, 25, 25};
  ASSERT_EQ(rec_pccam_budget(&q, &b), 0);
  EXPECT_EQ(b.reserved, 600u);
  EXPECT_EQ(b.threshold, 11u);  // N x 10 / code + 1

  struct cap_case {
    uint32_t in, out;
  };
  const cap_case caps[] = {
      {0x3000, 0x2000}, {0x2000000, 0x2000000}, {0x2001fff, 0x2000000}, {0x2002000, 0x1ffe000}, {0x1fff, 0}};
  for (const cap_case &c : caps)
    EXPECT_EQ(rec_bits_size_cap(c.in), c.out) << std::hex << c.in;

  // A resume at 15 Mbit/s needs 1831 x 3 + 1000 KB.
  EXPECT_EQ(rec_resume_reserve_kb(15000000), 6493u);

  // The sound recorder's rings: five and four seconds of sound (the
  // descriptors at most those the run-out counts), or the external codec's
  // four and three.
  rec_sound_budget_t s;
  ASSERT_EQ(rec_sound_budget(0x20, 768, 0, 0x100000, &s), 0);
  EXPECT_EQ(s.bits, 5u * 768 * 48);
  EXPECT_EQ(s.desc, 16u * 80 * 48);  // the run-out's descriptors, less than four seconds of bytes
  EXPECT_EQ(s.runout, 80u * 48);
  ASSERT_EQ(rec_sound_budget(0x20, 64, 0, 0x100000, &s), 0);
  EXPECT_EQ(s.desc, 4u * 64 * 48);  // four seconds of small frames
  ASSERT_EQ(rec_sound_budget(0x22, 768, 1, 0, &s), 0);
  EXPECT_EQ(s.bits, 4u * 768 * 24);
  EXPECT_EQ(s.runout, 64u * 24);
  // Rings that do not fit the pool fail the set-up.
  EXPECT_EQ(rec_sound_budget(0x20, 768, 0, 5u * 768 * 48 + 16 * 80 * 48 - 1, &s), -1);
  EXPECT_EQ(rec_sound_budget(0x20, 768, 0, 5u * 768 * 48 + 16 * 80 * 48, &s), 0);
}

TEST(RecLibRules, VbrCalibration)
{
  rec_vbr_calib_req_t q = {1920, 1088, 1, 15000000, 1, 8, 4};
  EXPECT_EQ(rec_calc_vbr_calibration(&q), 257);
  q = {1280, 720, 3, 12000000, 3, 15, 4};
  // (133.33 + 101.55 x 12e6 / (1280 x 720 x 60)) x 55296000e-8
  EXPECT_EQ(rec_calc_vbr_calibration(&q),
            int32_t((133.33f + 101.55f * (12e6 / 55296000.0)) * 55296000.0 * 1e-8));
  EXPECT_EQ(rec_set_video_brate_realtime(12000000, 15000000, 0), -1);  // not encoding
  q.N = 16;                                                            // no row
  EXPECT_EQ(rec_calc_vbr_calibration(&q), -1);
}

TEST(RecLibRules, PreviewSizesAndWindows)
{
  struct mode_case {
    uint32_t mode, hz;
    uint16_t w, h;
  };
  const mode_case modes[] = {
      {4, 135000000, 640, 480},   {4, 216000000, 1280, 720},   {31, 216000000, 1280, 720},
      {12, 100000000, 1280, 720}, {17, 216000000, 848, 480},   {6, 162000000, 640, 480},
      {6, 216000000, 1440, 1088}, {10, 216000000, 1920, 1088}, {99, 216000000, 2592, 1944}};
  for (const mode_case &c : modes) {
    uint16_t w = 0, h = 0;
    ASSERT_EQ(rec_preview_size_of_mode(c.mode, c.hz, 2592, 1944, &w, &h), 0);
    EXPECT_EQ(w, c.w) << "mode " << c.mode;
    EXPECT_EQ(h, c.h) << "mode " << c.mode;
  }

  struct preview_case {
    uint8_t want;
    rec_vout_state_t vo;
    uint8_t pan_scan;
    int32_t arg;
    uint16_t w, h, x, y;
  };
  const preview_case previews[] = {
      {2, {0, 1, 0, 480, 480, 0, 0, 720, 480}, 0, -1, 720, 360, 0, 60},         // letterbox
      {2, {0, 1, 0, 480, 480, 0, 0, 720, 480}, 1, -1, 960, 480, 0, 0},          // pan and scan on the panel
      {2, {1, 1, 0, 480, 480, 0, 0, 720, 480}, 1, -1, 720, 360, 0, 60},         // not on an external output
      {1, {1, 2, 1, 1080, 1080, 0, 0, 1920, 1080}, 0, -1, 1440, 1080, 240, 0},  // pillarbox
      {1, {0, 2, 1, 240, 240, 0, 0, 320, 240}, 0, 0, 320, 240, 0, 0},           // the panel keeps its width
      {3, {0, 1, 0, 480, 480, 0, 0, 720, 480}, 0, -1, 720, 428, 0, 26},         // 3:2 on 4:3
      {2, {0, 4, 0, 480, 480, 0, 0, 480, 480}, 0, -1, 480, 272, 0, 104},        // 16:9 on a square output
      {2, {0, 2, 0, 1080, 1080, 0, 0, 1920, 1080}, 0, -1, 1920, 1080, 0, 0},    // the output's own aspect
      {2, {0, 1, 0, 0, 0, 0, 0, 0, 0}, 0, -1, 720, 480, 0, 0},                  // not ready
  };
  for (const preview_case &c : previews) {
    rec_preview_req_t q = {};
    q.source = 1;
    q.want_aspect = c.want;
    rec_preview_env_t env = {0, 0, c.pan_scan};
    ASSERT_EQ(rec_calc_preview_rule(&q, c.arg, &c.vo, &env), 0);
    EXPECT_EQ(q.w, c.w) << int(c.want) << " on " << c.vo.video_w << "x" << c.vo.video_h;
    EXPECT_EQ(q.h, c.h) << int(c.want) << " on " << c.vo.video_w << "x" << c.vo.video_h;
    EXPECT_EQ(q.off_x, c.x) << int(c.want) << " on " << c.vo.video_w << "x" << c.vo.video_h;
    EXPECT_EQ(q.off_y, c.y) << int(c.want) << " on " << c.vo.video_w << "x" << c.vo.video_h;
    EXPECT_EQ(q.shown, 1);
  }

  // Centring: rounded to 16, offsets by the wanted aspect.
  rec_window_t win = {1, 1, 2, 0, 1920, 1440, 0, 0, 1914, 1076, 0, 0, 960u << 16, 720u << 16, 0, 0};
  ASSERT_EQ(rec_center_window(&win), 0);
  EXPECT_EQ(win.main_w, 1920);
  EXPECT_EQ(win.main_h, 1088);
  EXPECT_EQ(win.off_x, 0);
  EXPECT_EQ(win.off_y, 720 - 544);
  EXPECT_EQ(win.zoom_x, 0x10000u);
  win = {0, 2, 1, 0, 1920, 1080, 0, 0, 1440, 1080, 0, 0, 960u << 16, 540u << 16, 0, 0};
  ASSERT_EQ(rec_center_window(&win), 0);
  EXPECT_EQ(win.off_x, 240);
  EXPECT_EQ(win.off_y, 0);
  win.want_aspect = 2;
  ASSERT_EQ(rec_center_window(&win), 0);
  EXPECT_EQ(win.off_x, 0);
  EXPECT_EQ(win.off_y, 0);
}

TEST(RecLibRules, StillAspectThumbnailsAndBlending)
{
  struct aspect_case {
    uint32_t w, h, code;
    uint8_t still;
  };
  const aspect_case aspects[] = {{1920, 1080, 90, 2}, {640, 480, 120, 1},  {720, 480, 106, 3},
                                 {1000, 700, 106, 3}, {1000, 710, 120, 1}, {1000, 610, 106, 3},
                                 {1000, 609, 90, 2}};
  for (const aspect_case &c : aspects) {
    EXPECT_EQ(rec_pic_aspect_code(c.w, c.h), c.code) << c.w << "x" << c.h;
    EXPECT_EQ(rec_still_aspect(c.w, c.h), c.still) << c.w << "x" << c.h;
  }

  struct thumb_case {
    uint16_t w, h;
    int result;
    uint16_t ow, oh;
  };
  const thumb_case thumbs[] = {{176, 144, -1, 160, 120},
                               {320, 240, 0, 320, 240},
                               {736, 480, -1, 160, 120},
                               {720, 480, -1, 160, 120},
                               {640, 360, 0, 640, 360}};
  for (const thumb_case &c : thumbs) {
    uint16_t w = c.w, h = c.h;
    EXPECT_EQ(rec_thumb_size_rule(&w, &h), c.result) << c.w;
    EXPECT_EQ(w, c.ow);
    EXPECT_EQ(h, c.oh);
  }

  // Three sub-areas of 320 x 80 fill 76800 bytes exactly; one line more fails.
  rec_blend_area_t a0 = {}, a1 = {};
  a0.count = 2;
  a0.sub[0] = {0, 0, 320, 80, 0, 0};
  a0.sub[1] = {0, 80, 320, 80, 0, 0};
  a1.count = 1;
  a1.sub[0] = {320, 0, 320, 80, 0, 0};
  a1.sub[1] = {0, 0, 320, 400, 0, 0};  // beyond the count: not used
  rec_blend_req_t q = {1920, 1080, 2, 0, 3, {1, 1, 0}, {&a0, &a1, nullptr}};
  EXPECT_EQ(rec_check_blend_areas(2, &q), 1);
  a1.sub[0].h = 81;
  EXPECT_EQ(rec_check_blend_areas(2, &q), 0);
  q.enable[1] = 0;  // a disabled area does not count
  EXPECT_EQ(rec_check_blend_areas(2, &q), 1);
  q.enable[1] = 1;
  a1.sub[0].h = 80;
  // Position: inside the encode size, at its edge, beyond it.
  EXPECT_EQ(rec_check_blend_areas(1, &q), 1);
  a1.sub[0].x = 1920 - 320;
  EXPECT_EQ(rec_check_blend_areas(1, &q), 1);
  a1.sub[0].x = 1920 - 319;
  EXPECT_EQ(rec_check_blend_areas(1, &q), 0);
  a1.sub[0].x = 0;
  a1.sub[0].y = 1001;
  EXPECT_EQ(rec_check_blend_areas(1, &q), 0);
  a1.count = 0;  // an area without sub-areas is not checked
  EXPECT_EQ(rec_check_blend_areas(1, &q), 1);
  EXPECT_EQ(rec_check_blend_areas(3, &q), -1);
}

}  // namespace
