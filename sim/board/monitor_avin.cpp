// The signal at the video decoder's input, chosen on the board monitor.
#include "sim/board/monitor_avin.h"

#include <stdio.h>
#include <string.h>

#include "sim/dsp/dsp_model.h"
#include "sim/models/adv7403_model.h"

namespace {

// Turns an avin line into a picture source for the DSP model and an input signal for the ADV7403
// model. The usage check and the action share one parser, so both accept exactly the same lines.
// The action sets the source first and changes the signal only if that succeeded.
constexpr const char *USAGE = "error: avin off|ntsc|pal|component 720p60|component 1080i60 [FILE.y4m]";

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

// The line's signal words after "avin", single-spaced, and the file that
// may follow them (empty when none).
const choice *parse(const char *line, char *file, size_t filelen)
{
  char w[4][256] = {};
  int n = sscanf(line, " %255s %255s %255s %255s", w[0], w[1], w[2], w[3]);
  if (n < 2 || strcmp(w[0], "avin"))
    return nullptr;
  for (const choice &c : CHOICES) {
    bool two = strchr(c.words, ' ') != nullptr;
    char words[64];
    // Cutting each word at 24 characters cannot create a false match, since no choice has a word
    // that long.
    snprintf(words, sizeof words, two ? "%.24s %.24s" : "%.24s", w[1], w[2]);
    // Counts avin itself, so w[used] is the optional file: "avin pal a.y4m" has used 2 and takes
    // w[2], "avin component 720p60 a.y4m" has used 3 and takes w[3].
    int used = two ? 3 : 2;
    if (n < used || n > used + 1 || strcmp(words, c.words))
      continue;
    const char *f = n > used ? w[used] : "";
    if (strlen(f) >= filelen)
      return nullptr;
    snprintf(file, filelen, "%s", f);
    return &c;
  }
  return nullptr;
}

}  // namespace

int monitor_avin_is_command(const char *line)
{
  char w[8] = "";
  return sscanf(line, " %7s", w) == 1 && !strcmp(w, "avin");
}

const char *monitor_avin_usage(const char *line)
{
  char file[256];
  return parse(line, file, sizeof file) ? nullptr : USAGE;
}

void monitor_avin_action(const char *line, monitor_reply_fn fn, void *ctx)
{
  char file[256];
  const choice *c = parse(line, file, sizeof file);
  char out[320];
  if (!c) {
    snprintf(out, sizeof out, "%s", USAGE);
  } else if (dsp_model_set_avin(file) < 0) {
    snprintf(out, sizeof out, "error: avin: cannot use %s as the video input", file);
  } else {
    adv7403_model_set_signal(c->sig);
    snprintf(out, sizeof out, *file ? "avin: %s %s" : "avin: %s", c->words, file);
  }
  if (fn)
    fn(ctx, out);
}
