// The board's probe table registers no device: the list is empty, and every
// call by number finds no operation.
#include "peripheral/vout/dev_list.h"

dev_list_inst_t *dev_list_get_table(void) { return nullptr; }
int dev_list_open(const char *) { return -1; }
int dev_list_close(int n) { return n < 0 ? -2 : -1; }
int dev_list_set_update_rate(int, uint32_t) { return -1; }
int dev_list_get_data(int, void *) { return -1; }
int dev_list_get_raw_data(int, void *) { return -1; }
