// Boot, mode switch and the microcode load on a small fake DSP.
#include <string>

#include "iav_fixture.h"
#include "iav/status/iav_status.h"

using namespace iavfix;

namespace {

// At file scope so that a test, and the setup step it hands to boot_with, can change the image
// before it is placed.
std::vector<uint8_t> partition;

// Runs a test body with the loader started. The order matters: before() may still alter the image
// or the fake DSP, then the image is placed, and only then does ucld_init run. A failed ASSERT
// leaves just the lambda, so after() is skipped when the loader does not start.
bool boot_with(std::function<void()> before, std::function<void()> after)
{
  return run([&] {
    before();
    place_partition(partition);
    ASSERT_EQ(ucld_init(), 0);
    after();
  });
}

}  // namespace

TEST(DspBoot, ReachesEncodeIdleAndSwitchesToDecodeAndBack)
{
  partition = part_image();
  ASSERT_TRUE(boot_with([] {},
                        [] {
                          ASSERT_EQ(dsp_boot(0), 0) << ring_text();
                          EXPECT_EQ(iav_get_dsp_mode(), 0u);
                          EXPECT_EQ(iav_get_enc_state(), uint32_t(ENC_IDLE_STATE));
                          EXPECT_TRUE(printed("u_code version = 2009/7/15 1.0"));
                          EXPECT_TRUE(printed(" **** BOOT DONE in ENCODE_MODE"));
                          // The code image reached its load address.
                          EXPECT_EQ(rd32(0xc7e00000 + DSP_UCODE_VERSION_OFF), 0x00010000u);
                          EXPECT_EQ(dsp_boot(0), 0);  // a second boot changes nothing
                          ASSERT_EQ(dsp_change_mode(DECODE_MODE), 0);
                          EXPECT_EQ(iav_get_dsp_mode(), 1u);
                          EXPECT_EQ(dsp.mode, 1u);
                          EXPECT_TRUE(printed("DSP change mode done in DECODE_MODE"));
                          (void)dly_tsk(100);
                          EXPECT_EQ(iav_get_dec_state(), uint32_t(DEC_IDLE_STATE));
                          // Asking for the mode the DSP is already in succeeds and only prints
                          // that mode.
                          EXPECT_EQ(dsp_change_mode(DECODE_MODE), 0);
                          EXPECT_TRUE(printed("DSP is in DECODE_MODE"));
                          ASSERT_EQ(dsp_change_mode(ENCODE_MODE), 0);
                          EXPECT_EQ(iav_get_dsp_mode(), 0u);
                        }));
}

TEST(DspBoot, FailuresAreReportedAndNeverHang)
{
  // One way for a boot to fail: setup is passed to boot_with as its first step, so it acts before
  // the image is placed, and message is what the boot has to print.
  struct fault {
    const char *name;
    std::function<void()> setup;
    const char *message;
  };
  const fault faults[] = {
      {"silent DSP", [] { dsp.silent = true; }, "ERR: DSP did not reach ENC_IDLE_STATE"},
      {"bad table", [] { put_le32(&partition[0], 0x60); }, "ERR: main offset ERR"},
      // A code image that would run into the default binary above it.
      {"oversized image", [] { partition = part_image(0xc0000); }, "exceeds its room"},
  };
  for (const fault &f : faults) {
    SCOPED_TRACE(f.name);
    // Built anew in each round, because a setup may have overwritten or replaced the image of the
    // round before.
    partition = part_image();
    ASSERT_TRUE(boot_with([&] { f.setup(); },
                          [&] {
                            EXPECT_EQ(dsp_boot(0), -1);
                            // A failed boot must not leave ENCODE_MODE, which is 0, as the current
                            // mode.
                            EXPECT_EQ(iav_get_dsp_mode(), uint32_t(IAV_MODE_NONE));
                            EXPECT_TRUE(printed(f.message)) << ring_text();
                          }));
  }
}

TEST(DspBoot, ModeChangeThatNeverCompletesFailsAfterFiveSeconds)
{
  partition = part_image();
  ASSERT_TRUE(boot_with([] {},
                        [] {
                          ASSERT_EQ(dsp_boot(0), 0) << ring_text();
                          // Set only after the boot has succeeded, so that the failure can come
                          // from the mode change alone.
                          dsp.no_switch = true;
                          SYSTIM t0{}, t1{};
                          get_tim(&t0);
                          EXPECT_EQ(dsp_change_mode(DECODE_MODE), -1);
                          get_tim(&t1);
                          // Only a lower bound: the change has to be given its full 5000 ms before
                          // it is reported as failed.
                          EXPECT_GE(t1.ltime - t0.ltime, 5000u);
                          EXPECT_TRUE(printed("DSP change mode timeout."));
                        }));
}

