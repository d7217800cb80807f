// The board half of the DCF benchmark (run by dcf_bench): the firmware boots
// with a copy of the benchmark's card image in the SD slot, the movie root is
// configured in DCF on D:, and the drive initialisation's events are stamped
// with the virtual clock. It prints one line for dcf_bench:
//   <ms to 0x4006000d> <ms to 0x4006000e> <files listed>
// counted from the call that starts the initialisation. The image comes in
// DCF_BENCH_IMAGE; without it the case is skipped.
#include <gtest/gtest.h>

#include <cstdlib>

#include "mw/dcf/dcf_fixture.h"

namespace {

uint64_t start_ms, listing_ms, done_ms;

int stamp(uint32_t e)
{
  if (e == 0x4006000du && listing_ms == 0)
    listing_ms = sdsys::now_ms();
  if (e == 0x4006000eu && done_ms == 0)
    done_ms = sdsys::now_ms();
  return dcftest::on_event(e);
}

TEST(DcfBoardBench, DriveInitialisationOnVirtualTime)
{
  const char *src = getenv("DCF_BENCH_IMAGE");
  if (src == nullptr)
    GTEST_SKIP() << "DCF_BENCH_IMAGE names no card image";
  std::string img = imgdisk::tmp_name("dcf_bench.img"), out;
  ASSERT_EQ(imgdisk::sh(std::string("cp --sparse=always ") + src + " " + img, &out), 0) << out;
  int32_t listed = -1;
  aiotest::boot(
      img,
      [&] {
        dcftest::events.clear();
        (void)mw_set_event_cb(stamp);
        int32_t card = 3;
        ASSERT_EQ(mw_sys_cmd_set_active_slot(&card), 0);
        ASSERT_EQ(VXP_config_dmf(DMF_ID_DCF, 2, uint32_t(uintptr_t(dcftest::DESC))), 0);
        start_ms = sdsys::now_ms();
        ASSERT_EQ(mw_dmf_set_root(DMF_ID_DCF, dcftest::DRIVE_D), 0);
        ASSERT_TRUE(sdsys::wait_until([] { return done_ms != 0; }, 3000000));
        int slot = dcfu_drive_slot_of_letter('D');
        if (slot >= 0 && G_dcf->drives[slot].roots[2] != nullptr)
          listed = G_dcf->drives[slot].roots[2]->ele_count;
      },
      3600);
  unlink(img.c_str());
  ASSERT_NE(done_ms, 0u);
  printf("%llu %llu %d\n", (unsigned long long)(listing_ms ? listing_ms - start_ms : 0),
         (unsigned long long)(done_ms - start_ms), int(listed));
}

}  // namespace
