// Model of the IR remote receiver at 0x70006000. A remote's frame enters as
// its pulse and gap lengths in counts; each sample reaches the buffer when
// its length has passed on the virtual timeline, and the interrupt line (22)
// is high while the receiver is on, samples wait and it is not
// acknowledged since the last sample. More than 64 waiting samples set the
// overflow bit (the newest are lost) until a reset.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int ir_model_attach(void);
void ir_model_reset(void);

// Queues samples behind those still in flight: 0, or -1 when more than
// IR_MODEL_QUEUE wait to be sent.
#define IR_MODEL_QUEUE 1024
int ir_model_send(const uint16_t *samples, int n);
// The frame of a NEC code (leader, 32 bits most significant first, the
// final pulse) and the repeat frame, queued as samples: 0 or -1.
int ir_model_send_nec(uint32_t code);
int ir_model_send_nec_repeat(void);

#ifdef __cplusplus
}
#endif
