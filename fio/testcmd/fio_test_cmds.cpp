// The storage start-up's registration of its test targets: the shell, a
// layer above, hands over the function that registers them, so that the
// storage module needs none of the shell's headers.
#include "fio/testcmd/fio_test_cmds.h"

namespace {

int (*test_registrar)(void) = nullptr;

}  // namespace

extern "C" {

void fio_set_test_registrar(int (*registrar)(void)) { test_registrar = registrar; }

int fio_register_test_cmds(void) { return test_registrar ? test_registrar() : 0; }

}  // extern "C"
