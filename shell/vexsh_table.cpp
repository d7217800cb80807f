// The table of the 80 built-in commands, in the order help lists them.
#include "shell/shell.h"
#include "shell/tcmd/test_cmd.h"
#include "shell/util/md5.h"
#include "shell/vexsh_cmds.h"

namespace {

// Builds one static array that pairs each built-in command's name with its handler, and hands
// callers a pointer to it. Each command row starts with the same marker, and its fourth member
// starts out null. The macro keeps the rows uniform and is undefined right after the array, so it
// can't leak into later code. The array is private to this unit and reached through
// vexsh_builtin_table; a closing row with a null name marks its end.
#define CMD(name, fn)                   \
  {                                     \
    VEXSH_CMD_MARKER, name, fn, nullptr \
  }

// The bound is the command count plus one for the closing row, so a new row needs
// VEXSH_BUILTIN_COUNT raised with it: one row too many does not compile, while a count set too
// high compiles and leaves extra zeroed rows at the end. The names are alphabetical only from bp
// to yyinfo; usbclass and the rows after it are not, so a lookup can't rely on sorted names.
vexsh_cmd_t table[VEXSH_BUILTIN_COUNT + 1] = {
    CMD("bp", vexsh_cmd_bp),
    CMD("cardmgr", vexsh_cmd_cardmgr),
    CMD("cat", vexsh_cmd_cat),
    CMD("cd", vexsh_cmd_cd),
    CMD("chmod", vexsh_cmd_chmod),
    CMD("config", vexsh_cmd_config),
    CMD("cp", vexsh_cmd_cp),
    CMD("cpu", vexsh_cmd_cpu),
    CMD("date", vexsh_cmd_date),
    CMD("deletedir", vexsh_cmd_deletedir),
    CMD("descrypt", vexsh_cmd_descrypt),
    CMD("dmesg", vexsh_cmd_dmesg),
    CMD("dramcfg", vexsh_cmd_dramcfg),
    CMD("drives", vexsh_cmd_drives),
    CMD("dsputil", vexsh_cmd_dsputil),
    CMD("echo", vexsh_cmd_echo),
    CMD("eeprom", vexsh_cmd_eeprom),
    CMD("eval", vexsh_cmd_eval),
    CMD("false", vexsh_cmd_false),
    CMD("ffuc", vexsh_cmd_ffuc),
    CMD("format", vexsh_cmd_format),
    CMD("help", vexsh_cmd_help),
    CMD("history", vexsh_cmd_history),
    CMD("ioerr", vexsh_cmd_ioerr),
    CMD("jobs", vexsh_cmd_jobs),
    CMD("kill", vexsh_cmd_kill),
    CMD("ls", vexsh_cmd_ls),
    CMD("md5", vexsh_cmd_md5),
    CMD("mesg", vexsh_cmd_mesg),
    CMD("mkboot", vexsh_cmd_mkboot),
    CMD("mkdir", vexsh_cmd_mkdir),
    CMD("morph", vexsh_cmd_morph),
    CMD("mv", vexsh_cmd_mv),
    CMD("nanddb", vexsh_cmd_nanddb),
    CMD("nice", vexsh_cmd_nice),
    CMD("poweroff", vexsh_cmd_poweroff),
    CMD("pref", vexsh_cmd_pref),
    CMD("ps", vexsh_cmd_ps),
    CMD("pwd", vexsh_cmd_pwd),
    CMD("ramdisk", vexsh_cmd_ramdisk),
    CMD("readb", vexsh_cmd_readb),
    CMD("readl", vexsh_cmd_readl),
    CMD("readw", vexsh_cmd_readw),
    CMD("reboot", vexsh_cmd_reboot),
    CMD("reset", vexsh_cmd_reset),
    CMD("resume", vexsh_cmd_resume),
    CMD("rm", vexsh_cmd_rm),
    CMD("rmdir", vexsh_cmd_rmdir),
    CMD("savebin", vexsh_cmd_savebin),
    CMD("sleep", vexsh_cmd_sleep),
    CMD("suspend", vexsh_cmd_suspend),
    CMD("sysmon", vexsh_cmd_sysmon),
    CMD("t", tcmd_t),
    CMD("test", vexsh_cmd_test),
    CMD("time", vexsh_cmd_time),
    CMD("touch", vexsh_cmd_touch),
    CMD("trap", vexsh_cmd_trap),
    CMD("true", vexsh_cmd_true),
    CMD("vol", vexsh_cmd_vol),
    CMD("writeb", vexsh_cmd_writeb),
    CMD("writel", vexsh_cmd_writel),
    CMD("writew", vexsh_cmd_writew),
    CMD("yyinfo", vexsh_cmd_yyinfo),
    CMD("usbclass", vexsh_cmd_usbclass),
    CMD("ver", vexsh_cmd_ver),
    CMD("vin", vexsh_cmd_vin),
    CMD("key", vexsh_cmd_key),
    CMD("wiic", vexsh_cmd_wiic),
    CMD("riic", vexsh_cmd_riic),
    CMD("sm", vexsh_cmd_sm),
    CMD("corefreq", vexsh_cmd_corefreq),
    CMD("dramfreq", vexsh_cmd_dramfreq),
    CMD("idspfreq", vexsh_cmd_idspfreq),
    CMD("dll", vexsh_cmd_dll),
    CMD("cleandir", vexsh_cmd_cleandir),
    CMD("volcfg", vexsh_cmd_volcfg),
    CMD("firmfl", vexsh_cmd_firmfl),
    CMD("nvd", vexsh_cmd_nvd),
    CMD("nftl", vexsh_cmd_nftl),
    CMD("romfs", vexsh_cmd_romfs),
    {0, nullptr, nullptr, nullptr},
};

#undef CMD

}  // namespace

// Returns the array itself, not a copy and not const, so a write through the pointer is seen by
// later callers.
extern "C" vexsh_cmd_t *vexsh_builtin_table(void) { return table; }
