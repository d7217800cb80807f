// Model of the interrupt controller at 0x60003000 (lines 0-31).
//
// Device models drive their line with intc_set_line(); the controller keeps
// the raw line levels, latches edges on edge-triggered lines and holds the
// CPU's IRQ input asserted while any enabled IRQ line is pending. Lines
// selected for FIQ are never delivered: the virtual CPU has no FIQ input.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Attaches the model to the bus in its power-on state (everything 0, all
// lines disabled and low): 0 or -1.
int intc_model_attach(void);
// Back to the power-on state (lines low, latches clear, IRQ deasserted).
void intc_model_reset(void);

// Level of a device's line (0 or non-zero). Runs in hardware context.
void intc_set_line(int line, int level);
// Raw level of a line as last set.
int intc_get_line(int line);

// Lines pending (level active or edge latched), enabled, routed to IRQ.
uint32_t intc_irq_pending(void);

// The interrupt source of the board (kernel_set_irq_source): the number of
// the highest-priority pending enabled IRQ line, the lowest line first, or
// -1. A line with a demultiplexer (the GPIO bank lines) gives its
// demultiplexer's answer instead: a number 32-127 or -1.
int intc_irq_source(void);

// Demultiplexer of one line: the number of its highest-priority source, or
// -1 when none is pending. fn NULL removes it. Kept across a reset.
void intc_set_demux(int line, int (*fn)(void));

// Called when the driver clears a line (its bit written to the edge-clear
// register), so that a device model can look again at what it signals.
// fn NULL removes it. Kept across a reset.
void intc_set_clear_hook(int line, void (*fn)(void));

#ifdef __cplusplus
}
#endif
