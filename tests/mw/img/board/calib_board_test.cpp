// The calibration script read from the card: a comment line longer than the
// reader's buffer before the command, and a missing file.
#include "mw/img/board/board_preview.h"
#include "mw/img/calib_script.h"

TEST(CalibBoard, TheScriptOnTheCardGivesItsCommand)
{
  std::string img = mmgrtest::card_with_dir(), host = imgdisk::tmp_name("calib.txt"), out;
  {
    FILE *f = fopen(host.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fprintf(f, "// %s\r\n\r\ncal wb 1 2048 1024 100 100 60\r\n", std::string(150, 'x').c_str());
    fclose(f);
  }
  ASSERT_EQ(imgdisk::sh("mcopy -o -i " + img + " " + host + " ::/calib.txt", &out), 0) << out;
  int found = -9, missing = -9;
  calib_script_t got{};
  imgboard::on_board(
      img, "",
      [&] {
        found = calib_run_script(CALIB_SCRIPT_PATH);
        got = calib_script;
        missing = calib_run_script("D:\\nothing.txt");
      },
      [&](const sdsys::result &b) {
        EXPECT_NE(b.ring.find("[CAL]execute cal site:8(wb)"), std::string::npos) << b.ring;
        EXPECT_NE(b.ring.find("NO Cal.txt EXISTS !!!"), std::string::npos);
      },
      60);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(got.code, 8);
  EXPECT_EQ(std::vector<int16_t>(got.param, got.param + got.nparams),
            (std::vector<int16_t>{1, 2048, 1024, 100, 100, 60}));
  EXPECT_EQ(missing, -1);
  for (const std::string &f : {img, host})
    unlink(f.c_str());
}
