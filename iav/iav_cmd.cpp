// The DSP interface's test sub-command "iavinfo" of "t": dumps of its
// records, the trace and command-print switches, and the message log's
// initialisation and dump to a file.
#include <string.h>

#include "comsvc/mem/mem.h"
#include "comsvc/print/printk.h"
#include "fio/ff/ff.h"
#include "iav/boot/dsp_boot.h"
#include "iav/cmd/dsp_cmd_queue.h"
#include "iav/iav.h"
#include "iav/iav_log.h"
#include "iav/iav_state.h"
#include "iav/obj/iavobj.h"
#include "iav/vout/dsp_vout.h"

namespace {

// The default configuration buffer: a count word at +4, then its slots.
constexpr uint32_t DEFAULT_CFG_SIZE = 0x1000;
// The 8 bytes taken off are the header in front of the first slot; a partial slot at the end is
// not counted.
constexpr uint32_t DEFAULT_CMD_SLOTS = (DEFAULT_CFG_SIZE - 8) / DSP_CMD_SIZE;

// The position is the object number given to iavobj_dump, so the order matters: "vid_dec" dumps
// object 1.
constexpr const char *const OBJ_OPS[] = {"vid_enc", "vid_dec", "aud_enc", "aud_dec",
                                         "pic_enc", "pic_dec", "raw_enc"};

void usage(vexsh_job *job, const char *name)
{
  vexsh_printf(job, "Usage: %s [info] op\n", name);
  vexsh_printf(job, "\tvalid ops:\n");
  vexsh_printf(job, "\tvid_enc - information of video encode object\n");
  vexsh_printf(job, "\tvid_dec - information of video decode object\n");
  vexsh_printf(job, "\taud_enc - information of audio encode object\n");
  vexsh_printf(job, "\taud_dec - information of audio decode object\n");
  vexsh_printf(job, "\tpic_enc - information of picture encode object\n");
  vexsh_printf(job, "\tpic_dec - information of picture decode object\n");
  vexsh_printf(job, "\traw_enc - information of raw encode object\n");
  vexsh_printf(job, "\tdsp_info- dsp init data\n");
  vexsh_printf(job, "\tdsp_ver- dsp ucode version\n");
  vexsh_printf(job, "\tdsp_msg - dsp message\n");
  vexsh_printf(job, "\tvout_info - vout dsp data\n");
  vexsh_printf(job, "\tdsp_cmd [on/off]  - enable/disable dsp command message\n");
  vexsh_printf(job, "\tidsp_cmd [on/off] - enable/disable idsp command message\n");
  vexsh_printf(job, "\tvdsp [on/off] - enable/disable vdsp message\n");
  vexsh_printf(job, "\tcmd_dbg [on/off] - enable/disable command debug message\n");
  vexsh_printf(job, "\tiavmsginit - init iav dump message\n");
  vexsh_printf(job, "\tiav_dump [path_file_name] - dump iav debug message to file\n");
}

// "on" 1, "off" 0, anything else (or nothing) -1.
int on_off(int argc, char **argv)
{
  // argv[2] is the word after the op, so fewer than three arguments means no switch value was
  // given.
  if (argc < 3)
    return -1;
  if (!strcmp(argv[2], "on"))
    return 1;
  if (!strcmp(argv[2], "off"))
    return 0;
  return -1;
}

// Returns -1 when the copy buffer cannot be had or the write or close fails. A missing path, an
// empty or unallocated log and a file that does not open print a message and return 0.
int dump_to_file(const char *path)
{
  if (!path || !*path) {
    printk("no path_file_name");
    return 0;
  }
  const iav_msg_t *m = iav_msg_get();
  if (!m->base) {
    printk("iav_dump not enabled");
    return 0;
  }
  if (m->count == 0) {
    printk("no iav msg to dump");
    return 0;
  }
  void *buf = nullptr, *raw = nullptr;
  // The log is copied first so that the CPU lock in iav_msg_snapshot is held for a memory copy and
  // not for the file write. The buffer must hold IAV_MSG_SIZE bytes; raw, not buf, is what gets
  // released.
  if (get_align_buf(&buf, &raw, IAV_MSG_SIZE, 32, 1) != 0) {
    printk("ERR: iav_dump: no memory for the copy");
    return -1;
  }
  ff_file_t *f = ff_fopen(path, "w");
  if (!f) {
    printk("%s file open failed", path);
    (void)rel_align_buf(raw, 1);
    return 0;
  }
  // Lines logged since the count test above are included, as the snapshot reads the count again
  // under its lock.
  int n = iav_msg_snapshot(static_cast<uint8_t *>(buf));
  int r = 0;
  if (n > 0 && ff_fwrite(buf, 1, uint32_t(n), f) != uint32_t(n)) {
    printk("ERR: iav_dump: cannot write %s", path);
    r = -1;
  }
  if (ff_fclose(f) != 0)
    r = -1;
  (void)rel_align_buf(raw, 1);
  if (r == 0)
    printk("iav msg %s dump ok", path);
  return r;
}

}  // namespace

