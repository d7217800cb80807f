// The interface's reaction to each fault the board's DSP can be given: every
// one is reported or recovered from, and none hangs the board.
#include "iav_fixture.h"
#include "iav/status/iav_status.h"
#include "peripheral/vin.h"
#include "sim/dsp/dsp_test.h"

using namespace iavfix;

namespace {

bool boot_board_dsp()
{
  place_partition(part_image());
  return ucld_init() == 0 && dsp_boot(0) == 0;
}

// Video preprocessing at a small size: the DSP steps with the VIN pictures.
void video()
{
  static video_preproc_t pre;
  pre = {};
  pre.vidcap_w = pre.main_w = pre.encode_w = pre.preview_w = 64;
  pre.vidcap_h = pre.main_h = pre.encode_h = pre.preview_h = 48;
  ASSERT_EQ(set_video_preproc(&pre), 0);
  (void)dly_tsk(100);
}

uint32_t start_encode()
{
  uint32_t obj = iavobj_create(0x100000, 0x400);
  EXPECT_NE(obj, 0u);
  h264_enc_setup_t setup{};
  setup.mode = 1, setup.M = 1, setup.N = 15, setup.idr_interval = 1;
  setup.average_bitrate = 200000;
  setup.bits_obj = obj;
  EXPECT_EQ(start_h264_encode_setup(&setup, 1), 0);
  h264_enc_t enc{};
  EXPECT_EQ(start_h264_encode(&enc, 1), 0) << ring_text();
  return obj;
}

// Frames of the object up to its end: their count, and whether it ended.
uint32_t drain(uint32_t obj, bool &eos)
{
  uint32_t frames = 0;
  eos = false;
  while (!eos && iavobj_get_avail_desc(obj) > 0) {
    bits_info_t *d = iavobj_peek_next_frame(obj, 1);
    if (!d)
      break;
    if ((d->size_type >> 8) == IAVOBJ_EOS_SIZE)
      eos = true;
    else
      frames++;
    (void)iavobj_remove_next_frame(obj);
  }
  return frames;
}

// A small H.264 stream made by ffmpeg, in the decode object's ring: the
// object, and the ring's end of the stream.
uint32_t place_stream(uint32_t &end)
{
  static std::vector<uint8_t> es;
  if (es.empty()) {
    std::string file = std::string(TEST_BINARY_DIR) + "/iav_fault_dec.h264";
    std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc=size=128x96:rate=30000/1001 -frames:v 20 "
                      "-c:v libx264 -g 10 -pix_fmt yuv420p " +
                      file;
    EXPECT_EQ(system(cmd.c_str()), 0);
    FILE *f = fopen(file.c_str(), "rb");
    int c;
    while (f && (c = fgetc(f)) != EOF)
      es.push_back(uint8_t(c));
    if (f)
      fclose(f);
  }
  uint32_t obj = iavobj_create(0x100000, 0x400);
  EXPECT_NE(obj, 0u);
  uint32_t base = iavobj_get_bits_base(obj);
  memcpy(reinterpret_cast<void *>(uintptr_t(base)), es.data(), es.size());
  end = base + uint32_t(es.size());
  return obj;
}

struct fault_case {
  const char *kind;
  std::function<void()> body;  // runs on the booted board (boot-silent: before the boot)
  const char *message;         // the interface's report
};

}  // namespace

