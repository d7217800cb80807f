// The library build table and the application's build stamp.
#include "init/libver.h"

#include <string.h>

#include "comsvc/util/libver_query.h"
#include "platform/fat/pf.h"
#include "platform/kernel/itron.h"

namespace {

// Turns the compiler's date and time strings into numbers at compile time, then fills the library
// table at start-up. The fixed columns of the stamp are cut into year, month, day and time, which
// give a decimal date and a count of seconds. libver_init clears the table, names each entry and
// then lets the linked libraries write their own stamps in place. The stamp changes only when this
// source is compiled again.
constexpr char BUILD_STAMP[] = __DATE__ " " __TIME__;  // "Mmm dd yyyy hh:mm:ss"

// __DATE__ pads a day below 10 with a space, so "Mar  5" must read its tens digit as 0.
constexpr int digit(char c) { return c == ' ' ? 0 : c - '0'; }

constexpr int month_of(const char *d)
{
  constexpr const char *names = "JanFebMarAprMayJunJulAugSepOctNovDec";
  for (int m = 0; m < 12; ++m) {
    if (names[3 * m] == d[0] && names[3 * m + 1] == d[1] && names[3 * m + 2] == d[2])
      return m + 1;
  }
  // No name matched; 0 is not a valid month.
  return 0;
}

constexpr int YEAR = digit(BUILD_STAMP[7]) * 1000 + digit(BUILD_STAMP[8]) * 100 + digit(BUILD_STAMP[9]) * 10 +
                     digit(BUILD_STAMP[10]);
constexpr int MONTH = month_of(BUILD_STAMP);
constexpr int DAY = digit(BUILD_STAMP[4]) * 10 + digit(BUILD_STAMP[5]);
constexpr int HOUR = digit(BUILD_STAMP[12]) * 10 + digit(BUILD_STAMP[13]);
constexpr int MINUTE = digit(BUILD_STAMP[15]) * 10 + digit(BUILD_STAMP[16]);
constexpr int SECOND = digit(BUILD_STAMP[18]) * 10 + digit(BUILD_STAMP[19]);

// Days from 1970-01-01 to the given civil date.
constexpr int64_t days_from_civil(int y, int m, int d)
{
  // Counts years from March, so that a leap day is the last day of its year: January and February
  // belong to the year before.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // Day of the March-based year, from 0: 1 March gives 0, 1 January gives (153 * 10 + 2) / 5 =
  // 306.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era is 400 years or 146097 days. For 1970-01-01 era is 4 and doe 135080, so 584388 + 135080
  // - 719468 = 0.
  return era * 146097 + doe - 719468;
}

// Decimal yyyymmdd: 5 March 2024 gives 20240305.
constexpr uint32_t BUILD_DATE_NUM = uint32_t(YEAR * 10000 + MONTH * 100 + DAY);
// Seconds since 1970, taking the compiler's local time as it stands, with no time zone correction.
constexpr uint32_t BUILD_TIME = uint32_t(days_from_civil(YEAR, MONTH, DAY) * 86400 + HOUR * 3600 +
                                         MINUTE * 60 + SECOND);

// Entries filled by the version queries of the libraries linked in.
constexpr int LIBVER_PRKV4 = 1;
constexpr int LIBVER_PRFILE2 = 3;
constexpr int LIBVER_RAZOZ = 5;

constexpr const char *NAMES[LIBVER_COUNT] = {
    "prkapp", "prkv4", "prfile", "prfile2", "prcp", "razoz", "saiudf", "iozone", "lwip", "tcldsp",
};

}  // namespace

const char *libver_build_stamp(void) { return BUILD_STAMP; }

void libver_init(void)
{
  // Must come first: entries without a query below keep only their name and otherwise stay zero.
  memset(&libver_table, 0, sizeof(libver_table));
  libver_table.stamp = BUILD_STAMP;
  libver_table.count = LIBVER_COUNT;
  for (int i = 0; i < LIBVER_COUNT; ++i)
    libver_table.entry[i].name = NAMES[i];

  libver_entry_t &app = libver_table.entry[0];
  app.date = BUILD_STAMP;
  app.date_num = BUILD_DATE_NUM;
  app.time = BUILD_TIME;
  libver_entry_t &kernel = libver_table.entry[LIBVER_PRKV4];
  kernel_get_version(&kernel.date, &kernel.date_num, &kernel.time);
  libver_entry_t &fat = libver_table.entry[LIBVER_PRFILE2];
  pfl_get_version(&fat.date, &fat.date_num, &fat.time);
  libver_entry_t &usb = libver_table.entry[LIBVER_RAZOZ];
  razoz_get_version(&usb.date, &usb.date_num, &usb.time);
}
