// The display implementation on a kernel without the DSP: the palette
// against an outside BT.601 conversion and the controller's look-up table,
// the edge cases of configuration, layers, listeners, the HDMI check and
// the OSD buffers, and the bounded waits of a whole output's disable.
#include <stdio.h>
#include <string.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "iav/iav_state.h"
#include "mw/cmd/mw_cmd_disp.h"
#include "mw/display/display.h"
#include "mw/display/display_vxp.h"
#include "mw/start/mw_start.h"
#include "mw/mw_fixture.h"
#include "peripheral/vout/vout_dev.h"
#include "platform/bus/bus.h"
#include "platform/fat/image_disk.h"
#include "platform/kernel/vcpu.h"
#include "chip/vout.h"
#include "iav/vout/dsp_vout.h"
#include "peripheral/vout/vout_ctrl.h"
#include "sim/models/vout_model.h"

namespace {

const vout_dev_cfg_t LCD = {VOUT_DEV_LCD, 0, 1, 0};

int disp(mw_cmd_t cmd, int32_t p1 = 0, int32_t p2 = 0) { return mw_display_cmd(cmd, p1, p2); }

size_t count(const std::string &s, const std::string &what)
{
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1))
    n++;
  return n;
}

// 256 triplets that reach the corners of the cube and the clamps. The
// reference is BT.601 in integers: Y rounded, then Cb and Cr from it.
std::vector<uint8_t> test_palette()
{
  std::vector<uint8_t> rgb(768);
  for (int i = 0; i < 256; i++) {
    rgb[3 * i] = uint8_t(i < 8 ? (i & 1) * 255 : (i * 37) & 0xff);
    rgb[3 * i + 1] = uint8_t(i < 8 ? ((i >> 1) & 1) * 255 : (i * 91 + 17) & 0xff);
    rgb[3 * i + 2] = uint8_t(i < 8 ? ((i >> 2) & 1) * 255 : (i * 53 + 101) & 0xff);
  }
  return rgb;
}

}  // namespace

TEST(Display, PaletteEqualsABt601ConversionAndTheControllersTable)
{
  auto rgb = test_palette();
  std::vector<uint8_t> values(256);
  for (int i = 0; i < 256; i++)
    values[i] = uint8_t(i % 16);
  std::vector<uint8_t> table(768);
  std::vector<uint32_t> clut(256);
  ASSERT_EQ(mwtest::run([&] {
              ASSERT_EQ(vout_model_attach(), 0);
              mw_init();
              ASSERT_EQ(mw_disp_cmd_set_palette(rgb.data(), values.data()), 0);
              const display_osd_t *o = mw_disp_cmd_get_osd(0);
              ASSERT_NE(o, nullptr);
              memcpy(table.data(), o->palette, 768);
              for (int i = 0; i < 256; i++)
                clut[i] = vout_model_clut(i);
              bus_detach(0x60008000u);
            }),
            0);
  std::string in = imgdisk::tmp_name("palette.rgb");
  FILE *f = fopen(in.c_str(), "wb");
  ASSERT_TRUE(f);
  fwrite(rgb.data(), 1, rgb.size(), f);
  fclose(f);
  std::string out;
  ASSERT_EQ(imgdisk::sh("python3 -c '\n"
                        "import sys\n"
                        "d = open(sys.argv[1], \"rb\").read()\n"
                        "c = lambda v, lo, hi: min(max(v, lo), hi)\n"
                        "for i in range(256):\n"
                        "    r, g, b = d[3*i], d[3*i+1], d[3*i+2]\n"
                        "    y = c(round(0.299*r + 0.587*g + 0.114*b), 16, 235)\n"
                        "    cb = c(round(128 + (b - y) / 1.772), 16, 240)\n"
                        "    cr = c(round(128 + (r - y) / 1.402), 16, 240)\n"
                        "    print(y, cb, cr)\n"
                        "' " +
                            in,
                        &out),
            0)
      << out;
  std::istringstream lines(out);
  for (int i = 0; i < 256; i++) {
    double y, cb, cr;
    ASSERT_TRUE(lines >> y >> cb >> cr) << i;
    EXPECT_NEAR(table[3 * i], y, 1.0) << "Y of " << i;
    EXPECT_NEAR(table[3 * i + 1], cb, 1.0) << "Cb of " << i;
    EXPECT_NEAR(table[3 * i + 2], cr, 1.0) << "Cr of " << i;
    uint32_t want = uint32_t(values[i]) << 28 | uint32_t(table[3 * i]) << 16 |
                    uint32_t(table[3 * i + 1]) << 8 | table[3 * i + 2];
    EXPECT_EQ(clut[i], want) << i;
  }
}

