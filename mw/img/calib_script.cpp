// The calibration script's reader and parser. Tokens end at ' ', ',', '{',
// '}' and control characters below a line feed; "//" starts a comment that
// runs to the next carriage return; a line feed or carriage return ends a
// line that holds a token. Only the first command line counts.
#include "mw/img/calib_script.h"

#include <string.h>

#include "comsvc/print/printk.h"
#include "fio/ff/ff.h"

calib_script_t calib_script;

namespace {

const char *const SITE_NAMES[CALIB_SITES] = {"all",      "af", "gyro", "mshutter", "iris", "lsc", "vignette",
                                             "badpixel", "wb", "iso",  "blc",      "ff",   "tilt"};

// The characters of a script: from memory, or from a file through a
// 100-byte buffer.
struct reader {
  const char *mem = nullptr;
  size_t len = 0, pos = 0;
  ff_file_t *file = nullptr;
  char buf[100];
  uint32_t have = 0, at = 0;

  int get()
  {
    if (file == nullptr)
      return pos < len ? uint8_t(mem[pos++]) : -1;
    if (at == have) {
      have = ff_fread(buf, 1, sizeof buf, file);
      at = 0;
      if (have == 0)
        return -1;
    }
    return uint8_t(buf[at++]);
  }
  int peek()
  {
    if (file == nullptr)
      return pos < len ? uint8_t(mem[pos]) : -1;
    if (at == have) {
      have = ff_fread(buf, 1, sizeof buf, file);
      at = 0;
      if (have == 0)
        return -1;
    }
    return uint8_t(buf[at]);
  }
};

struct line {
  char tok[CALIB_TOKENS][CALIB_TOKEN_SLOT];
  int count = 0;
  bool overflow = false;
};

bool separator(int c) { return c == ' ' || c == ',' || c == '{' || c == '}' || c < 0x0a; }

// One command line into l; false at the end of the text without a token.
bool read_line(reader &r, line &l)
{
  l = line();
  int len = 0;  // of the token being read
  auto end_token = [&] {
    if (len == 0)
      return;
    if (l.count < CALIB_TOKENS)
      l.tok[l.count][len < CALIB_TOKEN_SLOT ? len : CALIB_TOKEN_SLOT - 1] = 0;
    l.count++;
    len = 0;
  };
  for (;;) {
    int c = r.get();
    if (c < 0) {
      end_token();
      break;
    }
    if (c == '/' && r.peek() == '/') {
      end_token();
      while (c >= 0 && c != 0x0d)
        c = r.get();
      if (c < 0)
        break;
    }
    if (c == 0x0a || c == 0x0d) {
      end_token();
      if (l.count > 0)
        break;
      continue;
    }
    if (separator(c)) {
      end_token();
      continue;
    }
    if (len >= CALIB_TOKEN_SLOT - 1 || l.count >= CALIB_TOKENS)
      l.overflow = true;
    else
      l.tok[l.count][len] = char(c);
    len++;
  }
  if (l.count > CALIB_TOKENS)
    l.overflow = true;
  return l.count > 0;
}

int site_of(const char *name)
{
  for (int i = 0; i < CALIB_SITES; i++)
    if (!strcmp(name, SITE_NAMES[i]))
      return i;
  return -1;
}

// A number: optional '-', optional "0x"; a digit above '9' counts as an
// uppercase hexadecimal letter. Kept in 16 bits.
int16_t number(const char *s)
{
  bool neg = *s == '-';
  if (neg)
    s++;
  uint32_t base = 10;
  if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s += 2;
  }
  uint32_t v = 0;
  for (; *s; s++) {
    uint32_t d = uint8_t(*s) <= '9' ? uint32_t(uint8_t(*s) - '0') : uint32_t(uint8_t(*s) - 'A' + 10);
    v = v * base + d;
  }
  return int16_t(neg ? uint16_t(0u - v) : uint16_t(v));
}

int parse(reader &r, calib_script_t *out)
{
  line l;
  bool got = read_line(r, l);
  calib_script_t s{};
  bool ok = got && !l.overflow && !strcmp(l.tok[0], "cal") && l.count >= 2;
  if (ok) {
    int site = site_of(l.tok[1]);
    if (site >= 1) {
      s.code = uint8_t(site);
      for (int i = 2; i < l.count; i++)
        s.param[s.nparams++] = number(l.tok[i]);
    } else if (!strcmp(l.tok[1], "status") || !strcmp(l.tok[1], "reset")) {
      s.code = l.tok[1][0] == 's' ? CALIB_SYS_STATUS : CALIB_SYS_RESET;
      int which = l.count >= 3 ? site_of(l.tok[2]) : -1;
      s.param[0] = int16_t(which >= 0 ? which : 0);
      s.nparams = 1;
    } else {
      ok = false;  // "all" and unknown names run nothing
    }
  }
  if (!ok) {
    printk("[CAL]Unknown cal command");
    return -1;
  }
  if (s.code < CALIB_SITES)
    printk("[CAL]execute cal site:%d(%s)", int(s.code), calib_site_name(s.code));
  else
    printk("[CAL]execute sys command:0x%x(%s)", unsigned(s.code), calib_site_name(s.code));
  *out = s;
  return 0;
}

}  // namespace

extern "C" {

const char *calib_site_name(uint32_t code)
{
  if (code < CALIB_SITES)
    return SITE_NAMES[code];
  if (code == CALIB_SYS_STATUS)
    return "status";
  if (code == CALIB_SYS_RESET)
    return "reset";
  return nullptr;
}

int calib_parse_script(const char *text, size_t len, calib_script_t *out)
{
  reader r;
  r.mem = text;
  r.len = text ? len : 0;
  return parse(r, out);
}

// The path is 8-bit: the file is read in the 8-bit path mode, whatever the
// calling task's mode.
int calib_run_script(const char *path)
{
  int mode = ff_get_code_mode();
  (void)ff_set_code_mode(FF_CODE_8BIT);
  int rc = -1;
  ff_stat_t st{};
  ff_file_t *f = nullptr;
  if (ff_fstat(path, &st) != 0 || (st.size_lo == 0 && st.size_hi == 0)) {
    printk("NO Cal.txt EXISTS !!!");
  } else if ((f = ff_fopen(path, "r")) == nullptr) {
    printk("Open file error : %s", path);
  } else {
    reader r;
    r.file = f;
    rc = parse(r, &calib_script);
    (void)ff_fclose(f);
  }
  (void)ff_set_code_mode(mode);
  return rc;
}

}  // extern "C"