TEST(DspBoot, EncodeThroughTheOperationApiDeliversFramesAndTheEnd)
{
  partition = part_image();
  ASSERT_TRUE(boot_with([] {},
                        [] {
                          ASSERT_EQ(dsp_boot(0), 0) << ring_text();
                          uint32_t obj = iavobj_create(0x10000, 0x400);
                          ASSERT_NE(obj, 0u);
                          int q = cre_mqueue(64);
                          ASSERT_GT(q, 0);
                          h264_enc_setup_t setup{};
                          setup.M = 1;
                          setup.N = 15;
                          setup.bits_obj = obj;
                          ASSERT_EQ(start_h264_encode_setup(&setup, 1), 0);
                          // The queue gets a message for every 4 frames. This is set before the
                          // encoder starts, so the count covers the stream from its first frame.
                          ASSERT_EQ(iavobj_set_frame_thres(q, obj, 4), 0);
                          h264_enc_t enc{};
                          ASSERT_EQ(start_h264_encode(&enc, 1), 0);
                          (void)dly_tsk(400);
                          h264_enc_stop_t stop = {0, 0, 1};
                          ASSERT_EQ(stop_h264_encode(&stop, 1), 0);
                          uint32_t frames = 0, code = 0, p1 = 0, p2 = 0;
                          bool eos = false;
                          // prcv_mqueue polls without waiting, so the loop ends at the first empty
                          // read. The messages must therefore be in the queue by the time the stop
                          // call has returned.
                          while (prcv_mqueue(q, &code, &p1, &p2) == 0) {
                            ASSERT_EQ(code, IAV_MSG_FRAMES);
                            // 0xffff in p1 marks the end of the stream and must not be added as a
                            // frame count.
                            if (p1 == 0xffff)
                              eos = true;
                            else
                              frames += p1;
                          }
                          EXPECT_TRUE(eos);
                          // Announced at the threshold; the rest is taken with the end of the stream.
                          EXPECT_GE(frames + 3, dsp.total_h264);
                          // More than one threshold's worth of frames, so that the check above
                          // cannot pass with nothing announced.
                          EXPECT_GT(dsp.total_h264, 4u);
                          // Every frame the DSP wrote is there, then the end of the stream.
                          for (uint32_t i = 0; i < dsp.total_h264; i++) {
                            // Peeking leaves the frame in place; the remove call at the end of
                            // each round moves on to the next one.
                            bits_info_t *d = iavobj_peek_next_frame(obj, 1);
                            ASSERT_NE(d, nullptr);
                            // The size sits above the low 8 bits of size_type; each frame of the
                            // fake DSP is 100 bytes long.
                            ASSERT_EQ(d->size_type >> 8, 100u) << i;
                            EXPECT_EQ(d->info0, i);
                            // The first byte of the data is the frame number modulo 256, which
                            // shows that the descriptor points at its own frame's data.
                            EXPECT_EQ(*reinterpret_cast<uint8_t *>(uintptr_t(d->addr)), uint8_t(i));
                            ASSERT_EQ(iavobj_remove_next_frame(obj), 0);
                          }
                          EXPECT_EQ(iavobj_peek_next_frame(obj, 1)->size_type >> 8, IAVOBJ_EOS_SIZE);
                        }));
}

// The same boot and mode changes with the two further arguments of run set. boot_with passes on
// only the function, so the placing and ucld_init are written out here.
TEST(DspBoot, ReachesEncodeIdleOnTheBoardsDsp)
{
  partition = part_image();
  ASSERT_TRUE(run(
      [] {
        place_partition(partition);
        ASSERT_EQ(ucld_init(), 0);
        ASSERT_EQ(dsp_boot(0), 0) << ring_text();
        EXPECT_EQ(iav_get_dsp_mode(), 0u);
        EXPECT_EQ(iav_get_enc_state(), uint32_t(ENC_IDLE_STATE));
        EXPECT_TRUE(printed(" **** BOOT DONE in ENCODE_MODE"));
        ASSERT_EQ(dsp_change_mode(DECODE_MODE), 0) << ring_text();
        EXPECT_EQ(iav_get_dsp_mode(), 1u);
        (void)dly_tsk(100);
        EXPECT_EQ(iav_get_dec_state(), uint32_t(DEC_IDLE_STATE));
        ASSERT_EQ(dsp_change_mode(ENCODE_MODE), 0) << ring_text();
        (void)dly_tsk(100);  // the state is unknown until the first message in the new mode
        EXPECT_EQ(iav_get_enc_state(), uint32_t(ENC_IDLE_STATE));
      },
      true, true));
}

