// DMA controller driver: single-request and chained starts and waits on the
// five channels; completion comes on interrupt 15, one event flag per
// channel and up to four completion callbacks per channel (called by the
// handler in interrupt context, enabled ones only, on errors too).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// A transfer request, six words in the controller's descriptor form.
typedef struct dma_req {
  uint32_t src;
  uint32_t dst;
  uint32_t link;    // non-zero: descriptor mode, the request is the first descriptor
  uint32_t report;  // status-report address
  uint32_t count;   // bytes
  uint32_t ctrl;    // control bits ORed with the count
} dma_req_t;
static_assert(sizeof(dma_req_t) == 24, "dma_req_t is six words");

// Clears the channel records, creates their flags, installs the handler of
// interrupt 15 and resets the channels. 0, or -1.
int dma_init(void);
// Starts req on channel ch (0-4): 0, or -1 for a bad channel or request.
int dma_start(const dma_req_t *req, int ch);
// Waits for channel ch in steps of 5000 ms: 0 completed, -1 failed, or the
// kernel's wait error (E_TMOUT).
int dma_wait(int ch);
// The same without a time-out: 0 completed, -1 failed.
int dma_wait_forever(int ch);
// dma_start followed by dma_wait_forever.
int dma_start_wait(const dma_req_t *req, int ch);
// Starts the chain whose first descriptor is desc on channel ch: 0, or -1.
int dma_start_chain(const dma_req_t *desc, int ch);

#define DMA_CALLBACKS 4
typedef void (*dma_callback_t)(uint32_t arg);
// Registers fn (disabled) in the first free entry: 0, or -1 when all four
// are in use or the arguments are bad.
int dma_add_callback(int ch, dma_callback_t fn, uint32_t arg);
// Enables or disables the entry of fn: 0, or -1 when it is not registered.
int dma_enable_callback(int ch, dma_callback_t fn);
int dma_disable_callback(int ch, dma_callback_t fn);
// Removes the entry of fn, the later ones move down: 0, or -1.
int dma_remove_callback(int ch, dma_callback_t fn);
// Status register of ch as the handler last captured it.
uint32_t dma_get_status(int ch);

// The channel's event flag: cleared, set from a task, set from any context.
int dma_clear_event(int ch);
int dma_set_event(int ch);
int dma_set_event_any(int ch);

// Second entry points with the same behaviour, for users that link to them.
int dma_add_callback2(int ch, dma_callback_t fn, uint32_t arg);
int dma_enable_callback2(int ch, dma_callback_t fn);
int dma_disable_callback2(int ch, dma_callback_t fn);
int dma_remove_callback2(int ch, dma_callback_t fn);
int dma_start2(const dma_req_t *req, int ch);
int dma_start_chain2(const dma_req_t *desc, int ch);
int dma_start_wait2(const dma_req_t *req, int ch);

#ifdef __cplusplus
}
#endif
