// The controller's empty hooks and entry points: no effect.
#include "comsvc/idc/idc.h"

int idc_hook_before_transfer(int channel) { return 0; }
int idc_hook_after_transfer(int channel) { return 0; }
void idc_hook_suspend(void) {}
void idc_hook_resume(void) {}
void idc_suspend(void) {}
void idc_resume(void) {}