TEST(DspFaults, EveryFaultIsReportedOrRecoveredAndNoneHangsTheBoard)
{
  const fault_case cases[] = {
      {"boot-silent",
       [] {
         ASSERT_EQ(dsp_test::fault("boot-silent"), 0);
         place_partition(part_image());
         ASSERT_EQ(ucld_init(), 0);
         EXPECT_EQ(dsp_boot(0), -1);
         EXPECT_EQ(iav_get_dsp_mode(), uint32_t(IAV_MODE_NONE));
       },
       "ERR: DSP did not reach ENC_IDLE_STATE"},
      {"no-switch",
       [] {
         ASSERT_TRUE(boot_board_dsp());
         ASSERT_EQ(dsp_test::fault("no-switch"), 0);
         EXPECT_EQ(dsp_change_mode(DECODE_MODE), -1);
         EXPECT_EQ(iav_get_dsp_mode(), uint32_t(IAV_MODE_NONE));
       },
       "DSP change mode timeout."},
      {"hang",
       [] {
         ASSERT_TRUE(boot_board_dsp());
         video();
         ASSERT_EQ(dsp_test::fault("hang"), 0);
         (void)dly_tsk(50);
         EXPECT_EQ(dsp_hang_check(), 0);
         EXPECT_TRUE(printed("wake up dsp"));
         EXPECT_EQ(iav_get_enc_op_mode(), uint32_t(TIMER_MODE));
       },
       "DSP HANG"},
      {"vin-loss",
       [] {
         ASSERT_TRUE(boot_board_dsp());
         video();
         ASSERT_EQ(dsp_test::fault("vin-loss", "on"), 0);
         (void)dly_tsk(50);
         EXPECT_EQ(dsp_hang_check(), 0);
         // Without pictures the DSP goes on in timer mode, on its own timer.
         EXPECT_EQ(iav_get_enc_op_mode(), uint32_t(TIMER_MODE));
         uint32_t before = iav_ctx.vdsp_count;
         (void)dly_tsk(200);
         EXPECT_GT(iav_ctx.vdsp_count, before);
       },
       "DSP HANG"},
      {"timer-unasked",
       [] {
         ASSERT_TRUE(boot_board_dsp());
         int q = cre_mqueue(8);
         ASSERT_GT(q, 0);
         ASSERT_EQ(iav_register_illegal_signal_id(q), 0);
         video();
         ASSERT_EQ(dsp_test::fault("timer-unasked"), 0);
         (void)dly_tsk(100);
         uint32_t code = 0, p1 = 0, p2 = 0;
         ASSERT_EQ(prcv_mqueue(q, &code, &p1, &p2), 0);
         EXPECT_EQ(code, uint32_t(IAV_MSG_ILLEGAL_SIGNAL));
         EXPECT_EQ(iav_get_enc_op_mode(), uint32_t(TIMER_MODE));
       },
       "Illegal signal detected by DSP. Enter TIMER_MODE automatically."},
      {"no-eos",
       [] {
         ASSERT_TRUE(boot_board_dsp());
         video();
         uint32_t obj = start_encode();
         ASSERT_EQ(dsp_test::fault("no-eos", "on"), 0);
         (void)dly_tsk(300);
         h264_enc_stop_t stop = {0, 0, 1};
         EXPECT_EQ(stop_h264_encode(&stop, 1), 0);
         (void)dly_tsk(100);
         // The interface ends the stream itself behind the last picture.
         bool eos = false;
         EXPECT_GT(drain(obj, eos), 3u);
         EXPECT_TRUE(eos);
       },
       nullptr},
      {"slow-encode",
       [] {
         ASSERT_TRUE(boot_board_dsp());
         video();
         ASSERT_EQ(dsp_test::fault("slow-encode", "25"), 0);
         uint32_t obj = start_encode();
         (void)dly_tsk(500);
         h264_enc_stop_t stop = {0, 0, 1};
         EXPECT_EQ(stop_h264_encode(&stop, 1), 0);
         (void)dly_tsk(100);
         bool eos = false;
         EXPECT_NEAR(double(drain(obj, eos)), 15.0, 3.0);  // late, but every picture
         EXPECT_TRUE(eos);
       },
       nullptr},
      {"burst",
       [] {
         ASSERT_TRUE(boot_board_dsp());
         video();
         ASSERT_EQ(dsp_test::fault("burst", "200000"), 0);
         uint32_t obj = start_encode();
         (void)dly_tsk(300);
         h264_enc_stop_t stop = {0, 0, 1};
         EXPECT_EQ(stop_h264_encode(&stop, 1), 0);
         (void)dly_tsk(100);
         bits_info_t *d = iavobj_peek_next_frame(obj, 1);
         ASSERT_NE(d, nullptr);
         EXPECT_GT(d->size_type >> 8, 200000u);  // the padded picture arrives whole
         bool eos = false;
         EXPECT_GT(drain(obj, eos), 3u);
         EXPECT_TRUE(eos);
       },
       nullptr},
      {"dec-error",
       [] {
         ASSERT_TRUE(boot_board_dsp());
         ASSERT_EQ(dsp_change_mode(DECODE_MODE), 0);
         uint32_t end = 0, obj = place_stream(end);
         int q = cre_mqueue(32);
         ASSERT_GT(q, 0);
         uint8_t setup[52] = {};
         put_le32(setup + 40, obj);
         put_le32(setup + 48, 1);
         ASSERT_EQ(start_h264_decode_setup(setup), 0);
         ASSERT_EQ(iavobj_set_frame_thres(q, obj, 100), 0);
         ASSERT_EQ(dsp_test::fault("dec-error", "0x1c 3"), 0);
         uint8_t dec[28] = {};
         put_le32(dec + 0, iavobj_get_bits_base(obj));
         put_le32(dec + 4, end);
         put_le32(dec + 12, 0xffffffffu);
         ASSERT_EQ(start_h264_decode(dec), 0);
         (void)dly_tsk(1000);
         uint32_t code = 0, p1 = 0, p2 = 0;
         bool reported = false;
         while (prcv_mqueue(q, &code, &p1, &p2) == 0)
           if (code == IAV_MSG_DEC_ERROR && p1 == 0x1c)
             reported = true;
         EXPECT_TRUE(reported);
         EXPECT_GE(iav_get_dec_error_count(), 3u);
         EXPECT_EQ(iav_get_dec_state(), uint32_t(DEC_H264DEC_STATE));  // decoding goes on
       },
       nullptr},
  };
  for (const fault_case &c : cases) {
    SCOPED_TRACE(c.kind);
    ASSERT_TRUE(run(
        [&] {
          c.body();
          if (c.message) {
            EXPECT_TRUE(printed(c.message)) << ring_text();
          }
        },
        true, true));
  }
}

