// The GPS receiver's NMEA sentences: checksum, tokens, the RMC, GSV, GGA
// and VTG fields into the fix, and the fix's local date and time. Plain
// text work on the one state record (the fuzz target builds it alone).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "app/app_gps.h"
#include "app/app_prefs.h"

gps_ctx_t gps_ctx = {0, 0, 0, 0, 0, 0, 0, 0.0f, 0, {}, {}, {}, {}, {}, {}, {'N', 'E'}};

namespace {

// Tokens as a tokeniser that skips empty fields gives them.
char *next_token(char **p)
{
  char *s = *p;
  while (*s == ',')
    s++;
  if (!*s) {
    *p = s;
    return nullptr;
  }
  char *e = s;
  while (*e && *e != ',')
    e++;
  if (*e)
    *e++ = 0;
  *p = e;
  return s;
}

void copy_text(char *dst, const char *src, size_t size)
{
  strncpy(dst, src, size - 1);
  dst[size - 1] = 0;
}

// Degrees and minutes (two minute digits before the point) into degrees and
// millionths; false when the text has no such form, which keeps the old value.
bool convert(const char *text, int32_t *deg, int32_t *frac)
{
  char t[12];
  copy_text(t, text, sizeof t);
  char *dot = strchr(t, '.');
  if (!dot || dot - t < 3)
    return false;
  dot[0] = dot[-1];
  dot[-1] = dot[-2];
  dot[-2] = '.';
  char *p = dot - 2;
  *p = 0;
  int32_t d = atoi(t);
  int32_t minutes = atoi(p + 1);  // minutes with four decimals
  *deg = d;
  *frac = int32_t(int64_t(minutes) * 100 / 60);
  return true;
}

void parse_rmc(char *rest)
{
  bool status_a = false;
  char *tok;
  auto fail = [&] {
    if (!gps_ctx.rmc_complete || !status_a) {
      gps_ctx.fix_valid = 0;
      return;
    }
    int32_t ld, lf, od, of;
    bool lat = convert(gps_ctx.lat, &ld, &lf), lon = convert(gps_ctx.lon, &od, &of);
    if (lat) {
      gps_ctx.lat_deg = ld;
      gps_ctx.lat_frac = lf;
    }
    if (lon) {
      gps_ctx.lon_deg = od;
      gps_ctx.lon_frac = of;
    }
    if (lat && lon)
      gps_ctx.fix_valid = 1;
  };
  if (!(tok = next_token(&rest)))
    return fail();
  copy_text(gps_ctx.time, tok, sizeof gps_ctx.time);
  if (!(tok = next_token(&rest)))
    return fail();
  if (strcmp(tok, "A") != 0) {
    gps_ctx.fix_valid = 0;
    return;
  }
  status_a = true;
  if (!(tok = next_token(&rest)))
    return fail();
  copy_text(gps_ctx.lat, tok, sizeof gps_ctx.lat);
  if (!(tok = next_token(&rest)) || (strcmp(tok, "N") != 0 && strcmp(tok, "S") != 0))
    return fail();
  gps_ctx.hemi[0] = tok[0];
  if (!(tok = next_token(&rest)))
    return fail();
  copy_text(gps_ctx.lon, tok, sizeof gps_ctx.lon);
  if (!(tok = next_token(&rest)) || (strcmp(tok, "E") != 0 && strcmp(tok, "W") != 0))
    return fail();
  gps_ctx.hemi[1] = tok[0];
  if (!next_token(&rest) || !(tok = next_token(&rest)))  // speed in knots, course
    return fail();
  copy_text(gps_ctx.course, tok, sizeof gps_ctx.course);
  if (!(tok = next_token(&rest)))
    return fail();
  copy_text(gps_ctx.date, tok, sizeof gps_ctx.date);
  gps_ctx.rmc_complete = 1;
  fail();  // converts the coordinates
}

char *nth_token(char **rest, int n)
{
  char *tok = nullptr;
  for (int i = 0; i < n; i++)
    if (!(tok = next_token(rest)))
      return nullptr;
  return tok;
}

int days_in(int32_t month, int32_t year)
{
  static constexpr int DAYS[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 400 == 0) || (year % 4 == 0 && year % 100 != 0);
  return month == 2 && leap ? 29 : DAYS[month - 1];
}

}  // namespace

