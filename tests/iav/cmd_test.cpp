// The command path and the byte images of the command layouts.
#include "iav_fixture.h"

using namespace iavfix;

namespace {

dsp_cmd_area_t *area;

void setup_path()
{
  void *p = nullptr, *raw = nullptr;
  ASSERT_EQ(get_align_buf(&p, &raw, sizeof(dsp_cmd_area_t), 32, 1), 0);
  area = static_cast<dsp_cmd_area_t *>(p);
  memset(area, 0, sizeof *area);
  ASSERT_EQ(dsp_cmd_queue_init(area), 0);
}

std::vector<uint8_t> cmd_of(const uint32_t code, uint32_t n = 1)
{
  std::vector<uint8_t> c(n * 4, 0);
  put_le32(c.data(), code);
  for (uint32_t i = 1; i < n; i++)
    put_le32(c.data() + 4 * i, code + i);
  return c;
}

struct golden {
  const char *name;
  std::function<int()> build;
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> bytes;  // offset, bytes
};

}  // namespace

TEST(DspCmdPath, RingCopyParkingAndTheOneFrameBound)
{
  ASSERT_TRUE(run(
      [] {
        setup_path();
        // 31 commands fit one frame; a short one arrives zero-padded.
        for (uint32_t i = 0; i < 31; i++) {
          auto c = cmd_of(0x2000 + i, 3);
          ASSERT_EQ(dsp_send_cmd(0, c.data(), uint32_t(c.size()), 0), 0);
        }
        dsp_copy_ring_to_cmd_area(0);
        ASSERT_EQ(area->count, 31u);
        for (uint32_t i = 0; i < 31; i++) {
          EXPECT_EQ(get_le32(area->slot[i]), 0x2000 + i);
          EXPECT_EQ(get_le32(area->slot[i] + 8), 0x2002 + i);
          EXPECT_EQ(get_le32(area->slot[i] + 12), 0u);
        }
        // Commands wrapping the ring's end arrive whole, in order.
        auto big = cmd_of(0x3000, 32);
        for (int i = 0; i < 3; i++)
          ASSERT_EQ(dsp_send_cmd(0, big.data(), 128, 0), 0);
        dsp_copy_ring_to_cmd_area(0);
        ASSERT_EQ(area->count, 3u);
        EXPECT_EQ(memcmp(area->slot[2], big.data(), 128), 0);
        dsp_copy_ring_to_cmd_area(0);
        EXPECT_EQ(area->count, 0u);

        // Parked while delivery is off, behind the queued ones when it resumes.
        auto a = cmd_of(0x4001), b = cmd_of(0x4002);
        ASSERT_EQ(dsp_send_cmd(0, a.data(), 4, 0), 0);
        dsp_cmd_disable();
        ASSERT_EQ(dsp_send_cmd(0, b.data(), 4, 0), 0);
        dsp_copy_ring_to_cmd_area(0);
        dsp_cmd_enable();
        dsp_move_tmp_to_cmd_area();
        ASSERT_EQ(area->count, 2u);
        EXPECT_EQ(get_le32(area->slot[0]), 0x4001u);
        EXPECT_EQ(get_le32(area->slot[1]), 0x4002u);

        // A batch owner's 32nd command is refused: the area is never overrun and
        // the owner never waits for a copy it holds back itself.
        iav_ctx.vdsp_count = 0;
        dsp.started = false;
        vcpu_event_t tick{};
        vcpu_event_init(
            &tick, [](void *) { iav_ctx.vdsp_count++; }, nullptr);
        vcpu_event_after(&tick, VTIME_MS);
        ASSERT_EQ(dsp_cmd_batch_begin(), 0);
        auto c = cmd_of(0x5000);
        for (int i = 0; i < 31; i++)
          ASSERT_EQ(dsp_send_cmd(0, c.data(), 4, 0), 0);
        EXPECT_EQ(dsp_send_cmd(0, c.data(), 4, 0), -1);
        EXPECT_TRUE(printed("sp_ring[0] buffer full"));
        dsp_copy_ring_to_cmd_area(0);
        EXPECT_EQ(area->count, 0u);  // held
        ASSERT_EQ(dsp_cmd_batch_end(), 0);
        dsp_copy_ring_to_cmd_area(0);
        EXPECT_EQ(area->count, 31u);

        // The reset operation empties the ring and refuses every other command.
        ASSERT_EQ(dsp_cmd_reset_operation(), 0);
        iav_ctx.switch_req = 1;
        EXPECT_EQ(dsp_send_cmd(0, a.data(), 4, 0), -1);
        EXPECT_TRUE(printed("Reject dsp command 0x4001 during switch mode"));
      },
      false));
}

