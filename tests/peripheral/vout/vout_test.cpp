// The VOUT channel functions and device registries on plain bus storage:
// what each writes, the LCD's one mode, the unregistered kinds, and the
// colour-space matrices as the display implementation selects them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chip/vout.h"
#include "comsvc/print/printk_ctrl.h"
#include "mw/cmd/mw_cmd_disp.h"
#include "mw/mw_fixture.h"
#include "mw/start/mw_start.h"
#include "peripheral/vout/vout_chan.h"
#include "peripheral/vout/vout_dev.h"
#include "platform/bus/bus.h"
#include "platform/bus/io.h"

namespace {

std::vector<bus_write_t> writes()
{
  std::vector<bus_write_t> v(bus_log_count());
  for (size_t i = 0; i < v.size(); i++)
    bus_log_get(i, &v[i]);
  return v;
}

}  // namespace

TEST(VoutChannel, RegistersWrittenByEachFunction)
{
  struct row {
    const char *name;
    std::function<int()> call;
    int rc;
    std::vector<std::pair<uint32_t, uint32_t>> regs;  // address, value read back
  };
  const uint32_t c0 = VOUT_CHAN0, c1 = VOUT_CHAN1;
  const uint32_t m[6] = {1, 2, 3, 4, 5, 6}, k[3] = {7, 8, 9};
  const row rows[] = {
      {"register 0x428 fields",
       [] {
         vout_set_reg428(0, 16, 128, 128);
         return 0;
       },
       0,
       {{c0 + VOUT_REG_428, 0x108080u}}},
      {"blend field of VOUT 1",
       [] {
         vout_set_reg_field_8_11(1, 2, 0x1b);
         return 0;
       },
       0,
       {{c1 + VOUT_REG_BLEND, 0xb00u}}},
      {"interlaced scan", [] { return vout_set_scan_mode(0, 2); }, 0, {{c0 + VOUT_REG_SCAN, 1}}},
      {"an unknown scan mode", [] { return vout_set_scan_mode(0, 3); }, -1, {}},
      {"timing",
       [] {
         vout_set_timing(0, 640, 240, 8, 2);
         return 0;
       },
       0,
       {{c0 + VOUT_REG_TIMING_SIZE, 640u << 16 | 240}, {c0 + VOUT_REG_TIMING_START, 8u << 16 | 2}}},
      {"output enables",
       [] {
         vout_set_output_enables(0, 0x13);
         return 0;
       },
       0,
       {{c0 + VOUT_REG_OUT_EN, 3}, {c0 + VOUT_REG_CTRL, VOUT_CTRL_ENABLE}}},
      {"LCD matrix with clamps",
       [&] {
         vout_set_csc_matrix(0, 0, m, k);
         return 0;
       },
       0,
       {{c0 + VOUT_REG_CSC, 1}, {c0 + VOUT_REG_CSC + 20, 6}, {c0 + VOUT_REG_CSC + 32, 9}}},
      {"HDMI matrix in its own set",
       [&] {
         vout_set_csc_matrix(0, 2, m, nullptr);
         return 0;
       },
       0,
       {{c0 + VOUT_REG_CSC_HDMI, 1}, {c0 + VOUT_REG_CSC_HDMI + 20, 6}}},
      {"kind 3 writes nothing",
       [&] {
         vout_set_csc_matrix(0, 3, m, k);
         return 0;
       },
       0,
       {}},
      {"a reset that never completes", [] { return vout_channel_reset(0); }, -1, {}},
  };
  for (const row &r : rows) {
    int rc = -9;
    std::vector<bus_write_t> w;
    std::vector<uint32_t> got;
    ASSERT_EQ(mwtest::run([&] {
                bus_reset();
                rc = r.call();
                w = writes();
                for (auto &p : r.regs)
                  got.push_back(readl(p.first));
              }),
              0)
        << r.name;
    EXPECT_EQ(rc, r.rc) << r.name;
    for (size_t i = 0; i < r.regs.size(); i++)
      EXPECT_EQ(got[i], r.regs[i].second) << r.name << " at " << std::hex << r.regs[i].first;
    if (r.regs.empty() && std::string(r.name) != "a reset that never completes") {
      EXPECT_TRUE(w.empty()) << r.name << ": " << w.size() << " writes";
    }
  }
  EXPECT_NE(mwtest::ring().find("VOUT0 init failed"), std::string::npos);
}

TEST(VoutDevices, TheLcdProgramsItsModeAndTheOthersAreUnregistered)
{
  vout_chan_t c{};
  int bad_mode = 0;
  std::vector<int> others;
  ASSERT_EQ(mwtest::run([&] {
              ASSERT_EQ(lcd_op_config(0, 0, 0), 0);
              c = *vout_get_channel(0);
              bad_mode = lcd_op_config(0, 5, 0);
              uint8_t info[640];
              uint32_t st[4] = {9, 9, 9, 9};
              others = {tve_op_config(0, 0, 0),  hdmi_vout_config(0, 0, 0), vout_dev3_op_config(0, 0, 0),
                        hdmi_op_start_output(0), hdmi_op_get_status(st),    int(st[0]),
                        vdec_op_get_mode(),      vdec_op_get_lock(),        vdec_op_get_info(info)};
            }),
            0);
  EXPECT_EQ(c.width, 320);
  EXPECT_EQ(c.height, 240);
  EXPECT_EQ(c.frame_height, c.field_height);  // progressive
  EXPECT_EQ(c.configured, 1);
  EXPECT_EQ(bad_mode, -1);
  EXPECT_EQ(others, (std::vector<int>{-1, -1, -1, -1, -1, 0, -1, 0x80, -1}));
}

// The display's colour-space selection for the LCD in SD: the BT.601
// limited-to-full record as stored, with full-range clamps.
TEST(VoutDevices, TheLcdTakesTheBt601LimitedToFullMatrix)
{
  std::vector<uint32_t> got;
  ASSERT_EQ(mwtest::run([&] {
              mw_init();
              const vout_dev_cfg_t lcd = {VOUT_DEV_LCD, 0, 0, 0};
              ASSERT_EQ(mw_disp_cmd_config(0, &lcd), 0);
              ASSERT_EQ(mw_display_cmd(MW_DISP_ENABLE_LAYER, 0, 1), 0);
              ASSERT_EQ(mw_display_cmd(MW_DISP_SELECT_CSC, 0, 0 << 16 | 1), 0);
              for (uint32_t i = 0; i < 9; i++)
                got.push_back(readl(VOUT_CHAN0 + VOUT_REG_CSC + 4 * i));
            }),
            0);
  const std::vector<uint32_t> want = {0x1e6f04a8u, 0x04a81cbfu, 0x1fff0812u, 0x1ffe04a8u, 0x00880662u,
                                      0x7f217eebu, 0xff0000u,   0xff0000u,   0xff0000u};
  EXPECT_EQ(got, want);
  EXPECT_NE(mwtest::ring().find("======> csc ch:0 f_cs:0 t_cs:1"), std::string::npos);
}
