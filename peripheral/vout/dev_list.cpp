// The probe-table device list. The board's probe table holds only its
// terminator, so the list stays empty unless a test hands a table in.
#include "peripheral/vout/dev_list.h"

#include <string.h>

#include "comsvc/mem/mem.h"
#include "comsvc/print/printk.h"
#include "platform/kernel/itron.h"

namespace {

// Probe functions register a device's entry in a four-slot table, and dev_list_init turns each
// device that answers its probe into an instance on a linked list, emptying the slot again.
// dev_list_open runs the probe functions once more to find a device by name and leaves its entry
// in the slot, where the calls by slot number reach its operations. Callbacks sit in an array of
// their own under the same numbers, and closing a device does not remove them.
constexpr int TEXT_LEN = 256;

const dev_list_probe_fn_t board_probe_table[] = {nullptr};

struct {
  dev_list_inst_t *head;
  dev_list_entry_t entry[DEV_LIST_ENTRIES];
  dev_list_cb_t cb[DEV_LIST_ENTRIES];
} list;

const dev_list_probe_fn_t *probe_table = board_probe_table;

dev_list_entry_t *slot(int n) { return (n >= 0 && n < DEV_LIST_ENTRIES) ? &list.entry[n] : nullptr; }

// The slot a probe function answered, when it is one of the four.
dev_list_entry_t *probed(dev_list_probe_fn_t fn) { return slot(fn()); }

}  // namespace

void dev_list_set_probe_table(const dev_list_probe_fn_t *table)
{
  probe_table = table ? table : board_probe_table;
}

int dev_list_init(void)
{
  // This clears the callbacks too, so they have to be set after the init.
  memset(&list, 0, sizeof list);
  // tail points at the link to fill next, first the head and then the last instance's next, so the
  // list keeps the table's order.
  dev_list_inst_t **tail = &list.head;
  for (const dev_list_probe_fn_t *p = probe_table; *p; p++) {
    dev_list_entry_t *e = probed(*p);
    if (!e)
      continue;
    if (e->probe && e->probe(e)) {
      VP blk = nullptr;
      ER er = pget_mpl(HEAP_MPL_ID, sizeof(dev_list_inst_t), &blk);
      if (er != E_OK) {
        // Instances linked before the pool ran out stay on the list.
        memset(e, 0, sizeof *e);
        return er;
      }
      dev_list_inst_t *in = static_cast<dev_list_inst_t *>(blk);
      memcpy(in->name, e->name, DEV_LIST_NAME_LEN);
      in->name[DEV_LIST_NAME_LEN - 1] = 0;
      in->type = e->type;
      in->period = e->period;
      in->next = nullptr;
      *tail = in;
      tail = &in->next;
    }
    // The next probe function registers into the first slot again.
    memset(e, 0, sizeof *e);
  }
  return 0;
}

dev_list_inst_t *dev_list_get_table(void) { return list.head; }

int dev_list_open(const char *name)
{
  if (!name)
    return -1;
  // The length is that of the name asked for, so a prefix is enough: "ab" opens a device named
  // "abc".
  size_t len = strlen(name);
  for (const dev_list_probe_fn_t *p = probe_table; *p; p++) {
    dev_list_entry_t *e = probed(*p);
    if (!e || strncmp(e->name, name, len) != 0)
      continue;
    if (!e->open)
      return -1;
    (void)e->open(e);
    return e->start ? e->start(e) : 0;
  }
  return -1;
}

int dev_list_close(int n)
{
  dev_list_entry_t *e = slot(n);
  if (n < 0)
    return -2;
  if (!e || !e->close)
    return -1;
  (void)e->close(e);
  memset(e, 0, sizeof *e);
  return 0;
}

int dev_list_set_update_rate(int n, uint32_t rate)
{
  dev_list_entry_t *e = slot(n);
  if (!e || !e->set_update_rate)
    return -1;
  return e->set_update_rate(e, rate);
}

int dev_list_get_data(int n, gps_record_t *fix)
{
  dev_list_entry_t *e = slot(n);
  if (!e || !e->get_data || !fix)
    return -1;
  char text[TEXT_LEN] = {};
  (void)e->get_data(e, text);
  // The parser gets a terminated string even when the device filled the whole buffer.
  text[TEXT_LEN - 1] = 0;
  (void)nmea_read_sentence(text, fix);
  return 0;
}

int dev_list_get_raw_data(int n, char *buffer)
{
  dev_list_entry_t *e = slot(n);
  if (!e || !e->get_data || !buffer)
    return -1;
  return e->get_data(e, buffer);
}

int dev_list_register(const dev_list_entry_t *entry)
{
  if (!entry)
    return -1;
  for (int i = 0; i < DEV_LIST_ENTRIES; i++) {
    // A null get_data marks a free slot, so an entry has to carry one to keep its place.
    if (!list.entry[i].get_data) {
      list.entry[i] = *entry;
      list.entry[i].name[DEV_LIST_NAME_LEN - 1] = 0;
      return i;
    }
  }
  printk("dev_list: all %d slots are used", DEV_LIST_ENTRIES);
  return -1;
}

int dev_list_set_callback(int n, dev_list_cb_t fn)
{
  if (n < 0 || n >= DEV_LIST_ENTRIES)
    return -1;
  if (list.cb[n])
    return -8;
  list.cb[n] = fn;
  return 0;
}

int dev_list_clear_callback(int n)
{
  if (n < 0 || n >= DEV_LIST_ENTRIES)
    return -1;
  if (!list.cb[n])
    return -9;
  list.cb[n] = nullptr;
  return 0;
}

int dev_list_call_callback(int n, uint32_t a, uint32_t b)
{
  if (n < 0 || n >= DEV_LIST_ENTRIES || !list.cb[n])
    return -4;
  list.cb[n](a, b);
  return 0;
}
