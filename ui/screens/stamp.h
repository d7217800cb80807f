// The texts of the recording stamps: the date and time in the date format
// of the preferences, the GPS position and the vehicle speed, each kept so
// that an update tells which of them changed.
#pragma once

#include <stdint.h>

#include "peripheral/rtc.h"

#define STAMP_DATE_ROOM 40  // the date text's buffer, in characters
#define STAMP_GPS_ROOM 24
#define STAMP_SPEED_ROOM 12

// Changed-text bits of an update.
#define STAMP_DATE 1
#define STAMP_GPS 2
#define STAMP_SPEED 4

// What the stamps show, gathered by the application for each update.
typedef struct stamp_in {
  rtc_time_t time;  // the calendar time
  uint8_t gps_on;   // preference byte 0xa8
  uint8_t fix;      // the GPS receiver has a fix
  const char *lat;  // the coordinate texts; null when they cannot be made
  const char *lon;
  int32_t speed_kmh;
  uint8_t speed_unit;    // preference byte 0xa1: 1 km/h, 2 mph, else no speed text
  uint16_t speed_limit;  // preference u16 0xa6: the highest speed shown
  uint8_t date_format;   // preference byte 0xa5
} stamp_in_t;

typedef struct stamp_texts {
  uint16_t date[STAMP_DATE_ROOM];
  char gps[STAMP_GPS_ROOM];
  char speed[STAMP_SPEED_ROOM];
} stamp_texts_t;

#ifdef __cplusplus
extern "C" {
#endif

// The date and time of t in format (2 month/day/year, 1 day/month/year,
// else year/month/day; then hours, minutes and seconds) into out as
// UTF-16: 0, or -1 writing nothing when size is below 40 characters.
int app_datetime_text(const rtc_time_t *t, uint16_t *out, int size, int format);
// Makes the three texts of in into cur and returns the bits of those that
// changed.
int app_stamp_texts(const stamp_in_t *in, stamp_texts_t *cur);

#ifdef __cplusplus
}
#endif
