// The table of the 80 built-in commands, in the order help lists them.
#include "shell/shell.h"
#include "shell/tcmd/test_cmd.h"
#include "shell/util/md5.h"
#include "shell/vexsh_cmds.h"

namespace {

#define CMD(name, fn) {VEXSH_CMD_MARKER, name, fn, nullptr}
#define LATER(name) CMD(name, vexsh_cmd_unavailable)

vexsh_cmd_t table[VEXSH_BUILTIN_COUNT + 1] = {
    LATER("bp"),        LATER("cardmgr"),  CMD("cat", vexsh_cmd_cat),
    CMD("cd", vexsh_cmd_cd),        CMD("chmod", vexsh_cmd_chmod),    LATER("config"),
    CMD("cp", vexsh_cmd_cp),        LATER("cpu"),      LATER("date"),
    CMD("deletedir", vexsh_cmd_deletedir), LATER("descrypt"), LATER("dmesg"),
    LATER("dramcfg"),   CMD("drives", vexsh_cmd_drives),   LATER("dsputil"),
    CMD("echo", vexsh_cmd_echo), LATER("eeprom"), LATER("eval"),
    CMD("false", vexsh_cmd_false), LATER("ffuc"), CMD("format", vexsh_cmd_format),
    CMD("help", vexsh_cmd_help), CMD("history", vexsh_cmd_history), CMD("ioerr", vexsh_cmd_ioerr),
    CMD("jobs", vexsh_cmd_jobs), CMD("kill", vexsh_cmd_kill), CMD("ls", vexsh_cmd_ls),
    CMD("md5", vexsh_cmd_md5), LATER("mesg"),  LATER("mkboot"),
    CMD("mkdir", vexsh_cmd_mkdir),     CMD("morph", vexsh_cmd_morph),    CMD("mv", vexsh_cmd_mv),
    LATER("nanddb"),    LATER("nice"),     LATER("poweroff"),
    LATER("pref"),      LATER("ps"),       CMD("pwd", vexsh_cmd_pwd),
    LATER("ramdisk"),   LATER("readb"),    LATER("readl"),
    LATER("readw"),     LATER("reboot"),   LATER("reset"),
    LATER("resume"),    CMD("rm", vexsh_cmd_rm),       CMD("rmdir", vexsh_cmd_rmdir),
    LATER("savebin"),   CMD("sleep", vexsh_cmd_sleep), LATER("suspend"),
    LATER("sysmon"),    CMD("t", tcmd_t), LATER("test"),
    LATER("time"),      CMD("touch", vexsh_cmd_touch),    LATER("trap"),
    CMD("true", vexsh_cmd_true), CMD("vol", vexsh_cmd_vol), LATER("writeb"),
    LATER("writel"),    LATER("writew"),   LATER("yyinfo"),
    LATER("usbclass"),  LATER("ver"),      LATER("vin"),
    LATER("key"),       LATER("wiic"),     LATER("riic"),
    LATER("sm"),        LATER("corefreq"), LATER("dramfreq"),
    LATER("idspfreq"),  LATER("dll"),      CMD("cleandir", vexsh_cmd_cleandir),
    LATER("volcfg"),    LATER("firmfl"),   LATER("nvd"),
    LATER("nftl"),      LATER("romfs"),
    {0, nullptr, nullptr, nullptr},
};

#undef LATER
#undef CMD

}  // namespace

extern "C" vexsh_cmd_t *vexsh_builtin_table(void)
{
  return table;
}
