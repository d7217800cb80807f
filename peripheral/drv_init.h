// Start-up entries of the peripheral drivers, in the order the drivers'
// start-up calls them. Each takes no argument; results are not checked.
#pragma once

#include "peripheral/peri_task.h"  // peri_task_init comes first

#ifdef __cplusplus
extern "C" {
#endif

int dma_init(void);
int vout_hw_init(void);  // video-output hardware
int adc_init(void);
int ir_init(void);
int rtc_init(void);  // reads the boot option "rtc"
int vdec_board_init(void);
int vout_init(void);
int lcd_board_init(void);
int tve_board_init(void);
int hdmi_board_init(void);
int vout_dev3_board_init(void);  // the third video-output device; 0
int dev_list_init(void);
// Registers the drivers' test sub-commands through the registrar that the
// shell's start-up handed over; nothing before that.
int drvtest_register_cmds(void);
void drvtest_set_registrar(int (*registrar)(void));

#ifdef __cplusplus
}
#endif
