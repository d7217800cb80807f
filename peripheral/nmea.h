// The NMEA 0183 sentence reader: one sentence of a GPS receiver into the
// fields of a GPS record (date and time, position, altitude, speed, track,
// fix mode and status, satellites used with the dilutions of precision, the
// satellites in view), learning which sentence type ends the receiver's
// reporting cycle. RMC, GGA, GLL, GSA, GSV and ZDA of any talker are
// decoded; PGRMC, PGRMI, PGRMO and VTG are recognised.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Result mask bits, named as the mask dump names them.
#define NMEA_ONLINE 0x1u
#define NMEA_TIME 0x2u
#define NMEA_LATLON 0x8u
#define NMEA_ALTITUDE 0x10u
#define NMEA_SPEED 0x20u
#define NMEA_TRACK 0x40u
#define NMEA_STATUS 0x100u
#define NMEA_MODE 0x200u
#define NMEA_DOP 0x400u
#define NMEA_SATELLITE 0x10000u
#define NMEA_USED 0x40000u
#define NMEA_ERROR 0x2000000u
#define NMEA_CLEAR 0x40000000u
#define NMEA_REPORT 0x80000000u

#define NMEA_MAX_SENTENCE 91
#define NMEA_MAX_FIELDS 91
#define NMEA_MAX_SATS 20

typedef struct gps_fix {
  double fix_time;             // seconds since 1970 with fraction
  int32_t fix_mode;            // 1 no fix, 2 two-dimensional, 3 three-dimensional
  double latitude, longitude;  // degrees, south and west negative
  double altitude;             // metres
  double track;                // degrees
  double speed;                // metres per second
  double climb;
  double ept, epx, epy, epv, epd, eps, epc;  // error estimates
} gps_fix_t;

typedef struct gps_data {
  gps_fix_t fix;
  int32_t fix_status;  // 0 no fix, 1 fix, 2 differential
  int32_t sats_used;
  int32_t used_prn[NMEA_MAX_SATS];
  double pdop, hdop, vdop, tdop, gdop, xdop, ydop;
  double geoid_sep;
  char last_type_name[8];
  int32_t sats_in_view;
  int32_t sat_prn[NMEA_MAX_SATS];
  int32_t sat_elevation[NMEA_MAX_SATS];
  int32_t sat_azimuth[NMEA_MAX_SATS];
  double sat_snr[NMEA_MAX_SATS];
  double sky_time;
} gps_data_t;

typedef struct nmea_date {
  int32_t sec, min, hour, mday;
  int32_t mon;   // 0..11
  int32_t year;  // years since 1900
} nmea_date_t;

typedef struct gps_record {
  gps_data_t data;
  // The reader's state, kept from sentence to sentence.
  nmea_date_t nmea_date;
  double frac_sec;
  char *fields[NMEA_MAX_FIELDS];
  char line_copy[NMEA_MAX_SENTENCE + 1];
  double cycle_time_now, cycle_time_prev;
  uint8_t cycle_time_latched;
  uint32_t prev_type;
  uint32_t cycle_end_types;  // bit n: sentence type n ends a cycle
  int32_t gsv_part, gsv_total;
  uint8_t cycle_end_known;
} gps_record_t;

// The result mask of one sentence. A sentence whose checksum after "*" is
// not that of its text gives ERROR and changes nothing.
uint32_t nmea_read_sentence(const char *sentence, gps_record_t *rec);
// Zeroes the data part (the reader's state stays).
void gps_record_clear(gps_record_t *rec);
double geoid_separation(double latitude, double longitude);
double nmea_date_to_seconds(const nmea_date_t *d);
// "{NAME|NAME}" of the set bits, in one static text.
const char *nmea_mask_dump(uint32_t mask);

#ifdef __cplusplus
}
#endif
