// UTF-16 string functions for the middleware's paths (length and copy from
// base/path.h).
#include <stdio.h>

#include "base/path.h"
#include "comsvc/print/printk.h"
#include "mw/mw_util.h"

namespace {

// Case folding of the comparisons: every character above 'Z' moves down by
// 0x20, so a-z meet A-Z, '`' meets '@' and '_' (0x5f, folded 0x3f) sorts
// below 'A'.
uint16_t fold(uint16_t c) { return c > 'Z' ? uint16_t(c - 0x20) : c; }

// Meant for units already known to differ; equal ones would give 1.
int order(uint16_t a, uint16_t b) { return a >= b ? 1 : -1; }

// One position serves every caller, so a string must be finished before another is started.
uint16_t *tok_pos;

}  // namespace

uint32_t mw_wcslen(const uint16_t *s) { return str_length(s); }

uint16_t *mw_wcscpy(uint16_t *dst, const uint16_t *src) { return str_copy(dst, src); }

// Returns the end of the copy, not dst. Copying "abc" with n = 8 returns dst + 3, at the
// terminator; with n = 2 it returns dst + 2 and writes no terminator.
uint16_t *mw_wcsncpy(uint16_t *dst, const uint16_t *src, uint32_t n)
{
  uint32_t i = 0;
  for (; i < n; i++) {
    dst[i] = src[i];
    if (src[i] == 0)
      break;
  }
  return dst + i;
}

uint16_t *mw_wcscat(uint16_t *dst, const uint16_t *src)
{
  mw_wcscpy(dst + mw_wcslen(dst), src);
  return dst;
}

// Always terminates, so dst needs room for up to n + 1 units after its present text.
uint16_t *mw_wcsncat(uint16_t *dst, const uint16_t *src, uint32_t n)
{
  uint16_t *d = dst + mw_wcslen(dst);
  uint32_t i = 0;
  for (; i < n && src[i]; i++)
    d[i] = src[i];
  d[i] = 0;
  return dst;
}

// The terminator is not searched: c = 0 gives null, unlike the C function.
uint16_t *mw_wcschr(const uint16_t *s, uint16_t c)
{
  for (; *s; s++)
    if (*s == c)
      return const_cast<uint16_t *>(s);
  return nullptr;
}

uint16_t *mw_wcsrchr(const uint16_t *s, uint16_t c)
{
  const uint16_t *hit = nullptr;
  for (; *s; s++)
    if (*s == c)
      hit = s;
  return const_cast<uint16_t *>(hit);
}

uint16_t *mw_wcsstr(const uint16_t *s, const uint16_t *sub)
{
  // An empty sub finds nothing, where C's strstr would return s.
  if (sub[0] == 0)
    return nullptr;
  for (; *s; s++) {
    uint32_t i = 0;
    while (sub[i] && s[i] == sub[i])
      i++;
    if (sub[i] == 0)
      return const_cast<uint16_t *>(s);
  }
  return nullptr;
}

int mw_wcsncmp(const uint16_t *a, const uint16_t *b, uint32_t n)
{
  for (uint32_t i = 0; i < n; i++) {
    if (a[i] != b[i])
      return order(a[i], b[i]);
    if (a[i] == 0)
      break;
  }
  return 0;
}

int mw_wcscmp(const uint16_t *a, const uint16_t *b) { return mw_wcsncmp(a, b, UINT32_MAX); }

int mw_wcsnicmp(const uint16_t *a, const uint16_t *b, uint32_t n)
{
  // These tests come before n is looked at, so an empty string differs from a non-empty one even
  // with n = 0.
  if (a[0] == 0)
    return b[0] == 0 ? 0 : -1;
  if (b[0] == 0)
    return 1;
  for (uint32_t i = 0; i < n; i++) {
    uint16_t x = fold(a[i]), y = fold(b[i]);
    if (x != y)
      return order(x, y);
    // fold() turns no nonzero unit into 0, so this is the real end of both strings.
    if (x == 0)
      break;
  }
  return 0;
}

int mw_wcsicmp(const uint16_t *a, const uint16_t *b) { return mw_wcsnicmp(a, b, UINT32_MAX); }

int mw_wcsicmp2(const uint16_t *a, const uint16_t *b) { return mw_wcsicmp(a, b); }

// Takes no sign or leading spaces: "12a" gives 12 and "-5" gives 0. The value has to fit int32_t.
int32_t mw_wcstoi(const uint16_t *s)
{
  int32_t v = 0;
  for (; *s >= '0' && *s <= '9'; s++)
    v = v * 10 + (*s - '0');
  return v;
}

// A positive width fixes the number of characters appended: 7 with width 3 adds "007", and 12345
// adds "345". A width of 0 or less adds the number as printed. Returns the new total length.
int mw_wcscat_num(uint16_t *dst, int32_t number, int width)
{
  char digits[16];
  int n = snprintf(digits, sizeof digits, "%d", int(number));
  if (n <= 0 || n >= int(sizeof digits)) {
    printk("Error to convert Number(%d)\n", int(number));
    return -1;
  }
  uint16_t *d = dst + mw_wcslen(dst);
  int k = 0;
  if (width <= 0) {
    for (int i = 0; i < n; i++)
      d[k++] = uint16_t(digits[i]);
  } else {
    for (int i = n; i < width; i++)
      d[k++] = '0';
    for (int i = n > width ? n - width : 0; i < n; i++)
      d[k++] = uint16_t(digits[i]);
  }
  d[k] = 0;
  return int(mw_wcslen(dst));
}

int mw_str_to_wcs(uint16_t *dst, const char *src)
{
  uint32_t i = 0;
  do
    dst[i] = uint8_t(src[i]);
  while (src[i++]);
  return 0;
}

// Keeps the low byte of each unit, so 0x4e2d becomes 0x2d.
char *mw_wcs_to_str(char *dst, const uint16_t *src)
{
  uint32_t i = 0;
  do
    dst[i] = char(src[i] & 0xff);
  while (src[i++]);
  return dst;
}

// Matches sep as a whole string and overwrites its first unit in the caller's buffer. Text with no
// separator after it is not returned; it ends the walk.
uint16_t *mw_wcstok(uint16_t *s, const uint16_t *sep)
{
  uint16_t *start = s ? s : tok_pos;
  if (start == nullptr)
    return nullptr;
  uint16_t *hit = mw_wcsstr(start, sep);
  if (hit == nullptr) {
    tok_pos = nullptr;
    return nullptr;
  }
  *hit = 0;
  tok_pos = hit + 1;
  return start;
}

void mw_wcs_print(const uint16_t *s)
{
  char line[PRINTK_LINE_TEXT_MAX + 1];
  uint32_t i = 0;
  for (; s[i] && i < PRINTK_LINE_TEXT_MAX; i++)
    line[i] = char(s[i] & 0xff);
  line[i] = 0;
  // Passing the text as an argument keeps percent signs in it from being read as formats.
  printk("%s\n", line);
}
