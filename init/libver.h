// The library build table: the application's own build stamp and those of
// the libraries linked into it.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define LIBVER_COUNT 10

typedef struct libver_entry {
  const char *name;
  const char *date;       // build stamp text, null when not known
  uint32_t date_num;      // YYYYMMDD
  uint32_t time;          // build time, seconds since 1970
} libver_entry_t;

typedef struct libver {
  const char *stamp;      // the application's build stamp
  uint32_t count;         // LIBVER_COUNT
  libver_entry_t entry[LIBVER_COUNT];
} libver_t;

extern libver_t libver_table;

// Fills the table: "prkapp" from the application's build stamp, and each
// library whose version query is linked in from that query.
void libver_init(void);

// The application's build stamp ("Mmm dd yyyy hh:mm:ss").
const char *libver_build_stamp(void);

#ifdef __cplusplus
}
#endif
