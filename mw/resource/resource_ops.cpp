// Resource manager implementation. Every resource has its own semaphore
// whose capacity is that of its category (1; category 0 has none, so its
// resources can never be taken). An engine takes its whole set before it
// starts: a set is taken whole or not at all, so no two engines ever hold
// parts of one pipeline, and a set is given back only by the engine that
// holds it.
#include "mw/resource/resource.h"

#include <string.h>

#include "comsvc/irq/cpu_lock.h"
#include "comsvc/print/printk.h"
#include "iav/iav_mw_seam.h"
#include "mw/cmd/mw_cmd_res.h"
#include "platform/kernel/itron.h"

namespace {

// Lends out hardware resources through semaphores and records which set holds each one.
// mw_resource_init must run first: it creates the mutex and adds the default entries that later
// calls look up by code. mw_resource_request_set walks a set through mw_resource_request, and
// mw_resource_release_set gives it back through MW_RESOURCE_LIBERATE. The semaphore decides who
// gets a resource, while owner records the result for the ownership checks. The DSP calls are
// passed on and share no state with the table.
struct res_entry {
  uint32_t code;
  uint32_t attr;
  uint16_t status;
  int16_t sem;
  uint32_t owner;  // the set that holds it; 0 when free
};

struct res_state {
  uint16_t inited;
  uint16_t count;
  int16_t mutex;
  uint8_t capacity[MW_RES_CATEGORIES];
  res_entry entry[MW_RES_MAX];
};
res_state st;

// One resource each for categories 1 to 9 and 11. A code used in SETS has to be added, here or by
// mw_resource_add, or requesting its set fails.
constexpr uint32_t DEFAULTS[] = {2, 4, 6, 8, 10, 16, 18, 12, 14, 22};

// op doubles as the owner value stored in each entry taken, so it must not be 0, which means free.
struct res_set {
  uint32_t op;
  uint8_t n;
  uint32_t code[6];
  bool needs_preview;  // only while the preview set holds 2, 4 and 10
};
constexpr res_set SETS[] = {
    {MW_RES_VOUT, 1, {22}, false},
    {MW_RES_VIDEO_PLAYER, 6, {4, 8, 10, 14, 18, 16}, false},
    {MW_RES_PHOTO_PLAYER, 3, {4, 10, 18}, false},
    {MW_RES_SOUND_PLAYER, 2, {8, 14}, false},
    {MW_RES_THUMB_PLAYER, 3, {4, 10, 18}, false},
    {MW_RES_PREVIEW, 3, {2, 4, 10}, false},
    {MW_RES_RECORD, 2, {6, 12}, false},
    {MW_RES_RECORD_IN_PREVIEW, 2, {6, 12}, true},
    {MW_RES_REC_OP_IN_PREVIEW, 1, {16}, true},
};

// Bit 0 is left out, so codes 22 and 23 share category 11; 24 gives 12, which mw_resource_add
// refuses.
uint32_t category(uint32_t code) { return (code >> 1) & 0x7f; }

// Looks at the first count entries only. Entries are not removed or moved once added, so the
// returned pointer stays good after the mutex is released.
res_entry *find(uint32_t code)
{
  for (int i = 0; i < st.count; i++)
    if (st.entry[i].code == code)
      return &st.entry[i];
  return nullptr;
}

const res_set *find_set(uint32_t op)
{
  for (const res_set &s : SETS)
    if (s.op == op)
      return &s;
  return nullptr;
}

// The free count of a resource's semaphore; -1 when it cannot be read.
int sem_count(const res_entry &e)
{
  T_RSEM r{};
  if (e.sem <= 0 || ref_sem(e.sem, &r) != E_OK)
    return -1;
  return int(r.semcnt);
}

int resource_init() { return mw_resource_init(); }

}  // namespace

int mw_resource_init(void)
{
  if (st.inited) {
    printk("mw_resource_init: Already initialized");
    return -1;
  }
  memset(&st, 0, sizeof st);
  T_CMTX cm = {TA_TPRI, 0};
  ER_ID m = acre_mtx(&cm);
  if (m <= 0) {
    printk("mw_resource_init: can't create mutex");
    return -1;
  }
  // The mutex must be in place before the defaults go in, since mw_resource_add locks it.
  st.mutex = int16_t(m);
  for (uint32_t code : DEFAULTS) {
    mw_res_rec_t r = {code, 1, 1};
    (void)mw_resource_add(&r);
  }
  // Set last, so an initialisation that failed on the mutex can be tried again.
  st.inited = 1;
  return 0;
}

