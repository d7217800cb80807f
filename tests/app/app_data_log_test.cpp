// The data log's name: the recording's 8.3 name after its last "\", refused
// when that part is not twelve characters with a dot.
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
      {"D:\\DCIM\\100MEDIA\\FILE001.MP4", -1, ""},    // eleven characters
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
