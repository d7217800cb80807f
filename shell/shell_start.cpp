// Start-up entries of the shell. The shell itself, its test commands and its
// script runner come with the shell module; until then these are empty and
// start-up goes on without a shell.
#include "shell/shell.h"

void test_cmd_init(void) {}

int vexsh_init(void)
{
  return 0;
}

int vexsh_run_autoexec(int)
{
  return 0;
}
