// vexboot's USB cable, host port and download queue.
#include "boot/host/programs/host_usb.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "boot/usbdl/usbdl.h"
#include "boot/usbdl/usbdl_udc.h"
#include "sim/models/keys_model.h"
#include "sim/usb/host/usbh.h"
#include "sim/usb/host/usbh_usbdl.h"
#include "sim/usb/udc_model.h"
#include "sim/usb/usb_bus.h"

namespace {

// Appends the whole file to *out, up to 64 KB a turn. fread gives 0 both at the end of the file
// and on a read error, so ferror decides the result; an empty file counts as read and adds
// nothing.
bool read_file(const std::string &path, std::vector<uint8_t> *out)
{
  FILE *f = fopen(path.c_str(), "rb");
  if (!f)
    return false;
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0)
    out->insert(out->end(), buf, buf + n);
  bool ok = !ferror(f);
  fclose(f);
  return ok;
}

// atexit wants a function without arguments or result, which this wrapper provides.
void close_capture(void) { usbh_capture_close(); }

}  // namespace

int host_usb_open(const char *prog, bool cable, bool high_speed, const char *pcap)
{
  // The models attach in this order, and the first failure keeps the later ones from being tried.
  if (udc_model_attach() != 0 || keys_model_attach() != 0 || usbh_attach() != 0) {
    fprintf(stderr, "%s: cannot attach the USB controller model\n", prog);
    return -1;
  }
  if (pcap) {
    if (usbh_capture_open(pcap) != 0) {
      fprintf(stderr, "%s: cannot write %s\n", prog, pcap);
      return -1;
    }
    // The boot ends by exit() from several callbacks, so the capture is closed by an exit handler
    // rather than by a caller. It is registered only once the capture is open.
    atexit(close_capture);
  }
  // The loader's transport and the port speed are set before the cable goes in, so that the plug
  // already finds both in place.
  usbdl_set_transport(usbdl_udc_transport());
  usb_bus_set_speed(high_speed ? 1 : 0);
  if (cable)
    usb_bus_plug(1);
  return 0;
}

int host_usb_queue(const char *prog, const std::string &arg)
{
  // Splits at each comma and keeps empty parts, so parts[0] exists even for an empty argument.
  // "a.bin,,exec" gives three parts, and the empty middle one then fails the address check.
  std::vector<std::string> parts;
  for (size_t at = 0;;) {
    size_t comma = arg.find(',', at);
    parts.push_back(arg.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
    if (comma == std::string::npos)
      break;
    at = comma + 1;
  }
  uint32_t addr = 0;
  int exec = 0;
  bool ok = !parts[0].empty() && parts.size() <= 3;
  // "exec" counts only as the last part: "f,exec" leaves the address 0, while in "f,exec,80000000"
  // the word is parsed as hex, stops at its "x" and is refused.
  for (size_t i = 1; ok && i < parts.size(); i++) {
    char *end = nullptr;
    if (parts[i] == "exec" && i == parts.size() - 1) {
      exec = 1;
    } else if (i == 1) {
      unsigned long v = strtoul(parts[i].c_str(), &end, 16);
      // Zero is refused because addr 0 is what goes to the driver when no ADDR is given. The upper
      // bound matters where unsigned long has 64 bits: a larger value would be cut by the cast
      // below.
      ok = !parts[i].empty() && *end == 0 && v != 0 && v <= 0xffffffffu;
      addr = uint32_t(v);
    } else {
      ok = false;
    }
  }
  if (!ok) {
    fprintf(stderr, "%s: --usbdl FILE[,ADDR][,exec]: ADDR in hex: %s\n", prog, arg.c_str());
    return -1;
  }
  std::vector<uint8_t> data;
  // The file is read when it is queued, so an unreadable one is reported at once and not in the
  // middle of a download.
  if (!read_file(parts[0], &data)) {
    fprintf(stderr, "%s: cannot read %s\n", prog, parts[0].c_str());
    return -1;
  }
  usbh_usbdl_send_file(data, addr, exec);
  return 0;
}

int host_usb_command(const char *line, void (*out)(void *ctx, const char *line), void *ctx)
{
  if (strncmp(line, "usb ", 4) != 0)
    return 0;
  const char *rest = line + 4;
  char file[512], addr[32], word[16], end = 0;
  // The last %c catches surplus text: "download f 80000000" gives 2, with "exec" 3, and one more
  // word gives 4, which falls through to the usage reply at the end. The widths leave a byte for
  // each NUL.
  int n = sscanf(rest, "download %511s %31s %15s %c", file, addr, word, &end);
  if (n == 2 || (n == 3 && !strcmp(word, "exec"))) {
    // Rebuilt in the option's form so that host_usb_queue checks the address for both ways in.
    // ADDR is compulsory here, optional there.
    std::string arg = std::string(file) + "," + addr + (n == 3 ? ",exec" : "");
    bool ok = host_usb_queue("vexboot", arg) == 0;
    out(ctx, ok ? "usb: download queued" : "error: usb download FILE ADDR [exec]");
    return 1;
  }
  unsigned kind = 0, a = 0, len = 0, flags = 0, p2 = 0, p3 = 0, p4 = 0;
  // KIND is decimal, ADDR and LEN are hex. Exactly 4 conversions means that nothing follows the
  // file name.
  if (sscanf(rest, "get %u %x %x %511s %c", &kind, &a, &len, file, &end) == 4) {
    usbh_usbdl_get(kind, a, len, file);
    out(ctx, "usb: get queued");
    return 1;
  }
  n = sscanf(rest, "set %x %x %x %x %c", &flags, &p2, &p3, &p4, &end);
  // Parameters left out stay 0, so "set 1" sends 1, 0, 0, 0. A fifth value would be caught by %c
  // and make n 5.
  if (n >= 1 && n <= 4) {
    usbh_usbdl_set(flags, p2, p3, p4);
    out(ctx, "usb: set queued");
    return 1;
  }
  char kind_s[16];
  if (sscanf(rest, "fault %15s %x %c", kind_s, &a, &end) == 2) {
    bool ok = udc_model_fault(kind_s, a) == 0;
    out(ctx,
        ok ? "usb: fault set" : "error: usb fault nak-in|stall-next|crc-error|babble|reset-in|detach-in ARG");
    return 1;
  }
  if (!strcmp(rest, "plug")) {
    usb_bus_plug(1);
    out(ctx, "usb: cable in");
  } else if (!strcmp(rest, "unplug")) {
    usb_bus_unplug();
    out(ctx, "usb: cable out");
  } else if (!strcmp(rest, "status")) {
    char s[160];
    usb_bus_status(s, sizeof s);
    usbh_usbdl_counts c = usbh_usbdl_status();
    char t[256];
    snprintf(t, sizeof t, "%s; downloads done %d, failed %d, waiting %d", s, c.done, c.failed, c.waiting);
    out(ctx, t);
  } else {
    out(ctx,
        "error: usb download FILE ADDR [exec] | usb get KIND ADDR LEN FILE | usb set FLAGS [P2 [P3 [P4]]] | "
        "usb fault KIND ARG | usb plug | usb unplug | usb status");
  }
  return 1;
}
