// Volume commands: vol (show or set the label of a drive) and morph.
#include <stdio.h>
#include <string.h>

#include "shell/util/fw_morph.h"
#include "shell/vexsh_cmds.h"

namespace {

// A drive argument is one letter, either case.
int drive_letter(const char *arg)
{
  if (!arg[0] || arg[1])
    return 0;
  char c = arg[0];
  if (c >= 'A' && c <= 'Z')
    c = char(c - 'A' + 'a');
  return (c >= 'a' && c <= 'z') ? c : 0;
}

}  // namespace

extern "C" {

int vexsh_cmd_vol(vexsh_job_t *job, int argc, char **argv)
{
  int letter = (argc == 2 || argc == 3) ? drive_letter(argv[1]) : 0;
  if (!letter) {
    vexsh_printf(job, "Usage: %s [drive] [name]\n", argv[0]);
    return -1;
  }
  if (argc == 3) {
    if (ff_setvol(letter, argv[2]) != 0) {
      vexsh_printf(job, "set volume on %c drive failed: %s!\n", letter, vexsh_strerror());
      return -3;
    }
    vexsh_printf(job, "volume on %c drive changed\n", letter);
    return 0;
  }
  ff_vol_t vol;
  ff_devinf_t dev;
  if (ff_getvol(letter, &vol) != 0 || ff_getdev(letter, &dev) != 0) {
    vexsh_printf(job, "drive %c volume is not ready!\n", letter);
    return -2;
  }
  uint64_t cluster_kb = uint64_t(dev.bps) * dev.spc / 1024;
  vexsh_printf(job, "volume: %s\n", vol.has_label ? vol.label : "");
  vexsh_printf(job, "total clusters: %lld\n", (long long)dev.cls);
  vexsh_printf(job, "empty clusters: %lld\n", (long long)dev.ecl);
  vexsh_printf(job, "bytes per sector: %d\n", int(dev.bps));
  vexsh_printf(job, "sectors per cluster: %d\n", int(dev.spc));
  vexsh_printf(job, "total space: %lld KB\n", (long long)(dev.cls * cluster_kb));
  vexsh_printf(job, "used space: %lld KB\n", (long long)((dev.cls - dev.ecl) * cluster_kb));
  vexsh_printf(job, "free space: %lld KB\n", (long long)(dev.ecl * cluster_kb));
  return 0;
}

int vexsh_cmd_morph(vexsh_job_t *job, int argc, char **argv)
{
  uint32_t addr = 0;
  if (argc != 3 || strncmp(argv[2], "0x", 2) != 0 || str_to_u32(argv[2], &addr) != 0) {
    vexsh_printf(job, "Usage: %s [file] [address]\n", argv[0]);
    return -1;
  }
  return fw_morph(argv[1], addr);
}

}  // extern "C"
