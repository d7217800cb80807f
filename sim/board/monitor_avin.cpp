// The signal at the video decoder's input, chosen on the board monitor.
#include "sim/board/monitor_avin.h"

#include <stdio.h>
#include <string.h>

#include "sim/models/adv7403_model.h"

namespace {

constexpr const char *USAGE = "error: avin off|ntsc|pal|component 720p60|component 1080i60";

struct choice {
  const char *words;
  adv7403_signal sig;
};
constexpr choice CHOICES[] = {
    {"off", ADV7403_SIG_OFF},
    {"ntsc", ADV7403_SIG_NTSC},
    {"pal", ADV7403_SIG_PAL},
    {"component 720p60", ADV7403_SIG_720P60},
    {"component 1080i60", ADV7403_SIG_1080I60},
};

// The line's words after "avin", single-spaced.
const choice *parse(const char *line)
{
  char w[3][24] = {};
  int n = sscanf(line, " %23s %23s %23s", w[0], w[1], w[2]);
  if (n < 2 || strcmp(w[0], "avin"))
    return nullptr;
  char rest[64];
  snprintf(rest, sizeof rest, n == 3 ? "%s %s" : "%s", w[1], w[2]);
  for (const choice &c : CHOICES)
    if (!strcmp(rest, c.words))
      return &c;
  return nullptr;
}

}  // namespace

int monitor_avin_is_command(const char *line)
{
  char w[8] = "";
  return sscanf(line, " %7s", w) == 1 && !strcmp(w, "avin");
}

const char *monitor_avin_usage(const char *line) { return parse(line) ? nullptr : USAGE; }

void monitor_avin_action(const char *line, monitor_reply_fn fn, void *ctx)
{
  const choice *c = parse(line);
  char out[96];
  if (!c) {
    snprintf(out, sizeof out, "%s", USAGE);
  } else {
    adv7403_model_set_signal(c->sig);
    snprintf(out, sizeof out, "avin: %s", c->words);
  }
  if (fn)
    fn(ctx, out);
}
