// The data log's name: the recording's 8.3 name after its last "\" (a DCF
// name or an AVCHD clip's), refused when that part is no 8.3 name.
#include "app_fixture.h"

#include "app/app_data_log.h"

namespace {

TEST(DataLog, TheShortNameIsTheEightDotThreeNameAfterTheLastBackslash)
{
  struct {
    const char *path;
    int rc;
    const char *name;
  } cases[] = {
      {"D:\\DCIM\\100MEDIA\\FILE0001.MP4", 0, "FILE0001.MP4"},
      {"D:\\DCIM\\100MEDIA\\FILE001.MP4", 0, "FILE001.MP4"},
      {"D:\\PRIVATE\\AVCHD\\BDMV\\STREAM\\00000.MTS", 0, "00000.MTS"},
      {"D:\\DCIM\\100MEDIA\\FILE0001.MP", -1, ""},    // a two-letter extension
      {"D:\\DCIM\\100MEDIA\\.MP4", -1, ""},           // no stem
      {"D:\\DCIM\\100MEDIA\\FILE0001.MP4X", -1, ""},  // thirteen
      {"D:\\DCIM\\100MEDIA\\FILE0001XMP4", -1, ""},   // no dot
      {"FILE0001.MP4", -1, ""},                       // no backslash
  };
  for (auto c : cases) {
    char out[13] = {};
    EXPECT_EQ(app_info_short_name(c.path, out), c.rc) << c.path;
    EXPECT_STREQ(out, c.name) << c.path;
  }
}

}  // namespace

#include "mw/aio/aio_fixture.h"

namespace {

std::vector<uint32_t> events;
int on_event(uint32_t ev) { return events.push_back(ev), 0; }

// A deleted recording's data log goes with it, quietly (the completion word
// would run loop recording's space check a second time); the logs of other
// recordings stay, and a path without an 8.3 name asks for nothing.
TEST(DataLog, TheDeletedRecordingsLogIsRemovedWithoutACompletionWord)
{
  std::string img = sdsys::make_card("256M", "-F 32"), out;
  ASSERT_EQ(imgdisk::sh("mmd -i " + img + " ::/DCIM ::/DCIM/INFO && echo a | mcopy -i " + img +
                            " - ::/DCIM/INFO/FILE0001.dat && echo b | mcopy -i " + img +
                            " - ::/DCIM/INFO/FILE0002.dat",
                        &out),
            0)
      << out;
  int rc[2] = {-9, -9};
  aiotest::boot(img, [&] {
    (void)mw_set_event_cb(on_event);
    auto rec = mwtest::w("D:\\DCIM\\100MEDIA\\FILE0001.MP4"), bad = mwtest::w("D:\\FILE0002.MP4");
    rc[0] = app_delete_info_files(rec.data());
    rc[1] = app_delete_info_files(bad.data());
    // Gone on the card, then a while for a word that should not come.
    auto log = mwtest::w("D:\\DCIM\\INFO\\FILE0001.dat");
    ff_stat_t st = {};
    for (int t = 0; t < 1000 && ff_fstat(log.data(), &st) == 0; t++)
      (void)dly_tsk(10);
    (void)dly_tsk(300);
  });
  EXPECT_EQ(rc[0], 0);
  EXPECT_EQ(rc[1], -1) << "shorter than 16 characters";
  EXPECT_TRUE(events.empty()) << std::hex << (events.empty() ? 0 : events[0]);
  EXPECT_NE(imgdisk::sh("mdir -i " + img + " ::/DCIM/INFO/FILE0001.dat >/dev/null 2>&1"), 0) << "removed";
  EXPECT_EQ(imgdisk::sh("mtype -i " + img + " ::/DCIM/INFO/FILE0002.dat", &out), 0);
  EXPECT_EQ(out, "b\n");
  EXPECT_EQ(imgdisk::sh("fsck.fat -n " + img + " 2>&1", &out), 0) << out;
  unlink(img.c_str());
}

}  // namespace
