// Start-up entries of the peripheral drivers: the video decoder, the LCD
// panel, the TV encoder and the HDMI transmitter register their devices;
// the entries of drivers not fitted yet do nothing and return 0. The peripheral task has its own file.
#include "peripheral/drv_init.h"

#include "peripheral/adv7403.h"
#include "peripheral/hdmi.h"
#include "peripheral/lcd_txdt200l.h"
#include "peripheral/tve_dve.h"

int vout_hw_init(void) { return 0; }
int vdec_board_init(void) { return adv7403_register(); }
int lcd_board_init(void) { return lcd_board_register(); }
int tve_board_init(void) { return tve_board_register(); }
int hdmi_board_init(void) { return hdmi_onchip_register(); }
int vout_dev3_board_init(void) { return 0; }
namespace {

int (*test_registrar)(void);

}  // namespace

void drvtest_set_registrar(int (*registrar)(void)) { test_registrar = registrar; }

int drvtest_register_cmds(void) { return test_registrar ? test_registrar() : 0; }
