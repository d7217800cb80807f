// Volume commands: vol (show or set the label of a drive), volcfg (the file
// system's cache sizes and flags of a drive) and morph.
#include <stdio.h>
#include <string.h>

#include "fio/prf/prf_server.h"
#include "shell/util/fw_morph.h"
#include "shell/vexsh_cmds.h"

namespace {

// A drive argument is one letter, either case.
int drive_letter(const char *arg)
{
  // The first character is tested before the second, so an empty argument is never read past its
  // terminator. "C" is accepted, "C:" is not.
  if (!arg[0] || arg[1])
    return 0;
  char c = arg[0];
  if (c >= 'A' && c <= 'Z')
    c = char(c - 'A' + 'a');
  // The letter comes back in lower case, and 0 means that the argument names no drive, which
  // callers use as their usage test.
  return (c >= 'a' && c <= 'z') ? c : 0;
}

void volcfg_usage(vexsh_job_t *job, const char *name)
{
  vexsh_printf(
      job, "Usage: %s set [drive] -fat value \n                      -data value \n\t\t get [drive]\n", name);
}

// "-fat N" and/or "-data N" from argv[3] on; false on anything else.
bool volcfg_values(int argc, char **argv, pf_volcfg_t *cfg, bool *fat, bool *data)
{
  *fat = *data = false;
  // Options come in pairs, so a last option without its number fails. A repeated one fails too:
  // "-fat 64 -data 128" is fine, "-fat 64 -fat 32" is not.
  for (int i = 3; i < argc; i += 2) {
    uint32_t v = 0;
    if (i + 1 >= argc || str_to_u32(argv[i + 1], &v) != 0)
      return false;
    if (strcmp(argv[i], "-fat") == 0 && !*fat) {
      // The record is changed while parsing goes on, so after a false result it may be half
      // updated and must not be sent.
      cfg->fat_search_sectors = v;
      *fat = true;
    } else if (strcmp(argv[i], "-data") == 0 && !*data) {
      cfg->data_cache_sectors = v;
      *data = true;
    } else {
      return false;
    }
  }
  return *fat || *data;
}

}  // namespace

extern "C" {

int vexsh_cmd_volcfg(vexsh_job_t *job, int argc, char **argv)
{
  // "get" takes exactly a drive; "set" needs at least one option with its value, hence five words.
  // argv[2] is read only when one of them holds.
  bool get = argc == 3 && strcmp(argv[1], "get") == 0;
  bool set = argc >= 5 && strcmp(argv[1], "set") == 0;
  int letter = (get || set) ? drive_letter(argv[2]) : 0;
  if (!letter) {
    volcfg_usage(job, argv[0]);
    return -1;
  }
  pf_volcfg_t cfg;
  // The record is read for "set" as well. Only the named fields are then replaced and the whole
  // record is sent back, so the other settings keep their values.
  if (prf_req_get_volcfg(letter, &cfg) != 0) {
    vexsh_printf(job, "get volume configuration failed!\n");
    return -2;
  }
  if (get) {
    vexsh_printf(job, "FAT cache size : %d\n", int(cfg.fat_search_sectors));
    vexsh_printf(job, "data cache size : %d\n", int(cfg.data_cache_sectors));
    if (cfg.volume_config & PF_VOLCFG_NO_CHAR_CHECK)
      vexsh_printf(job, "disables illegal character checking\n");
    if (cfg.volume_config & PF_VOLCFG_NO_ACCESS_DATE)
      vexsh_printf(job, "prohibits access date update\n");
    return 0;
  }
  bool fat = false, data = false;
  if (!volcfg_values(argc, argv, &cfg, &fat, &data)) {
    volcfg_usage(job, argv[0]);
    return -1;
  }
  if (prf_req_set_volcfg(letter, &cfg) != 0) {
    vexsh_printf(job, "set volume configuration failed!\n");
    return -3;
  }
  if (fat)
    vexsh_printf(job, "set FAT cache size\n");
  if (data)
    vexsh_printf(job, "set data cache size\n");
  return 0;
}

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
  // Both queries must succeed, since the report mixes the label from one with the sizes from the
  // other.
  if (ff_getvol(letter, &vol) != 0 || ff_getdev(letter, &dev) != 0) {
    vexsh_printf(job, "drive %c volume is not ready!\n", letter);
    return -2;
  }
  // Bytes first, then KB: a 512-byte cluster is not a whole KB.
  uint64_t cluster_bytes = uint64_t(dev.bps) * dev.spc;
  // Each figure is rounded down by itself. With four 512-byte clusters, one of them used, the
  // total is 2 KB, used is 0 KB and free is 1 KB, so the parts need not add up.
  auto kb = [cluster_bytes](uint64_t clusters) { return (long long)(clusters * cluster_bytes / 1024); };
  vexsh_printf(job, "volume: %s\n", vol.has_label ? vol.label : "");
  vexsh_printf(job, "total clusters: %lld\n", (long long)dev.cls);
  vexsh_printf(job, "empty clusters: %lld\n", (long long)dev.ecl);
  vexsh_printf(job, "bytes per sector: %d\n", int(dev.bps));
  vexsh_printf(job, "sectors per cluster: %d\n", int(dev.spc));
  vexsh_printf(job, "total space: %lld KB\n", kb(dev.cls));
  vexsh_printf(job, "used space: %lld KB\n", kb(dev.cls - dev.ecl));
  vexsh_printf(job, "free space: %lld KB\n", kb(dev.ecl));
  return 0;
}

int vexsh_cmd_morph(vexsh_job_t *job, int argc, char **argv)
{
  uint32_t addr = 0;
  // The lower-case "0x" is required, so a plain decimal number is refused instead of being taken
  // for an address.
  if (argc != 3 || strncmp(argv[2], "0x", 2) != 0 || str_to_u32(argv[2], &addr) != 0) {
    vexsh_printf(job, "Usage: %s [file] [address]\n", argv[0]);
    return -1;
  }
  // The result of fw_morph becomes the command's status unchanged.
  return fw_morph(argv[1], addr);
}

}  // extern "C"
