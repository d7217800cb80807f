// The library build table filled at start-up.
#include <gtest/gtest.h>

#include <string.h>
#include <time.h>

#include "init/libver.h"

namespace {

TEST(Libver, ApplicationStampAndLinkedLibraries)
{
  libver_init();
  ASSERT_EQ(libver_table.count, 10u);
  const char *names[] = {"prkapp", "prkv4", "prfile", "prfile2", "prcp",
                         "razoz", "saiudf", "iozone", "lwip", "tcldsp"};
  for (int i = 0; i < 10; ++i)
    EXPECT_STREQ(libver_table.entry[i].name, names[i]);

  // "prkapp": the build stamp, its date as YYYYMMDD and as seconds since 1970.
  const libver_entry_t &app = libver_table.entry[0];
  ASSERT_STREQ(app.date, libver_build_stamp());
  struct tm tm = {};
  ASSERT_NE(strptime(app.date, "%b %d %Y %H:%M:%S", &tm), nullptr) << app.date;
  EXPECT_EQ(app.date_num, uint32_t((tm.tm_year + 1900) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday));
  EXPECT_EQ(app.time, uint32_t(timegm(&tm)));

  const libver_entry_t &usb = libver_table.entry[5];
  EXPECT_NE(usb.date, nullptr);
  EXPECT_EQ(usb.date_num, 20100406u);
  EXPECT_EQ(usb.time, 1270519743u);

  for (int i : {1, 2, 3, 4, 6, 7, 8, 9}) {
    EXPECT_EQ(libver_table.entry[i].date, nullptr) << names[i];
    EXPECT_EQ(libver_table.entry[i].date_num, 0u) << names[i];
  }
}

}  // namespace
