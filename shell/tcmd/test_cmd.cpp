// The registry of test sub-commands and the "t" command that runs them.
// Walk order: the static records in table order, then the registered ones,
// newest first; the first name that matches wins.
#include "shell/tcmd/test_cmd.h"

#include <string.h>

#include "comsvc/irq/cpu_lock.h"
#include "comsvc/mem/mem.h"
#include "comsvc/print/printk.h"
#include "iav/iav.h"
#include "peripheral/adc.h"

namespace {

// Test commands sit in one linked chain: the static records, then the registered ones, with a
// second pointer to the newest registered record. Start-up links the static table first;
// registering and unregistering then splice heap records in and out behind it with the CPU locked.
// The "t" command follows the chain from the static table, and either lists the names or calls the
// matching handler. A record whose marker does not match ends every walk.
constexpr int ADC_SAMPLES = 100;
constexpr RELTIM ADC_PERIOD_MS = 1000;

test_cmd_t static_table[] = {
    {TEST_CMD_MARKER, "help", tcmd_help, nullptr},
    {TEST_CMD_MARKER, "rdau", tcmd_rdau, nullptr},
    {TEST_CMD_MARKER, "wrau", tcmd_wrau, nullptr},
    {TEST_CMD_MARKER, "iavinfo", iav_cmd, nullptr},
    {TEST_CMD_MARKER, "app", tapp_cmd, nullptr},
    {TEST_CMD_MARKER, "img", timg_cmd, nullptr},
    {0, nullptr, nullptr, nullptr},
};

// Ends the registered chain. Its zero marker stops a walk just as a null link would, so head need
// not be null when nothing is registered.
test_cmd_t sentinel = {0, nullptr, nullptr, nullptr};
test_cmd_t *head = &sentinel;
// Last static record, whose link leads to the registered chain. It is null until the first
// registration looks it up.
test_cmd_t *static_tail;

// Field access without alignment assumptions (the records are packed).
uint32_t marker_of(const test_cmd_t *r)
{
  uint32_t m;
  memcpy(&m, &r->marker, sizeof m);
  return m;
}

test_cmd_t *next_of(const test_cmd_t *r)
{
  test_cmd_t *n;
  memcpy(&n, &r->next, sizeof n);
  return n;
}

void set_next(test_cmd_t *r, test_cmd_t *n) { memcpy(&r->next, &n, sizeof n); }

const char *name_of(const test_cmd_t *r)
{
  const char *s;
  memcpy(&s, &r->name, sizeof s);
  return s;
}

vexsh_cmd_fn handler_of(const test_cmd_t *r)
{
  vexsh_cmd_fn f;
  memcpy(&f, &r->handler, sizeof f);
  return f;
}

}  // namespace

