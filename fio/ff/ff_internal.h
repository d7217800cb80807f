// Inside of the file API: shared state and the mode-aware string helpers.
#pragma once

#include "fio/ff/ff.h"
#include "comsvc/util/util.h"
#include "fio/prf/prf_server.h"

namespace ff {

struct state {
  ff_file_t files[FF_MAX_FILES];
  ff_drive_t drives[FF_DRIVES];
  uint8_t code_mode[FF_TASKS];
  ID table_mtx;
  uint32_t cache_mode;
  int err_class, err_code;
  uint8_t fast_ecn;
  uint8_t fsi_enable[14];
  ff_slot_glue_t glue;
};
extern state st;

bool wide();                            // the calling task's paths are UTF-16
int slen(const void *s);                // characters
uint16_t sat(const void *s, int i);     // character i
void sput(void *s, int i, uint16_t c);  // writes character i
int csize();                            // bytes of one character
bool has_drive(const void *p);
int find_wildcard(const void *p);  // index of "*", or -1
int name_offset(const void *p);    // index behind the last backslash
// Copies a path into buf (chars of the task's form, terminated); false when too long.
bool scopy(void *buf, int max_chars, const void *src);
bool sappend(void *buf, int max_chars, const void *src);
bool sappend8(void *buf, int max_chars, const char *src);  // 8-bit text in the task's form

int type_of(const void *path, int *letter);  // fs type of the path's drive; -1 no drive

// A path in the 8-bit form the ROMFS takes: a UTF-16 path's characters as
// their low bytes ("_" above 0xff), at most 255; an 8-bit path as it is.
struct path8 {
  explicit path8(const void *p);
  const char *c_str() const { return s; }
  char buf[256];
  const char *s;
};

}  // namespace ff