// One case a row; each runs on a freshly started middleware.
TEST(Display, EdgeCases)
{
  struct row {
    const char *name;
    std::function<void(std::string &)> run;  // appends a failure text
  };
  auto expect = [](std::string &why, bool ok, const std::string &what) {
    if (!ok)
      why += what + "; ";
  };
  const row rows[] = {
      {"a format-only change returns 1 and keeps the device",
       [&](std::string &why) {
         expect(why, mw_disp_cmd_config(0, &LCD) == 0, "first configuration");
         vout_dev_cfg_t c = LCD;
         c.format = 7;
         expect(why, mw_disp_cmd_config(0, &c) == 1, "format change result");
         display_dev_rec_t d{};
         mw_disp_cmd_get_device(0, &d);
         expect(why, d.cfg.format == 7 && d.cfg.type == VOUT_DEV_LCD && d.full_w == 320, "device record");
       }},
      {"type 0xff returns 0 and touches no register",
       [&](std::string &why) {
         bus_log_clear();
         vout_dev_cfg_t none = {VOUT_DEV_NONE, 0, 0, 0};
         expect(why, mw_disp_cmd_config(0, &none) == 0, "result");
         expect(why, bus_log_count() == 0, "bus writes: " + std::to_string(bus_log_count()));
       }},
      {"layer masks 0x20 and 0x14 are refused with the bits named",
       [&](std::string &why) {
         expect(why, disp(MW_DISP_ENABLE_LAYER, 0, 0x20) == -1, "0x20");
         expect(why, disp(MW_DISP_ENABLE_LAYER, 0, 0x14) == -1, "0x14");
         std::string r = mwtest::ring();
         expect(why, r.find("Enable display layer : does not support layer 32") != std::string::npos, "32");
         expect(why, r.find("Enable display layer : does not support layer 16") != std::string::npos, "16");
       }},
      {"an eleventh listener and a second registration are refused",
       [&](std::string &why) {
         // The recorder manager's listener holds the first slot since start-up.
         static display_listener_t l[11];
         for (int i = 0; i < 9; i++)
           expect(why, disp(MW_DISP_ADD_LISTENER, mw_cmd_arg(&l[i])) == 0, "listener " + std::to_string(i));
         expect(why, disp(MW_DISP_ADD_LISTENER, mw_cmd_arg(&l[10])) == -1, "eleventh");
         expect(why, disp(MW_DISP_REMOVE_LISTENER, mw_cmd_arg(&l[3])) == 0, "remove");
         expect(why, disp(MW_DISP_ADD_LISTENER, mw_cmd_arg(&l[4])) == -1, "twice");
         expect(why, disp(MW_DISP_ADD_LISTENER, mw_cmd_arg(&l[10])) == 0, "into the freed slot");
       }},
      {"the HDMI check without a sink tries five times and fails",
       [&](std::string &why) {
         uint32_t st = 99;
         expect(why, disp(MW_DISP_HDMI_CHECK, mw_cmd_arg(&st)) == -1, "result");
         std::string r = mwtest::ring();
         expect(why, count(r, "HDMI check ") == 5 && r.find("HDMI check 5 times") != std::string::npos,
                "lines: " + std::to_string(count(r, "HDMI check ")));
         expect(why, st == 0, "status word");
       }},
      {"a flip without double buffering is refused",
       [&](std::string &why) {
         display_wh_t wh = {320, 240};
         expect(why, mw_disp_cmd_size_osd(0, &wh) == 0, "size");
         expect(why, disp(MW_DISP_FLIP_OSD, 0) == -1, "flip");
       }},
      {"a fill with double buffering fills only the back buffer, the other after the flip",
       [&](std::string &why) {
         disp(MW_DISP_SET_PARAM, int32_t(MW_DISP_PARAM_DOUBLE_BUF), 1);
         display_wh_t wh = {320, 240};
         expect(why, mw_disp_cmd_size_osd(0, &wh) == 0, "size");
         display_osd_t *o = mw_disp_cmd_get_osd(0);
         expect(why, o->back == 1 && o->buf_b == o->buf_a + o->size / 2, "buffer B drawn first");
         expect(why, disp(MW_DISP_FILL_OSD, 0, 0x5a) == 0, "fill");
         uint32_t n = o->pitch * o->height;
         expect(why, o->buf_b[0] == 0x5a && o->buf_b[n - 1] == 0x5a, "back buffer filled");
         expect(why, o->buf_a[0] == 0 && o->buf_a[n - 1] == 0, "shown buffer untouched");
         expect(why, disp(MW_DISP_FLIP_OSD, 0) == 0 && o->back == 2, "flip");
         expect(why, o->buf_a[0] == 0x5a && o->buf_a[n - 1] == 0x5a,
                "new back buffer cleared after the flip");
       }},
      {"the OSD pitch of a 320-wide OSD is 1024, of a 1920-wide one 1920",
       [&](std::string &why) {
         display_wh_t a = {320, 240}, b = {1920, 1080};
         expect(why, mw_disp_cmd_size_osd(0, &a) == 0 && mw_disp_cmd_get_osd(0)->pitch == 1024, "320");
         expect(why, mw_disp_cmd_size_osd(0, &b) == 0 && mw_disp_cmd_get_osd(0)->pitch == 1920, "1920");
       }},
  };
  for (const row &r : rows) {
    std::string why;
    ASSERT_EQ(mwtest::run([&] {
                mw_init();
                r.run(why);
              }),
              0)
        << r.name;
    EXPECT_EQ(why, "") << r.name;
  }
}