extern "C" {

void test_cmd_reset(void)
{
  // Null links are also how tcmd_t recognises a table that has not been initialised.
  for (test_cmd_t *r = static_table; marker_of(r) == TEST_CMD_MARKER; r++)
    set_next(r, nullptr);
  head = &sentinel;
  static_tail = nullptr;
}

void test_cmd_init(void)
{
  // The last real record gets linked to the zero record, whose marker ends the walk. This must run
  // before any registration, as it would overwrite the link from the static records to the
  // registered ones.
  for (test_cmd_t *r = static_table; marker_of(r) == TEST_CMD_MARKER; r++)
    set_next(r, r + 1);
}

test_cmd_t *test_cmd_table(void) { return static_table; }

int test_cmd_register(const char *name, vexsh_cmd_fn handler)
{
  if (!name)
    return -1;
  if (!handler)
    return -2;
  VP rec = nullptr, copy = nullptr;
  size_t len = strlen(name) + 1;
  if (pget_mpl(HEAP_MPL_ID, sizeof(test_cmd_t), &rec) != E_OK || !rec ||
      pget_mpl(HEAP_MPL_ID, UINT(len), &copy) != E_OK || !copy) {
    // The record may have been obtained before the name's allocation failed, so it is given back.
    if (rec)
      (void)rel_mpl(HEAP_MPL_ID, rec);
    printk("test_cmd_register: no memory for '%s'", name);
    return -3;
  }
  // The registry keeps its own copy of the name, so the caller's string need not outlive the call.
  memcpy(copy, name, len);
  test_cmd_t *r = static_cast<test_cmd_t *>(rec);
  uint32_t m = TEST_CMD_MARKER;
  const char *n = static_cast<const char *>(copy);
  memcpy(&r->marker, &m, sizeof m);
  memcpy(&r->name, &n, sizeof n);
  memcpy(&r->handler, &handler, sizeof handler);
  {
    // The record is complete by now, so the lock covers only the links. Registering A and then B
    // leaves head at B, B linked to A, A to the sentinel, and the last static record to B.
    cpu_lock_guard g;
    set_next(r, head);
    if (!static_tail) {
      test_cmd_t *t = static_table;
      // Stops at the record whose successor has no valid marker, which is the last real static
      // one.
      while (next_of(t) && marker_of(next_of(t)) == TEST_CMD_MARKER)
        t = next_of(t);
      static_tail = t;
    }
    head = r;
    set_next(static_tail, r);
  }
  return 0;
}

int test_cmd_unregister(const char *name, vexsh_cmd_fn handler)
{
  if (!name || !head)
    return -1;
  test_cmd_t *found = nullptr;
  {
    cpu_lock_guard g;
    test_cmd_t *prev = nullptr;
    for (test_cmd_t *r = head; r && marker_of(r) == TEST_CMD_MARKER; prev = r, r = next_of(r)) {
      // Both name and handler must match, so two records of the same name can be told apart.
      // Static records are never found, because the walk starts at head.
      if (strcmp(name_of(r), name) == 0 && handler_of(r) == handler) {
        found = r;
        // The newest record is reached by two links, head and the last static record's, and both
        // must move past it. Removing the only one leaves both at the sentinel.
        if (!prev) {
          head = next_of(r);
          if (static_tail)
            set_next(static_tail, next_of(r));
        } else {
          set_next(prev, next_of(r));
        }
        break;
      }
    }
  }
  // Memory is released after the lock has ended, when the record is already out of the chain. The
  // name goes first because its pointer is stored in the record.
  if (!found)
    return -1;
  (void)rel_mpl(HEAP_MPL_ID, const_cast<char *>(name_of(found)));
  (void)rel_mpl(HEAP_MPL_ID, found);
  return 0;
}

int tcmd_t(vexsh_job_t *job, int argc, char **argv)
{
  if (argc == 1)
    vexsh_printf(job, "supported test commands:\n");
  if (argc == 2 && strcmp(argv[1], "adc") == 0) {
    // With 100 samples a second apart, this holds the calling task for well over a minute.
    for (int i = 0; i < ADC_SAMPLES; i++) {
      uint32_t v[4] = {0, 0, 0, 0};
      adc_read_channels(&v[0], &v[1], &v[2], &v[3]);
      printk("%d-%d-%d-%d", int(v[0]), int(v[1]), int(v[2]), int(v[3]));
      (void)dly_tsk(ADC_PERIOD_MS);
    }
  }
  test_cmd_t *r = static_table;
  if (next_of(r)) {
    for (; r && marker_of(r) == TEST_CMD_MARKER; r = next_of(r)) {
      if (argc == 1) {
        vexsh_printf(job, "\t%s\n", name_of(r));
      } else if (strcmp(argv[1], name_of(r)) == 0) {
        vexsh_cmd_fn fn = handler_of(r);
        // The arguments shift by one so that the handler sees its own name as argv[0]: "t sd parse
        // mbr sd1" reaches sd with argc 4.
        return fn(job, argc - 1, argv + 1);
      }
    }
  }
  if (argc != 1)
    vexsh_printf(job, "%s: test command not found!\n", argv[1]);
  return 0;
}

int tcmd_help(vexsh_job_t *job, int, char **)
{
  vexsh_printf(job, "The 't' command is a collection of unit tests.\n");
  return 0;
}

}  // extern "C"
