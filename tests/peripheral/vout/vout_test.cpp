// The VOUT driver on plain bus storage: what each setter writes and where,
// the windows and zooms of the layers, colour conversion and the look-up
// tables, the frame-end stop, the digital modes, the LCD's stand-in mode
// and the colour-space matrices as the display implementation selects them.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "chip/vin.h"
#include "chip/vout.h"
#include "comsvc/print/printk_ctrl.h"
#include "mw/cmd/mw_cmd_disp.h"
#include "mw/mw_fixture.h"
#include "mw/start/mw_start.h"
#include "peripheral/vout/vout_chan.h"
#include "peripheral/vout/vout_ctrl.h"
#include "peripheral/vout/vout_dev.h"
#include "peripheral/vout/vout_dmode.h"
#include "platform/bus/bus.h"
#include "platform/bus/io.h"
#include "platform/kernel/itron.h"
#include "sim/models/vout_model.h"
#include "support/kernel_fixture.h"

namespace {

using reg_list = std::vector<std::pair<uint32_t, uint32_t>>;  // offset, value

// The writes to the controller's block, as offsets, in order.
reg_list vout_writes()
{
  reg_list v;
  for (size_t i = 0; i < bus_log_count(); i++) {
    bus_write_t w;
    bus_log_get(i, &w);
    if (w.addr >= VOUT_BASE && w.addr < VOUT_BASE + 0x1000)
      v.emplace_back(w.addr - VOUT_BASE, w.value);
  }
  return v;
}

// Runs body on plain storage after the start-up set-up of channel 0 and
// gives back what it wrote to the block.
reg_list traced(const std::function<void()> &body)
{
  reg_list w;
  EXPECT_EQ(mwtest::run([&] {
              bus_reset();
              (void)vout_init();
              body();
              w = vout_writes();
            }),
            0);
  return w;
}

// The same on the controller's model (which acknowledges a reset).
void on_model(const std::function<void()> &body)
{
  EXPECT_EQ(mwtest::run([&] {
              bus_reset();
              ASSERT_EQ(vout_model_attach(), 0);
              (void)vout_init();
              body();
              bus_detach(VOUT_BASE);
            }),
            0);
}

std::string hexs(const reg_list &l)
{
  std::string s;
  char b[32];
  for (auto &p : l) {
    snprintf(b, sizeof b, " %03x=%08x", unsigned(p.first), unsigned(p.second));
    s += b;
  }
  return s;
}

}  // namespace

