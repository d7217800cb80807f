// Interrupt controller at 0x60003000: 32 lines, one bit per line in every
// register. Shared by the interrupt layer and the controller's model.
#pragma once

#define INTC_BASE 0x60003000u
#define INTC_LINES 32

// Registers (offsets from INTC_BASE).
#define INTC_STATUS 0x00u       // read: lines pending, enabled and routed to IRQ
#define INTC_VBUS_WORD 0x08u    // not a controller register: the USB VBUS status (bit 0)
#define INTC_SELECT 0x0cu       // line select: 1 = FIQ, 0 = IRQ (0 at reset)
#define INTC_ENABLE 0x10u       // write 1: enable the line; read: the enabled set
#define INTC_DISABLE 0x14u      // write 1: disable the line
#define INTC_LEVEL 0x24u        // 1 = level-sensitive, 0 = edge-triggered
#define INTC_BOTH_EDGES 0x28u   // edge lines: 1 = both edges latch
#define INTC_HIGH_RISING 0x2cu  // 1 = active high / rising edge, 0 = low / falling
#define INTC_EDGE_CLEAR 0x38u   // write 1: clear the line's latched edge
#define INTC_BLOCK_SIZE 0x40u

#define INTC_BIT(line) (1u << (line))

// Lines that collect the GPIO bank interrupts (pins demultiplexed to 32-127).
#define INTC_LINE_GPIO0 10  // bank 0: numbers 32-63
#define INTC_LINE_GPIO1 11  // bank 1: numbers 64-95
#define INTC_LINE_GPIO2 30  // bank 2: numbers 96-127
