// HDMI sink controls of the board monitor: the E-DDC model serves the
// EDID file, the transmitter model's status word shows hot plug and
// receiver sense, and `hdmi status` what the sink receives (format,
// InfoFrames, N and CTS). The CEC commands put a frame from another device
// on the bus or have another device own a logical address.
#include "sim/board/monitor_hdmi.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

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

constexpr const char *CEC_USAGE = "error: cec send HEX... (1-16 bytes) | cec device LA (1-14)";

// "cec send HEX..." into the frame's bytes, "cec device LA" into the
// address: 0, or -1 for a line of neither form.
int cec_line(const char *line, std::vector<uint8_t> *frame, int *la)
{
  char cmd[8] = "", sub[8] = "";
  int used = 0;
  if (sscanf(line, " %7s %7s%n", cmd, sub, &used) != 2 || strcmp(cmd, "cec"))
    return -1;
  const char *p = line + used;
  std::vector<unsigned> v;
  for (;;) {
    while (*p == ' ' || *p == '\t')
      p++;
    if (!*p)
      break;
    char *end = nullptr;
    unsigned long x = strtoul(p, &end, 16);
    if (end == p || (*end && *end != ' ' && *end != '\t') || x > 0xff)
      return -1;
    v.push_back(unsigned(x));
    p = end;
  }
  if (!strcmp(sub, "send") && !v.empty() && v.size() <= 16) {
    frame->assign(v.begin(), v.end());
    return 0;
  }
  if (!strcmp(sub, "device") && v.size() == 1 && v[0] >= 1 && v[0] <= 14) {
    *la = int(v[0]);
    return 0;
  }
  return -1;
}

void cec_action(const char *line, monitor_reply_fn fn, void *ctx)
{
  std::vector<uint8_t> frame;
  int la = -1;
  char out[128];
  if (cec_line(line, &frame, &la) != 0) {
    snprintf(out, sizeof out, "%s", CEC_USAGE);
  } else if (la >= 0) {
    hdmi_model_cec_take(la);
    snprintf(out, sizeof out, "cec: a device owns logical address %d", la);
  } else if (hdmi_model_cec_receive(frame) != 0) {
    snprintf(out, sizeof out, "error: cec: the camera has not taken the last frame yet");
  } else {
    snprintf(out, sizeof out, "cec: sent %zu bytes", frame.size());
  }
  say(fn, ctx, out);
}

}  // namespace

int monitor_hdmi_is_command(const char *line)
{
  char w[3][PATH_MAX];
  return words(line, w) >= 1 && (!strcmp(w[0], "hdmi") || !strcmp(w[0], "cec"));
}

const char *monitor_hdmi_usage(const char *line)
{
  char w[3][PATH_MAX];
  int n = words(line, w);
  if (!strcmp(w[0], "cec")) {
    std::vector<uint8_t> f;
    int la;
    return cec_line(line, &f, &la) == 0 ? nullptr : CEC_USAGE;
  }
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
  if (n >= 1 && !strcmp(w[0], "cec")) {
    cec_action(line, fn, ctx);
    return;
  }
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
