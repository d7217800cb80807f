// Names: UTF-16 helpers, case folding, wildcard matching, short names.
#include <string.h>

#include "base/path.h"
#include "platform/fat/fat_internal.h"

namespace fat {

// Converts names between the forms a FAT volume needs: UTF-16 text, 8-bit text and the
// blank-padded 11-byte short name. Comparison and wildcard matching go through fold, so both
// ignore case for ASCII and Latin-1 letters. For a new name, name_valid trims and checks it, and
// sfn_exact tells whether a short name with the NT case bits can hold it; for one that it refuses,
// sfn_basis and sfn_numbered build a substitute such as MYFILE~1. Nothing here keeps state or
// touches the volume.
int u16len(const uint16_t *s) { return int(str_length(s)); }

void u16cpy(uint16_t *d, const uint16_t *s) { str_copy(d, s); }

uint16_t fold(uint16_t c)
{
  if (c >= 'a' && c <= 'z')
    return uint16_t(c - 32);
  // Latin-1 small letters lie 0x20 above their capitals: 0xe9 becomes 0xc9. 0xf7 is the division
  // sign, and 0xff has no capital within Latin-1, so both stay as they are.
  if (c >= 0xe0 && c <= 0xfe && c != 0xf7)
    return uint16_t(c - 32);
  return c;
}

bool name_eq(const uint16_t *a, const uint16_t *b)
{
  for (; *a && *b; a++, b++)
    if (fold(*a) != fold(*b))
      return false;
  return *a == *b;
}

bool has_wildcard(const uint16_t *s)
{
  for (; *s; s++)
    if (*s == '*' || *s == '?')
      return true;
  return false;
}

bool name_match(const uint16_t *p, const uint16_t *n)
{
  // "*.*" is every name, also one without a dot.
  if (p[0] == '*' && p[1] == '.' && p[2] == '*' && p[3] == 0)
    return true;
  // star is the last '*' seen, mark the place in the name up to which it has matched. On a
  // mismatch that '*' takes one character more and matching resumes behind it: "*b" against "abb"
  // first settles on the first b, then backs up and accepts the second.
  const uint16_t *star = nullptr, *mark = nullptr;
  while (*n) {
    if (*p == '?' || (*p && *p != '*' && fold(*p) == fold(*n))) {
      p++;
      n++;
    } else if (*p == '*') {
      star = p++;
      mark = n;
    } else if (star) {
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  // A left-over '*' may match nothing, but a '?' needs a character: "a?" refuses "a".
  while (*p == '*')
    p++;
  return *p == 0;
}

bool from8(const char *s, uint16_t *out, int max)
{
  int i = 0;
  for (; s[i]; i++) {
    // max does not count the terminator, so out needs max + 1 elements. When false is returned,
    // out is not terminated.
    if (i >= max)
      return false;
    out[i] = uint8_t(s[i]);
  }
  out[i] = 0;
  return true;
}

void to8(const uint16_t *s, char *out, int max)
{
  int i = 0;
  // Here max includes the terminator; a longer name is cut.
  for (; s[i] && i < max - 1; i++)
    out[i] = s[i] > 0xff ? '_' : char(s[i]);
  out[i] = 0;
}

void sfn_display(const dirent_t &e, uint16_t *out)
{
  int k = 0;
  int end = 8;
  while (end > 0 && e.name[end - 1] == ' ')
    end--;
  for (int i = 0; i < end; i++) {
    // A first byte of 0xe5 would mark the entry free, so a name starting with it is stored with
    // 0x05.
    uint16_t c = (i == 0 && e.name[0] == 0x05) ? 0xe5 : e.name[i];
    if ((e.nt_res & NT_LOWER_BASE) && c >= 'A' && c <= 'Z')
      c = uint16_t(c + 32);
    out[k++] = c;
  }
  int xend = 11;
  while (xend > 8 && e.name[xend - 1] == ' ')
    xend--;
  if (xend > 8) {
    out[k++] = '.';
    for (int i = 8; i < xend; i++) {
      uint16_t c = e.name[i];
      if ((e.nt_res & NT_LOWER_EXT) && c >= 'A' && c <= 'Z')
        c = uint16_t(c + 32);
      out[k++] = c;
    }
  }
  out[k] = 0;
}

uint8_t sfn_checksum(const uint8_t name[11])
{
  uint8_t sum = 0;
  // Each step rotates the sum right by one bit and adds a byte, modulo 256.
  for (int i = 0; i < 11; i++)
    sum = uint8_t(((sum & 1) ? 0x80 : 0) + (sum >> 1) + name[i]);
  return sum;
}

namespace {
bool sfn_char(uint16_t c)
{
  if (c >= 'A' && c <= 'Z')
    return true;
  if (c >= '0' && c <= '9')
    return true;
  return c < 0x80 && c > 0x20 && strchr("!#$%&'()-@^_`{}~", int(c)) != nullptr;
}
}  // namespace

bool name_valid(uint16_t *name)
{
  int n = u16len(name);
  // Trimming changes the caller's buffer and comes before the length test, so "." and ".." shrink
  // to nothing and are refused.
  while (n > 0 && (name[n - 1] == ' ' || name[n - 1] == '.'))
    name[--n] = 0;
  if (n == 0 || n > PF_NAME_MAX)
    return false;
  for (int i = 0; i < n; i++) {
    uint16_t c = name[i];
    if (c < 0x20 || (c < 0x80 && strchr("\"*/:<>?\\|", int(c)) != nullptr))
      return false;
  }
  return true;
}

bool sfn_exact(const uint16_t *name, uint8_t sfn[11], uint8_t *nt)
{
  memset(sfn, ' ', 11);
  *nt = 0;
  int n = u16len(name);
  int dot = -1;
  for (int i = 0; i < n; i++)
    if (name[i] == '.') {
      if (dot >= 0)
        return false;
      dot = i;
    }
  int blen = dot < 0 ? n : dot;
  int xlen = dot < 0 ? 0 : n - dot - 1;
  if (blen < 1 || blen > 8 || xlen > 3 || (dot >= 0 && xlen == 0))
    return false;
  // Each part is all upper or all lower case (the NT bits record lower case).
  for (int part = 0; part < 2; part++) {
    int from = part ? dot + 1 : 0, len = part ? xlen : blen;
    bool upper = false, lower = false;
    for (int i = 0; i < len; i++) {
      uint16_t c = name[from + i];
      if (c >= 'a' && c <= 'z') {
        lower = true;
        c = uint16_t(c - 32);
      } else if (c >= 'A' && c <= 'Z') {
        upper = true;
      }
      if (!sfn_char(c))
        return false;
      sfn[(part ? 8 : 0) + i] = uint8_t(c);
    }
    // There is one case bit per part, so "ReadMe" cannot be recorded, while "readme.TXT" passes
    // with just NT_LOWER_BASE set.
    if (upper && lower)
      return false;
    if (lower)
      *nt |= part ? NT_LOWER_EXT : NT_LOWER_BASE;
  }
  if (sfn[0] == 0xe5)
    sfn[0] = 0x05;
  return true;
}

void sfn_basis(const uint16_t *name, uint8_t sfn[11])
{
  memset(sfn, ' ', 11);
  int n = u16len(name);
  int dot = -1;
  // The last dot starts the extension, but a leading one does not: "my file.tar.gz" gives MYFILETA
  // and GZ, ".bashrc" gives BASHRC alone.
  for (int i = n - 1; i > 0; i--)
    if (name[i] == '.') {
      dot = i;
      break;
    }
  int k = 0;
  int bend = dot < 0 ? n : dot;
  for (int i = 0; i < bend && k < 8; i++) {
    uint16_t c = fold(name[i]);
    if (c == ' ' || c == '.')
      continue;
    sfn[k++] = sfn_char(c) ? uint8_t(c) : '_';
  }
  if (k == 0)
    sfn[k++] = '_';
  if (dot >= 0) {
    k = 8;
    for (int i = dot + 1; i < n && k < 11; i++) {
      uint16_t c = fold(name[i]);
      if (c == ' ' || c == '.')
        continue;
      sfn[k++] = sfn_char(c) ? uint8_t(c) : '_';
    }
  }
}

void sfn_numbered(uint8_t sfn[11], const uint8_t basis[11], uint32_t n)
{
  char tail[12];
  int tl = 0;
  char digits[10];
  int nd = 0;
  do {
    digits[nd++] = char('0' + n % 10);
    n /= 10;
  } while (n && nd < 9);
  tail[tl++] = '~';
  while (nd)
    tail[tl++] = digits[--nd];
  memcpy(sfn, basis, 11);
  int blen = 8;
  while (blen > 0 && basis[blen - 1] == ' ')
    blen--;
  // The base is cut just enough for the tail: MYFILETA with 12 has 8 + 3 > 8, so at is 5 and the
  // result MYFIL~12; AB with 1 becomes AB~1. n must have at most seven digits, which with the '~'
  // fill all eight places.
  int at = blen + tl > 8 ? 8 - tl : blen;
  for (int i = 0; i < tl; i++)
    sfn[at + i] = uint8_t(tail[i]);
  for (int i = at + tl; i < 8; i++)
    sfn[i] = ' ';
}

}  // namespace fat
