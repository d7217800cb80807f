// The whole firmware with its application on the board, driven by the board
// monitor's keys: the board's factory flash, a card, and waits for what the
// application reports on its console.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/afw.h"
#include "app/app_rec.h"
#include "app/app_sys.h"
#include "comsvc/print/printk_ctrl.h"
#include "mw/cmd/mw_cmd_disp.h"
#include "sim/board/monitor.h"
#include "sim/models/nand_chip.h"
#include "sim/models/nand_ctrl.h"
#include "system/sd_fixture.h"

namespace appboard {

// The console ring's text written since offset from.
inline std::string ring_since(uint32_t from)
{
  std::string out;
  for (uint32_t i = from; i != printk_ctrl.in_off; i = (i + 1) % printk_ctrl.ring_size)
    out += printk_ctrl.ring[i];
  return out;
}

// A key tap through the board monitor, waited for until the console shows
// the application's handling of it.
inline bool tap(const char *key, const char *handled)
{
  uint32_t from = printk_ctrl.in_off;
  (void)monitor_command((std::string("key ") + key + " tap").c_str(), [](void *, const char *) {}, nullptr);
  return sdsys::wait_until([&] { return ring_since(from).find(handled) != std::string::npos; }, 20000);
}

inline app_desc_t *current() { return afw_ctx.current; }

// A board monitor command (a "dsp snap", say), its reply waited for: it
// comes at the board's next dispatch point, into a string that outlives
// the call should it come later still.
inline std::string monitor_line(const std::string &line)
{
  static std::string out;
  out.clear();
  (void)monitor_command(
      line.c_str(),
      [](void *ctx, const char *l) { *static_cast<std::string *>(ctx) += std::string(l) + "\n"; }, &out);
  for (int i = 0; i < 500 && out.empty(); i++)
    (void)dly_tsk(10);
  return out;
}

// What VOUT 0's OSD shows: its size and the shown buffer's rows.
struct osd_view {
  uint16_t w = 0, h = 0;
  std::vector<uint8_t> rows;
};

inline osd_view shown_osd()
{
  osd_view v;
  const display_osd_t *o = mw_disp_cmd_get_osd(0);
  if (!o || !o->buf_a)
    return v;
  const uint8_t *b = o->back == 2 && o->buf_b ? o->buf_b : o->buf_a;
  v.w = o->width, v.h = o->height;
  for (uint32_t y = 0; y < o->height; y++)
    v.rows.insert(v.rows.end(), b + o->offset + y * o->pitch, b + o->offset + y * o->pitch + o->width);
  return v;
}


// REC in its preview, ready for the record key.
inline bool rec_ready()
{
  return sdsys::wait_until(
      [] { return current() == AFW_APP(APP_REC) && afw_is_ready() && rec_app_state.mw.cur_mw == 1; }, 60000);
}

// A copy of the board's factory flash and a FAT32 card of size; boot()
// runs a scenario on them with the application, as often as asked.
struct board {
  std::string nand, img;
  nand_chip_t *chip = nullptr;
  sdcard_config_t card{};
  std::string cmdline = "app=enable";  // the boot options

  // With nand_image, that flash image in place of the factory one.
  explicit board(const std::string &size, const std::string &nand_image = "")
  {
    nand = imgdisk::tmp_name("app_board.nand");
    std::string cp = "cp " +
                     (nand_image.empty() ? std::string(TEST_BINARY_DIR) + "/tools/mknand/board_nand.bin"
                                         : nand_image) +
                     " " + nand;
    EXPECT_EQ(system(cp.c_str()), 0);
    chip = nand_chip_open(nand.c_str(), &nand_chip_board_geom, 0);
    EXPECT_NE(chip, nullptr);
    img = sdsys::make_card(size, "-F 32");
    card.kind = SDCARD_SDHC;
    card.image = img.c_str();
  }
  ~board()
  {
    nand_ctrl_model_set_chip(nullptr);
    if (chip)
      nand_chip_close(chip);
    unlink(nand.c_str());
    unlink(img.c_str());
  }
  // The console ring's last bytes when the scenario failed, else "".
  std::string boot(std::function<void()> scenario, unsigned limit_s = 120)
  {
    const sdsys::result &r = sdsys::boot(
        cmdline.c_str(), &card,
        [&] {
          if (sdsys::wait_mw_started())
            scenario();
          else
            ADD_FAILURE() << "no middleware";
        },
        false, limit_s, [this] { nand_ctrl_model_set_chip(chip); });
    // A halt (code 3) or a cut-off: the console's last lines say why.
    if (r.code != BOARD_STOP_POWER_OFF)
      ADD_FAILURE() << "the boot ended with code " << r.code << "; the console's end:\n"
                    << r.console.substr(r.console.size() > 1500 ? r.console.size() - 1500 : 0);
    if (!::testing::Test::HasFailure())
      return "";
    return r.ring.substr(r.ring.size() > 6000 ? r.ring.size() - 6000 : 0);
  }
};

// A boot with a "demoapp" start-up choice: the start-up's console and its
// sound byte, and with record a 3 s recording made with the record key.
struct demoapp_run {
  std::string log;        // the boot's: "" when it passed
  std::string start_log;  // the console up to REC's start
  uint8_t audio_format = 0xff;
};
inline demoapp_run boot_demoapp(board &b, const char *value, bool record)
{
  demoapp_run r;
  b.cmdline += std::string(" demoapp=") + value;
  r.log = b.boot(
      [&] {
        ASSERT_TRUE(rec_ready()) << (current() ? current()->name : "none");
        r.start_log = ring_since(0);
        r.audio_format = sys_status.audio_format;
        if (!record)
          return;
        ASSERT_TRUE(tap("record", "start recording... AV..."));
        (void)dly_tsk(3000);
        ASSERT_TRUE(tap("record", "recording stoped..."));
        ASSERT_TRUE(sdsys::wait_until([] { return rec_app_state.mw.cur_mw == 1 && !afw_is_busy(); }, 20000));
      },
      150);
  return r;
}

}  // namespace appboard
