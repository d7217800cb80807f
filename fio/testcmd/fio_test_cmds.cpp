// The shell's test command module (with test_cmd_register and the storage
// test handlers) is not linked in this build, so there is nothing to
// register yet; the shell's test commands bring the registrations.
#include "fio/testcmd/fio_test_cmds.h"

extern "C" int fio_register_test_cmds(void) { return 0; }
