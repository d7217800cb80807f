// The steps every recorder module shares over its fixed instance pool.
#include "mw/rec/rec_module.h"

#include <string.h>

#include "comsvc/print/printk.h"
#include "mw/mw_util.h"
#include "platform/kernel/itron.h"

namespace {

// The mutex id is copied on entry, so the unlock addresses the same mutex that was locked.
// rec_module_begin must have stored that id before an instance is created or released.
struct module_lock {
  explicit module_lock(const rec_module_t *m) : id(ID(m->mutex_id)) { (void)loc_mtx(id); }
  ~module_lock() { (void)unl_mtx(id); }
  ID id;
};

}  // namespace

// Copies up to the first zero and pads the rest, so two units are followed by three zeros. Five
// units fill dst with no terminator, and a null src gives all zeros.
void rec_copy_ext(uint16_t dst[5], const uint16_t *src)
{
  int i = 0;
  for (; src && i < 5 && src[i]; i++)
    dst[i] = src[i];
  for (; i < 5; i++)
    dst[i] = 0;
}

void *rec_take(uint32_t size, const char *fail)
{
  void *p = nullptr;
  if (mw_mpl_get(MW_POOL_HEAP, &p, nullptr, size) != 0 || p == nullptr) {
    printk("%s", fail);
    return nullptr;
  }
  memset(p, 0, size);
  return p;
}

rec_inst_head_t *rec_module_inst(rec_module_t *m, int32_t instance)
{
  if (m->inst == nullptr || instance < 0 || instance >= m->count)
    return nullptr;
  // The pool is a byte array with a stride of m->size, so each instance record must begin with its
  // rec_inst_head_t. With a size of 200, instance 2 starts at byte 400.
  return reinterpret_cast<rec_inst_head_t *>(m->inst + uint32_t(instance) * m->size);
}

// Runs before the pool is used, since it makes the mutex that guards claiming. The results of the
// optional sm and mux inits are ignored.
int rec_module_begin(rec_module_t *m, const char *mutex_fail)
{
  T_CMTX cm = {TA_TPRI, 0};
  ER_ID id = acre_mtx(&cm);
  if (id <= 0) {
    printk("%s", mutex_fail);
    return -1;
  }
  m->mutex_id = int16_t(id);
  if (m->sm && m->sm->init)
    (void)m->sm->init();
  if (m->mux && m->mux->init)
    (void)m->mux->init();
  return 0;
}

// Takes the zeroed pool and gives each instance an event flag that lasts across create and
// release. Each flag starts with only REC_EV_TOKEN set.
int rec_module_take(rec_module_t *m, const char *alloc_fail)
{
  m->inst = static_cast<uint8_t *>(rec_take(m->count * m->size, alloc_fail));
  if (m->inst == nullptr)
    return -1;
  for (int i = 0; i < m->count; i++) {
    rec_inst_head_t *h = rec_module_inst(m, i);
    T_CFLG cf = {TA_TFIFO | TA_WMUL, 0};
    ER_ID f = acre_flg(&cf);
    if (f <= 0) {
      printk("%s", alloc_fail);
      return -1;
    }
    h->flag_id = int16_t(f);
    (void)set_flg(ID(f), REC_EV_TOKEN);
    h->index = uint8_t(i);
    h->state = 0;
  }
  return 0;
}

// The search and the claim happen under one lock, so two callers cannot get the same instance. The
// returned index is what the other calls take as instance.
int rec_module_create(rec_module_t *m, int32_t owner)
{
  module_lock lock(m);
  for (int i = 0; i < m->count; i++) {
    rec_inst_head_t *h = rec_module_inst(m, i);
    if (h->in_use)
      continue;
    h->in_use = 1;
    h->owner = uint8_t(owner);
    h->index = uint8_t(i);
    return i;
  }
  printk("%s", m->too_many);
  return -1;
}

// The instance keeps its event flag (its bits cleared, the token set
// again) and the sub-records taken at init; the rest starts over.
int rec_module_release(rec_module_t *m, int32_t instance)
{
  rec_inst_head_t *h = rec_module_inst(m, instance);
  if (h == nullptr) {
    printk("%s", m->no_ctx);
    return -1;
  }
  module_lock lock(m);
  (void)clr_flg(ID(h->flag_id), 0);
  (void)set_flg(ID(h->flag_id), REC_EV_TOKEN);
  // Only after this, still under the lock, can rec_module_create hand the instance out again.
  h->in_use = 0;
  h->owner = 0;
  h->state = 0;
  return 0;
}

int rec_module_wait_flag(rec_module_t *m, int32_t instance, uint32_t bits)
{
  rec_inst_head_t *h = rec_module_inst(m, instance);
  if (h == nullptr)
    return -1;
  FLGPTN got = 0;
  // TWF_ANDW waits until all requested bits are set, for at most REC_INST_WAIT_MS. The bits are
  // consumed only after success; a failed wait leaves the flag as it is.
  ER er = twai_flg(ID(h->flag_id), bits, TWF_ANDW, &got, REC_INST_WAIT_MS);
  if (er != E_OK) {
    // wait_fail is itself the format string, so each module's text must take an int and then an
    // unsigned.
    printk(m->wait_fail, int(er), unsigned(bits));
    return -1;
  }
  (void)clr_flg(ID(h->flag_id), ~FLGPTN(bits));
  return 0;
}

int rec_module_set_flag(rec_module_t *m, int32_t instance, uint32_t bits)
{
  rec_inst_head_t *h = rec_module_inst(m, instance);
  if (h == nullptr)
    return -1;
  return set_flg(ID(h->flag_id), bits) == E_OK ? 0 : -1;
}

int rec_module_clr_flag(rec_module_t *m, int32_t instance, uint32_t bits)
{
  rec_inst_head_t *h = rec_module_inst(m, instance);
  if (h == nullptr)
    return -1;
  // clr_flg keeps the bits that are set in its mask, hence the complement: clearing 0x4 passes
  // 0xfffffffb.
  return clr_flg(ID(h->flag_id), ~FLGPTN(bits)) == E_OK ? 0 : -1;
}

int rec_module_ref_flag(rec_module_t *m, int32_t instance, uint32_t bits, const char *fail)
{
  rec_inst_head_t *h = rec_module_inst(m, instance);
  T_RFLG r{};
  if (h == nullptr || ref_flg(ID(h->flag_id), &r) != E_OK) {
    printk("%s", fail);
    return -1;
  }
  // The answer is 0 only when all requested bits are set; -1 covers both a missing bit and a
  // failed read.
  return (r.flgptn & bits) == bits ? 0 : -1;
}

int rec_sm_init(void) { return 0; }
int rec_sm_minus1(int32_t) { return -1; }
// Accepts only an argument of 1, where rec_sm_minus1 refuses whatever it is given.
int rec_sm_one(int32_t arg) { return arg == 1 ? 0 : -1; }
int rec_mux_init(void) { return 0; }