int mw_resource_add(const mw_res_rec_t *rec)
{
  if (rec == nullptr)
    return -1;
  mtx_guard g(st.mutex);
  if (st.count >= MW_RES_MAX) {
    printk("mw_resource_add: Too many resources");
    return -1;
  }
  if (find(rec->code)) {
    printk("mw_resource_add: %d already exist", int(rec->code));
    return -1;
  }
  uint32_t cat = category(rec->code);
  if (cat >= MW_RES_CATEGORIES) {
    printk("mw_resource_add: No such resource category");
    return -1;
  }
  // capacity[0] keeps the 0 from the memset; any other category gets 1 with its first resource.
  if (cat != 0)
    st.capacity[cat] = 1;
  uint8_t cap = st.capacity[cat];
  // A category without capacity gets a semaphore that never has a count.
  T_CSEM cs = {TA_TPRI, cap, cap ? cap : 1u};
  ER_ID s = acre_sem(&cs);
  if (s <= 0)
    return -1;
  res_entry &e = st.entry[st.count];
  e = {rec->code, rec->attr, uint16_t(rec->status ? 1 : 0), int16_t(s), 0};
  st.count++;
  return 0;
}

int mw_resource_get_status(const uint32_t *code, uint32_t *status)
{
  if (code == nullptr || status == nullptr)
    return -1;
  mtx_guard g(st.mutex);
  res_entry *e = find(*code);
  if (e == nullptr) {
    printk("mw_resource_get_status: No such resource %x", unsigned(*code));
    return -1;
  }
  *status = e->status;
  return 0;
}

int mw_resource_set_status(const uint32_t *code, uint32_t status)
{
  if (code == nullptr)
    return -1;
  if (status > 1) {
    printk("mw_resource_set_status: status %x not allowed", unsigned(status));
    return -1;
  }
  mtx_guard g(st.mutex);
  res_entry *e = find(*code);
  if (e == nullptr) {
    printk("mw_resource_set_status: No such resource %x", unsigned(*code));
    return -1;
  }
  int n = sem_count(*e);
  if (n < 0) {
    printk("mw_resource_set_status: can't reference flag[%d].", int(e - st.entry));
    return -1;
  }
  // A count of 0 against capacity 1 means the resource is held. Disabling it then would strand it,
  // because MW_RESOURCE_LIBERATE turns disabled entries away. In category 0 the test is 0 < 0, so
  // the status can be changed.
  if (n < st.capacity[category(e->code)]) {
    printk("mw_resource_set_status: %d is occupied. Release it first.", int(e->code));
    return -1;
  }
  e->status = uint16_t(status);
  printk("mw_resource_set_status: status %s", status ? "ENABLED" : "DISABLED");
  return 0;
}

int mw_resource_get_attr(const uint32_t *code, uint32_t *attr)
{
  if (code == nullptr || attr == nullptr)
    return -1;
  mtx_guard g(st.mutex);
  res_entry *e = find(*code);
  if (e == nullptr)
    return -1;
  *attr = e->attr;
  return 0;
}

int32_t mw_res_get_owner(const uint32_t *code)
{
  if (code == nullptr)
    return -1;
  mtx_guard g(st.mutex);
  res_entry *e = find(*code);
  if (e == nullptr) {
    printk("mw_res_get_owner: No such resource %x", unsigned(*code));
    return -1;
  }
  return int32_t(e->owner);
}

int mw_resource_request(const uint32_t *code, int32_t timeout_ms, uint32_t owner)
{
  if (code == nullptr)
    return -1;
  res_entry *e = find(*code);
  if (e == nullptr) {
    printk("mw_resource_request: No such resource %x", unsigned(*code));
    return -1;
  }
  if (!e->status) {
    printk("mw_resource_request: resource disabled");
    return -1;
  }
  // Waits without the mutex, so a sleeping caller does not hold up the calls that lock it. A
  // negative timeout waits without limit.
  ER er = timeout_ms < 0 ? wai_sem(e->sem) : twai_sem(e->sem, timeout_ms);
  if (er != E_OK) {
    printk("mw_res_request: Request timeout");
    return -1;
  }
  e->owner = owner;
  return 0;
}

