// What the file streams (file, buffered and asynchronous) share: the start
// of their init, their parameter tables' access and dispatch, the file API's
// error number and the IO speed supervision. Each stream keeps its own
// texts and passes them in.
#pragma once

#include <stdint.h>
#include <string.h>

#include "comsvc/irq/cpu_lock.h"
#include "comsvc/print/printk.h"
#include "fio/ff/ff.h"
#include "mw/cmd/mw_cmd_sys.h"
#include "mw/mw_stream.h"
#include "mw/mw_sys.h"
#include "mw/mw_util.h"
#include "platform/kernel/itron.h"

// The start of a stream's init: refused when it ran before, then the
// module mutex into *mutex. 0 or -1 (printed with the stream's text).
inline int mw_stream_init_mutex(bool inited, ID *mutex, const char *again, const char *no_mutex)
{
  if (inited) {
    printk("%s", again);
    return -1;
  }
  T_CMTX cm = {TA_TFIFO, 0};
  ER_ID m = acre_mtx(&cm);
  if (m <= 0) {
    printk("%s", no_mutex);
    return -1;
  }
  *mutex = m;
  return 0;
}

// size bytes of the heap pool, cleared; null when the pool has no room.
inline void *mw_stream_alloc(uint32_t size)
{
  mw_mpl_req_t req = {nullptr, reinterpret_cast<void *>(-1), size};
  if (mw_sys_cmd_mpl_get(MW_POOL_HEAP, &req) != 0)
    return nullptr;
  memset(req.aligned, 0, size);
  return req.aligned;
}

// The file API's error number of the last failed call, for the messages.
inline int mw_stream_errnum()
{
  int cls = 0, code = 0;
  ff_get_last_error(&cls, &code);
  return code;
}

// One parameter of a stream's table, held in the word w or the byte b:
// set takes *v, get gives it. -1 when neither holds it (not in the table).
inline int mw_param_access(uint32_t *w, uint8_t *b, uint32_t *v, bool set)
{
  if (w == nullptr && b == nullptr)
    return -1;
  if (set) {
    if (w)
      *w = *v;
    else
      *b = uint8_t(*v);
  } else {
    *v = w ? *w : *b;
  }
  return 0;
}

// set or get through a stream's table param(instance, id, v, set): on the
// defaults (h null, under the module mutex) or on the open stream of h.
// -1 with no_instance printed when h has no instance; otherwise param's
// result, its -1 printed as unknown (other failures print their own).
template <class S>
int mw_param_call(int (*param)(S *, uint32_t, uint32_t *, bool), ID mutex, ctx_stream_t *h, uint32_t id,
                  uint32_t *v, bool set, const char *no_instance, const char *unknown)
{
  int rc;
  if (h == nullptr) {
    mtx_guard g(mutex);
    rc = param(nullptr, id, v, set);
  } else if (h->inst == nullptr) {
    printk("%s", no_instance);
    return -1;
  } else {
    rc = param(static_cast<S *>(h->inst), id, v, set);
  }
  if (rc == -1)
    printk("%s", unknown);
  return rc;
}

// Speed supervision, on a stream instance S with the fields skip, samples,
// meas_bytes and meas_ms. One timed transfer of n bytes that began at start
// (ms): after skip transfers left out one is measured, and the count of
// those left out starts again from the default skip. After per_check
// measurements their speed goes to *speed and the measurement starts over:
// true then.
template <class S>
bool mw_speed_sample(S *s, uint32_t start, uint32_t n, uint8_t skip, uint8_t per_check, uint32_t *speed)
{
  if (s->skip) {
    s->skip--;
    return false;
  }
  uint32_t now = 0;
  (void)mw_time_ms(&now);
  s->meas_bytes += n;
  s->meas_ms += now - start;
  s->samples++;
  s->skip = skip;
  if (s->samples < per_check)
    return false;
  *speed = mw_speed_bps(s->meas_bytes, s->meas_ms);
  s->samples = 0;
  s->meas_bytes = 0;
  s->meas_ms = 0;
  return true;
}

// A card found too slow: the stream's two lines (slow formats the speed,
// the minimum and how much was slow) and the event to the application.
inline void mw_speed_report(const char *slow, const char *sent, uint32_t speed, uint32_t min_speed,
                            uint32_t amount)
{
  printk(slow, int(speed), int(min_speed), int(amount));
  printk("%s", sent);
  (void)mw_call_event_cb(MW_EVENT_SLOW_CARD);
}

// Whether a read or write of count bytes is timed: speed checks on and
// count at least min_timed (fields of S), the start time in *start. A
// clock that cannot be read is printed with the stream's text (formatting
// the operation's name) and leaves the transfer untimed.
template <class S>
bool mw_speed_timed(const S *s, int32_t count, uint32_t *start, const char *no_clock, const char *op)
{
  if (!s->speed_check || uint32_t(count) < s->min_timed)
    return false;
  if (mw_time_ms(start) != 0) {
    printk(no_clock, op);
    return false;
  }
  return true;
}