TEST(VoutChannel, EachSetterWritesItsRegistersInOrder)
{
  const uint32_t m[6] = {1, 2, 3, 4, 5, 6}, k[3] = {7, 8, 9};
  struct row {
    const char *name;
    std::function<void()> call;
    reg_list want;
  };
  const row rows[] = {
      {"background", [] { vout_set_reg428(0, 16, 128, 128); }, {{0x428, 0x108080}}},
      {"blend field of layer 2", [] { vout_set_reg_field_8_11(0, 2, 0x1b); }, {{0x45c, 0xb00}}},
      {"the same field of layer 4", [] { vout_set_reg_field_8_11(0, 4, 3); }, {{0x468, 0x300}}},
      {"interlaced scan", [] { EXPECT_EQ(vout_set_scan_mode(0, 2), 0); }, {{0x438, 0x800}}},
      {"an unknown scan mode", [] { EXPECT_EQ(vout_set_scan_mode(0, 3), -1); }, {}},
      {"frame size",
       [] { vout_set_frame_size(0, 1716, 262, 263); },
       {{0x408, 1715u << 16 | 261}, {0x49c, 262}}},
      {"sync registers",
       [] {
         vout_set_field_regs(0, 0, 16, 17);
         vout_set_field_regs(0, 1, 2590, 2594);
         vout_set_field_regs(0, 2, 3019, 3023);
         vout_set_field_regs(0, 3, 1, 2);  // unknown: nothing
       },
       {{0x40c, 17u << 16 | 16}, {0x410, 2594u << 16 | 2590}, {0x414, 3023u << 16 | 3019}}},
      {"video window from the active window's start",
       [] {
         vout_set_window_regs(0, 253, 1692, 13, 252);
         vout_set_timing(0, 320, 240, 8, 2);
       },
       {{0x418, 253u << 16 | 13},
        {0x41c, 1692u << 16 | 252},
        {0x420, 261u << 16 | 15},
        {0x424, 580u << 16 | 254}}},
      {"enables 0x5: video and layer 4 on, layer 2 and cursor off",
       [] { vout_set_output_enables(0, 0x5); },
       {{0x420, 0x8000}, {0x45c, 0}, {0x468, 0x1000}, {0x474, 0}}},
      {"matrix A with limits",
       [&] { vout_set_csc_matrix(0, 0, m, k); },
       {{0x66c, 1},
        {0x670, 2},
        {0x674, 3},
        {0x678, 4},
        {0x67c, 5},
        {0x680, 6},
        {0x684, 7},
        {0x688, 8},
        {0x68c, 9}}},
      {"matrix B without limits",
       [&] { vout_set_csc_matrix(0, 2, m, nullptr); },
       {{0x690, 1}, {0x694, 2}, {0x698, 3}, {0x69c, 4}, {0x6a0, 5}, {0x6a4, 6}}},
      {"matrix type 3 writes nothing", [&] { vout_set_csc_matrix(0, 3, m, k); }, {}},
      {"preset: type 1 row 1 to matrix A",
       [] { vout_set_csc_preset(0, 1, 1, 0); },
       {{0x66c, 0x29b},
        {0x670, 0},
        {0x674, 0x290},
        {0x678, 0},
        {0x67c, 0x00d30290},
        {0x680, 0x00b800b8},
        {0x684, 0xff0000},
        {0x688, 0xff0000},
        {0x68c, 0xff0000}}},
      {"a limit row of type 2 repeats after six",
       [] { vout_set_csc_matrix(0, 2, nullptr, nullptr), vout_set_csc_preset(0, 2, 4, 9); },
       {{0x690, 0x400},
        {0x694, 0},
        {0x698, 0x400},
        {0x69c, 0},
        {0x6a0, 0x400},
        {0x6a4, 0},
        {0x6a8, 0x00eb0010},
        {0x6ac, 0x00f00010},
        {0x6b0, 0x00f00010}}},
      {"register 0x42c", [] { vout_set_reg42c(0, 1, 2, 3, 4); }, {{0x42c, 0x01020304}}},
      {"control bit 20, then bits 15-16",
       [] { vout_write_control(0, 3), vout_set_control_bits_15_16(0, 1); },
       {{0x400, 0x40100000}, {0x400, 0x40118000}}},
      {"control bit 4: 0 sets it, non-zero clears it",
       [] { vout_set_control_bit4(0, 0), vout_set_control_bit4(0, 7); },
       {{0x400, 0x40000010}, {0x400, 0x40000000}}},
      {"control fields copy only their bits",
       [] {
         const uint32_t w = 0xffffffffu;
         vout_set_control_fields(0, &w);
       },
       {{0x400, 0x7fff983f}}},
      {"pattern preset 1",
       [] { vout_pattern_preset(0, 1); },
       {{0x43c, 0}, {0x440, 0}, {0x444, 0}, {0x448, 1}, {0x438, 1u << 26 | 1u << 12}}},
      {"pattern 1 with its words",
       [] {
         const vout_pattern_t p = {8, 1, 1, {5, 6, 7, 8}};
         EXPECT_EQ(vout_set_pattern(0, &p), 0);
       },
       {{0x44c, 5}, {0x450, 6}, {0x454, 7}, {0x458, 8}, {0x438, 3u << 26 | 7u << 19}}},
      {"a pattern that does not exist",
       [] {
         const vout_pattern_t p = {8, 1, 2, {}};
         EXPECT_EQ(vout_set_pattern(0, &p), -1);
       },
       {}},
      {"output format after its pattern preset",
       [] { vout_set_output_format(0, 0, 5, 2, 3, 1); },
       {{0x438, 0}, {0x438, 1u << 11 | 1u << 9 | 1u << 8 | 2u << 4 | 3}}},
      {"divider code of 108 MHz", [] { vout_set_clock_mode(1, 3), vout_set_clock_mode(0, 0); }, {{0x434, 0}}},
      {"TV encoder words",
       [] { vout_set_regs_660(0, 1, 0x12, 0x34, 0x56); },
       {{0x660, 0x80000012}, {0x664, 0x34}, {0x668, 0x56}}},
      {"channel 1 reaches no hardware",
       [&] {
         vout_set_reg428(1, 16, 128, 128);
         vout_set_output_enables(1, 0xf);
         vout_set_reg_field_8_11(1, 2, 5);
         vout_set_csc_matrix(1, 0, m, k);
         vout_set_timing(1, 10, 10, 0, 0);
         vout_set_frame_size(1, 10, 10, 10);
         EXPECT_EQ(vout_channel_reset(1), -1);
         EXPECT_EQ(vout_set_scan_mode(1, 1), -1);
       },
       {}},
  };
  for (const row &r : rows) {
    reg_list got = traced(r.call);
    EXPECT_EQ(hexs(got), hexs(r.want)) << r.name;
  }
}

