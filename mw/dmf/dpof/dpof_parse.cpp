// The reader of print-order text: lines ended by CR LF, "KEY = VALUE" with
// or without blanks around "=", source lines with or without angle
// brackets. Every position is bounded by its line's length.
#include <string.h>

#include "comsvc/print/printk.h"
#include "mw/dmf/dpof/dpof.h"

namespace {

struct span {
  const char *p;
  uint32_t n;

  bool starts(char c) const { return n > 0 && p[0] == c; }
  bool ends(char c) const { return n > 0 && p[n - 1] == c; }
  void trim()
  {
    while (n && (p[0] == ' ' || p[0] == '\t')) {
      p++;
      n--;
    }
    while (n && (p[n - 1] == ' ' || p[n - 1] == '\t'))
      n--;
  }
  bool is(const char *s) const { return strlen(s) == n && memcmp(p, s, n) == 0; }
};

// A line "KEY = VALUE" or "KEY=VALUE", optionally in angle brackets:
// false when it has no "=".
bool split(span line, span &key, span &value)
{
  if (line.starts('<')) {
    line.p++;
    line.n--;
    if (line.ends('>'))
      line.n--;
  }
  const char *eq = static_cast<const char *>(memchr(line.p, '=', line.n));
  if (eq == nullptr)
    return false;
  key = {line.p, uint32_t(eq - line.p)};
  value = {eq + 1, uint32_t(line.p + line.n - eq - 1)};
  key.trim();
  value.trim();
  return true;
}

// The text between the value's quotes (a missing closing quote: to the end).
bool quoted(span v, span &out)
{
  if (!v.starts('"'))
    return false;
  out = {v.p + 1, v.n - 1};
  if (out.ends('"'))
    out.n--;
  return out.n > 0;
}

}  // namespace

int dpof_parse(const char *text, uint32_t len, dpof_add_fn add, void *user)
{
  uint32_t qty = 1, type_word = 0;
  int pictures = 0;
  for (uint32_t at = 0; at + 1 < len;) {
    const char *end = nullptr;
    for (uint32_t i = at; i + 1 < len; i++)
      if (text[i] == '\r' && text[i + 1] == '\n') {
        end = text + i;
        break;
      }
    if (end == nullptr)
      break;  // text after the last line end
    span line = {text + at, uint32_t(end - (text + at))};
    at += line.n + 2;
    line.trim();
    if (line.n == 0)
      continue;
    if (line.starts('[')) {
      if (line.n < 2 || line.p[1] != 'H')
        qty = 1;  // a job line
      continue;
    }
    span key, value, path;
    if (!split(line, key, value))
      continue;
    if (key.is("PRT TYP")) {
      char c = value.n ? value.p[0] : 0;
      type_word = c == 'S' ? 0 : c == 'I' ? 0x200000u : c == 'M' ? 0x400000u : type_word;
    } else if (key.is("PRT QTY")) {
      uint32_t q = 0, digits = 0;
      for (; digits < value.n && value.p[digits] >= '0' && value.p[digits] <= '9' && q < 100000; digits++)
        q = q * 10 + uint32_t(value.p[digits] - '0');
      if (digits > 0)
        qty = q;
    } else if (key.is("IMG SRC")) {
      if (!quoted(value, path)) {
        printk("DPOF: a source line without a quoted path is skipped");
        continue;
      }
      if (add(user, path.p, path.n, qty, type_word) < 0) {
        printk("DPOF: the print order's picture could not be added");
        return -1;
      }
      pictures++;
    }
  }
  return pictures;
}
