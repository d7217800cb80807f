// Start-up of the shell: the command table is linked and the parser and the
// core are put in their first-use state. The test registry and the start-up
// script runner have their own entries (shell/test, shell/core).
#include "shell/shell.h"

#include "shell/core/vexsh.h"
#include "shell/script/vexsh_parse.h"
#include "shell/vexsh_cmds.h"

int vexsh_init(void)
{
  vexsh_set_cmd_table(vexsh_builtin_table());
  vexsh_parse_init();
  vexsh_core_init();
  return 0;
}
