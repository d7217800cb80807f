// Calendar time and the real-time clock: conversions between seconds since
// 1 January 1970 and the broken-down record, the text form, the clock the
// rest of the system reads (cached, re-read at least hourly and at
// midnight), the alarm, and the driver on the power controller's seconds
// counter ("pwc" mode) or on that counter plus an offset kept in the
// partition table block (boot option "rtc=flash").
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct rtc_time {
  int32_t sec;    // 0..59
  int32_t min;    // 0..59
  int32_t hour;   // 0..23
  int32_t day;    // day of month, 1..31
  int32_t month;  // 0..11 (0 = January)
  int32_t year;   // the full year
  int32_t wday;   // 0..6 (0 = Sunday)
  int32_t yday;   // 0..365
  int32_t spare;  // copied along, never read or written by the conversions
} rtc_time_t;

// ---- Calendar --------------------------------------------------------------------------
// Seconds since 1970 of the date and time (sec, min, hour, day, month, year).
uint32_t rtc_tm_to_seconds(const rtc_time_t *t);
// The record of *seconds + offset; 1.
int rtc_offtime(const uint32_t *seconds, int32_t offset, rtc_time_t *out);
rtc_time_t *rtc_gmtime(const uint32_t *seconds);  // one static record; NULL for NULL
rtc_time_t *rtc_gmtime_r(const uint32_t *seconds, rtc_time_t *out);
// "%3s %3s %02d %02d:%02d:%02d %04d": weekday, month, day, time, year;
// "???" for a name outside its table.
char *rtc_asctime_r(const rtc_time_t *t, char *buf);  // buf of at least 32 bytes
const char *rtc_asctime(const rtc_time_t *t);         // one static buffer
char *rtc_ctime_r(const uint32_t *seconds, char *buf);
const char *rtc_ctime(const uint32_t *seconds);
// 0 for a date and time of 2000-2099 that exists, else -1.
int rtc_time_valid(const rtc_time_t *t);
// 0..6 (0 Sunday) of a date from 1970 on, month 0..11.
int rtc_weekday(int32_t year, int32_t month, int32_t day);
// One packed-decimal byte of value modulo 100.
uint8_t rtc_bin2bcd(uint32_t value);

// ---- Clock -----------------------------------------------------------------------------
// The mutex, the driver, and one write-back of the current time. Start-up.
int rtc_init(void);
// 0, or -1 when the driver fails (printed).
int rtc_set_time(const rtc_time_t *t);
int __rtc_get_time(rtc_time_t *t);
// Writes the current time back to the clock (which disarms an alarm).
int rtc_resync(void);
// The alarm: setting one before the current time prints "SET ALARM TIME
// FAILED!!" and gives -1; reading it while none is armed prints "NOT SET
// ALARM TIME!!" and gives -1. Setting the time disarms it.
int rtc_set_alarm(const rtc_time_t *t);
int rtc_get_alarm(rtc_time_t *t);
// 1 when the counter kept its time (the power controller's status bit 1).
int rtc_get_pwc_flag(void);

// ---- Driver ----------------------------------------------------------------------------
// The partition table block's read and write (whole, 2048 bytes; 0 or a
// negative code), handed over by start-up before rtc_init; flash mode
// fails its reads and writes without them.
typedef int (*rtc_ptb_io_t)(void *block);
void rtc_drv_set_ptb_io(rtc_ptb_io_t get, rtc_ptb_io_t set);
int rtc_drv_init(void);
int rtc_drv_set_time(const rtc_time_t *t);
int rtc_drv_get_time(rtc_time_t *t);
int rtc_drv_set_alarm(const rtc_time_t *t);
int rtc_drv_get_alarm(rtc_time_t *t);
int rtc_drv_pwc_flag(void);

#ifdef __cplusplus
}
#endif
