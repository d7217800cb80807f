// The recording stamps' texts.
#include "ui/screens/stamp.h"

#include <stdio.h>
#include <string.h>

namespace {

constexpr double KM_PER_MILE = 1.60931;
constexpr size_t COORD_MAX = 12;  // a coordinate text shorter than this is shown
constexpr char NO_POSITION[] = "----.------ ----.------";

bool set_text(char *cur, size_t room, const char *text)
{
  if (strncmp(cur, text, room) == 0)
    return false;
  snprintf(cur, room, "%s", text);
  return true;
}

}  // namespace

int app_datetime_text(const rtc_time_t *t, uint16_t *out, int size, int format)
{
  if (!t || !out || size < STAMP_DATE_ROOM)
    return -1;
  // Wide enough for any field value; the text is cut to the buffer.
  char s[96];
  int month = int(t->month) + 1;
  if (format == 2)
    snprintf(s, sizeof s, "%02d/%02d/%04d %02d:%02d:%02d", month, int(t->day), int(t->year), int(t->hour),
             int(t->min), int(t->sec));
  else if (format == 1)
    snprintf(s, sizeof s, "%02d/%02d/%04d %02d:%02d:%02d", int(t->day), month, int(t->year), int(t->hour),
             int(t->min), int(t->sec));
  else
    snprintf(s, sizeof s, "%04d/%02d/%02d %02d:%02d:%02d", int(t->year), month, int(t->day), int(t->hour),
             int(t->min), int(t->sec));
  int i = 0;
  for (; s[i] && i < STAMP_DATE_ROOM - 1; i++)
    out[i] = uint8_t(s[i]);
  out[i] = 0;
  return 0;
}

int app_stamp_texts(const stamp_in_t *in, stamp_texts_t *cur)
{
  if (!in || !cur)
    return 0;
  int changed = 0;
  uint16_t date[STAMP_DATE_ROOM] = {};
  if (app_datetime_text(&in->time, date, STAMP_DATE_ROOM, in->date_format) == 0 &&
      memcmp(date, cur->date, sizeof date) != 0) {
    memcpy(cur->date, date, sizeof date);
    changed |= STAMP_DATE;
  }
  if (in->gps_on) {
    char gps[STAMP_GPS_ROOM];
    if (in->fix && in->lat && in->lon && strlen(in->lat) < COORD_MAX && strlen(in->lon) < COORD_MAX)
      snprintf(gps, sizeof gps, "%s %s", in->lat, in->lon);
    else
      snprintf(gps, sizeof gps, "%s", NO_POSITION);
    if (set_text(cur->gps, sizeof cur->gps, gps))
      changed |= STAMP_GPS;
  }
  char speed[STAMP_SPEED_ROOM] = "";
  bool shown = in->fix && in->speed_kmh >= 0 && in->speed_kmh <= in->speed_limit;
  if (in->speed_unit == 1)
    snprintf(speed, sizeof speed, "%3dKmH", shown ? int(in->speed_kmh) : 0);
  else if (in->speed_unit == 2 && shown)
    snprintf(speed, sizeof speed, "%3dMPH", int(in->speed_kmh / KM_PER_MILE));
  else if (in->speed_unit == 2)
    snprintf(speed, sizeof speed, "  0MPH");  // also over the limit: the unit chosen, not km/h
  if (set_text(cur->speed, sizeof cur->speed, speed))
    changed |= STAMP_SPEED;
  return changed;
}
