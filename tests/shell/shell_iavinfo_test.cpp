// "t iavinfo" on the whole board: the message log fills with the DSP's
// trace once the DSP runs, and its dump to the card holds the newest 15360
// bytes, oldest line first; every operation prints, a bad operand prints
// the usage and fails.
#include <string>
#include <vector>

#include "iav/boot/dsp_boot.h"
#include "shell_board_fixture.h"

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
