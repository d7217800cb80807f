// Cluster-link buffers on the SD card model: the buffer is sized from the
// drive of the file itself, whatever storage root is active, and a failed
// enable gives its slot back, so failures never use up the five slots.
#include "mw/aio/aio_fixture.h"
#include "mw/cmd/mw_cmd_sys.h"
#include "mw/mw_util.h"

using namespace aiotest;

TEST(MwClink, FailuresGiveTheSlotBackAndTheFileDriveSizesTheBuffer)
{
  std::string img = sdsys::make_card("1G", "-F 32");
  int failed[6], enabled[5], sixth = -9, again = -9, disabled = -9;
  int32_t want_size = -1;
  aiotest::boot(img, [&] {
    // No storage root selected: the active slot names no drive.
    int32_t none = -1;
    ASSERT_EQ(mw_sys_cmd_set_active_slot(&none), 0);
    auto wm = w("w");
    ff_file_t *f[6];
    mw_clink_req_t rec[6];
    for (int i = 0; i < 6; i++) {
      char name[32];
      snprintf(name, sizeof name, "D:\\CL%d.BIN", i);
      auto p = w(name);
      f[i] = ff_fopen(p.data(), wm.data());
      ASSERT_NE(f[i], nullptr);
      rec[i] = {0, 1, f[i]};
    }
    // The buffer the D: drive needs with one entry per 4 clusters.
    ff_devinf_t dev{};
    ASSERT_EQ(ff_getdev('D', &dev), 0);
    int32_t cbytes = VXP_system_cmd(MW_SYS_GET_CLUSTER_SIZE, 'D', 0);
    ASSERT_GT(cbytes, 0);
    uint64_t size4k = std::min<uint64_t>((((uint64_t(dev.cls) * dev.bps) >> 10) * dev.spc) >> 2, 0x100000);
    want_size = int32_t(uint32_t(float(size4k * 4) / (float(cbytes) / 1024.0f)) / 4 * 4);
    // With the DSP buffer pool taken, every enable fails after choosing a slot.
    int32_t room = mw_mpl_chk(MW_POOL_DSP);
    ASSERT_GT(room, 4096);
    void *aligned = nullptr, *raw = nullptr;
    ASSERT_EQ(mw_mpl_get(MW_POOL_DSP, &aligned, &raw, uint32_t(room - 64)), 0);
    for (int i = 0; i < 6; i++)
      failed[i] = mw_sys_cmd_enable_clink(&rec[0], 3);
    ASSERT_EQ(mw_mpl_rel(MW_POOL_DSP, raw), 0);
    for (int i = 0; i < 5; i++)
      enabled[i] = mw_sys_cmd_enable_clink(&rec[i], 3);
    sixth = mw_sys_cmd_enable_clink(&rec[5], 3);
    disabled = mw_sys_cmd_disable_clink(&rec[2]);
    again = mw_sys_cmd_enable_clink(&rec[5], 3);
    for (int i : {0, 1, 3, 4, 5})
      EXPECT_EQ(mw_disable_clink(&rec[i]), 0);
    for (ff_file_t *x : f)
      EXPECT_EQ(ff_fclose(x), 0);
  });
  for (int v : failed)
    EXPECT_EQ(v, -1);
  for (int v : enabled)
    EXPECT_GE(v, 0);
  EXPECT_EQ(sixth, -1);
  EXPECT_EQ(disabled, 0);
  EXPECT_GE(again, 0);
  const std::string &ring = sdsys::last.ring;
  EXPECT_NE(ring.find("Fail to get mpl"), std::string::npos);
  char text[64];
  snprintf(text, sizeof text, "cluster link buffer size %d,", int(want_size));
  EXPECT_NE(ring.find(text), std::string::npos) << text;
  unlink(img.c_str());
}
