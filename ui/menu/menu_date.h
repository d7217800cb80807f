// The field adjusters of the set-up menu's date-and-time item.
#pragma once

#include "peripheral/rtc.h"

#define MENU_DATE_YEAR 0
#define MENU_DATE_MONTH 1
#define MENU_DATE_DAY 2
#define MENU_DATE_HOUR 3
#define MENU_DATE_MINUTE 4

#ifdef __cplusplus
extern "C" {
#endif

// Steps one field (the item's cur) of t by delta (+1 or -1); a field that is
// -1 is not set and stays so. 0, or -1 for an unknown field.
int menu_date_adjust(rtc_time_t *t, int field, int delta);
// Days of month (0-based) in year.
int menu_month_days(int year, int month);

#ifdef __cplusplus
}
#endif
