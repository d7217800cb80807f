// The path and wildcard helpers in 8-bit and UTF-16 forms, over the
// templates of base/path.h.
#include "comsvc/util/util.h"

int path_name_offset(const char *path) { return path_name_at(path); }
int wpath_name_offset(const uint16_t *path) { return path_name_at(path); }
int path_has_no_drive(const char *path) { return !path_has_drive(path); }
int wpath_has_no_drive(const uint16_t *path) { return !path_has_drive(path); }
int str_find_wildcard(const char *s) { return path_wildcard_at(s); }
int wstr_find_wildcard(const uint16_t *s) { return path_wildcard_at(s); }
