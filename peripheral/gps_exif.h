// The GPS receiver's last position as the still pictures take it: the
// reader of the receiver's sentences (and the tests) store it, the EXIF
// muxer reads it for one picture and clears the validity flags.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Validity flags (1 = valid) of the latitude, the longitude and the altitude.
void gps_exif_get_valid(uint8_t *lat_valid, uint8_t *lon_valid, uint8_t *alt_valid);
// south / west: 1 for the southern / western hemisphere.
void gps_exif_get_latitude(uint8_t *south, uint32_t *degrees, uint32_t *minutes, uint32_t *seconds);
void gps_exif_get_longitude(uint8_t *west, uint32_t *degrees, uint32_t *minutes, uint32_t *seconds);
void gps_exif_get_altitude(uint8_t *below_sea, uint32_t *metres);
void gps_exif_clear_valid(void);

// The store's writers: each part becomes valid.
void gps_exif_set_latitude(uint8_t south, uint32_t degrees, uint32_t minutes, uint32_t seconds);
void gps_exif_set_longitude(uint8_t west, uint32_t degrees, uint32_t minutes, uint32_t seconds);
void gps_exif_set_altitude(uint8_t below_sea, uint32_t metres);

#ifdef __cplusplus
}
#endif
