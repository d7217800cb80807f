// Storage insertion on the card manager with a card behind drive D: an
// unformatted card is left for a later retry, which takes it once it is
// formatted; the taken card is the current storage and got its test file.
#include <unistd.h>

#include "app/app_storage.h"
#include "app/app_sys.h"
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

}  // namespace
