// DCF media files on card images made by mkfs.fat: the drive initialisation
// and its events, the names of new recordings and the folders they go to,
// each outcome read back with mtools and checked by fsck.fat.
#include <string.h>

#include "dcf_fixture.h"

namespace {

using namespace dcftest;

struct card_kind {
  const char *size, *opts;
};
const card_kind CARDS[] = {{"64M", "-F 16"}, {"1G", "-F 32"}};

TEST(DcfCard, EmptyCardGetsTheFolderAndFiveMovies)
{
  for (const card_kind &k : CARDS) {
    SCOPED_TRACE(k.opts);
    std::string img = sdsys::make_card(k.size, k.opts);
    std::vector<std::string> names;
    std::vector<uint32_t> seen;
    aiotest::boot(img, [&] {
      ASSERT_NO_FATAL_FAILURE(configure());
      seen = events;
      for (int i = 0; i < 5; i++)
        names.push_back(record(2, "MP4", 1000 + i));
    });
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[0], 0x4006000du);
    EXPECT_EQ(seen[1], 0x4006000eu);
    std::vector<std::string> want;
    for (int i = 1; i <= 5; i++)
      want.push_back("D:\\DCIM\\100MEDIA\\VEXI000" + std::to_string(i) + ".MP4");
    EXPECT_EQ(names, want);
    std::set<std::string> files = card_files(img);
    EXPECT_EQ(files, (std::set<std::string>{"DCIM/100MEDIA/", "DCIM/100MEDIA/VEXI0001.MP4",
                                            "DCIM/100MEDIA/VEXI0002.MP4", "DCIM/100MEDIA/VEXI0003.MP4",
                                            "DCIM/100MEDIA/VEXI0004.MP4", "DCIM/100MEDIA/VEXI0005.MP4"}));
    fsck_clean(img);
    unlink(img.c_str());
  }
}

}  // namespace
