// The date-and-time adjusters. The year steps through the years the
// calendar clock accepts (2000-2099) and wraps at their ends, so that no
// step can leave it at a year that can never be stepped again; a year of
// 1970 or less (the clock's own start) is left alone.
#include "ui/menu/menu_date.h"

namespace {

constexpr int FIRST_YEAR = 2000, YEARS = 100;
const int MDAYS[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

bool leap(int y) { return y % 400 == 0 || (y % 4 == 0 && y % 100 != 0); }
int wrap(int v, int n) { return ((v % n) + n) % n; }

void limit_day(rtc_time_t *t)
{
  if (t->day == -1 || t->month < 0 || t->month > 11)
    return;
  int n = menu_month_days(t->year, t->month);
  if (t->day > n)
    t->day = n;
}

}  // namespace

int menu_month_days(int year, int month)
{
  if (month < 0 || month > 11)
    return 31;
  return MDAYS[month] + (month == 1 && leap(year) ? 1 : 0);
}

int menu_date_adjust(rtc_time_t *t, int field, int delta)
{
  if (!t)
    return -1;
  switch (field) {
  case MENU_DATE_YEAR:
    if (t->year != -1 && t->year > 1970) {
      t->year = FIRST_YEAR + wrap(t->year - FIRST_YEAR + delta, YEARS);
      limit_day(t);
    }
    return 0;
  case MENU_DATE_MONTH:
    if (t->month != -1) {
      t->month = wrap(t->month + delta, 12);
      limit_day(t);
    }
    return 0;
  case MENU_DATE_DAY:
    if (t->day != -1) {
      int n = menu_month_days(t->year, t->month);
      t->day = wrap(t->day - 1 + delta, n) + 1;
    }
    return 0;
  case MENU_DATE_HOUR:
    if (t->hour != -1)
      t->hour = wrap(t->hour + delta, 24);
    return 0;
  case MENU_DATE_MINUTE:
    if (t->min != -1)
      t->min = wrap(t->min + delta, 60);
    return 0;
  default: return -1;
  }
}
