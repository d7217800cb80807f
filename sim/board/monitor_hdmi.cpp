// HDMI sink controls of the board monitor: the E-DDC model serves the
// EDID file, the transmitter model's status word shows hot plug and
// receiver sense, and `hdmi status` what the sink receives (format,
// InfoFrames, N and CTS).
#include "sim/board/monitor_hdmi.h"

#include <limits.h>
#include <stdio.h>
#include <string.h>

#include "chip/hdmi.h"
#include "platform/bus/io.h"
#include "sim/models/eddc_model.h"
#include "sim/models/hdmi_model.h"

namespace {

constexpr const char *USAGE = "error: hdmi plug EDID.bin | hdmi unplug | hdmi rxsense on|off | hdmi status";

void say(monitor_reply_fn fn, void *ctx, const char *text)
{
  if (fn)
    fn(ctx, text);
}

// Words of the line: "hdmi", the sub-command and at most one argument.
int words(const char *line, char (*w)[PATH_MAX])
{
  int n = 0;
  const char *p = line;
  while (n < 4) {
    while (*p == ' ' || *p == '\t')
      p++;
    if (!*p)
      break;
    size_t len = strcspn(p, " \t");
    if (n < 3) {
      size_t k = len < PATH_MAX - 1 ? len : PATH_MAX - 1;
      memcpy(w[n], p, k);
      w[n][k] = 0;
    }
    n++;
    p += len;
  }
  return n;
}

}  // namespace

int monitor_hdmi_is_command(const char *line)
{
  char w[3][PATH_MAX];
  return words(line, w) >= 1 && !strcmp(w[0], "hdmi");
}

const char *monitor_hdmi_usage(const char *line)
{
  char w[3][PATH_MAX];
  int n = words(line, w);
  if (n == 3 && !strcmp(w[1], "plug"))
    return nullptr;
  if (n == 2 && (!strcmp(w[1], "unplug") || !strcmp(w[1], "status")))
    return nullptr;
  if (n == 3 && !strcmp(w[1], "rxsense") && (!strcmp(w[2], "on") || !strcmp(w[2], "off")))
    return nullptr;
  return USAGE;
}

int monitor_hdmi_plug(const char *edid_file)
{
  if (eddc_model_plug_file(edid_file) != 0)
    return -1;
  hdmi_model_set_hpd(1);
  hdmi_model_set_rxsense(1);
  return 0;
}

void monitor_hdmi_action(const char *line, monitor_reply_fn fn, void *ctx)
{
  char w[3][PATH_MAX];
  int n = words(line, w);
  char out[PATH_MAX + 64];
  if (n == 3 && !strcmp(w[1], "plug")) {
    if (monitor_hdmi_plug(w[2]) != 0) {
      snprintf(out, sizeof out, "error: cannot read %s", w[2]);
    } else {
      snprintf(out, sizeof out, "hdmi: plugged, %d EDID blocks", eddc_model_blocks());
    }
  } else if (n == 2 && !strcmp(w[1], "unplug")) {
    eddc_model_unplug();
    hdmi_model_set_rxsense(0);
    hdmi_model_set_hpd(0);
    snprintf(out, sizeof out, "hdmi: unplugged");
  } else if (n == 3 && !strcmp(w[1], "rxsense")) {
    hdmi_model_set_rxsense(!strcmp(w[2], "on"));
    snprintf(out, sizeof out, "hdmi: receiver sense %s", w[2]);
  } else if (n == 2 && !strcmp(w[1], "status")) {
    uint32_t st = readl(HDMI_BASE + HDMI_STATUS);
    snprintf(out, sizeof out, "hdmi: %s, %d EDID blocks, hot plug %d, receiver sense %d, %s",
             eddc_model_plugged() ? "plugged" : "unplugged", eddc_model_blocks(),
             (st & HDMI_STATUS_HPD) ? 1 : 0, (st & HDMI_STATUS_RXSENSE) ? 1 : 0,
             hdmi_model_sink_text().c_str());
  } else {
    snprintf(out, sizeof out, "%s", USAGE);
  }
  say(fn, ctx, out);
}
