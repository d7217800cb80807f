// The application's GPS receiver on UART 0 at 9600 baud: the line collector
// in the receive context, the parsing task "GPS_UP500 Controller", the
// latest fix and the clock set from it once per start-up.
#pragma once

#include <stdint.h>

#include "peripheral/rtc.h"

#ifdef __cplusplus
extern "C" {
#endif

#define GPS_LINE_SIZE 512
#define GPS_LINE_RESTART 255

typedef struct gps_ctx {
  uint32_t fix_valid;
  uint32_t rmc_complete;
  uint32_t sats_in_view;
  int32_t lat_deg, lat_frac;  // fraction in millionths of a degree
  int32_t lon_deg, lon_frac;
  float speed_kmh;
  uint32_t ticks;
  char course[8];
  char date[12];  // ddmmyy
  char time[12];  // hhmmss.ss
  char lat[12];
  char lon[12];
  char altitude[12];
  char hemi[2];  // 'N'/'S', 'E'/'W'
} gps_ctx_t;
extern gps_ctx_t gps_ctx;

// Set when the receiver starts: the next fix sets the clock, once.
extern uint8_t gps_clock_request;

int gps_start(void);
void up500_start(void);
void up500_stop(void);
void gps_apply_pref(void);
// One received byte (receive context): LF hands the collected line over.
void gps_rx_char(uint8_t c);
// Takes the line handed over last into buf (size bytes, terminated); its
// length, or -1 when none is waiting.
int gps_take_line(char *buf, uint32_t size);
// Parses one sentence in place.
void gps_parse_sentence(char *line);
void gps_tick(int why);
int gps_has_fix(void);
int gps_lat_string(char *buf);
int gps_lon_string(char *buf);
int gps_speed(void);
// The clock from the fix's date and time shifted by the time zone; -1
// without them.
int gps_set_clock(void);
// The fix's local time as the clock record (month 0-based); -1 without it.
int gps_local_time(rtc_time_t *out);
// Normalises {second, minute, hour, day, month 1-12, year} in place.
void gps_date_normalise(int32_t *sec, int32_t *min, int32_t *hour, int32_t *day, int32_t *month,
                        int32_t *year);

#ifdef __cplusplus
}
#endif