// The timer-mode command is written straight into the command area. Written
// after the DSP read the area and before its VDSP, the interrupt's copy of
// the ring must not wipe it: whenever in the period it is sent, the DSP
// enters timer mode. At a VIN rate of 30 the watchdog is not armed, so no
// late-frame parking hides the window.
TEST(DspModes, TimerModeCommandSurvivesTheNextCopyAtAnyPointOfThePeriod)
{
  ASSERT_TRUE(run(
      [] {
        ASSERT_TRUE(boot_board_dsp());
        static video_preproc_t pre;
        pre = {};
        pre.vin_frame_rate = 30;
        pre.vidcap_w = pre.main_w = pre.encode_w = pre.preview_w = 64;
        pre.vidcap_h = pre.main_h = pre.encode_h = pre.preview_h = 48;
        ASSERT_EQ(set_video_preproc(&pre), 0);
        (void)dly_tsk(100);
        for (uint32_t d = 26; d <= 35; d++) {
          SCOPED_TRACE(d);
          uint32_t seen = iav_ctx.vdsp_count;
          while (iav_ctx.vdsp_count == seen)
            (void)dly_tsk(1);
          (void)dly_tsk(d);  // past the VDSP by d ms
          video_timer_mode_t t = {0, 0};
          // Written into the area (0), or parked for the next frame (1).
          int r = set_video_timer_mode(&t);
          ASSERT_TRUE(r == 0 || r == 1) << r << ring_text();
          EXPECT_EQ(iav_get_enc_op_mode(), uint32_t(TIMER_MODE));
          ASSERT_EQ(set_video_preproc(&pre), 0);
          (void)dly_tsk(100);
          ASSERT_EQ(iav_get_enc_op_mode(), uint32_t(VIDEO_MODE));
        }
      },
      true, true));
}

// Timer mode and suspension on the board's DSP: the timer steps the DSP at
// its own period until video preprocessing brings the VIN pictures back; a
// suspended DSP is silent, and after the resume it reports from the base of
// its queue again, in encode idle.
TEST(DspModes, TimerModeAndSuspendResumeOnTheBoardsDsp)
{
  ASSERT_TRUE(run(
      [] {
        ASSERT_TRUE(boot_board_dsp());
        video();
        video_timer_mode_t t = {33, 0};
        ASSERT_EQ(set_video_timer_mode(&t), 0) << ring_text();
        EXPECT_TRUE(printed("entering timer mode successfully"));
        EXPECT_EQ(iav_get_enc_op_mode(), uint32_t(TIMER_MODE));
        uint32_t before = iav_ctx.vdsp_count;
        (void)dly_tsk(330);
        EXPECT_NEAR(double(iav_ctx.vdsp_count - before), 10.0, 1.5);  // every 33 ms
        EXPECT_EQ(set_video_timer_mode(&t), 0);
        EXPECT_TRUE(printed("DSP is already in timer mode"));
        video();
        EXPECT_EQ(iav_get_enc_op_mode(), uint32_t(VIDEO_MODE));

        ASSERT_EQ(dsp_enter_suspend(), 0);
        EXPECT_EQ(iav_get_dsp_mode(), uint32_t(IAV_MODE_NONE));
        before = iav_ctx.vdsp_count;
        (void)dly_tsk(200);
        EXPECT_EQ(iav_ctx.vdsp_count, before);
        ASSERT_EQ(dsp_leave_suspend(), 0);
        (void)dly_tsk(100);  // resumed, waiting for its input
        before = iav_ctx.vdsp_count;
        vin_restart();  // the video input, as its driver restarts it
        (void)dly_tsk(360);
        EXPECT_EQ(iav_get_dsp_mode(), uint32_t(IAV_MODE_ENCODE));
        // The pictures flow again from now: none of those missed meanwhile.
        EXPECT_NEAR(double(iav_ctx.vdsp_count - before), 10.0, 1.5);
        EXPECT_EQ(iav_get_enc_state(), uint32_t(ENC_IDLE_STATE));
        // Encoding works again after the resume.
        video();
        uint32_t obj = start_encode();
        (void)dly_tsk(300);
        h264_enc_stop_t stop = {0, 0, 1};
        EXPECT_EQ(stop_h264_encode(&stop, 1), 0) << ring_text();
        bool eos = false;
        EXPECT_GT(drain(obj, eos), 3u);
        EXPECT_TRUE(eos);
      },
      true, true));
}
