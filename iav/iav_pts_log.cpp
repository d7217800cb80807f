// The PTS log. The writer (add) and the reader (put) each move only their
// own index; the count is shared, so it changes under the feed task's mutex
// (the CPU lock while no feed task is set up, or outside task context) and
// one writer and one reader may run at once.
#include "iav/iav_pts_log.h"

#include "comsvc/irq/cpu_lock.h"
#include "platform/kernel/itron.h"

#include <optional>

iav_pts_log_t iav_pts_log;

namespace {

ID count_mutex;

// The count's lock for its scope: the mutex when it can be taken, else the
// CPU lock.
struct count_guard {
  mtx_guard mutex{count_mutex};
  std::optional<cpu_lock_guard> cpu;
  count_guard()
  {
    if (!mutex.held())
      cpu.emplace();
  }
};

}  // namespace

void iav_pts_log_set_mutex(int32_t mutex) { count_mutex = ID(mutex); }

void iav_pts_log_drop_mutex(int32_t mutex)
{
  if (count_mutex == ID(mutex))
    count_mutex = 0;
}

void iav_pts_log_reset(void)
{
  count_guard lock;
  iav_pts_log.log_rd = iav_pts_log.log_wr = iav_pts_log.log_count = 0;
}

void iav_pts_log_add(uint32_t a, uint32_t b, uint32_t c)
{
  iav_pts_log_entry_t &e = iav_pts_log.entry[iav_pts_log.log_wr];
  e.word[2] = a;
  e.word[3] = b;
  e.word[4] = c;
  iav_pts_log.log_wr = (iav_pts_log.log_wr + 1) % IAV_PTS_LOG_ENTRIES;
  count_guard lock;
  iav_pts_log.log_count++;
}

void iav_pts_log_set_last(uint32_t v)
{
  uint32_t last = iav_pts_log.log_wr == 0 ? IAV_PTS_LOG_ENTRIES - 1 : iav_pts_log.log_wr - 1;
  iav_pts_log.entry[last].word[3] = v;
}

uint32_t iav_pts_log_mark(void)
{
  count_guard lock;
  uint32_t n = iav_pts_log.log_count;
  return n >= 1 && n <= IAV_PTS_LOG_ENTRIES ? n : 0;
}

uint32_t iav_pts_log_read(void)
{
  count_guard lock;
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
  count_guard lock;
  iav_pts_log.log_count--;
}
