// Utilities that rest on the kernel: time measurement, the pool dump and
// the build table queries.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <vector>

#include "comsvc/util/libver_query.h"
#include "comsvc/util/print_capture.h"
#include "comsvc/util/util.h"
#include "init/libver.h"
#include "platform/kernel/kernel_host.h"
#include "sim/models/board_fixture.h"

namespace {

// The clock starts 6 ms before the low word wraps. After 20 ms it reads about 14, and the unsigned
// difference 14 - 0xfffffffa is again 20, so the wrap does not disturb the result. One extra
// millisecond is allowed for the tick.
TEST(TimeMeasure, ElapsedMillisecondsAcrossAWrapOfTheLowWord)
{
  UW elapsed = 0;
  int code = board_fixture::run([&] {
    SYSTIM near_wrap = {0, 0xfffffffau};
    ASSERT_EQ(set_tim(&near_wrap), E_OK);
    SYSTIM start, end;
    ASSERT_EQ(get_time_start(&start), E_OK);
    dly_tsk(20);
    elapsed = get_time_end(&start, &end);
    EXPECT_LT(end.ltime, start.ltime);  // the low word wrapped
  });
  ASSERT_EQ(code, BOARD_STOP_POWER_OFF);
  EXPECT_GE(elapsed, 20u);
  EXPECT_LE(elapsed, 21u);
}

struct hole {
  uint32_t start, size;
};

// Called by kernel_mpl_holes once per hole, with arg as the vector to fill. The address is cut to
// 32 bits, which loses nothing for pools placed at 0xc1000000.
void collect(void *arg, VP start, SIZE size)
{
  static_cast<std::vector<hole> *>(arg)->push_back({uint32_t(uintptr_t(start)), size});
}

TEST(MplDump, ListsEveryPoolWithItsHoles)
{
  std::vector<hole> holes;
  std::string text;
  int code = board_fixture::run([&] {
    printk_preinit();
    // A fixed address lets the dump's lines be compared as literal text; pool 7 starts 0x8000
    // above pool 5, clear of its 0x4000 bytes.
    static uint8_t *area = reinterpret_cast<uint8_t *>(uintptr_t(0xc1000000u));
    T_CMPL c5 = {TA_TFIFO, 0x4000, area};
    T_CMPL c7 = {TA_TFIFO, 0x1000, area + 0x8000};
    ASSERT_EQ(cre_mpl(5, &c5), E_OK);
    ASSERT_EQ(cre_mpl(7, &c7), E_OK);
    VP a, b, c;
    ASSERT_EQ(get_mpl(5, 0x400, &a), E_OK);
    ASSERT_EQ(get_mpl(5, 0x400, &b), E_OK);
    ASSERT_EQ(get_mpl(5, 0x400, &c), E_OK);
    // The block c, still held, keeps b's hole from merging with the free tail.
    ASSERT_EQ(rel_mpl(5, b), E_OK);  // two holes: b's and the tail
    // The kernel's own list of holes is taken in the same state as the dump, and the dump is then
    // checked against it.
    ASSERT_EQ(kernel_mpl_holes(5, collect, &holes), E_OK);
    mpl_dump();
    text = print_capture::text();
  });
  ASSERT_EQ(code, BOARD_STOP_POWER_OFF);
  ASSERT_EQ(holes.size(), 2u);

  EXPECT_NE(text.find(" ID      ADDR       SIZE"), std::string::npos) << text;
  EXPECT_NE(text.find("=========================="), std::string::npos);
  char line[128];
  snprintf(line, sizeof line, "00000005 0xc1000000 0x00004000");
  size_t at5 = text.find(line);
  ASSERT_NE(at5, std::string::npos) << text;
  uint32_t sum = 0;
  // Searches start at at5, so the heading of pool 5 must come before its holes, its count and its
  // sum.
  for (const hole &h : holes) {
    snprintf(line, sizeof line, "         0x%08x 0x%08x", unsigned(h.start), unsigned(h.size));
    EXPECT_NE(text.find(line, at5), std::string::npos) << line;
    sum += h.size;
  }
  EXPECT_NE(text.find(" HOLES              00000002", at5), std::string::npos) << text;
  snprintf(line, sizeof line, " SUM                0x%08x", unsigned(sum));
  EXPECT_NE(text.find(line, at5), std::string::npos) << text;
  // Pool 7 follows, untouched: one hole of its whole size.
  size_t at7 = text.find("00000007 0xc1008000 0x00001000");
  ASSERT_NE(at7, std::string::npos) << text;
  EXPECT_GT(at7, at5);
  EXPECT_NE(text.find(" HOLES              00000001", at7), std::string::npos);
  EXPECT_EQ(print_capture::count(" HOLES "), 2);  // no line for the ids without a pool
}

// Valid indexes run from 0 to libver_count() - 1, here 0 to 9, and an index outside them gives a
// null name.
TEST(Libver, QueriesTheBuildTable)
{
  libver_init();
  EXPECT_EQ(libver_count(), 10);
  EXPECT_STREQ(libver_get_name(0), "prkapp");
  EXPECT_STREQ(libver_get_name(9), "tcldsp");
  EXPECT_EQ(libver_get_name(10), nullptr);
  EXPECT_EQ(libver_get_name(-1), nullptr);
  EXPECT_STREQ(libver_get_date("prkapp"), libver_build_stamp());
  EXPECT_EQ(libver_get_date_num("prkapp"), libver_table.entry[0].date_num);
  EXPECT_GT(libver_get_time("prkapp"), 1262304000u);  // after 2010
  // Names compare exactly; unknown and null names give 0.
  EXPECT_EQ(libver_get_date("PRKAPP"), nullptr);
  EXPECT_EQ(libver_get_date("prkap"), nullptr);
  EXPECT_EQ(libver_get_date(nullptr), nullptr);
  EXPECT_EQ(libver_get_date_num("nope"), 0u);
  EXPECT_EQ(libver_get_time(nullptr), 0u);

  const char *date = nullptr;
  uint32_t num = 0, time = 0;
  // All three results name one moment: the text, the date as year, month and day digits, and the
  // seconds since 1970 in UTC. 1270519743 is 95 days, 2 hours, 9 minutes and 3 seconds after the
  // start of 2010.
  razoz_get_version(&date, &num, &time);
  EXPECT_STREQ(date, "Apr  6 2010 02:09:03");
  EXPECT_EQ(num, 20100406u);
  EXPECT_EQ(time, 1270519743u);
}

}  // namespace
