// The probe-table device list: the devices the board's probe table found
// (a GPS receiver would be one), reached by number.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DEV_LIST_NAME_LEN 40
#define DEV_LIST_FIX_BYTES 968  // the parsed position record of a GPS receiver

// One probed device (52 bytes from the HEAP pool), in list order.
typedef struct dev_list_inst {
  char name[DEV_LIST_NAME_LEN];
  uint32_t type;
  uint32_t period;  // update period
  struct dev_list_inst *next;
} dev_list_inst_t;

// The head of the instance list (NULL when no device was found).
dev_list_inst_t *dev_list_get_table(void);
// Opens and starts the device named name: the start's result, -1 when none.
int dev_list_open(const char *name);
int dev_list_close(int n);
int dev_list_set_update_rate(int n, uint32_t rate);
// Device n's latest text record parsed into a fix record of
// DEV_LIST_FIX_BYTES: 0, or -1 without a reader.
int dev_list_get_data(int n, void *fix);
int dev_list_get_raw_data(int n, void *buffer);

#ifdef __cplusplus
}
#endif
