// The probe-table device list: board devices found at start-up by the
// probe functions of a static table (the GPS receiver's kind), kept as a
// list of instances that the shell's GPS test walks, and reached by slot
// number through their operations.
#pragma once

#include <stdint.h>

#include "peripheral/nmea.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DEV_LIST_ENTRIES 4
#define DEV_LIST_NAME_LEN 40

struct dev_list_entry;
typedef int (*dev_list_op_t)(struct dev_list_entry *e);
typedef int (*dev_list_rate_t)(struct dev_list_entry *e, uint32_t rate);
typedef int (*dev_list_data_t)(struct dev_list_entry *e, char *buf);

// One device's entry, copied into a slot by dev_list_register.
typedef struct dev_list_entry {
  char name[DEV_LIST_NAME_LEN];  // NUL-terminated
  uint32_t type;
  uint32_t word_2c, word_30;  // not used by any device of this board
  uint32_t period;            // the update period
  dev_list_op_t start;
  dev_list_op_t open;
  dev_list_op_t op_40, op_44;
  dev_list_op_t close;
  dev_list_op_t probe;  // non-zero: the device is there
  dev_list_rate_t set_update_rate;
  dev_list_data_t get_data;  // one line of text into buf (at least 128 bytes)
} dev_list_entry_t;

// One probed device, taken from the "HEAP" pool.
typedef struct dev_list_inst {
  char name[DEV_LIST_NAME_LEN];
  uint32_t type;
  uint32_t period;
  struct dev_list_inst *next;
} dev_list_inst_t;

typedef void (*dev_list_cb_t)(uint32_t a, uint32_t b);
// A probe function registers its device's entry and returns the slot.
typedef int (*dev_list_probe_fn_t)(void);

// Probes every device of the table into the instance list; 0, or the pool's
// error when an instance cannot be taken.
int dev_list_init(void);
dev_list_inst_t *dev_list_get_table(void);
int dev_list_open(const char *name);
int dev_list_close(int n);
int dev_list_set_update_rate(int n, uint32_t rate);
int dev_list_get_data(int n, gps_record_t *fix);
int dev_list_get_raw_data(int n, char *buffer);
int dev_list_register(const dev_list_entry_t *entry);
int dev_list_set_callback(int n, dev_list_cb_t fn);
int dev_list_clear_callback(int n);
int dev_list_call_callback(int n, uint32_t a, uint32_t b);

// Tests put a probe table of their own in place of the board's (null: the
// board's, which holds only its terminator); the list ends at a null entry.
void dev_list_set_probe_table(const dev_list_probe_fn_t *table);

#ifdef __cplusplus
}
#endif
