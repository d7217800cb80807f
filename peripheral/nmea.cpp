// The NMEA 0183 sentence reader: splitting, the sentence table, the time,
// date and position fields, the six decoders and the reporting cycle.
#include "peripheral/nmea.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Turns one NMEA sentence at a time into updates of a gps_record_t and a mask of what changed.
// nmea_read_sentence() checks the length and checksum, splits a copy of the line inside the
// record, and runs the decoder that TABLE gives for the tag. Decoders read fields through reader
// and share the record's date, fix mode and cycle times, so the result of a sentence depends on
// those before it. Afterwards the caller of the decoder computes the fix time and learns which
// sentence type ends a reporting cycle.
constexpr double KNOTS_TO_MPS = 0.51444444;

// The values serve as bit numbers in cycle_end_types, so they must stay below 32, and T_NONE must
// stay apart from the real types.
enum sentence_type : uint32_t {
  T_NONE,
  T_PGRMC,
  T_PGRMI,
  T_PGRMO,
  T_RMC,
  T_GGA,
  T_GLL,
  T_GSA,
  T_GSV,
  T_VTG,
  T_ZDA
};

struct reader {
  gps_record_t *rec;
  int count;  // fields
  // Never null: a missing field reads as an empty string, so num() and integer() give 0 for it.
  // Decoders must use empty() to tell a missing value from a real zero.
  const char *f(int i) const { return i < NMEA_MAX_FIELDS && rec->fields[i] ? rec->fields[i] : ""; }
  bool empty(int i) const { return f(i)[0] == '\0'; }
  double num(int i) const { return atof(f(i)); }
  int integer(int i) const { return atoi(f(i)); }
};

typedef uint32_t (*decoder_t)(reader &r);

// Does not check its input; callers run digits() first.
int two(const char *s) { return (s[0] - '0') * 10 + (s[1] - '0'); }

// A string shorter than n fails at its terminator, so nothing behind it is read.
bool digits(const char *s, int n)
{
  for (int i = 0; i < n; i++)
    if (s[i] < '0' || s[i] > '9')
      return false;
  return true;
}

