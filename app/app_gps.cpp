// GPS receiver: NMEA lines collected from UART 0, parsed on the
// "GPS_UP500 Controller" task into the latest fix; the clock is set from
// the first fix after start-up, shifted by the time zone.
#include "app/app_gps.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "app/app_prefs.h"
#include "app/app_sys.h"
#include "app/app_timer.h"
#include "comsvc/irq/cpu_lock.h"
#include "comsvc/print/printk.h"
#include "comsvc/uart/uart.h"
#include "mw/vxp/vxp_file.h"
#include "platform/kernel/itron.h"

gps_ctx_t gps_ctx = {0, 0, 0, 0, 0, 0, 0, 0.0f, 0, {}, {}, {}, {}, {}, {}, {'N', 'E'}};
uint8_t gps_clock_request;

namespace {

constexpr int GPS_PORT = 0;
constexpr uint32_t GPS_BAUD = 9600;
constexpr PRI GPS_PRI = 56;
constexpr SIZE GPS_STACK = 2048;
constexpr FLGPTN LINE_READY = 0x2;
constexpr int MIN_LINE = 7;
constexpr int GROUP_1S = 1;

struct gps_rx {
  uint32_t running;
  uint32_t len;
  char collect[GPS_LINE_SIZE];
  // The completed line, handed over under the CPU lock.
  char line[GPS_LINE_SIZE];
  uint32_t line_len;
  uint32_t line_waiting;
  ID flag;
};
gps_rx rx;

alignas(8) uint8_t gps_stack[GPS_STACK];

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

void gps_task(VP_INT)
{
  static char line[GPS_LINE_SIZE];
  for (;;) {
    FLGPTN got = 0;
    if (wai_flg(rx.flag, LINE_READY, TWF_ORW, &got) != E_OK) {
      (void)dly_tsk(100);
      continue;
    }
    (void)clr_flg(rx.flag, ~LINE_READY);
    int n = gps_take_line(line, sizeof line);
    if (n >= MIN_LINE)
      gps_parse_sentence(line);
  }
}

void indicator(bool on) { sys_status.gps_indicator = on ? 1 : 0; }

int days_in(int32_t month, int32_t year)
{
  static constexpr int DAYS[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 400 == 0) || (year % 4 == 0 && year % 100 != 0);
  return month == 2 && leap ? 29 : DAYS[month - 1];
}

}  // namespace

void gps_rx_char(uint8_t c)
{
  if (rx.running != 1 || c == 0)
    return;
  if (c == '\n') {
    if (rx.len > 0) {
      {
        // Only this line's bytes, terminated, under the lock the task takes too.
        cpu_lock_guard lock;
        memcpy(rx.line, rx.collect, rx.len);
        rx.line[rx.len] = 0;
        rx.line_len = rx.len;
        rx.line_waiting = 1;
      }
      if (rx.flag > 0)
        (void)(sns_ctx() ? iset_flg(rx.flag, LINE_READY) : set_flg(rx.flag, LINE_READY));
    }
    rx.len = 0;
    return;
  }
  if (c == '\r') {
    rx.collect[rx.len] = 0;
    return;
  }
  rx.collect[rx.len++] = char(c);
  if (rx.len >= GPS_LINE_RESTART)
    rx.len = 0;
}

int gps_take_line(char *buf, uint32_t size)
{
  if (!buf || size == 0)
    return -1;
  cpu_lock_guard lock;
  if (!rx.line_waiting)
    return -1;
  uint32_t n = rx.line_len < size - 1 ? rx.line_len : size - 1;
  memcpy(buf, rx.line, n);
  buf[n] = 0;
  rx.line_waiting = 0;
  return int(n);
}

int gps_start(void)
{
  uart_set_baud(GPS_PORT, GPS_BAUD);
  (void)dly_tsk(20);
  uart_add_rx_callback(GPS_PORT, gps_rx_char);
  T_CFLG cf = {TA_TFIFO | TA_WMUL, 0};
  ER_ID f = acre_flg(&cf);
  rx.flag = f > 0 ? f : 0;
  gps_clock_request = 1;
  T_CTSK ct = {TA_HLNG | TA_ACT, 0, reinterpret_cast<FP>(gps_task), GPS_PRI, GPS_STACK, gps_stack};
  ER_ID tid = acre_tsk(&ct);
  if (tid > 0) {
    task_set_name(tid, "GPS_UP500 Controller");
    return 0;
  }
  printk("GPS_UP500 Controller: task creation failed (%d)", int(tid));
  return -1;
}

void up500_start(void)
{
  printk("GPS: up500_start");
  uart_flush_rx();
  (void)app_timer_subscribe(GROUP_1S, gps_tick);
  cpu_lock_guard lock;
  rx.len = 0;
  memset(rx.collect, 0, sizeof rx.collect);
  rx.running = 1;
}

void up500_stop(void)
{
  printk("GPS up500_stop");
  rx.running = 0;
  (void)app_timer_unsubscribe(GROUP_1S, gps_tick);
}

void gps_apply_pref(void)
{
  if (app_pref_get8(PREF_GPS))
    up500_start();
  else
    up500_stop();
}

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
    char *t5 = nth_token(&rest, 5);
    char *t6 = t5 ? next_token(&rest) : nullptr;
    if (t5 && t6)
      gps_ctx.speed_kmh = float(atof(strcmp(t6, "K") == 0 ? t5 : t6));
  }
}

void gps_tick(int why)
{
  if (why != APP_TIMER_TICK)
    return;
  if (++gps_ctx.ticks % 2 != 0)
    return;
  gps_ctx.ticks = 0;
  if (gps_ctx.fix_valid == 1) {
    if (gps_clock_request == 1 && gps_set_clock() == 0)
      gps_clock_request = 0;
    indicator(true);
  } else {
    indicator(false);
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

int gps_set_clock(void)
{
  rtc_time_t t;
  if (gps_local_time(&t) != 0)
    return -1;
  return VXP_set_time(&t);
}
