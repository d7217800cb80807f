// The command shell as start-up sees it: the test sub-command table, the
// shell's start-up and its start-up script.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Links the static test sub-command table into the list of "t".
void test_cmd_init(void);
// The peripheral drivers' sub-commands of "t" (after test_cmd_init).
int tcmd_peri_register(void);
// The storage tests' sub-commands of "t" (after test_cmd_init).
int tcmd_storage_register(void);
// Shell start-up (console line editor, commands).
int vexsh_init(void);
// Runs the start-up script (the first known script found on the drives);
// mode 1 is the start-up's.
int vexsh_run_autoexec(int mode);

#ifdef __cplusplus
}
#endif
