// Start-up entries of the peripheral drivers. The drivers and their device
// registries come with the peripheral module; until then each entry does
// nothing and returns 0. The peripheral task has its own file.
#include "peripheral/drv_init.h"

int vout_hw_init(void) { return 0; }
int vdec_board_init(void) { return 0; }
int vout_init(void) { return 0; }
int lcd_board_init(void) { return 0; }
int tve_board_init(void) { return 0; }
int hdmi_board_init(void) { return 0; }
int vout_dev3_board_init(void) { return 0; }
namespace {

int (*test_registrar)(void);

}  // namespace

void drvtest_set_registrar(int (*registrar)(void)) { test_registrar = registrar; }

int drvtest_register_cmds(void) { return test_registrar ? test_registrar() : 0; }
