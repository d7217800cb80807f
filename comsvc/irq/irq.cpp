// Interrupt manager: up to five handlers per interrupt number behind one
// common kernel handler, irq_dispatch, which counts each interrupt and runs
// the enabled handlers of its number.
//
// The table is changed by tasks only, with the CPU lock held so that
// irq_dispatch (interrupt context) always sees it whole. The kernel
// services a change needs (def_inh, ena_int, dis_int) are not allowed under
// the CPU lock; they run just after it, with dispatching held off so that no
// other task's change can come in between.
#include "comsvc/irq/irq.h"

#include <string.h>

#include "comsvc/irq/cpu_lock.h"
#include "comsvc/print/printk.h"

namespace {

irq_desc_t irq_table[IRQ_NUM_DESC];

// Slot of handler on a number, or -1.
int irq_find(const irq_desc_t *d, irq_handler_t handler)
{
  for (int i = 0; i < IRQ_MAX_HANDLERS; i++)
    if (d->action[i].handler != nullptr && d->action[i].handler == handler)
      return i;
  return -1;
}

int irq_enabled_count(const irq_desc_t *d)
{
  int n = 0;
  for (const irq_action_t &a : d->action)
    if (a.handler != nullptr && a.enabled)
      n++;
  return n;
}

// Clears the enabled mark of handler (and frees its slot when release is
// set); dis_int of the line when no handler stays enabled. The line goes off
// first, while the handler is still enabled: the kernel services are
// dispatch points, and an interrupt delivered there to a line with no
// enabled handler would stay asserted with nothing to clear it.
int irq_drop(INTNO irq, irq_handler_t handler, bool release)
{
  if (irq >= IRQ_NUM_DESC || handler == nullptr)
    return -1;
  dispatch_guard dsp;
  irq_desc_t *d = &irq_table[irq];
  bool line_off = irq >= IRQ_NUM_HW;  // numbers without a line have none to turn off
  for (;;) {
    {
      cpu_lock_guard lock;
      // Looked up on every round: a handler run at the dispatch point may
      // have changed the table.
      int slot = irq_find(d, handler);
      if (slot < 0)
        return -1;
      const int others = irq_enabled_count(d) - (d->action[slot].enabled ? 1 : 0);
      if (others > 0 || line_off) {
        d->action[slot].enabled = 0;
        if (release) {
          d->action[slot] = irq_action_t{};
          d->nhandlers--;
          if (d->nhandlers == 0) {
            // Nothing is left on the line: a later request may choose again
            // whether it shares.
            d->shared = 0;
            d->flag4 = 0;
          }
        }
        return 0;
      }
    }
    (void)dis_int(irq);
    line_off = true;
  }
}

}  // namespace

void irq_table_init(void)
{
  cpu_lock_guard lock;
  memset(irq_table, 0, sizeof irq_table);
}

int irq_request(INTNO irq, uint32_t options, irq_handler_t handler, void *arg)
{
  if (irq >= IRQ_NUM_DESC || handler == nullptr)
    return -1;

  dispatch_guard dsp;
  irq_desc_t *d = &irq_table[irq];
  bool first;
  int result = 0;
  {
    cpu_lock_guard lock;
    int slot = -1;
    if (d->nhandlers >= IRQ_MAX_HANDLERS) {
      result = -2;
    } else if (options & IRQ_OPT_SHARED) {
      if (d->nhandlers > 0 && !d->shared)
        result = -3;
    } else if (d->nhandlers > 0 || d->shared) {
      result = -4;
    }
    if (result == 0) {
      for (int i = 0; i < IRQ_MAX_HANDLERS && slot < 0; i++)
        if (d->action[i].handler == nullptr)
          slot = i;
      if (options & IRQ_OPT_SHARED)
        d->shared = 1;
      if (options & IRQ_OPT_FLAG4)
        d->flag4 = 1;
      d->action[slot].enabled = 0;
      d->action[slot].mask_while_running = (options & IRQ_OPT_MASK) ? 1 : 0;
      d->action[slot].handler = handler;
      d->action[slot].arg = arg;
      d->nhandlers++;
    }
    first = result == 0 && !d->installed;
    if (first && irq < IRQ_NUM_HW)
      d->installed = 1;
  }

  switch (result) {
  case -2:
    printk("irq %d already has %d handlers!", static_cast<int>(irq), static_cast<int>(d->nhandlers));
    return -2;
  case -3: printk("irq %d was requested without sharing!", static_cast<int>(irq)); return -3;
  case -4: printk("irq %d was requested with sharing!", static_cast<int>(irq)); return -4;
  default: break;
  }

  // Number 128 has no hardware line and no kernel handler.
  if (first && irq < IRQ_NUM_HW) {
    const T_DINH dinh = {0, reinterpret_cast<FP>(irq_dispatch)};
    (void)dis_int(irq);
    ER er = def_inh(irq, &dinh);
    if (er != E_OK) {
      printk("irq_request: def_inh(%d) failed (%d)", static_cast<int>(irq), er);
      cpu_lock_guard lock;
      d->installed = 0;  // the next request tries again
    }
  }
  return 0;
}

