// Transfer statistics of a drive.
#include "fio/slot/io_stats.h"

#include <string.h>

#include "base/sector.h"
#include "comsvc/util/util.h"

// Keeps the transfer totals and size histograms of one drive. The caller takes a time from
// io_stats_start before a request and hands it to io_stats_account afterwards, which adds the
// elapsed time, the bytes and one histogram count for that direction. The enabled flag gates all
// of this, and io_stats_get answers -1 while it is clear.
int io_stats_enable(io_stats_t *s, int on)
{
  if (on) {
    memset(s, 0, sizeof *s);
    s->enabled = 1;
  } else {
    s->enabled = 0;
  }
  return 0;
}

SYSTIM io_stats_start(const io_stats_t *s)
{
  SYSTIM t{};
  if (s->enabled)
    get_time_start(&t);
  return t;
}

void io_stats_account(io_stats_t *s, int write, const SYSTIM *start, uint32_t sectors)
{
  if (!s->enabled)
    return;
  SYSTIM end;
  uint32_t ms = get_time_end(start, &end);
  int slot = 0;
  // Finds the first power of two that holds the request: 8 sectors count in slot 3, 9 in slot 4.
  while (slot < IO_STATS_HIST - 1 && (1u << slot) < sectors)
    slot++;
  if (write) {
    s->wr_ms += ms;
    // Widened before the multiplication, so a large request does not overflow 32 bits.
    s->wr_bytes += uint64_t(sectors) * SECTOR_SIZE;
    s->wr_hist[slot]++;
  } else {
    s->rd_ms += ms;
    s->rd_bytes += uint64_t(sectors) * SECTOR_SIZE;
    s->rd_hist[slot]++;
  }
}

int io_stats_get(const io_stats_t *s, uint64_t *rd_bytes, uint64_t *wr_bytes, uint32_t *rd_ms,
                 uint32_t *wr_ms, uint32_t *rd_hist, uint32_t *wr_hist)
{
  if (!s->enabled)
    return -1;
  if (rd_bytes)
    *rd_bytes = s->rd_bytes;
  if (wr_bytes)
    *wr_bytes = s->wr_bytes;
  if (rd_ms)
    *rd_ms = s->rd_ms;
  if (wr_ms)
    *wr_ms = s->wr_ms;
  if (rd_hist)
    memcpy(rd_hist, s->rd_hist, sizeof s->rd_hist);
  if (wr_hist)
    memcpy(wr_hist, s->wr_hist, sizeof s->wr_hist);
  return 0;
}
