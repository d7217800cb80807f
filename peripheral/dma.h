// DMA controller driver: single-request starts and waits on the five
// channels; completion comes on interrupt 15 and one event flag per channel.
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

#ifdef __cplusplus
}
#endif