// NTSC and PAL parameters of the TV encoder, with and without the extra
// setting; format 1 switches the encoder control off.
TEST(VoutChannel, TvEncoderParameters)
{
  reg_list ntsc = traced([] { EXPECT_EQ(vout_set_tve_regs(0, 5, 2, 1), 0); });
  EXPECT_EQ(hexs(ntsc), hexs({{0x4ac, 0x6a5}, {0x478, 0x180005}, {0x430, 0x788bb814}}));
  reg_list p480 = traced([] { EXPECT_EQ(vout_set_tve_regs(0, 2, 2, 0), 0); });
  EXPECT_EQ(hexs(p480), hexs({{0x478, 0x180005}, {0x430, 0x3404d822}}));
  reg_list pal = traced([] { EXPECT_EQ(vout_set_tve_regs(0, 6, 2, 0), 0); });
  ASSERT_EQ(pal.size(), 14u);
  EXPECT_EQ(pal[0], std::make_pair(0x4acu, 0x458u));
  EXPECT_EQ(pal[1], std::make_pair(0x430u, 0x40b781au));
  EXPECT_EQ(pal[13], std::make_pair(0x4a8u, 0x3fc03u));
  reg_list off = traced([] { EXPECT_EQ(vout_set_tve_regs(0, 5, 1, 1), 0); });
  EXPECT_EQ(hexs(off), hexs({{0x430, 0}}));
  reg_list other = traced([] { EXPECT_EQ(vout_set_tve_regs(0, 1, 2, 0), 0); });
  EXPECT_TRUE(other.empty());
}

TEST(VoutChannel, BackgroundLumaIsAtLeastTen)
{
  for (uint32_t y : {0u, 5u, 10u, 11u, 235u}) {
    reg_list w = traced([y] { vout_set_reg428(0, y, 0x80, 0x80); });
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].second >> 16, y < 10 ? 10u : y) << y;
  }
}

// A reset that is never acknowledged keeps bit 4 set and reports; one that
// is restores the default shadows and a black background.
TEST(VoutChannel, ResetAcknowledgedOrNot)
{
  reg_list fail = traced([] { EXPECT_EQ(vout_channel_reset(0), -1); });
  EXPECT_EQ(hexs(fail), hexs({{0x400, 0x80000000}, {0x400, 0x80000010}}));
  EXPECT_NE(mwtest::ring().find("VOUT0 init failed"), std::string::npos);

  uint32_t l2 = 1, bg = 0, ctrl = 0;
  on_model([&] {
    vout_set_reg_field_8_11(0, 2, 9);
    vout_set_reg428(0, 0x50, 0x60, 0x70);
    EXPECT_EQ(vout_channel_reset(0), 0);
    EXPECT_EQ(*vout_get_control_shadow(0), VOUT_CTRL_RESET_DONE);
    l2 = *vout_get_shadow(0, VOUT_L2_CTRL);
    bg = vout_model_peek(VOUT_BG);
    ctrl = vout_model_peek(VOUT_CTRL);
  });
  EXPECT_EQ(l2, 0u);
  EXPECT_EQ(bg, 0x108080u);
  EXPECT_EQ(ctrl, VOUT_CTRL_RESET | VOUT_CTRL_RESET_DONE | VOUT_CTRL_BIT4);  // bit 4 read-modify-written
}

