// The PTS log. The writer (add) and the reader (put) each move only their
// own index; the count is shared, so it changes under the CPU lock and one
// writer and one reader may run at once.
#include "iav/iav_pts_log.h"

#include "comsvc/irq/cpu_lock.h"

iav_pts_log_t iav_pts_log;

void iav_pts_log_reset(void)
{
  cpu_lock_guard lock;
  iav_pts_log.log_rd = iav_pts_log.log_wr = iav_pts_log.log_count = 0;
}

void iav_pts_log_add(uint32_t a, uint32_t b, uint32_t c)
{
  iav_pts_log_entry_t &e = iav_pts_log.entry[iav_pts_log.log_wr];
  e.word[2] = a;
  e.word[3] = b;
  e.word[4] = c;
  iav_pts_log.log_wr = (iav_pts_log.log_wr + 1) % IAV_PTS_LOG_ENTRIES;
  cpu_lock_guard lock;
  iav_pts_log.log_count++;
}

void iav_pts_log_set_last(uint32_t v)
{
  uint32_t last = iav_pts_log.log_wr == 0 ? IAV_PTS_LOG_ENTRIES - 1 : iav_pts_log.log_wr - 1;
  iav_pts_log.entry[last].word[3] = v;
}

uint32_t iav_pts_log_mark(void)
{
  cpu_lock_guard lock;
  uint32_t n = iav_pts_log.log_count;
  return n >= 1 && n <= IAV_PTS_LOG_ENTRIES ? n : 0;
}

uint32_t iav_pts_log_read(void)
{
  cpu_lock_guard lock;
  return IAV_PTS_LOG_ENTRIES - iav_pts_log.log_count;
}

iav_pts_log_entry_t *iav_pts_log_cur(void) { return &iav_pts_log.entry[iav_pts_log.log_rd]; }

void iav_pts_log_put(void)
{
  // Nothing to consume in an empty log: the count would wrap and report
  // 0xffffffff records ready.
  if (iav_pts_log_mark() == 0)
    return;
  iav_pts_log.log_rd = (iav_pts_log.log_rd + 1) % IAV_PTS_LOG_ENTRIES;
  cpu_lock_guard lock;
  iav_pts_log.log_count--;
}
