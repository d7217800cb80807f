// Paths and drive letters, and the string helpers under them, for 8-bit
// and UTF-16 strings alike (paths come in both forms; one template each, so
// that both forms behave the same). Drives are the letters a to z, index 0
// to 25; a path names its drive as "x:" in front, its directories are
// separated by backslashes.
#pragma once

#include <stdint.h>

// 'a'/'A' -> 0 ... 'z'/'Z' -> 25; -1 for anything but a letter.
constexpr int drive_to_index(int letter)
{
  if (letter >= 'a' && letter <= 'z')
    return letter - 'a';
  if (letter >= 'A' && letter <= 'Z')
    return letter - 'A';
  return -1;
}

// 0 -> 'a' ... 25 -> 'z'; 0 outside 0..25.
constexpr int index_to_drive(int index) { return index >= 0 && index < 26 ? 'a' + index : 0; }

// Characters before the terminating 0.
template <typename C>
constexpr uint32_t str_length(const C *s)
{
  uint32_t n = 0;
  while (s[n])
    n++;
  return n;
}

// Copies src with its terminating 0 to dst.
template <typename C>
constexpr C *str_copy(C *dst, const C *src)
{
  uint32_t i = 0;
  do
    dst[i] = src[i];
  while (src[i++]);
  return dst;
}

// Index just behind the last backslash; 0 without one or for a null or
// empty path.
template <typename C>
constexpr int path_name_at(const C *path)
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

// True when the path starts with a character and ':'.
template <typename C>
constexpr bool path_has_drive(const C *path)
{
  return path && path[0] && path[1] == C(':');
}

// Index of the first '*'; -1 when there is none; 0 for a null string.
template <typename C>
constexpr int path_wildcard_at(const C *s)
{
  if (!s)
    return 0;
  for (int i = 0; s[i]; i++) {
    if (s[i] == C('*'))
      return i;
  }
  return -1;
}
