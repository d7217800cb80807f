// Model of the SD host controller at 0x60002000 (interrupt line 18), with
// the SD Host Controller 2.00 register layout of chip/sdhc.h.
//
// Commands and data move between the controller and the card of the slot
// that the flash controller's pin routing selects (select field 3; the
// pin-enable bit chooses slot 1), on the virtual clock at the card clock the
// clock-control register gives. Data moves by SDMA inside DRAM: the transfer
// pauses with a DMA interrupt at each SDMA buffer boundary until the DMA
// address is written again, and a DMA address outside DRAM stops it with an
// error. Multiple-block transfers can end with an automatic CMD12. Status
// bits latch only when their status-enable bit is set; line 18 is high
// while a latched bit is also signal-enabled. Software resets and the
// internal clock's stable bit complete a little after they were asked for.
// A reset of everything keeps the power-control register and the card
// detection, as this controller does.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SDHC_MODEL_RESET_NS 200ull     // a software reset completes after this
#define SDHC_MODEL_CLOCK_NS 500ull     // the internal clock is stable after this
#define SDHC_MODEL_TMCLK_HZ 48000000u  // data time-out clock

// Attaches the model in its power-on state and drives the card-detect line
// of the cards already in the slots: 0 or -1.
int sdhc_model_attach(void);
// Back to the power-on state; pending events are cancelled. The cards in
// the slots are the outside world's and stay.
void sdhc_model_reset(void);

// Called by the card model when a slot's card came or went.
void sdhc_model_slot_changed(int slot);

// Base clock of the card clock divider in Hz: twice the core clock over the
// clock controller's SD divider (48 MHz when those give none).
uint32_t sdhc_model_base_hz(void);
// Card clock now (0 while it is off) and the slot the pins are routed to
// (-1 when they belong to the flash controller).
uint32_t sdhc_model_card_clock(void);
int sdhc_model_routed_slot(void);

// Commands the controller issued since the trace was last cleared, oldest
// first (automatic CMD12s included), for tests: the newest
// SDHC_MODEL_TRACE_MAX of them.
#define SDHC_MODEL_TRACE_MAX 256
int sdhc_model_trace_count(void);
// The i-th command index and argument: 0, or -1 when out of range.
int sdhc_model_trace_get(int i, uint32_t *index, uint32_t *arg);
void sdhc_model_trace_clear(void);

#ifdef __cplusplus
}
#endif
