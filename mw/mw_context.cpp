// The middleware context, the id block, the middleware event flag and the
// shared registration step of the registries with several implementations.
#include "comsvc/print/printk.h"
#include "mw/mw.h"
#include "platform/kernel/itron.h"

mw_context_t mw_ctx;
mw_impl_ids_t mw_impl_ids;

// A bit of 32 or more, or an event flag id of 0 or below, returns 0 at once without waiting, so 0
// does not prove that the bit was set.
int mw_event_wait(uint32_t bit)
{
  if (bit >= 32 || mw_ctx.event_flag <= 0)
    return 0;
  FLGPTN p = 0;
  FLGPTN b = 1u << bit;
  if (wai_flg(mw_ctx.event_flag, b, TWF_ANDW, &p) != E_OK)
    return -1;
  // clr_flg keeps the bits of its mask, so only the awaited one drops: bit 3 gives the mask
  // 0xfffffff7.
  return clr_flg(mw_ctx.event_flag, ~b) == E_OK ? 0 : -1;
}

int mw_event_signal(uint32_t bit)
{
  if (bit >= 32 || mw_ctx.event_flag <= 0)
    return 0;
  return set_flg(mw_ctx.event_flag, 1u << bit) == E_OK ? 0 : -1;
}

int mw_registry_add(int32_t *count, const void **tables, int max, const void *table, int (*init)(void),
                    int32_t *id, const char *too_many)
{
  if (*count >= max) {
    printk("%s", too_many);
    return -1;
  }
  // Runs before anything is stored, so a failed init uses up no position.
  int rc = init ? init() : 0;
  if (rc < 0) {
    if (id)
      *id = -1;
    return rc;
  }
  if (id)
    *id = *count;
  tables[*count] = table;
  ++*count;
  return rc;
}

int mw_init_once(uint8_t *inited, const char *name)
{
  if (*inited) {
    printk("VEXA %s was inited before", name);
    return -1;
  }
  *inited = 1;
  return 0;
}