// Layer windows: the clock shift of two clocks per pixel, an even zoom
// halved per field on an interlaced mode with the frame's window end, a
// zoom change that keeps the source size, and the cursor.
TEST(VoutChannel, LayerWindowsZoomAndCursor)
{
  struct result {
    uint32_t start, end, ctrl;
  };
  auto window = [](uint16_t field_height, std::function<void()> more) {
    result r{};
    traced([&] {
      vout_mode_info_t m{};
      m.width = 720, m.height = 480, m.field_height = field_height, m.clocks_per_pixel = 2;
      vout_store_mode_params(0, &m);
      vout_set_window_regs(0, 138, 857, 22, 261);
      vout_set_active_window(0, 2, 100, 50, 0, 10, 4, 2, 2);
      more();
      r = {*vout_get_shadow(0, VOUT_L2_START), *vout_get_shadow(0, VOUT_L2_END),
           *vout_get_shadow(0, VOUT_L2_CTRL)};
    });
    return r;
  };
  result il = window(240, [] {});
  result pr = window(480, [] {});
  EXPECT_EQ(il.start, 158u << 16 | 26);
  EXPECT_EQ(il.end, 557u << 16 | 125);
  EXPECT_EQ(pr.end, il.end);
  EXPECT_EQ(il.ctrl, 0x01u);
  EXPECT_EQ(pr.ctrl, 0x11u);

  result zoomed = window(480, [] { vout_set_layer_zoom(0, 2, 3, 1); });
  EXPECT_EQ(zoomed.end, 757u << 16 | 75);  // 200 x 50 source
  EXPECT_EQ(zoomed.ctrl, 0x02u);

  uint32_t cursor = 0;
  reg_list w = traced([&] {
    vout_set_window_regs(0, 253, 1692, 13, 252);
    vout_set_output_enables(0, 8);
    vout_set_cursor_fields(0, 0xa, 0x5);
    vout_set_cursor_position(0, 5, 6);
    vout_set_layer_window(0, 4, 20, 10, 1, 2);
    vout_set_active_window(0, 3, 1, 1, 0, 0, 0, 1, 1);  // no such layer
    cursor = *vout_get_shadow(0, VOUT_CURSOR);
  });
  EXPECT_EQ(cursor, 0xa0000000u | 258u << 16 | 0x8000 | 5u << 11 | 19);
  EXPECT_EQ(w.back(), std::make_pair(0x470u, 273u << 16 | 24));
}

// Entries through the conversion (hand-worked BT.601 values, clamped), a
// raw triple as it is, a table load that waits a bounded time for the
// ready bit, the cursor bitmap packed first pixel highest and its palette
// without waiting.
TEST(VoutChannel, ColourTablesAndCursorBitmap)
{
  struct row {
    uint8_t rgb[3];
    uint32_t blend, raw, want;
  } rows[] = {
      {{255, 255, 255}, 15, 0, 0xf0eb8080}, {{0, 0, 0}, 15, 0, 0xf0108080}, {{255, 0, 0}, 9, 0, 0x904c55f0},
      {{0, 0, 255}, 3, 0, 0x301df06b},      {{1, 2, 3}, 5, 1, 0x50010203},
  };
  for (const row &r : rows)
    EXPECT_EQ(vout_rgb_to_ycbcr(r.rgb, r.blend, r.raw), r.want) << int(r.rgb[0]) << "," << int(r.rgb[2]);

  std::vector<uint8_t> rgb(768, 0), blend(256, 15);
  rgb[3] = 255, blend[1] = 9;  // entry 1: red
  int never_ready = -1, ready = -1;
  std::string log;
  reg_list late = traced([&] {
    never_ready = vout_load_osd_palette(0, rgb.data(), blend.data(), 0);
    log = mwtest::ring();
  });
  EXPECT_EQ(never_ready, 0);  // told once, written all the same
  EXPECT_EQ(late.size(), 256u);
  EXPECT_NE(log.find("colour look-up table not ready"), std::string::npos);
  reg_list table = traced([&] {
    writel(VOUT_STATUS, VOUT_STAT_CLUT_READY);
    ready = vout_load_osd_palette(0, rgb.data(), blend.data(), 0);
  });
  EXPECT_EQ(ready, 0);
  ASSERT_EQ(table.size(), 257u);
  EXPECT_EQ(table[2], std::make_pair(0x804u, 0x904c55f0u));
  EXPECT_EQ(table[256].first, 0xbfcu);

  std::vector<uint8_t> px(256);
  for (size_t i = 0; i < px.size(); i++)
    px[i] = uint8_t(i & 3) | 0xfc;  // only the low two bits count
  reg_list cur = traced([&] {
    vout_load_cursor_bitmap(0, px.data());
    vout_load_cursor_palette(0, rgb.data() + 3, blend.data() + 1, 1);
  });
  ASSERT_EQ(cur.size(), 36u);
  EXPECT_EQ(cur[0], std::make_pair(0xc00u, 0x1b1bu));
  EXPECT_EQ(cur[31], std::make_pair(0xc7cu, 0x1b1bu));
  EXPECT_EQ(cur[32], std::make_pair(0xc80u, 0x90ff0000u));
}