void gps_parse_sentence(char *line)
{
  if (!line || line[0] != '$')
    return;
  char *star = strchr(line, '*');
  if (!star)
    return;
  *star = 0;
  const char *cks = star + 1;
  if (strlen(line) <= 3 || strlen(cks) < 2)
    return;
  uint8_t sum = 0;
  for (const char *p = line + 1; *p; p++)
    sum ^= uint8_t(*p);
  char hex[3];
  snprintf(hex, sizeof hex, "%02X", sum);
  if (strncmp(hex, cks, 2) != 0)
    return;
  char *rest = line;
  char *name = next_token(&rest);
  if (!name)
    return;
  if (strcmp(name, "$GPRMC") == 0) {
    parse_rmc(rest);
  } else if (gps_ctx.fix_valid != 1) {
    return;
  } else if (strcmp(name, "$GPGSV") == 0) {
    if (char *t = nth_token(&rest, 3))
      gps_ctx.sats_in_view = uint32_t(atoi(t));
    gps_ctx.rmc_complete = 0;
  } else if (strcmp(name, "$GPGGA") == 0) {
    if (char *t = nth_token(&rest, 9))
      copy_text(gps_ctx.altitude, t, sizeof gps_ctx.altitude);
  } else if (strcmp(name, "$GPVTG") == 0) {
    // The km/h speed is the value before the "K" unit. Counting fields
    // instead (empty ones skipped) reads the knots' "N" as the speed when
    // the receiver sends a magnetic course.
    char *prev = nullptr;
    for (char *t = next_token(&rest); t; t = next_token(&rest)) {
      if (prev && strcmp(t, "K") == 0) {
        gps_ctx.speed_kmh = float(atof(prev));
        break;
      }
      prev = t;
    }
  }
}

int gps_has_fix(void) { return int(gps_ctx.fix_valid); }

int gps_lat_string(char *buf)
{
  if (!buf)
    return -1;
  sprintf(buf, "%c%d.%06d", gps_ctx.hemi[0], int(gps_ctx.lat_deg), int(gps_ctx.lat_frac));
  return 0;
}

int gps_lon_string(char *buf)
{
  if (!buf)
    return -1;
  sprintf(buf, "%c%d.%06d", gps_ctx.hemi[1], int(gps_ctx.lon_deg), int(gps_ctx.lon_frac));
  return 0;
}

int gps_speed(void) { return int(gps_ctx.speed_kmh); }

void gps_date_normalise(int32_t *sec, int32_t *min, int32_t *hour, int32_t *day, int32_t *month,
                        int32_t *year)
{
  if (*sec >= 60)
    *sec = 0;
  if (*min >= 60)
    *min = 0;
  if (*month < 1 || *month > 12)
    *month = 1;
  if (*day < 1 || *day > days_in(*month, *year))
    *day = 1;
  if (*hour >= 24) {
    *hour %= 24;
    if (++*day > days_in(*month, *year)) {
      *day = 1;
      if (++*month > 12) {
        *month = 1;
        ++*year;
      }
    }
  } else if (*hour < 0) {
    *hour += 24;
    if (--*day < 1) {
      if (--*month < 1) {
        *month = 12;
        --*year;
      }
      *day = days_in(*month, *year);
    }
  }
}

int gps_local_time(rtc_time_t *out)
{
  if (!out || !gps_ctx.date[0] || !gps_ctx.time[0])
    return -1;
  int32_t date = atoi(gps_ctx.date), time = atoi(gps_ctx.time);
  int32_t year = date % 100 + 2000, month = (date % 10000) / 100, day = date / 10000;
  int32_t hour = time / 10000 + int8_t(app_pref_get8(PREF_TIME_ZONE)), min = (time % 10000) / 100,
          sec = time % 100;
  gps_date_normalise(&sec, &min, &hour, &day, &month, &year);
  *out = {};
  out->sec = sec;
  out->min = min;
  out->hour = hour;
  out->day = day;
  out->month = month - 1;
  out->year = year;
  return 0;
}
