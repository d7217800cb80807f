// Interrupt handlers, status tasks and the VIN watchdog of the DSP interface.
#pragma once

#include "platform/kernel/itron.h"

void iav_code_isr(void *arg);
void iav_vdsp_isr(void *arg);
void iav_vout_isr(void *arg);
void iav_vin_watchdog_cyc(VP_INT exinf);
void iav_vdsp_task(VP_INT exinf);
void iav_vout_task(VP_INT exinf);
// Moves the result queue's read position to the next entry.
void iav_advance_read_pos(void);
void iav_isr_forget(void);