TEST(DspCmdPath, DefaultListTakesCommandsWhileTheDefaultConfigurationIsOn)
{
  ASSERT_TRUE(run(
      [] {
        setup_path();
        dsp_cmd_state.cmd_log_on = 1;
        ASSERT_EQ(dsp_create_default_cmd_buf(1), 0);
        uint8_t info[3] = {1, 2, 3};
        ASSERT_EQ(dsp_cmd_system_info_setup(info), 0);
        uint8_t *list = dsp_get_default_cfg_buf();
        EXPECT_EQ(get_le32(list + 4), 2u);  // chip select, system info
        EXPECT_EQ(get_le32(list + 8 + 128), uint32_t(DSP_CMD_SYSTEM_INFO_SETUP));
        EXPECT_TRUE(printed("[default_cmd]: system info setup command"));
        ASSERT_EQ(dsp_create_default_cmd_buf(0), 0);
        ASSERT_EQ(dsp_cmd_system_info_setup(info), 0);
        EXPECT_TRUE(printed("# system info setup command"));
        EXPECT_EQ(dsp_cmd_chip_select(-1), -1);
        // A refused send prints no field lines.
        dsp_cmd_ctl()->switching = 1;
        printk_ctrl.in_off = 0;
        EXPECT_LT(dsp_cmd_system_info_setup(info), 0);
        EXPECT_FALSE(printed("DSP_LOG:"));
      },
      false));
}

TEST(DspCmdGolden, CommandLayouts)
{
  ASSERT_TRUE(run(
      [] {
        setup_path();
        ASSERT_EQ(dsp_param_bufs_init(), 0);
        ASSERT_EQ(iav_buf_pool_init(0x100000), 0);
        uint32_t obj = iavobj_create(0x20000, 0x400);
        ASSERT_NE(obj, 0u);
        uint32_t bb = iavobj_get_bits_base(obj) & 0x0fffffff, bl = iavobj_get_bits_limit(obj) & 0x0fffffff;
        uint32_t db = iavobj_get_desc_base(obj) & 0x0fffffff, dl = iavobj_get_desc_limit(obj) & 0x0fffffff;
        auto le = [](uint32_t v) {
          return std::vector<uint8_t>{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        };
        static h264_enc_setup_t setup;
        setup = {};
        setup.mode = 2;
        setup.M = 3;
        setup.N = 15;
        setup.quality = 1;
        setup.average_bitrate = 12000000;
        setup.vin_frame_rate = 0x87;
        setup.vout_frame_rate = 4;
        setup.idr_interval = 4;
        setup.custom_level_idc = 0x29;
        setup.frame_rate_mode = 1;
        setup.bits_obj = obj;
        setup.stream_id = 0;
        static h264_enc_t enc;
        enc = {};
        enc.stream_id = 1;
        enc.is_flush = 1;
        enc.avc_compat = 0xff;
        enc.alpha = -2;
        enc.frame_crop_bottom_offset = 4;
        enc.vui_flags = 0x1001;
        enc.SAR_width = 16;
        enc.num_reorder_frames = 2;
        enc.au_type = 7;
        static video_preproc_t pre;
        pre = {};
        pre.vin_frame_rate = 60;
        pre.vidcap_w = 1920;
        pre.encode_h = 1080;
        pre.vin_decimation_frame_rate = -1;
        static uint8_t rgb2yuv[24];
        put_le16(rgb2yuv + 18, uint16_t(-16));
        put_le16(rgb2yuv + 20, 128);
        put_le16(rgb2yuv + 22, 128);
        static uint8_t still_pic[150];
        memset(still_pic, 0, sizeof still_pic);
        put_le16(still_pic, 160);
        put_le32(still_pic + 139, obj);
        static uint8_t scenes[4 + 120 + 1];
        memset(scenes, 0, sizeof scenes);
        scenes[0] = 4;
        scenes[3] = 1;
        scenes[124] = 2;
        put_le32(scenes + 4 + 20 * 5 + 12, 0x123456);
        scenes[4 + 20 * 5 + 16] = 3;
        static uint32_t bits[6][4] = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}};
        static uint32_t totals[6] = {10, 26, 42};
        const golden table[] = {
            {"h264 encode setup",
             [] { return dsp_cmd_h264_encode_setup(&setup); },
             {{0, {0x02, 0x10, 0, 0, 2, 3, 15, 1}},
              {8, le(12000000)},
              {24, le(bb)},
              {28, le(bl)},
              {32, le(db)},
              {36, le(dl)},
              {41, {0x07, 0x84}},
              {48, le(4)},
              {75, {0xa9}}}},
            {"h264 encode stream 1",
             [] { return dsp_cmd_h264_encode(&enc); },
             {{0, {0x04, 0x30, 0, 0x40}},
              {20, {1, 1}},
              {26, {0xfe}},
              {38, {4, 0}},
              {48, {0x01, 0x10}},
              {52, {16, 0}},
              {68, {2, 0}},
              {83, {7}}}},
            {"h264 encode stop",
             [] {
               h264_enc_stop_t s = {0, 1, 0};
               return dsp_cmd_h264_encode_stop(&s);
             },
             {{0, {0x07, 0x30, 0, 0x40, 0, 0, 0, 0}}}},
            {"video preprocessing",
             [] { return dsp_cmd_video_preproc(&pre); },
             {{0, {0x01, 0x30, 0, 0, 0, 0, 0, 60}},
              {8, {0x80, 0x07}},
              {18, {0x38, 0x04}},
              {58, {0xff, 0, 2}}}},
            {"rgb to yuv",
             [] { return dsp_cmd_rgb_to_yuv_setup(rgb2yuv); },
             {{22, {0xf0, 0xff, 0x80, 0, 0x80, 0}}}},
            {"noise filter",
             [] { return dsp_cmd_noise_filter_setup(7); },
             {{0, {0x09, 0x20, 0, 0, 7, 0, 0, 0}}}},
            {"capture still picture",
             [] { return dsp_cmd_capture_still_picture(still_pic); },
             {{4, le(bb)}, {8, le(bl - 0xc800)}, {12, le(bl - 0xc800 + 1)}, {16, le(bl)}, {20, {160, 0}}}},
            {"multi scene decode",
             [] { return dsp_cmd_multi_scene_decode(scenes); },
             {{4, {4, 0, 0, 0x21}}, {8 + 100 + 12, {0x56, 0x34, 0x12, 0x03}}}},
            {"cavlc results",
             [] { return dsp_cmd_cavlc_results_report(2, bits, totals); },
             {{4, {3}},
              {8, le(1)},
              {8 + 8, le(9)},
              {8 + 12, le(0)},
              {56 + 4, le(7)},
              {104 + 8, le(42)},
              {104 + 12, le(0)}}},
            {"no delay", [] { return dsp_cmd_enable_no_delay(0x5); }, {{0, {0x08, 0xff, 0, 0, 5}}}},
            {"trick play step",
             [] {
               uint8_t r[2] = {0, 2};
               return dsp_cmd_h264_trickplay(r);
             },
             {{4, {2}}}},
            {"interval capture", [] { return dsp_cmd_interval_capture(1, 1); }, {{4, le(1)}, {8, le(1)}}},
        };
        for (const golden &g : table) {
          SCOPED_TRACE(g.name);
          ASSERT_EQ(g.build(), 0);
          dsp_copy_ring_to_cmd_area(0);
          ASSERT_EQ(area->count, 1u);
          for (const auto &[off, want] : g.bytes)
            EXPECT_EQ(std::vector<uint8_t>(area->slot[0] + off, area->slot[0] + off + want.size()), want)
                << off;
          if (get_le16(area->slot[0]) == DSP_CMD_NO_DELAY) {
            // The no-delay area goes out as the ARM sees it.
            EXPECT_EQ(get_le32(area->slot[0] + 8), uint32_t(uintptr_t(dsp_get_no_delay_area())));
            EXPECT_NE(dsp_get_no_delay_area(), nullptr);
          }
        }
        EXPECT_EQ(dsp_vdsp_int_factor(50), 1);
        EXPECT_EQ(dsp_vdsp_int_factor(100), 4);
        EXPECT_EQ(dsp_vdsp_int_factor(24), 1);
        EXPECT_EQ(dsp_vdsp_int_factor(90), 0);
      },
      false));
}