int irq_enable_handler(INTNO irq, irq_handler_t handler)
{
  if (irq >= IRQ_NUM_DESC || handler == nullptr)
    return -1;
  dispatch_guard dsp;
  {
    cpu_lock_guard lock;
    int slot = irq_find(&irq_table[irq], handler);
    if (slot < 0)
      return -1;
    irq_table[irq].action[slot].enabled = 1;
  }
  if (irq < IRQ_NUM_HW)
    (void)ena_int(irq);
  return 0;
}

int irq_disable_handler(INTNO irq, irq_handler_t handler) { return irq_drop(irq, handler, false); }

int irq_free(INTNO irq, irq_handler_t handler) { return irq_drop(irq, handler, true); }

void irq_dispatch(INTNO irq)
{
  if (irq >= IRQ_NUM_DESC)
    return;
  irq_desc_t *d = &irq_table[irq];
  if (++d->count_lo == 0)
    d->count_hi++;

  // Every slot is looked at: a freed slot may sit before live ones.
  int ran = 0;
  for (int i = 0; i < IRQ_MAX_HANDLERS; i++) {
    const irq_action_t a = d->action[i];
    if (a.handler == nullptr || !a.enabled)
      continue;
    if (a.mask_while_running)
      (void)irq_mask(irq);
    a.handler(a.arg);
    if (a.mask_while_running)
      (void)irq_unmask(irq);
    ran++;
  }
  if (ran == 0) {
    printk("spurious interrupt on %d ...!", static_cast<int>(irq));
    printk_flush();
    // No handler is there to clear its source: the line stays off until a
    // handler is enabled again, as when the last one is disabled.
    if (irq < IRQ_NUM_HW)
      (void)irq_mask(irq);
  }
}

void irq_ack(INTNO irq, int clear)
{
  if (clear && irq < IRQ_NUM_HW)
    (void)irq_clear(irq);
}

int irq_get_info(irq_info_t *info, int size, int first, int count)
{
  if (info == nullptr)
    return -1;
  if (size <= 0)
    return -2;
  if (count > size || count < 0)
    return -3;
  if (first < 0 || first > IRQ_NUM_HW - 1)
    return -4;
  if (count > IRQ_NUM_HW - first)
    return -5;

  cpu_lock_guard lock;
  for (int n = 0; n < count; n++) {
    const irq_desc_t *d = &irq_table[first + n];
    uint32_t opts = 0;
    for (const irq_action_t &a : d->action)
      if (a.handler != nullptr && a.mask_while_running)
        opts |= IRQ_OPT_MASK;
    if (d->shared)
      opts |= IRQ_OPT_SHARED;
    if (d->flag4)
      opts |= IRQ_OPT_FLAG4;
    info[n] = irq_info_t{static_cast<uint32_t>(first + n),
                         d->installed,
                         opts,
                         static_cast<uint32_t>(irq_enabled_count(d)),
                         d->count_hi,
                         d->count_lo};
  }
  return count;
}

void irq_clear_counts(void)
{
  cpu_lock_guard lock;
  for (int i = 0; i < IRQ_NUM_HW; i++) {
    irq_table[i].count_hi = 0;
    irq_table[i].count_lo = 0;
  }
}
