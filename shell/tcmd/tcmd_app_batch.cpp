// The batch reader of "t app": a text of sleep, key, hmi, loop and end
// lines into records (plain text work; the fuzz target builds it alone).
#include <stdlib.h>
#include <string.h>

#include "shell/tcmd/tcmd_app.h"

namespace {

bool starts(const char *s, const char *word) { return strncmp(s, word, strlen(word)) == 0; }

// The value read from position pos of the line (0 beyond its end).
uint32_t value_at(const char *line, size_t pos, char **end)
{
  size_t n = strlen(line);
  const char *p = pos <= n ? line + pos : line + n;
  return uint32_t(strtoul(p, end, 0));
}

}  // namespace

int tapp_batch_count(const char *text)
{
  int n = 0;
  const char *p = text;
  while (*p) {
    const char *e = strchr(p, '\n');
    size_t len = e ? size_t(e - p) : strlen(p);
    if (p[0] != '#' && len > 2)
      n++;
    if (!e)
      break;
    p = e + 1;
  }
  return n;
}

int tapp_batch_parse(char *text, tapp_rec_t *recs, int max)
{
  int n = 0;
  char *p = text;
  while (p && *p && n < max) {
    char *e = strchr(p, '\n');
    if (e)
      *e = 0;
    char *end = nullptr;
    tapp_rec_t r = {};
    if (starts(p, "sleep")) {
      r = {TAPP_SLEEP, value_at(p, 6, nullptr), 0};
    } else if (starts(p, "key")) {
      uint32_t a = value_at(p, 4, &end);
      r = {TAPP_KEY, a, uint32_t(strtoul(end, nullptr, 0))};
    } else if (starts(p, "hmi")) {
      r = {TAPP_HMI, value_at(p, 4, nullptr), 0};
    } else if (starts(p, "loop")) {
      r = {TAPP_LOOP, value_at(p, 5, nullptr), 0};
    } else if (starts(p, "end")) {
      r = {TAPP_END, 0, 0};
    }
    if (r.type)
      recs[n++] = r;
    p = e ? e + 1 : nullptr;
  }
  return n;
}
