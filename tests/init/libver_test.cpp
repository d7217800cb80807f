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
  const char *names[] = {"prkapp", "prkv4",  "prfile", "prfile2", "prcp",
                         "razoz",  "saiudf", "iozone", "lwip",    "tcldsp"};
  for (int i = 0; i < 10; ++i)
    EXPECT_STREQ(libver_table.entry[i].name, names[i]);

  // "prkapp" and each library with a version query: a build stamp, and its
  // date as YYYYMMDD and as seconds since 1970.
  for (int i : {0, 1, 3, 5}) {
    const libver_entry_t &e = libver_table.entry[i];
    ASSERT_NE(e.date, nullptr) << names[i];
    struct tm tm = {};
    ASSERT_NE(strptime(e.date, "%b %d %Y %H:%M:%S", &tm), nullptr) << e.date;
    EXPECT_EQ(e.date_num, uint32_t((tm.tm_year + 1900) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday))
        << names[i];
    EXPECT_EQ(e.time, uint32_t(timegm(&tm))) << names[i];
  }
  EXPECT_STREQ(libver_table.entry[0].date, libver_build_stamp());
  EXPECT_EQ(libver_table.entry[5].date_num, 20100406u);
  EXPECT_EQ(libver_table.entry[5].time, 1270519743u);

  for (int i : {2, 4, 6, 7, 8, 9}) {
    EXPECT_EQ(libver_table.entry[i].date, nullptr) << names[i];
    EXPECT_EQ(libver_table.entry[i].date_num, 0u) << names[i];
  }
}

}  // namespace