int dsp_dump_default_cmds(void)
{
  // Without a buffer n stays 0: the listing reports no commands and the loop does not run.
  const uint8_t *buf = dsp_get_default_cfg_buf();
  uint32_t n = 0;
  if (buf)
    memcpy(&n, buf + 4, 4);
  printk("---------------------------------------------");
  printk("Total %d commands in default command queue.", int(n));
  // The buffer holds at most its slots, whatever the count word says.
  uint32_t shown = n < DEFAULT_CMD_SLOTS ? n : DEFAULT_CMD_SLOTS;
  for (uint32_t i = 0; buf && i < shown; i++) {
    uint32_t code;
    // Slots start at byte 8 and the command code is the first word of each. memcpy reads it
    // without relying on the buffer's alignment.
    memcpy(&code, buf + 8 + DSP_CMD_SIZE * i, 4);
    printk("%2d. cmd_code = 0x%x", int(i + 1), unsigned(code));
  }
  printk("---------------------------------------------");
  return 0;
}

// Returns 0 when the op was carried out and -1 after printing the usage or when the dump to a file
// failed.
extern "C" int iav_cmd(struct vexsh_job *job, int argc, char **argv)
{
  const char *name = argc > 0 && argv[0] ? argv[0] : "iavinfo";
  if (argc < 2) {
    usage(job, name);
    return -1;
  }
  const char *op = argv[1];
  for (uint32_t i = 0; i < sizeof OBJ_OPS / sizeof OBJ_OPS[0]; i++)
    if (!strcmp(op, OBJ_OPS[i]))
      return iavobj_dump(i), 0;
  if (!strcmp(op, "dsp_info"))
    return dsp_dump_init_info(), 0;
  if (!strcmp(op, "dsp_ver")) {
    dsp_ucode_version_t v;
    return dsp_print_ucode_version(&v), 0;
  }
  if (!strcmp(op, "dsp_msg"))
    return iav_dump_dsp_msg(), 0;
  // Character 4 is the digit in "vout0_info" and "vout1_info" and picks the output.
  if (!strcmp(op, "vout0_info") || !strcmp(op, "vout1_info"))
    return dsp_dump_vout_setting(op[4] == '1' ? 1 : 0), 0;
  if (!strcmp(op, "def_cmd"))
    return dsp_dump_default_cmds();
  if (!strcmp(op, "iavmsginit"))
    return iav_msg_init(), 0;
  if (!strcmp(op, "iav_dump"))
    return dump_to_file(argc > 2 ? argv[2] : nullptr) < 0 ? -1 : 0;
  // The names cross over: "idsp_cmd" sets the command-print switch through iav_set_vdsp_log, while
  // "vdsp" sets the trace switch through iav_set_vdsp_msg_log. The lambdas adapt setters that take
  // a uint8_t to the common pointer type.
  struct {
    const char *name;
    void (*set)(uint32_t on);
  } const switches[] = {
      {"dsp_cmd", iav_set_cmd_log},
      {"idsp_cmd", iav_set_vdsp_log},
      {"vdsp", [](uint32_t on) { iav_set_vdsp_msg_log(uint8_t(on)); }},
      {"cmd_dbg", [](uint32_t on) { iav_set_cmd_dbg_log(uint8_t(on)); }},
  };
  for (const auto &s : switches) {
    if (strcmp(op, s.name))
      continue;
    int on = on_off(argc, argv);
    // A known op without "on" or "off" leaves the switch as it was and ends at the usage text.
    if (on < 0)
      break;
    s.set(uint32_t(on));
    return 0;
  }
  usage(job, name);
  return -1;
}
