// Storage insertion on the card manager with a card behind drive D: an
// unformatted card is left for a later retry, which takes it once it is
// formatted; the taken card is the current storage and got its test file.
#include <unistd.h>

#include "app/app_calib.h"
#include "app/app_storage.h"
#include "app/app_sys.h"
#include "app/app_timer.h"
#include "fio/scm_fixture.h"

using namespace scmtest;

namespace {

TEST(AppStorage, AnUnformattedCardIsRetriedAndTakenOnceFormatted)
{
  std::string img = imgdisk::tmp_name("card.img"), out;
  ASSERT_EQ(imgdisk::sh("truncate -s 64M " + img + " && mkfs.fat -F 16 " + img, &out), 0) << out;
  run(img, {{20, [] {
               (void)ff_set_code_mode(FF_CODE_UTF16);  // as the application task runs
               sys_status = {};
               sys_status.storage = APP_STORAGE_UNSET;
               uint8_t *st = app_drive_status(CARD);
               ASSERT_NE(st, nullptr);
               *st = 0;
               card.part_type = 0;  // not formatted
               EXPECT_EQ(app_card_insert(CARD), -1);
               EXPECT_EQ(*st & APP_DRV_HANDLED, 0) << "left for a retry";
               EXPECT_EQ(app_card_insert(CARD), -1) << "the retry looks again";
               card.part_type = -1;  // the image's FAT
               ASSERT_EQ(scardmgr_mount(CARD), 0);
               EXPECT_EQ(app_card_insert(CARD), 0);
               EXPECT_NE(*st & APP_DRV_HANDLED, 0);
               EXPECT_NE(*st & APP_DRV_TESTED, 0);
               EXPECT_EQ(sys_status.storage, APP_STORAGE_D);
               EXPECT_NE(sys_status.card_ready, 0);
               EXPECT_EQ(app_storage_letter(), 'D');
               EXPECT_NE(ring().find("Card inserted: D"), std::string::npos);
               EXPECT_EQ(ring().find("fopen"), std::string::npos) << ring();
               EXPECT_EQ(ring().find("fail"), std::string::npos) << ring();
               // Handled once: a second insertion word changes nothing.
               EXPECT_EQ(app_card_insert(CARD), 0);
               card.present = false;
               *st = 0;
               EXPECT_EQ(app_card_insert(CARD), -6);
               EXPECT_EQ(app_card_insert(7), -5);
             }}});
  // The test file was written and removed: the card holds nothing.
  ASSERT_EQ(imgdisk::sh("mdir -i " + img + " -a ::/ 2>&1", &out), 0) << out;
  EXPECT_EQ(out.find("zzz"), std::string::npos) << out;
  ASSERT_EQ(imgdisk::sh("fsck.fat -n " + img + " 2>&1", &out), 0) << out;
  unlink(img.c_str());
}

bool countdown_subscribed()
{
  for (app_timer_cb cb : app_timer_groups[1].slot)
    if (cb == calib_timer_handler)
      return true;
  return false;
}

// A calibration script on the card (the card's own text: only the first
// command line, naming a site or a system command of the calibration
// manager's tables, is taken): at the insertion a good one is parsed and
// its countdown subscribed; the command runs when the countdown ends and
// the countdown leaves its group. A line of no command, a token too long
// or a path in place of a site runs nothing.
TEST(AppStorage, ACardsCalibrationScriptRunsItsCommandWhenTheCountdownEnds)
{
  const struct {
    const char *what, *text, *parsed, *result;
  } rows[] = {
      {"status after a comment line", "// factory set-up\r\ncal status wb\r\n",
       "[CAL]execute sys command:0xf0(status)", "[STATUS]wb: 0x"},
      {"a path is no site", "cal ..\\..\\zkvr42.bin 1 2\r\n", nullptr, nullptr},
      {"a token too long", "cal statusstatusstatusstatus wb\n", nullptr, nullptr},
      {"no command", "rm -rf /\n", nullptr, nullptr},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.what);
    std::string img = imgdisk::tmp_name("card.img"), txt = imgdisk::tmp_name("calib.txt"), out;
    ASSERT_EQ(imgdisk::sh("truncate -s 64M " + img + " && mkfs.fat -F 16 " + img + " >/dev/null && printf '" +
                              r.text + "' > " + txt + " && mcopy -i " + img + " " + txt + " ::/calib.txt",
                          &out),
              0)
        << out;
    run(img, {{20, [&] {
                 (void)ff_set_code_mode(FF_CODE_UTF16);
                 sys_status = {};
                 app_shared = {};
                 sys_status.storage = APP_STORAGE_UNSET;
                 (void)app_timer_init();
                 *app_drive_status(CARD) = 0;
                 card.part_type = -1;
                 ASSERT_EQ(scardmgr_mount(CARD), 0);
                 size_t from = ring().size();
                 EXPECT_EQ(app_card_insert(CARD), 0);
                 EXPECT_EQ(app_shared.calib_mode, 0u) << "the insertion leaves the mode to REC";
                 if (!r.parsed) {
                   EXPECT_NE(ring().find("[CAL]Unknown cal command", from), std::string::npos)
                       << ring().substr(from);
                   EXPECT_FALSE(countdown_subscribed());
                   return;
                 }
                 EXPECT_NE(ring().find(r.parsed, from), std::string::npos) << ring().substr(from);
                 ASSERT_TRUE(countdown_subscribed());
                 for (int i = 0; i < 6; i++)
                   calib_timer_handler(APP_TIMER_TICK);
                 EXPECT_NE(ring().find("calib_timer_handler:1", from), std::string::npos);
                 EXPECT_EQ(ring().find("Calibration is beginning", from), std::string::npos)
                     << "not before 0";
                 calib_timer_handler(APP_TIMER_TICK);
                 EXPECT_NE(ring().find("Calibration is beginning......", from), std::string::npos);
                 EXPECT_NE(ring().find(r.result, from), std::string::npos) << ring().substr(from);
                 EXPECT_FALSE(countdown_subscribed()) << "the countdown leaves its group";
                 // In the calibration mode the check also switches the mode on.
                 app_calib_check();
                 EXPECT_EQ(app_shared.calib_mode, 1u);
                 EXPECT_TRUE(countdown_subscribed());
               }}});
    unlink(txt.c_str());
    unlink(img.c_str());
  }
}

// Without a script the check only says so.
TEST(AppStorage, WithoutACalibrationScriptTheCheckSaysSo)
{
  std::string img = imgdisk::tmp_name("card.img"), out;
  ASSERT_EQ(imgdisk::sh("truncate -s 64M " + img + " && mkfs.fat -F 16 " + img + " >/dev/null", &out), 0)
      << out;
  run(img, {{20, [] {
               (void)ff_set_code_mode(FF_CODE_UTF16);
               app_shared = {};
               (void)app_timer_init();
               card.part_type = -1;
               ASSERT_EQ(scardmgr_mount(CARD), 0);
               size_t from = ring().size();
               EXPECT_EQ(app_calib_script_check('D', 1), -1);
               EXPECT_NE(ring().find("NO Cal.txt EXISTS !!!", from), std::string::npos);
               EXPECT_EQ(app_shared.calib_mode, 0u);
               EXPECT_FALSE(countdown_subscribed());
             }}});
  unlink(img.c_str());
}

}  // namespace