int MW_RESOURCE_LIBERATE(const uint32_t *code)
{
  if (code == nullptr)
    return -1;
  res_entry *e = find(*code);
  if (e == nullptr) {
    printk("MW_RESOURCE_LIBERATE: No such resource %x", unsigned(*code));
    return -1;
  }
  if (!e->status) {
    printk("MW_RESOURCE_LIBERATE: resource already disabled");
    return -1;
  }
  // A free resource (its count at the capacity) is not given back again.
  int n = sem_count(*e);
  // A held resource reads 0, below its capacity of 1, and is signalled. Category 0 reads 0 against
  // capacity 0 and is refused, so its count stays at 0.
  if (n < 0 || n >= st.capacity[category(e->code)] || sig_sem(e->sem) != E_OK) {
    printk("MW_RESOURCE_LIBERATE: %x Not occupied yet", unsigned(category(e->code)));
    return -1;
  }
  e->owner = 0;
  return 0;
}

// The timeout applies to each resource in turn, so a set of six with 100 ms can wait close to 600
// ms in all. For MW_RES_RECORD, if 6 is taken and 12 times out, 6 is given back and the caller
// gets -1.
int mw_resource_request_set(uint32_t op, int32_t timeout_ms)
{
  const res_set *s = find_set(op);
  if (s == nullptr) {
    printk("MWRES REQUEST: Unknown Operation");
    return -1;
  }
  static constexpr uint32_t PREVIEW[] = {2, 4, 10};
  // Checked before anything is taken, so a refusal here has nothing to undo.
  if (s->needs_preview)
    for (const uint32_t &code : PREVIEW)
      if (uint32_t(mw_res_get_owner(&code)) != MW_RES_PREVIEW)
        return -1;
  for (int i = 0; i < s->n; i++) {
    if (mw_resource_request(&s->code[i], timeout_ms, op) == 0)
      continue;
    // Give back what this request took: the set is held whole or not at all.
    for (int k = i - 1; k >= 0; k--)
      (void)MW_RESOURCE_LIBERATE(&s->code[k]);
    printk("MWRES REQUEST: resource %d not available, set %x not taken", int(s->code[i]), unsigned(op));
    return -1;
  }
  return 0;
}

int mw_resource_release_set(uint32_t op)
{
  const res_set *s = find_set(op);
  if (s == nullptr) {
    printk("MWRES_LIBERATE: Unknown Operation");
    return -1;
  }
  int rc = 0;
  for (int i = 0; i < s->n; i++) {
    // Only what this set holds: another engine's resources stay with it.
    int32_t owner = mw_res_get_owner(&s->code[i]);
    if (owner != int32_t(op) && owner != 0) {
      printk("MWRES_LIBERATE: resource %d is held by %x, not by %x", int(s->code[i]), unsigned(owner),
             unsigned(op));
      rc = -1;
      // Skips just this resource, so the rest of the set is still given back.
      continue;
    }
    rc = MW_RESOURCE_LIBERATE(&s->code[i]);
  }
  return rc;
}

int mw_resource_dsp_mode(uint32_t mode)
{
  // A DSP without a mode is booted straight into the wanted one; otherwise only its mode is
  // changed. The log calls mode 1 decode and any other value encode.
  if ((iav_get_dsp_mode() & 0xff) == IAV_DSP_MODE_NONE) {
    printk(mode == 1 ? "================ Booting DSP start to decode"
                     : "================ Booting DSP start to encode");
    int rc = dsp_boot(mode);
    printk("================ Booting DSP end");
    return rc;
  }
  return dsp_change_mode(mode);
}

int mw_resource_dsp_check(void) { return dsp_hang_check(); }

int mw_resource_func(mw_cmd_t cmd, int32_t p1, int32_t p2)
{
  // Both arguments are converted up front, but only the cases that pass code or out use them as
  // pointers. MW_RES_SET_STATUS takes p2 as the status itself, and MW_RES_REQUEST_SET takes p1 as
  // the operation and p2 as the timeout.
  auto code = mw_cmd_ptr<const uint32_t>(p1);
  auto out = mw_cmd_ptr<uint32_t>(p2);
  switch (cmd) {
  case MW_RES_GET_STATUS: return mw_resource_get_status(code, out);
  case MW_RES_SET_STATUS: return mw_resource_set_status(code, uint32_t(p2));
  case MW_RES_GET_ATTR: return mw_resource_get_attr(code, out);
  case MW_RES_REQUEST_SET: return mw_resource_request_set(uint32_t(p1), p2);
  case MW_RES_RELEASE_SET: return mw_resource_release_set(uint32_t(p1));
  case MW_RES_DSP_MODE: return mw_resource_dsp_mode(uint32_t(p1));
  case MW_RES_DSP_CHECK: return mw_resource_dsp_check();
  default: return -1;
  }
}

const mw_ops2_t resource_ops = {resource_init, mw_resource_func};
