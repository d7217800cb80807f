// IR remote receiver at 0x70006000: a buffer of pulse and gap lengths in
// counts of its sample clock (about 78 us each), interrupt 22. Shared by
// the IR driver and the receiver's model.
#pragma once

#define IR_BASE 0x70006000u
#define IR_BLOCK_SIZE 0x0cu
#define IR_IRQ 22

#define IR_CTRL 0x00u          // control
#define IR_CTRL_RESET 0x4000u  // write: reset the receiver (buffer emptied)
#define IR_CTRL_ON 0x2184u     // the bits that switch it on (0x2000 and 0x184)
#define IR_CTRL_ACK 0x1000u    // write: acknowledge the interrupt
#define IR_CTRL_OVERFLOW 0x8u  // read: the buffer overflowed
#define IR_COUNT 0x04u         // samples waiting in the buffer
#define IR_DATA 0x08u          // read: the oldest sample (16 bits)
#define IR_FIFO_DEPTH 64
#define IR_SAMPLE_NS 78125u  // one count of the sample clock
#define IR_GPIO 35           // the receiver's input pin, in its function mode