TEST(DspCmdLog, AaaStatisticsCommandsLogTheSharedTileLayoutAndTheirOwnFields)
{
  ASSERT_TRUE(run(
      [] {
        setup_path();
        dsp_cmd_state.idsp_log_on = 1;
        uint8_t tiles[52] = {}, enables[3] = {1, 2, 3};
        for (uint32_t i = 0; i < 48; i++)
          tiles[i] = uint8_t(i + 1);
        ASSERT_EQ(dsp_cmd_aaa_stats_setup(tiles, enables), 0);
        uint8_t dbg[130] = {};
        for (uint32_t i = 0; i < 126; i++)
          dbg[i] = uint8_t(i);
        ASSERT_EQ(dsp_cmd_aaa_stats_debug(dbg), 0);
        dsp_copy_ring_to_cmd_area(0);
        ASSERT_EQ(area->count, 3u);
        EXPECT_EQ(get_le16(area->slot[2] + 62), 0x5958u);  // the second filter set
        for (const char *line :
             {"# AAA statistics setup command", "DSP_LOG: ae_awb_enb = 0x1", "DSP_LOG: histogram_enb = 0x3",
              "DSP_LOG: ae_awb_tile_num_col = 513", "DSP_LOG: af_tile_y_shift = 0x2E2D",
              "DSP_LOG: af_tile_strength = 0x302F", "# AAA statistics debug1 command",
              "# AAA statistics debug2 command", "DSP_LOG: af_tile_y_shift = 0x3130",
              "DSP_LOG: af_horizontal_filter1_mode = 0x32", "DSP_LOG: af_horizontal_filter2_mode = 0x58",
              "DSP_LOG: af_horizontal_filter2_gain[6] = 0x6968",
              "DSP_LOG: af_tile_fv2_vertical_weight = 0x7D7C"})
          EXPECT_TRUE(printed(line)) << line;
      },
      false));
}
