// "t iavinfo" on the whole board: the message log fills with the DSP's
// trace once the DSP runs, and its dump to the card holds the newest 15360
// bytes, oldest line first; every operation prints, a bad operand prints
// the usage and fails.
#include <string>
#include <vector>

#include "comsvc/print/printk_ctrl.h"
#include "iav/boot/dsp_boot.h"
#include "iav/iav_log.h"
#include "shell_board_fixture.h"
#include "shell_nand_board.h"
#include "sim/models/keys_model.h"

using namespace shboard;

namespace {

// A card with the microcode files in "u_code_release" (the board's flash
// used here has no microcode partition, so the loader takes the card).
std::string card_with_microcode()
{
  std::string img = card_with({});
  std::string dir = std::string(TEST_BINARY_DIR) + "/sim/dsp/u_code_release";
  tool("mmd -i " + img + " ::u_code_release");
  for (const char *f : {"code.bin", "memd.bin", "default_binary.1Gbit.bin"})
    tool("mcopy -o -i " + img + " " + dir + "/" + f + " ::u_code_release/" + f);
  return img;
}

}  // namespace

TEST(ShellIavinfo, TraceDumpToTheCardEveryOperationAndTheUsage)
{
  std::string img = card_with_microcode();
  sdcard_config_t cfg{};
  cfg.kind = SDCARD_SDHC;
  cfg.image = img.c_str();
  std::string empty_dump, dump, bad, none, ops;
  int booted = -1;
  sdsys::boot(
      "", &cfg,
      [&] {
        ASSERT_TRUE(wait_text("a:\\> "));
        empty_dump = run("t iavinfo iav_dump d:\\iav.log");
        run("t iavinfo iavmsginit");
        run("t iavinfo iav_dump d:\\iav.log");  // nothing traced yet
        run("t iavinfo dsp_cmd on");
        booted = dsp_boot(0);  // the application's boot of the DSP
        (void)dly_tsk(30000);  // about 900 VDSP periods
        dump = run("t iavinfo iav_dump d:\\iav.log");
        for (const char *op : {"vid_enc", "vid_dec", "aud_enc", "aud_dec", "pic_enc", "pic_dec", "raw_enc",
                               "dsp_info", "dsp_ver", "dsp_msg", "vout0_info", "vout1_info", "def_cmd",
                               "dsp_cmd off", "idsp_cmd on", "idsp_cmd off", "vdsp off", "cmd_dbg off"})
          ops += run(std::string("if t iavinfo ") + op + "; then echo ok; else echo refused; fi");
        bad = run("if t iavinfo vdsp maybe; then echo ok; else echo refused; fi");
        none = run("if t iavinfo; then echo ok; else echo refused; fi");
      },
      false, 200);
  ASSERT_EQ(booted, 0) << sdsys::last.ring;
  EXPECT_NE(sdsys::last.ring.find("iav_dump not enabled"), std::string::npos) << empty_dump;
  EXPECT_NE(sdsys::last.ring.find("no iav msg to dump"), std::string::npos);
  EXPECT_NE(sdsys::last.ring.find("iav msg d:\\iav.log dump ok"), std::string::npos) << dump;
  size_t oks = 0;
  for (size_t at = ops.find("\r\nok\r\n"); at != std::string::npos; at = ops.find("\r\nok\r\n", at + 1))
    oks++;
  EXPECT_EQ(oks, 18u) << ops;
  // Each operation's own print reached the print ring.
  for (const char *text :
       {"u_code version = ", "Total ", "commands in default command queue.", "cmd_data_ptr"})
    EXPECT_NE(sdsys::last.ring.find(text), std::string::npos) << text;
  for (const std::string &out : {bad, none}) {
    EXPECT_NE(out.find("Usage: iavinfo [info] op\r\n\tvalid ops:\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\tiav_dump [path_file_name] - dump iav debug message to file\r\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("\r\nrefused\r\n"), std::string::npos) << out;
  }

  // The file: exactly the ring's size, the newest trace with the oldest line
  // first (VDSP times rising through it).
  std::string file;
  ASSERT_EQ(imgdisk::sh("mtype -i " + img + " ::iav.log", &file), 0) << file;
  EXPECT_EQ(file.size(), 15360u);
  std::vector<long> times;
  size_t at = file.find('\n') + 1;  // the first line may be cut
  for (size_t nl; (nl = file.find('\n', at)) != std::string::npos; at = nl + 1) {
    long t = 0, d = 0;
    if (sscanf(file.substr(at, nl - at).c_str(), "vdsp %ld, delta %ld", &t, &d) == 2)
      times.push_back(t);
  }
  ASSERT_GT(times.size(), 300u) << file.substr(0, 400);
  for (size_t i = 1; i < times.size(); i++)
    ASSERT_GE(times[i], times[i - 1]) << i;
  unlink(img.c_str());
}

namespace {

// The print ring's text (the application's record lines land there).
std::string ring_now() { return std::string(printk_ctrl.ring, printk_ctrl.in_off); }

}  // namespace

// The log during a real recording: the whole camcorder (the application on,
// the factory flash with its microcode, a test picture as the sensor)
// records a movie with the record key while the DSP command trace is on;
// the dump taken after the stop holds the newest 15360 bytes with the
// encoder's commands among them, and the movie is on the card.
TEST(ShellIavinfo, TheDumpAfterARecordingHoldsItsEncodeCommands)
{
  factory_nand nand;
  std::string img = sdsys::make_card("1G", "-F 32"), sensor = imgdisk::tmp_name("sensor.y4m");
  tool(
      "ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30000/1001 -frames:v 4 -pix_fmt yuv420p " +
      sensor);
  sdcard_config_t cfg{};
  cfg.kind = SDCARD_SDHC;
  cfg.image = img.c_str();
  std::string dump;
  bool full = false, started = false, stopped = false;
  sdsys::boot(
      "app=on", &cfg,
      [&] {
        ASSERT_TRUE(wait_text("a:\\> "));
        run("t iavinfo iavmsginit");
        run("t iavinfo dsp_cmd on");
        // More than the ring's size of trace before the recording starts.
        full = sdsys::wait_until([] { return iav_msg_get()->count >= IAV_MSG_SIZE; }, 120000);
        // The record key once the preview is up (the application retries
        // nothing: tap until the recording starts).
        for (int i = 0; i < 30 && !started; i++) {
          (void)dly_tsk(1000);
          (void)keys_model_hold("record", 0);
          started = sdsys::wait_until(
              [] { return ring_now().find("start recording... AV...") != std::string::npos; }, 1000);
        }
        (void)dly_tsk(3000);
        (void)keys_model_hold("record", 0);
        stopped = sdsys::wait_until([] { return ring_now().find("stop recording...") != std::string::npos; },
                                    20000);
        (void)dly_tsk(2000);  // the file closes
        dump = run("t iavinfo iav_dump d:\\iav.log");
      },
      false, 200, nand.attach());
  EXPECT_TRUE(full);
  EXPECT_TRUE(started) << sdsys::last.ring.substr(
      sdsys::last.ring.size() > 3000 ? sdsys::last.ring.size() - 3000 : 0);
  EXPECT_TRUE(stopped);
  EXPECT_NE(sdsys::last.ring.find("iav msg d:\\iav.log dump ok"), std::string::npos) << dump;
  std::string file;
  ASSERT_EQ(imgdisk::sh("mtype -i " + img + " ::iav.log", &file), 0) << file;
  EXPECT_EQ(file.size(), 15360u);
  // The encoder's start and stop reached the DSP's command ring, in order
  // (straight, or through the waiting slot when the ring was being copied).
  size_t start = file.find("to ring 0x3004"), stop = file.find("to ring 0x3007");
  EXPECT_NE(start, std::string::npos) << file;
  EXPECT_NE(stop, std::string::npos) << file;
  EXPECT_LT(start, stop);
  std::string movies = tool("mdir -b -i " + img + " ::/DCIM/100MEDIA");
  EXPECT_NE(movies.find(".MP4"), std::string::npos) << movies;
  unlink(img.c_str());
  unlink(sensor.c_str());
}
