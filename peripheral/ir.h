// The IR remote receiver: its interrupt handler moves pulse and gap lengths
// into a ring of 512 samples, the selected protocol's decoder turns them
// into 32-bit codes, and up to eight callbacks get each code in the
// peripheral task.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define IR_RING_SIZE 512
#define IR_CALLBACKS 8
#define IR_PROTO_NEC 0x10       // pulse-distance, 32 bits
#define IR_PROTO_KASEIKYO 0x20  // pulse-distance, 48 bits
#define IR_PROTO_SIRC 0x30      // pulse-width, 12 bits
#define IR_PROTO_RC5 0x40       // bi-phase

typedef void (*ir_callback_t)(uint32_t code);

int ir_init(void);
void ir_enable(void);
void ir_disable(void);
void ir_register_callback(ir_callback_t fn);
void ir_unregister_callback(ir_callback_t fn);
void ir_set_protocol(int protocol);

// The decoders' ring access: skip one sample (-1 when the ring is empty),
// skip up to n (-1 when it runs empty), the sample at index (wrapping; 0 at
// the write index).
int ir_ring_skip(void);
int ir_ring_skip_n(int n);
uint16_t ir_ring_peek(int index);

// A decoder on a ring of samples (rd to wr): the result (0 a code, 1 a
// repeat) with the code stored and rd behind the frame, or -1 with 255
// stored. For tests and the fuzz target.
typedef struct ir_ring_view {
  const uint16_t *ring;  // IR_RING_SIZE samples
  int rd, wr;
} ir_ring_view_t;
int ir_decode(int protocol, ir_ring_view_t *v, uint32_t *code);

#ifdef __cplusplus
}
#endif
