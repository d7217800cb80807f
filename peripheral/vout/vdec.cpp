// The video decoder's queries: no decoder is fitted on this board, so it
// answers as unregistered (lock 0x80: the input cannot be detected).
#include "peripheral/vout/vout_dev.h"

int vdec_op_get_mode(void) { return -1; }
int vdec_op_get_lock(void) { return 0x80; }
int vdec_op_get_aux(void) { return -1; }
int vdec_op_config(uint32_t, uint32_t) { return -1; }
int vdec_op_get_info(uint8_t *) { return -1; }
