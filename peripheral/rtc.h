// Calendar time of the real-time clock as the middleware uses it.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct rtc_time {
  int32_t sec;
  int32_t min;
  int32_t hour;
  int32_t day;    // day of month, from 1
  int32_t month;  // from 0
  int32_t year;
} rtc_time_t;

// Non-zero when the clock's time is valid (it kept power).
int rtc_get_pwc_flag(void);
int __rtc_get_time(rtc_time_t *t);
int rtc_set_time(const rtc_time_t *t);
// Writes the current time back to the clock (which disarms an alarm).
int rtc_resync(void);
// The alarm: setting one before the current time prints "SET ALARM TIME
// FAILED!!" and gives -1; reading it while none is armed prints "NOT SET
// ALARM TIME!!" and gives -1. Setting the time disarms it.
int rtc_set_alarm(const rtc_time_t *t);
int rtc_get_alarm(rtc_time_t *t);
// "%3s %3s %02d %02d:%02d:%02d %04d" (weekday, month, day, time, year) in
// one static buffer shared by every caller.
const char *rtc_asctime(const rtc_time_t *t);
// Seconds since 1 January 1970 of a calendar time.
uint32_t rtc_tm_to_seconds(const rtc_time_t *t);

#ifdef __cplusplus
}
#endif
