// Software watchdog.
#include "comsvc/exc/sysmon.h"

#include <string.h>

#include "comsvc/irq/cpu_lock.h"
#include "comsvc/print/printk.h"
#include "comsvc/wdt/wdt.h"

namespace {

// Holds the one watchdog record that the task-side calls and the cyclic handler share. Dogs are
// added, then enabled, and from then on must bark; sysmon_tick counts the silent ticks of each
// enabled dog and restarts the hardware watchdog only after a full pass finds none over its limit.
// sysmon_init comes first, as it wipes the handler id and all dogs.
sysmon_t monitor;

bool bad_dog(int dog) { return dog < 0 || dog >= SYSMON_DOGS; }

// The dog's slot when it is in use, else NULL. Under the CPU lock.
sysmon_dog_t *used_dog(int dog)
{
  if (bad_dog(dog) || !monitor.st.dog[dog].active)
    return nullptr;
  return &monitor.st.dog[dog];
}

// Cyclic handler, every half period (interrupt context).
void sysmon_tick(VP_INT exinf)
{
  auto *s = reinterpret_cast<sysmon_t *>(exinf);
  cpu_lock_guard lock;
  for (int i = 0; i < SYSMON_DOGS; i++) {
    sysmon_dog_t &d = s->st.dog[i];
    if (!d.active || !d.enabled)
      continue;
    d.ticks++;
    // A limit of 10 allows ten ticks without a bark; the eleventh fails. With a period of 1000 ms
    // a tick is 500 ms.
    if (d.ticks > d.limit) {
      // No restart: the hardware watchdog will reset the system.
      printk("dog %d silent (%d > %d)!", i, int(d.ticks), int(d.limit));
      // Dogs in later slots are not counted on this tick. A bark before the reset clears the
      // count, and restarts can resume.
      return;
    }
  }
  wdt_restart(s->st.period);
  s->st.wdtsets++;
}

void stop_cyclic()
{
  if (monitor.cycid > 0) {
    stp_cyc(monitor.cycid);
    del_cyc(monitor.cycid);
  }
  monitor.cycid = 0;
}

}  // namespace

void sysmon_init(void)
{
  cpu_lock_guard lock;
  memset(&monitor, 0, sizeof(monitor));
  monitor.st.period = SYSMON_MIN_PERIOD;
}

int sysmon_enable(int on)
{
  if (!on) {
    // The handler goes first, so that no tick restarts the watchdog after wdt_stop. The CPU lock
    // is taken only afterwards, because kernel services are not allowed under it.
    stop_cyclic();
    wdt_stop();
    cpu_lock_guard lock;
    monitor.st.enabled = 0;
    return 0;
  }
  if (monitor.st.enabled)
    return 0;     // already watching: keep it running
  stop_cyclic();  // a stale handler
  T_CCYC ccyc = {};
  ccyc.cycatr = TA_HLNG;
  ccyc.exinf = reinterpret_cast<VP_INT>(&monitor);
  ccyc.cychdr = reinterpret_cast<FP>(sysmon_tick);
  ccyc.cyctim = monitor.st.period / 2;
  ccyc.cycphs = 0;
  ER_ID id = acre_cyc(&ccyc);
  if (id < 0) {
    printk("sysmon: no cyclic handler (%d)", id);
    return -1;
  }
  // Stored before the start, so that stop_cyclic can delete the handler if sta_cyc fails.
  monitor.cycid = id;
  ER er = sta_cyc(id);
  if (er != E_OK) {
    printk("sysmon: cyclic handler not started (%d)", er);
    stop_cyclic();
    return -1;
  }
  // Started only once the handler runs; a failure above therefore leaves no hardware watchdog
  // without anything to restart it.
  wdt_start(monitor.st.period);
  cpu_lock_guard lock;
  monitor.st.enabled = 1;
  return 0;
}

void sysmon_set_period(uint32_t ms)
{
  cpu_lock_guard lock;
  monitor.st.period = ms < SYSMON_MIN_PERIOD ? SYSMON_MIN_PERIOD : ms;
}

int sysmon_dog_add(uint32_t limit)
{
  cpu_lock_guard lock;
  for (int i = 0; i < SYSMON_DOGS; i++) {
    sysmon_dog_t &d = monitor.st.dog[i];
    if (d.active)
      continue;
    d = sysmon_dog_t{};
    d.active = 1;
    d.limit = limit < SYSMON_MIN_LIMIT ? SYSMON_MIN_LIMIT : limit;
    return i;
  }
  return -1;
}

int sysmon_dog_enable(int dog, int flag)
{
  cpu_lock_guard lock;
  sysmon_dog_t *d = used_dog(dog);
  if (!d)
    return -1;
  // ticks is kept: a dog disabled at 7 silent ticks continues from 7 when enabled again.
  d->enabled = flag ? 1 : 0;
  return 0;
}

int sysmon_dog_del(int dog)
{
  cpu_lock_guard lock;
  sysmon_dog_t *d = used_dog(dog);
  if (!d)
    return -1;
  *d = sysmon_dog_t{};
  return 0;
}

void sysmon_dog_bark(int dog)
{
  if (bad_dog(dog))
    return;
  cpu_lock_guard lock;
  // A free slot is accepted too; sysmon_dog_add clears the slot, so such barks do not carry over.
  sysmon_dog_t &d = monitor.st.dog[dog];
  d.barks++;
  d.ticks = 0;
}

int sysmon_get_stat(sysmon_stat_t *out)
{
  if (!out)
    return -1;
  cpu_lock_guard lock;
  *out = monitor.st;
  return 0;
}
