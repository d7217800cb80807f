// The AVCHD media-file implementation as the middleware registers it, and
// the settings record the application hands to its creation.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "mw/mw_dmf.h"

extern const mw_dmf_ops_t dmf_avchd_ops;

// The application's AVCHD settings: the companion suffix (up to five
// letters or digits, "small" by default) and the media setting byte (1
// selects flag 2 instead of flag 1 in new index records).
typedef struct avchd_settings {
  uint32_t reserved0[3];
  const uint16_t *suffix;
  uint32_t reserved1[2];
  uint8_t media;
  uint8_t pad[3];
} avchd_settings_t;
#if UINTPTR_MAX == 0xffffffffu
static_assert(offsetof(avchd_settings_t, suffix) == 12 && offsetof(avchd_settings_t, media) == 24,
              "the settings record's layout");
#endif