// A whole output disabled while the DSP's VOUT events stop: each wait ends
// after 1000 ms with a message and the output is reset all the same.
TEST(Display, DisablingAStalledOutputBoundsEachFrameWait)
{
  int rc = -9, state = -9;
  uint64_t took = 0;
  ASSERT_EQ(mwtest::run([&] {
              mw_init();
              ASSERT_EQ(mw_disp_cmd_config(0, &LCD), 0);
              ASSERT_EQ(disp(MW_DISP_ENABLE_LAYER, 0, 3), 0);
              iav_set_dsp_mode(IAV_MODE_ENCODE);  // the DSP is up, its events never come
              uint64_t t0 = vcpu_now();
              rc = disp(MW_DISP_DISABLE_LAYER, 0, 0x10);
              took = (vcpu_now() - t0) / VTIME_MS;
              state = disp(MW_DISP_GET_VOUT_STATE, 0, 0x10);
              iav_set_dsp_mode(IAV_MODE_NONE);
            }),
            0);  // not a deadlock
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(state, 0);
  EXPECT_GE(took, 2000u);
  EXPECT_LT(took, 4000u);
  EXPECT_EQ(count(mwtest::ring(), "no frame event of VOUT0 in 1000 ms"), 2u);
}

// A multi-window request of 40 rectangles keeps the first 32 and names the
// other eight as refused.
TEST(Display, AMultiWindowRequestKeepsThirtyTwoRectangles)
{
  display_dev_rec_t d{};
  ASSERT_EQ(mwtest::run([&] {
              mw_init();
              ASSERT_EQ(mw_disp_cmd_config(0, &LCD), 0);
              display_rect_t r[40];
              for (int i = 0; i < 40; i++)
                r[i] = {uint16_t(i), uint16_t(2 * i), 10, 10};
              display_multi_req_t q = {&LCD, 40, r};
              ASSERT_EQ(disp(MW_DISP_SET_MULTI_WINDOW, mw_cmd_arg(&q)), 0);
              mw_disp_cmd_get_device(0, &d);
            }),
            0);
  EXPECT_EQ(d.rect_count, 32u);
  EXPECT_EQ(d.rect[31].x, 31);
  EXPECT_EQ(d.rect[31].y, 62);
  std::string r = mwtest::ring();
  EXPECT_EQ(count(r, "refused"), 8u);
  EXPECT_NE(r.find("rectangle 39 (39,78 10x10) refused"), std::string::npos);
}