// Midnight passed: the next day, into the next month and year at their
// ends. A record without a valid day (none yet, or a receiver's garbage)
// stays as it is.
void next_day(nmea_date_t &d)
{
  static constexpr int days_in[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (d.mon < 0 || d.mon > 11 || d.mday < 1 || d.year < 0 || d.year > 1000000)
    return;
  int y = 1900 + d.year;
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  // For 28 February 2024, year is 124 and y 2024, a leap year: n is 29 and the day becomes 29. The
  // next midnight gives day 1 of mon 2, which is March, as months count from 0.
  int n = days_in[d.mon] + (d.mon == 1 && leap ? 1 : 0);
  if (d.mday < n) {
    d.mday++;
  } else if (d.mday == n) {
    d.mday = 1;
    if (++d.mon == 12) {
      d.mon = 0;
      d.year++;
    }
  }
}

void merge_hhmmss(reader &r, const char *s)
{
  if (strlen(s) < 6 || !digits(s, 6))
    return;
  nmea_date_t &d = r.rec->nmea_date;
  int hour = two(s);
  // An hour smaller than the last one, such as 00 after 23, is taken as midnight passed. A
  // sentence with its own date must therefore merge the date after the time, or the new date would
  // be moved on by a day.
  if (hour < d.hour)
    next_day(d);
  d.hour = hour;
  d.min = two(s + 2);
  d.sec = two(s + 4);
  double secs = atof(s + 4);
  r.rec->frac_sec = secs - floor(secs);
}

// Every date field sets the year (2000 + yy): a receiver's dates after New
// Year take the new year.
void merge_ddmmyy(reader &r, const char *s)
{
  if (strlen(s) < 6 || !digits(s, 6))
    return;
  nmea_date_t &d = r.rec->nmea_date;
  // Years count from 1900 and months from 0: "150624" gives year 124, mon 5, mday 15.
  d.year = 2000 + two(s + 4) - 1900;
  d.mon = two(s + 2) - 1;
  d.mday = two(s);
}

void latch_time(reader &r, const char *s)
{
  if (!*s)
    return;
  // Keeps the time as the plain number hhmmss.ss; it only serves to see whether two sentences
  // share a time. An empty field latches nothing.
  r.rec->cycle_time_prev = r.rec->cycle_time_now;
  r.rec->cycle_time_now = atof(s);
  r.rec->cycle_time_latched = 1;
}

uint32_t position(reader &r, int lat, int lon)
{
  uint32_t mask = 0;
  double *out[2] = {&r.rec->data.fix.latitude, &r.rec->data.fix.longitude};
  const int fields[2] = {lat, lon};
  const char neg[2] = {'S', 'W'};
  for (int i = 0; i < 2; i++) {
    if (r.empty(fields[i]))
      continue;
    // The field is degrees * 100 + minutes: 4807.038 gives deg 48 and 7.038 minutes, so 48 +
    // 0.1173 = 48.1173. The letter in the next field makes south and west negative.
    double v = r.num(fields[i]);
    double deg = floor(v / 100);
    v = deg + (v - deg * 100) / 60;
    if (r.f(fields[i] + 1)[0] == neg[i])
      v = -v;
    // The bit is raised only by a change, so a receiver standing still may report no NMEA_LATLON.
    if (v != *out[i]) {
      *out[i] = v;
      mask = NMEA_LATLON;
    }
  }
  return mask;
}

// GGA and GLL carry a time but no date. Until another sentence has set the year, they must not
// claim NMEA_TIME, as the fix time would be computed from an unset date.
bool has_year(const reader &r) { return r.rec->nmea_date.year != 0; }

uint32_t decode_rmc(reader &r)
{
  gps_data_t &g = r.rec->data;
  const char *status = r.f(2);
  // "V" marks the fix as lost: status and mode are lowered, each flagged only if it changed, while
  // the old position stays.
  if (!strcmp(status, "V")) {
    uint32_t mask = NMEA_ONLINE;
    if (g.fix_status != 0) {
      g.fix_status = 0;
      mask |= NMEA_STATUS;
    }
    if (g.fix.fix_mode >= 2) {
      g.fix.fix_mode = 1;
      mask |= NMEA_MODE;
    }
    return mask;
  }
  if (strcmp(status, "A"))
    return 0;
  uint32_t mask = 0;
  if (r.count > 9 && !r.empty(1) && !r.empty(9)) {
    merge_hhmmss(r, r.f(1));
    merge_ddmmyy(r, r.f(9));
    mask |= NMEA_TIME;
    latch_time(r, r.f(1));
  }
  mask |= position(r, 3, 5);
  g.fix.speed = r.num(7) * KNOTS_TO_MPS;
  g.fix.track = r.num(8);
  mask |= NMEA_TRACK | NMEA_SPEED;
  // Status and mode are only raised here, so a status of 2 or a 3D mode set by another sentence
  // survives.
  if (g.fix_status == 0) {
    g.fix_status = 1;
    mask |= NMEA_STATUS;
  }
  if (g.fix.fix_mode < 2) {
    g.fix.fix_mode = 2;
    mask |= NMEA_MODE;
  }
  return mask;
}

uint32_t decode_gga(reader &r)
{
  gps_data_t &g = r.rec->data;
  g.fix_status = r.integer(6);
  uint32_t mask = NMEA_STATUS;
  // Without a fix the time is not latched either, so this sentence takes no part in the cycle
  // detection.
  if (g.fix_status <= 0)
    return mask;
  merge_hhmmss(r, r.f(1));
  latch_time(r, r.f(1));
  if (has_year(r))
    mask |= NMEA_TIME;
  mask |= position(r, 2, 4);
  g.sats_used = r.integer(7);
  // The altitude decides between 2D and 3D: an empty field lowers mode 3 to 2, a filled one raises
  // the mode to 3.
  if (r.empty(9)) {
    if (g.fix.fix_mode == 3) {
      g.fix.fix_mode = 2;
      mask |= NMEA_MODE;
    }
  } else {
    g.fix.altitude = r.num(9);
    mask |= NMEA_ALTITUDE;
    if (g.fix.fix_mode < 3) {
      g.fix.fix_mode = 3;
      mask |= NMEA_MODE;
    }
  }
  if (!r.empty(11))
    g.geoid_sep = r.num(11);
  return mask;
}

uint32_t decode_gll(reader &r)
{
  gps_data_t &g = r.rec->data;
  // Stays an error unless a time with a known year or a valid position follows.
  uint32_t mask = NMEA_ERROR;
  if (!r.empty(5)) {
    merge_hhmmss(r, r.f(5));
    latch_time(r, r.f(5));
    if (has_year(r))
      mask = NMEA_TIME;
  }
  // Field 7, the mode letter, exists only in sentences of 8 or more fields. "N" there overrules
  // the "A", and "D" gives status 2 instead of 1.
  if (!strcmp(r.f(6), "A") && (r.count < 8 || r.f(7)[0] != 'N')) {
    mask &= ~NMEA_ERROR;
    mask |= position(r, 1, 3);
    g.fix_status = r.count >= 8 && r.f(7)[0] == 'D' ? 2 : 1;
    mask |= NMEA_STATUS;
    if (g.fix.fix_mode < 2) {
      g.fix.fix_mode = 2;
      mask |= NMEA_MODE;
    }
  }
  return mask;
}

uint32_t decode_gsa(reader &r)
{
  gps_data_t &g = r.rec->data;
  if (r.count < 17)
    return NMEA_ONLINE;
  uint32_t mask = NMEA_MODE;
  int mode = r.integer(2);
  // atoi() gives 0 for a letter too; an "E" leaves the mode as it was and drops its bit.
  if (mode == 0 && r.f(2)[0] == 'E')
    mask = 0;
  else
    g.fix.fix_mode = mode;
  g.pdop = g.hdop = g.vdop = g.tdop = g.gdop = g.xdop = g.ydop = 0;
  g.pdop = r.num(15);
  g.hdop = r.num(16);
  g.vdop = r.num(17);
  g.sats_used = 0;
  memset(g.used_prn, 0, sizeof g.used_prn);
  // The 6 fields left out are the tag, two mode fields and three DOP values: of 18 fields, the 12
  // from 3 to 14 are satellites. Empty slots are skipped, so used_prn is packed from the front.
  for (int i = 0; i < r.count - 6 && i < NMEA_MAX_SATS; i++) {
    int prn = r.integer(3 + i);
    if (prn > 0)
      g.used_prn[g.sats_used++] = prn;
  }
  return mask | NMEA_DOP | NMEA_USED;
}

void clear_sats(gps_data_t &g)
{
  g.sats_in_view = 0;
  memset(g.sat_prn, 0, sizeof g.sat_prn);
  memset(g.sat_elevation, 0, sizeof g.sat_elevation);
  memset(g.sat_azimuth, 0, sizeof g.sat_azimuth);
  memset(g.sat_snr, 0, sizeof g.sat_snr);
}

uint32_t decode_gsv(reader &r)
{
  gps_data_t &g = r.rec->data;
  // Four leading fields and four per satellite: 20 fields carry 4 satellites, and a count not
  // divisible by 4 is damaged.
  if (r.count <= 3 || r.count % 4 != 0) {
    clear_sats(g);
    return NMEA_ERROR;
  }
  if (!digits(r.f(1), 1) || !digits(r.f(2), 1)) {
    clear_sats(g);
    return NMEA_ERROR;
  }
  r.rec->gsv_total = r.integer(1);
  r.rec->gsv_part = r.integer(2);
  // Part 1 starts a new list and later parts append to it, so the parts have to arrive in order.
  if (r.rec->gsv_part == 1)
    clear_sats(g);
  for (int at = 4; at + 3 < r.count; at += 4) {
    if (g.sats_in_view >= NMEA_MAX_SATS) {
      clear_sats(g);
      break;
    }
    int i = g.sats_in_view;
    g.sat_prn[i] = r.integer(at);
    g.sat_elevation[i] = r.integer(at + 1);
    g.sat_azimuth[i] = r.integer(at + 2);
    g.sat_snr[i] = r.num(at + 3);
    // A satellite number of 0 does not advance the count, so the next group overwrites that slot.
    if (g.sat_prn[i] != 0)
      g.sats_in_view++;
  }
  if (r.rec->gsv_part < r.rec->gsv_total)
    return NMEA_ERROR;  // partial satellite data
  bool any_azimuth = false;
  for (int i = 0; i < g.sats_in_view; i++)
    any_azimuth |= g.sat_azimuth[i] != 0;
  // A finished list in which no satellite has an azimuth is discarded as a whole.
  if (!any_azimuth) {
    clear_sats(g);
    return NMEA_ERROR;
  }
  g.sky_time = 0;
  return NMEA_SATELLITE;
}

uint32_t decode_zda(reader &r)
{
  for (int i = 1; i <= 4; i++)
    if (r.empty(i))
      return NMEA_ERROR;
  // A date outside the calendar is a damaged sentence: taken as it stands, a
  // day such as 3083333333 saturates the record and the next midnight
  // overflows it.
  int day = r.integer(2), mon = r.integer(3), year = r.integer(4);
  if (day < 1 || day > 31 || mon < 1 || mon > 12 || year < 1970 || year > 9999)
    return NMEA_ERROR;
  // Runs after the range check, so a damaged date leaves the time alone too, and before the date
  // is stored, so a midnight step cannot alter it.
  merge_hhmmss(r, r.f(1));
  nmea_date_t &d = r.rec->nmea_date;
  d.year = year - 1900;
  d.mon = mon - 1;
  d.mday = day;
  return NMEA_TIME;
}

struct sentence_def {
  sentence_type type;
  const char *name;
  int fewest;
  decoder_t decode;
};
// The number is the fewest fields, tag included, that the decoder accepts. Entries without a
// decoder are recognised but give only NMEA_ONLINE.
constexpr sentence_def TABLE[] = {
    {T_PGRMC, "PGRMC", 0, nullptr}, {T_PGRMI, "PGRMI", 0, nullptr}, {T_PGRMO, "PGRMO", 0, nullptr},
    {T_RMC, "RMC", 8, decode_rmc},  {T_GGA, "GGA", 13, decode_gga}, {T_GLL, "GLL", 7, decode_gll},
    {T_GSA, "GSA", 17, decode_gsa}, {T_GSV, "GSV", 0, decode_gsv},  {T_VTG, "VTG", 0, nullptr},
    {T_ZDA, "ZDA", 7, decode_zda},
};

bool tag_matches(const char *tag, const char *name)
{
  // Three-letter names match behind any two-letter talker, so both GPRMC and GNRMC are RMC; longer
  // names must match whole.
  if (strlen(name) == 3)
    return strlen(tag) == 5 && !strcmp(tag + 2, name);
  return !strcmp(tag, name);
}

int hex(char c)
{
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  return -1;
}

// The checksum after "*": the exclusive or of the characters between "$"
// and "*". A sentence without one passes.
bool checksum_ok(const char *s, size_t len)
{
  const char *star = static_cast<const char *>(memchr(s, '*', len));
  if (!star)
    return true;
  // Both hex digits must lie inside the text, or the sentence fails.
  size_t at = size_t(star - s);
  if (at + 2 >= len)
    return false;
  int hi = hex(star[1]), lo = hex(star[2]);
  if (hi < 0 || lo < 0)
    return false;
  uint8_t sum = 0;
  for (size_t i = (s[0] == '$' ? 1 : 0); i < at; i++)
    sum ^= uint8_t(s[i]);
  return sum == uint8_t(hi << 4 | lo);
}

}  // namespace

