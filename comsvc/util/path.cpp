// Drive letters and the path and wildcard helpers, in 8-bit and UTF-16
// forms (one template each, so that both forms behave alike).
#include "comsvc/util/util.h"

namespace {

template <typename C> int name_offset(const C *path)
{
  if (!path)
    return 0;
  int off = 0;
  for (int i = 0; path[i]; i++) {
    if (path[i] == C('\\'))
      off = i + 1;
  }
  return off;
}

template <typename C> int has_no_drive(const C *path)
{
  if (path && path[0] && path[1] == C(':'))
    return 0;
  return 1;
}

template <typename C> int find_wildcard(const C *s)
{
  if (!s)
    return 0;
  for (int i = 0; s[i]; i++) {
    if (s[i] == C('*'))
      return i;
  }
  return -1;
}

}  // namespace

int drive_to_index(int letter)
{
  if (letter >= 'a' && letter <= 'z')
    return letter - 'a';
  if (letter >= 'A' && letter <= 'Z')
    return letter - 'A';
  return -1;
}

int index_to_drive(int index) { return index >= 0 && index < 26 ? 'a' + index : 0; }

int path_name_offset(const char *path) { return name_offset(path); }
int wpath_name_offset(const uint16_t *path) { return name_offset(path); }
int path_has_no_drive(const char *path) { return has_no_drive(path); }
int wpath_has_no_drive(const uint16_t *path) { return has_no_drive(path); }
int str_find_wildcard(const char *s) { return find_wildcard(s); }
int wstr_find_wildcard(const uint16_t *s) { return find_wildcard(s); }