// The public calls address VOUT 0; windows set through them change its
// active area, and the skipping forms answer without a command.
TEST(Display, PublicCallsAddressTheCurrentOutput)
{
  uint16_t x = 9, y = 9, w = 0, h = 0, w2 = 0, h2 = 0;
  int fill_skipped = 0, size_skipped = -9, state = -9;
  ASSERT_EQ(mwtest::run([&] {
              mw_init();
              ASSERT_EQ(VXP_display_set_device(VOUT_DEV_LCD, 0, 1, 0), 0);
              ASSERT_EQ(VXP_display_enable_layer(1), 0);
              state = VXP_display_get_vout_state(0, 1);
              ASSERT_EQ(VXP_display_get_window(&x, &y, &w, &h), 0);
              const vout_dev_cfg_t any = {VOUT_DEV_ANY, 0, 0, 0xfe};
              const display_rect_t r = {3, 8, 201, 120};  // x up to even, width up to a multiple of 4
              ASSERT_EQ(VXP_display_cmd11_b(&any, 0, &r), 0);
              ASSERT_EQ(VXP_display_get_window(nullptr, nullptr, &w2, &h2), 0);
              fill_skipped = VXP_display_cmd0e(1, 0x11);
              size_skipped = VXP_display_cmd10(1, 64, 64);
            }),
            0);
  EXPECT_EQ(state, 1);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
  EXPECT_EQ(w, 320);
  EXPECT_EQ(h, 240);
  EXPECT_EQ(w2, 204);
  EXPECT_EQ(h2, 120);
  EXPECT_EQ(fill_skipped, -1);
  EXPECT_EQ(size_skipped, 0);
  EXPECT_NE(mwtest::ring().find("set_device"), std::string::npos);
}

namespace {

struct calls {
  int pre, post, pre_layer, post_layer;
};
calls heard[2];
void pre0(uint32_t) { heard[0].pre++; }
void post0(uint32_t) { heard[0].post++; }
void pre_layer0(uint32_t) { heard[0].pre_layer++; }
void post_layer0(uint32_t) { heard[0].post_layer++; }
void post1(uint32_t) { heard[1].post++; }

}  // namespace

// A configuration tells each listener once before and, per selector, once
// after; the video layer's enable and disable are heard under their enables.
TEST(Display, ListenersHearTheirEventsOnly)
{
  memset(heard, 0, sizeof heard);
  static const display_listener_t a = {pre0, 1, 0, post0, 1, 0, pre_layer0, 1, 0, post_layer0, 0, 1, 1};
  static const display_listener_t b = {nullptr, 0, 0, post1, 1, 1, nullptr, 0, 0, nullptr, 0, 0, 0};
  ASSERT_EQ(mwtest::run([&] {
              mw_init();
              ASSERT_EQ(disp(MW_DISP_ADD_LISTENER, mw_cmd_arg(&a)), 0);
              ASSERT_EQ(disp(MW_DISP_ADD_LISTENER, mw_cmd_arg(&b)), 0);
              ASSERT_EQ(mw_disp_cmd_config(0, &LCD), 0);
              ASSERT_EQ(disp(MW_DISP_ENABLE_LAYER, 0, 1), 0);
              ASSERT_EQ(disp(MW_DISP_DISABLE_LAYER, 0, 1), 0);
              ASSERT_EQ(disp(MW_DISP_RESTART, 0), 0);  // a restart: only b's restart enable
            }),
            0);
  EXPECT_EQ(heard[0].pre, 1);
  EXPECT_EQ(heard[0].post, 1);        // selector 1 only
  EXPECT_EQ(heard[0].pre_layer, 1);   // before enabling
  EXPECT_EQ(heard[0].post_layer, 1);  // after disabling
  EXPECT_EQ(heard[1].post, 2);        // selector 0 of the configuration and of the restart
}