uint32_t nmea_read_sentence(const char *sentence, gps_record_t *rec)
{
  if (!sentence || !rec)
    return 0;
  size_t len = strnlen(sentence, NMEA_MAX_SENTENCE + 1);
  if (len > NMEA_MAX_SENTENCE)
    return NMEA_ONLINE;  // overlong: refused
  // The line ends at the first control character.
  size_t text = 0;
  while (text < len && uint8_t(sentence[text]) >= 0x20)
    text++;
  // Up to here the record is untouched, so a refused sentence leaves the previous state complete.
  if (!checksum_ok(sentence, text))
    return NMEA_ERROR;
  memcpy(rec->line_copy, sentence, text);
  rec->line_copy[text] = '\0';
  // Making "*" a comma and cutting behind it drops the checksum digits. The passed check
  // guarantees characters after "*", so star[1] is inside the text.
  if (char *star = strchr(rec->line_copy, '*')) {
    star[0] = ',';  // the last field keeps its end
    star[1] = '\0';
  }
  // Split after the "$".
  static char empty[1] = "";
  int count = 0;
  // An empty line has no "$" to skip; p then stays on the terminator and gives one empty field.
  char *p = rec->line_copy[0] ? rec->line_copy + 1 : rec->line_copy;
  while (count < NMEA_MAX_FIELDS) {
    rec->fields[count++] = p;
    char *comma = strchr(p, ',');
    if (!comma)
      break;
    *comma = '\0';
    p = comma + 1;
  }
  // The fields point into line_copy or at this shared empty string, so they hold only until the
  // next sentence.
  for (int i = count; i < NMEA_MAX_FIELDS; i++)
    rec->fields[i] = empty;
  // A trailing "," from the "*" adds an empty last field, not counted.
  if (strchr(sentence, '*') && count > 1 && rec->fields[count - 1][0] == '\0')
    count--;
  reader r = {rec, count};

  rec->cycle_time_latched = 0;
  uint32_t mask = 0, type = T_NONE;
  for (const sentence_def &d : TABLE) {
    if (!tag_matches(rec->fields[0], d.name))
      continue;
    if (d.decode && count >= d.fewest) {
      mask = d.decode(r);
      strncpy(rec->data.last_type_name, d.name, sizeof rec->data.last_type_name - 1);
      rec->data.last_type_name[sizeof rec->data.last_type_name - 1] = '\0';
      type = d.type;
    } else {
      mask = NMEA_ONLINE;
    }
    break;
  }
  if (mask & NMEA_TIME)
    rec->data.fix.fix_time = nmea_date_to_seconds(&rec->nmea_date) + rec->frac_sec;
  if (rec->cycle_time_latched) {
    // A new time means that the previous timed sentence was the last of its cycle, so its type is
    // remembered. With GGA then RMC every second, the GGA of the next second teaches that RMC ends
    // a cycle, and from then on each timed RMC raises NMEA_REPORT. NMEA_CLEAR is only a signal to
    // the caller; nothing is cleared here.
    if (fabs(rec->cycle_time_now - rec->cycle_time_prev) >= 0.01) {
      mask |= NMEA_CLEAR;
      if (rec->prev_type != T_NONE && !(rec->cycle_end_types & (1u << rec->prev_type)))
        rec->cycle_end_types |= 1u << rec->prev_type;
    }
    if (rec->cycle_end_types & (1u << type))
      mask |= NMEA_REPORT;
    // Must follow the learning step, which needs the type of the sentence before this one.
    rec->prev_type = type;
  }
  if (rec->cycle_end_types)
    rec->cycle_end_known = 1;
  return mask;
}