// The frame-end handler counts only field-1 interrupts of a running
// output, starts again at any interrupt that sees it stopped, and stops a
// deferred output at the fifth.
TEST(VoutChannel, FrameEndHandlerCountsFieldOneWhileRunning)
{
  std::vector<uint32_t> counts;
  uint32_t ctrl_after = 0;
  traced([&] {
    auto irq = [&](uint32_t ctrl, bool field1) {
      writel(VOUT_REG(VOUT_CTRL), ctrl);
      writel(VIN_STATUS, field1 ? VIN_STATUS_FIELD : 0);
      vout_frame_end_isr(nullptr);
      counts.push_back(vout_frame_end_count());
    };
    const uint32_t run = VOUT_CTRL_RESET_DONE | VOUT_CTRL_RUN;
    vout_set_deferred(0, 1);
    irq(run, true), irq(run, true), irq(run, false), irq(VOUT_CTRL_RUN, true);  // stopped: again from 0
    irq(run, true), irq(run, true), irq(run, true), irq(run, true);
    EXPECT_EQ(readl(VOUT_REG(VOUT_CTRL)), run);
    irq(run, true);
    ctrl_after = readl(VOUT_REG(VOUT_CTRL));
    irq(ctrl_after, true);
  });
  EXPECT_EQ(counts, (std::vector<uint32_t>{1, 2, 2, 0, 1, 2, 3, 4, 5, 0}));
  EXPECT_EQ(ctrl_after & (VOUT_CTRL_RESET | VOUT_CTRL_RESET_DONE), 0u);
  EXPECT_NE(mwtest::ring().find("fid 1, vout 0x43000000"), std::string::npos);
}

// Stopping at a frame end: with the output running the wait takes the
// handler's stop; with no interrupt it ends after 1000 ms, still deferred.
TEST(VoutChannel, DisableAtFrameEndWaitsForTheHandlerOrTheTimeOut)
{
  uint64_t handled_ms = 0, timeout_ms = 0;
  uint32_t deferred = 0, ctrl = 0;
  ASSERT_EQ(kfix::run({{10,
                        [&] {
                          bus_reset();
                          (void)vout_init();
                          const uint32_t w = VOUT_CTRL_RUN;
                          vout_set_control_fields(0, &w);
                          writel(VIN_STATUS, VIN_STATUS_FIELD);
                          uint64_t t0 = kfix::now_ms();
                          EXPECT_EQ(vout_disable_at_frame_end(0, 1), 0);
                          handled_ms = kfix::now_ms() - t0;
                          ctrl = readl(VOUT_REG(VOUT_CTRL));
                          vout_set_deferred(0, 0);
                          *vout_get_control_shadow(0) |= VOUT_CTRL_RESET_DONE;
                          vout_set_control_fields(0, &w);
                          t0 = kfix::now_ms();
                          EXPECT_EQ(vout_disable_at_frame_end(0, 1), 0);
                          timeout_ms = kfix::now_ms() - t0;
                          deferred = vout_get_deferred(0);
                        }},
                       {11,
                        [] {
                          for (int i = 0; i < 5; i++) {
                            (void)dly_tsk(10);
                            vout_frame_end_isr(nullptr);
                          }
                        }}}),
            0);
  EXPECT_LT(handled_ms, 1000u);  // stopped by the fifth field-1 interrupt
  EXPECT_EQ(ctrl & VOUT_CTRL_RESET_DONE, 0u);
  EXPECT_GE(timeout_ms, 1000u);  // nobody interrupts: the wait runs out
  EXPECT_EQ(deferred, 1u);
}

