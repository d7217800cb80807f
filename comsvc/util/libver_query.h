// The library build table, which start-up fills (libver_init), and the
// queries over it.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define LIBVER_COUNT 10

typedef struct libver_entry {
  const char *name;
  const char *date;   // build stamp text, null when not known
  uint32_t date_num;  // YYYYMMDD
  uint32_t time;      // build time, seconds since 1970
} libver_entry_t;

typedef struct libver {
  const char *stamp;  // the application's build stamp
  uint32_t count;     // LIBVER_COUNT
  libver_entry_t entry[LIBVER_COUNT];
} libver_t;

// The table; all zero until start-up fills it.
extern libver_t libver_table;

// Number of entries: 10.
int libver_count(void);
// Name of entry index, or null outside 0..9.
const char *libver_get_name(int index);
// The entry of exactly this name: its date text, date number (YYYYMMDD) or
// build time (seconds since 1970); 0 (null) for a null or unknown name.
const char *libver_get_date(const char *name);
uint32_t libver_get_date_num(const char *name);
uint32_t libver_get_time(const char *name);

// The USB library's version query: its build stamp, date number and time.
// Null pointers are skipped.
void razoz_get_version(const char **date, uint32_t *date_num, uint32_t *time);

#ifdef __cplusplus
}
#endif