void gps_record_clear(gps_record_t *rec)
{
  if (!rec)
    return;
  // Resets the decoded data only; the date and the learned cycle ends stay for the next sentences.
  rec->data = gps_data_t{};
}

double nmea_date_to_seconds(const nmea_date_t *d)
{
  static constexpr int before[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  if (!d)
    return 0;
  int64_t year = d->year, mon = d->mon;
  if (mon > 11) {
    year += mon / 12;
    mon %= 12;
  }
  if (mon < 0)
    mon = 0;
  // Days since 1 January 1970 for a year counted from 1900. For 1 January 2000 (year 100): 10950 +
  // 8 - 1 + 1 = 10958. The year terms already include the leap day of the current year, so January
  // and February take it off again: 10957.
  int64_t days = (year - 70) * 365 + (year - 68) / 4 - year / 100 + (year + 300) / 400 + before[mon] +
                 d->mday - 1;
  int64_t y = year + 1900;
  if (mon < 2 && y % 4 == 0 && (y % 100 != 0 || y % 400 == 0))
    days--;
  return double(((days * 24 + d->hour) * 60 + d->min) * 60 + d->sec);
}

const char *nmea_mask_dump(uint32_t mask)
{
  static constexpr const char *NAMES[32] = {
      "ONLINE",    "TIME",  "TIMERR", "LATLON",   "ALTITUDE", "SPEED",    "TRACK",  "CLIMB",
      "STATUS",    "MODE",  "DOP",    "VERSION",  "HERR",     "VERR",     "PERR",   "POLICY",
      "SATELLITE", "RAW",   "USED",   "SPEEDERR", "TRACKERR", "CLIMBERR", "DEVICE", "DEVICELIST",
      "DEVICEID",  "ERROR", "RTCM2",  "RTCM3",    "AIS",      "PACKET",   "CLEAR",  "REPORT"};
  // The buffer is shared, so each call overwrites the text of the one before.
  static char text[174];
  size_t n = 0;
  text[n++] = '{';
  for (int b = 0; b < 32; b++) {
    if (!(mask & (1u << b)))
      continue;
    size_t l = strlen(NAMES[b]);
    // Leaves room for the closing brace and the terminator; names that no longer fit are dropped,
    // as happens with all 32 bits set.
    if (n + l + 2 >= sizeof text)
      break;
    memcpy(text + n, NAMES[b], l);
    n += l;
    text[n++] = '|';
  }
  // The closing brace replaces the last bar: bits 1 and 3 give "{TIME|LATLON}", an empty mask
  // "{}".
  if (n > 1)
    n--;
  text[n++] = '}';
  text[n] = '\0';
  return text;
}