// VOUT 0 whose frame counter stands: the block is woken with 0x101, then
// the output is configured again with its device.
TEST(Display, RecoveringAStalledVout0WakesTheBlockThenReconfigures)
{
  int rc = -9;
  bool woke = false;
  display_dev_rec_t d{};
  ASSERT_EQ(mwtest::run([&] {
              mw_init();
              ASSERT_EQ(mw_disp_cmd_config(0, &LCD), 0);
              bus_log_clear();
              rc = disp(MW_DISP_RECOVER_VOUT0);
              for (size_t i = 0; i < bus_log_count(); i++) {
                bus_write_t w{};
                bus_log_get(i, &w);
                woke |= w.addr == 0x70104000u && w.value == 0x101;
              }
              mw_disp_cmd_get_device(0, &d);
            }),
            0);
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(woke);
  EXPECT_EQ(d.cfg.type, uint32_t(VOUT_DEV_LCD));
  EXPECT_EQ(d.on, 1);
}

// The OSD window on the 320x240 LCD: integer zoom and centring of a smaller
// OSD, a larger one cropped about its centre through the buffer offset and
// every n-th line. The window and zoom are the OSD layer's registers; the
// shown buffer and its stride go to the DSP.
TEST(Display, TheOsdWindowIsZoomedAndCentred)
{
  struct row {
    uint32_t w, h;
    uint32_t start, end, zoom, stride, buf_off;
  } rows[] = {
      {160, 120, 0, 319u << 16 | 239, 0x11, 1024, 0},               // doubled
      {300, 200, 10u << 16 | 20, 309u << 16 | 219, 0x00, 1024, 0},  // centred
      {100, 70, 10u << 16 | 15, 309u << 16 | 224, 0x22, 1024, 0},   // zoom 3, remainders halved
      {400, 300, 0, 319u << 16 | 239, 0x00, 1024, 40 + 30 * 1024},  // cropped
      {320, 600, 0, 319u << 16 | 239, 0x00, 2048, 60 * 2048},       // every second line
  };
  for (const row &r : rows) {
    uint32_t start = 0, end = 0, zoom = 0, stride = 0, addr = 0, buf = 0;
    ASSERT_EQ(mwtest::run([&] {
                ASSERT_EQ(vout_model_attach(), 0);
                mw_init();
                ASSERT_EQ(mw_disp_cmd_config(0, &LCD), 0);
                ASSERT_EQ(disp(MW_DISP_ENABLE_LAYER, 0, 2), 0);
                display_wh_t wh = {r.w, r.h};
                ASSERT_EQ(mw_disp_cmd_size_osd(0, &wh), 0);
                vout_flush_pending_regs();  // as the DSP interface does at its next frame
                start = vout_model_peek(VOUT_L2_START);
                end = vout_model_peek(VOUT_L2_END);
                zoom = vout_model_peek(VOUT_L2_CTRL) & 0xff;
                stride = dsp_vout_shadow(0)->OSD2_pitch;
                addr = dsp_vout_shadow(0)->OSD2_addr;
                buf = uint32_t(disp(MW_DISP_GET_OSD_BUF, 0));
                bus_detach(0x60008000u);
              }),
              0);
    EXPECT_EQ(start, r.start) << r.w << "x" << r.h;
    EXPECT_EQ(end, r.end) << r.w << "x" << r.h;
    EXPECT_EQ(zoom, r.zoom) << r.w << "x" << r.h;
    EXPECT_EQ(stride, r.stride) << r.w << "x" << r.h;
    EXPECT_EQ(addr - buf, r.buf_off) << r.w << "x" << r.h;
  }
}