// The loader's further entry points: the 5 s poll for the microcode, a load
// to a given address, marking a stage done and releasing the task.
TEST(DspBoot, LoaderPollLoadToAddressStageDoneAndRelease)
{
  partition = part_image();
  // No card and the partition refused: the poll gives up after 5 s.
  ASSERT_TRUE(run([] {
    place_partition(partition);
    ucld_forget();
    T_CFLG c = {TA_WMUL, 0};
    // ucld_init is not called in this run, so the event flag is created by hand, with no bits set
    // and open to several waiting tasks.
    ucld_ctx.flag = int16_t(acre_flg(&c));
    SYSTIM t0{}, t1{};
    get_tim(&t0);
    EXPECT_EQ(ucld_poll_ucode_ready(), -1);
    get_tim(&t1);
    EXPECT_GE(t1.ltime - t0.ltime, 5000u);
    EXPECT_TRUE(printed("UCLD:ERR poll ucode ready time out"));
    EXPECT_EQ(ucld_release_task(), -1);  // nothing loaded
  }));
  ASSERT_TRUE(boot_with([] {},
                        [] {
                          EXPECT_EQ(ucld_poll_ucode_ready(), 0) << ring_text();
                          // The memory-data image to a buffer of its own, then to its layout place.
                          constexpr uint32_t AT = 0xc2000000u;
                          // The fill goes 4 bytes beyond the 0x1000 bytes of the image, so the
                          // word at 0x1000 shows whether the load wrote too far.
                          memset(reinterpret_cast<void *>(uintptr_t(AT)), 0xee, 0x1004);
                          EXPECT_EQ(ucld_load_to(1, AT), 0);
                          EXPECT_EQ(rd32(AT), 0u);
                          EXPECT_EQ(rd32(AT + 0x1000), 0xeeeeeeeeu);  // the image's size, no more
                          // Address 0 selects the image's own place in the layout, which for image
                          // 0, the code, is 0xc7e00000.
                          EXPECT_EQ(ucld_load_to(0, 0), 0);
                          EXPECT_EQ(rd32(0xc7e00000 + DSP_UCODE_VERSION_OFF), 0x00010000u);
                          EXPECT_EQ(ucld_load_to(3, AT), -1);
                          EXPECT_EQ(ucld_load_to(0, 0xc7fff800u), -1);  // past the end of DRAM
                          // Stage 3 has no loader step: marking it done lets its wait pass.
                          EXPECT_EQ(ucld_set_stage_done(0x40), -1);
                          EXPECT_EQ(ucld_set_stage_done(UCLD_ST_STAGE3), 0);
                          // Returns the bit of the stage it waited for. The bit has to be set
                          // first, since no loader step would set it.
                          EXPECT_EQ(ucld_delete_task(4), int(UCLD_ST_STAGE3));
                          // The loader task is still alive after ucld_delete_task; it is
                          // ucld_release_task that clears the alive bit, and a second release then
                          // finds nothing to do and answers -1.
                          EXPECT_NE(ucld_ctx.status & UCLD_ST_ALIVE, 0u);
                          EXPECT_EQ(ucld_release_task(), 0);
                          EXPECT_EQ(ucld_ctx.status & UCLD_ST_ALIVE, 0u);
                          EXPECT_TRUE(printed("del UCLD task"));
                          EXPECT_EQ(ucld_release_task(), -1);
                        }));
}

// A video output restart's value survives the next VOUT interrupt, which
// copies the shadow over the DSP's block.
TEST(DspBoot, VideoOutputRestartValueSurvivesTheNextShadowCopy)
{
  partition = part_image();
  ASSERT_TRUE(boot_with([] {},
                        [] {
                          ASSERT_EQ(dsp_boot(0), 0) << ring_text();
                          dsp_set_vout_format(6, 2, 0);
                          dsp_commit_vout_setting(0);
                          // The restart below acts only while the format is 6, so this has to hold
                          // before it is called.
                          ASSERT_EQ(dsp_ctl.vout_block[0], 6);
                          EXPECT_EQ(dsp_restart_video_output(3, 0), 0);
                          EXPECT_EQ(dsp_ctl.vout_block[0], 3);
                          dsp_apply_vout_setting(0);  // as the VOUT interrupt does
                          // Had the restart written only the DSP's block, the copy would have
                          // brought the 6 back. A 3 here means that the shadow was changed too.
                          EXPECT_EQ(dsp_ctl.vout_block[0], 3);
                          // The second value given to dsp_set_vout_format is untouched by the
                          // restart.
                          EXPECT_EQ(dsp_ctl.vout_block[1], 2);
                          // Only while the format is 6.
                          EXPECT_EQ(dsp_restart_video_output(5, 0), 0);
                          EXPECT_EQ(dsp_ctl.vout_block[0], 3);
                        }));
}