// After a stop, a window change waits for the flush; a reset ends the
// deferred state but keeps what is queued.
TEST(VoutChannel, DeferredWritesWaitForTheFlushAcrossAReset)
{
  uint32_t before = 1, after = 0, queued = 0;
  on_model([&] {
    EXPECT_EQ(vout_disable_at_frame_end(0, 0), 0);
    vout_set_timing(0, 16, 16, 0, 0);
    before = readl(VOUT_REG(VOUT_VID_END));
    EXPECT_EQ(vout_channel_reset(0), 0);
    queued = vout_pending_count();
    vout_flush_pending_regs();
    after = readl(VOUT_REG(VOUT_VID_END));
  });
  EXPECT_EQ(before, 0u);
  EXPECT_EQ(queued, 2u);
  EXPECT_EQ(after, 15u << 16 | 15);
}

// Digital modes: mode 12 changes only the control shadow, mode 1 writes it
// at once; skip leaves every mode alone (a message for 18); modes outside
// the table fail; the 1080i mode stores its field height.
TEST(VoutDigitalModes, ControlWritesSkipAndModeInfo)
{
  struct row {
    int32_t mode;
    uint32_t skip;
    int rc;
    bool writes_control;
    bool any_write;
  } rows[] = {
      {12, 0, 0, false, true},   {1, 0, 0, true, true},     {18, 1, 0, false, false},
      {15, 1, -1, false, false}, {-1, 0, -1, false, false}, {9, 0, 0, false, false},
  };
  for (const row &r : rows) {
    int rc = -9;
    std::string log;
    reg_list w = traced([&] {
      rc = vout_set_digital_mode(0, r.mode, 0, r.skip, 0);
      log = mwtest::ring();
    });
    bool ctrl = false;
    for (auto &p : w)
      ctrl |= p.first == VOUT_CTRL;
    EXPECT_EQ(rc, r.rc) << r.mode;
    EXPECT_EQ(ctrl, r.writes_control) << r.mode;
    EXPECT_EQ(!w.empty(), r.any_write) << r.mode;
    if (r.rc < 0) {
      EXPECT_NE(log.find("Format " + std::to_string(r.mode) + " is not supported"), std::string::npos);
    }
    if (r.mode == 18) {
      EXPECT_NE(log.find("Not available for 480p bt656 8bits mode"), std::string::npos);
    }
  }
  vout_mode_info_t mi{};
  traced([&] {
    ASSERT_EQ(vout_set_digital_mode(0, 3, 0, 0, 0), 0);
    mi = *vout_get_channel(0);
  });
  EXPECT_EQ(mi.height, 1080);
  EXPECT_EQ(mi.field_height, 540);
  EXPECT_STREQ(mi.name, "Digital HDTV 1080I");
}

TEST(VoutDevices, TheLcdProgramsItsModeAndTheOthersAreUnregistered)
{
  vout_mode_info_t c{};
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
  EXPECT_EQ(c.height, c.field_height);  // progressive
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
                got.push_back(readl(VOUT_REG(VOUT_CSC_A) + 4 * i));
            }),
            0);
  const std::vector<uint32_t> want = {0x1e6f04a8u, 0x04a81cbfu, 0x1fff0812u, 0x1ffe04a8u, 0x00880662u,
                                      0x7f217eebu, 0xff0000u,   0xff0000u,   0xff0000u};
  EXPECT_EQ(got, want);
  EXPECT_NE(mwtest::ring().find("======> csc ch:0 f_cs:0 t_cs:1"), std::string::npos);
}