// The OSD size of a configuration: its entry (width up to a multiple of 4)
// while it is in the table, the output's full size once it is removed.
TEST(Display, TheOsdSizeOfAConfigurationFallsBackToTheFullSize)
{
  int set = -9, with = -9, removed = -9, without = -9;
  display_wh_t a{}, b{};
  ASSERT_EQ(mwtest::run([&] {
              mw_init();
              ASSERT_EQ(mw_disp_cmd_config(0, &LCD), 0);
              display_osd_size_req_t q = {&LCD, 318, 200};
              set = disp(MW_DISP_SET_OSD_SIZE, 0, mw_cmd_arg(&q));
              with = disp(MW_DISP_GET_OSD_SIZE, 0, mw_cmd_arg(&a));
              removed = disp(MW_DISP_REMOVE_OSD_SIZE, 0, mw_cmd_arg(&LCD));
              without = disp(MW_DISP_GET_OSD_SIZE, 0, mw_cmd_arg(&b));
            }),
            0);
  EXPECT_EQ(set, 0);
  EXPECT_EQ(with, 1);
  EXPECT_EQ(a.w, 320u);
  EXPECT_EQ(a.h, 200u);
  EXPECT_EQ(removed, 0);
  EXPECT_EQ(without, 0);
  EXPECT_EQ(b.w, 320u);
  EXPECT_EQ(b.h, 240u);
}

namespace {

std::function<void()> other_body;
volatile bool other_done;
void other_task(VP_INT)
{
  other_body();
  other_done = true;
  ext_tsk();
}

}  // namespace

// A layer call in one task while another's waits on the DSP: the second
// task runs at a lower priority, so it runs exactly while the first waits
// for its VOUT event. Both requests hold in the mask, and the output
// enables show the mask.
TEST(Display, ALayerChangeDuringAnotherTasksChangeIsKeptInTheMaskAndTheEnables)
{
  struct row {
    const char *name;
    uint32_t start;                  // layers enabled first
    mw_cmd_t first_cmd, second_cmd;  // enable or disable
    uint32_t first, second;          // their masks
    uint32_t want;                   // the mask at the end
  } rows[] = {
      {"the OSD enabled while the video layer's disable waits", 1, MW_DISP_DISABLE_LAYER,
       MW_DISP_ENABLE_LAYER, 1, 2, 2},
      {"the OSD disabled while the video layer's enable waits", 2, MW_DISP_ENABLE_LAYER,
       MW_DISP_DISABLE_LAYER, 1, 2, 1},
  };
  for (const row &r : rows) {
    int rc1 = -9, rc2 = -9;
    display_dev_rec_t d{};
    uint32_t l2 = 0, vid = 0;
    ASSERT_EQ(mwtest::run([&] {
                ASSERT_EQ(vout_model_attach(), 0);
                mw_init();
                ASSERT_EQ(mw_disp_cmd_config(0, &LCD), 0);
                ASSERT_EQ(disp(MW_DISP_ENABLE_LAYER, 0, int32_t(r.start)), 0);
                iav_set_dsp_mode(IAV_MODE_ENCODE);  // the VOUT waits last their 50 ms
                other_done = false;
                other_body = [&] { rc2 = disp(r.second_cmd, 0, int32_t(r.second)); };
                static uint8_t stack[8192];
                T_CTSK ct = {TA_HLNG | TA_ACT, 0, reinterpret_cast<FP>(other_task), 20, sizeof stack, stack};
                ER_ID t = acre_tsk(&ct);
                ASSERT_GT(t, 0);
                rc1 = disp(r.first_cmd, 0, int32_t(r.first));
                while (!other_done)
                  (void)dly_tsk(10);
                (void)del_tsk(t);
                iav_set_dsp_mode(IAV_MODE_NONE);
                mw_disp_cmd_get_device(0, &d);
                vout_flush_pending_regs();
                l2 = vout_model_peek(VOUT_L2_CTRL) & VOUT_LAYER_ENABLE;
                vid = vout_model_peek(VOUT_VID_START) & VOUT_VID_ENABLE;
                bus_detach(0x60008000u);
              }),
              0)
        << r.name;
    EXPECT_EQ(rc1, 0) << r.name;
    EXPECT_EQ(rc2, 0) << r.name;
    EXPECT_EQ(d.layers, r.want) << r.name;
    EXPECT_EQ(l2 != 0, (r.want & 2) != 0) << r.name << ": the OSD layer's enable";
    EXPECT_EQ(vid != 0, (r.want & 1) != 0) << r.name << ": the video layer's enable";
  }
}
