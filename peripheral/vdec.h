// The video decoder queries the middleware makes.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// The decoder's input lock bits (bit 0, 1, 3, 4 by input kind); 0x80 when
// the decoder cannot detect the input.
int vdec_op_get_lock(void);

#ifdef __cplusplus
}
#endif
