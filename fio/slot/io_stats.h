// Transfer statistics of a drive, as the card manager's iostat operations
// hand them out: bytes and milliseconds of the requests counted, and for
// each direction a histogram of their sizes. A driver keeps one record per
// drive, takes the time at the start of a request and counts it at its end.
#pragma once

#include <stdint.h>

#include "platform/kernel/itron.h"

#ifdef __cplusplus
extern "C" {
#endif

#define IO_STATS_HIST 16

typedef struct io_stats {
  uint8_t enabled;
  uint64_t rd_bytes, wr_bytes;
  uint32_t rd_ms, wr_ms;
  // Counter i: requests of more than 2^(i-1) and at most 2^i sectors (15: all larger).
  uint32_t rd_hist[IO_STATS_HIST], wr_hist[IO_STATS_HIST];
} io_stats_t;

// On clears the counts and starts counting; off stops it, the counts kept. 0.
int io_stats_enable(io_stats_t *s, int on);
// The start of a request: the time while counting, else zero.
SYSTIM io_stats_start(const io_stats_t *s);
// Counts a request of `sectors` that began at *start; nothing while off.
void io_stats_account(io_stats_t *s, int write, const SYSTIM *start, uint32_t sectors);
// The copy-out of get_iostat: what each non-null pointer asks for (the
// histograms IO_STATS_HIST counters each). 0, or -1 while not counting.
int io_stats_get(const io_stats_t *s, uint64_t *rd_bytes, uint64_t *wr_bytes, uint32_t *rd_ms,
                 uint32_t *wr_ms, uint32_t *rd_hist, uint32_t *wr_hist);

#ifdef __cplusplus
}
#endif
