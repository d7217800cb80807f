// The last GPS position kept for the still pictures.
#include "peripheral/gps_exif.h"

#include "comsvc/irq/cpu_lock.h"

namespace {

// One part of the position. Latitude and longitude use v for degrees, minutes and seconds;
// altitude has its metres in v[0] and zeros in the rest.
struct gps_part {
  uint8_t valid, ref;  // ref: south, west or below sea level
  uint32_t v[3];
};

gps_part lat_, lon_, alt_;

void get(const gps_part &p, uint8_t *ref, uint32_t *a, uint32_t *b, uint32_t *c)
{
  // The lock keeps a writer from changing the part between the copies, so the reference and the
  // numbers belong together. Null outputs are skipped.
  cpu_lock_guard lock;
  if (ref)
    *ref = p.ref;
  if (a)
    *a = p.v[0];
  if (b)
    *b = p.v[1];
  if (c)
    *c = p.v[2];
}

void put(gps_part &p, uint8_t ref, uint32_t a, uint32_t b, uint32_t c)
{
  cpu_lock_guard lock;
  // The whole part is replaced and marked valid in one locked step; a non-zero ref is stored as 1,
  // so 2 becomes 1.
  p = gps_part{1, ref ? uint8_t(1) : uint8_t(0), {a, b, c}};
}

}  // namespace

void gps_exif_get_valid(uint8_t *lat_valid, uint8_t *lon_valid, uint8_t *alt_valid)
{
  cpu_lock_guard lock;
  if (lat_valid)
    *lat_valid = lat_.valid;
  if (lon_valid)
    *lon_valid = lon_.valid;
  if (alt_valid)
    *alt_valid = alt_.valid;
}

void gps_exif_get_latitude(uint8_t *south, uint32_t *degrees, uint32_t *minutes, uint32_t *seconds)
{
  get(lat_, south, degrees, minutes, seconds);
}

void gps_exif_get_longitude(uint8_t *west, uint32_t *degrees, uint32_t *minutes, uint32_t *seconds)
{
  get(lon_, west, degrees, minutes, seconds);
}

void gps_exif_get_altitude(uint8_t *below_sea, uint32_t *metres)
{
  get(alt_, below_sea, metres, nullptr, nullptr);
}

void gps_exif_clear_valid(void)
{
  cpu_lock_guard lock;
  // Only the flags fall: the getters still return the old numbers, so readers have to check
  // validity first.
  lat_.valid = lon_.valid = alt_.valid = 0;
}

void gps_exif_set_latitude(uint8_t south, uint32_t degrees, uint32_t minutes, uint32_t seconds)
{
  put(lat_, south, degrees, minutes, seconds);
}

void gps_exif_set_longitude(uint8_t west, uint32_t degrees, uint32_t minutes, uint32_t seconds)
{
  put(lon_, west, degrees, minutes, seconds);
}

void gps_exif_set_altitude(uint8_t below_sea, uint32_t metres) { put(alt_, below_sea, metres, 0, 0); }
