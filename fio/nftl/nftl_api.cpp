// The NFTL calls of the storage task and the A: drive. Without the NAND
// driver there is no flash behind them: every call fails, and the storage
// task never reaches them because no chip is found. The NFTL issue replaces
// this file.
#include "fio/nftl/nftl.h"

extern "C" {

int nftl_api_init(int, int) { return -1; }
int nftl_api_deinit(int) { return -1; }
int flprf2_media_insert(void) { return -1; }
int flprf2_media_eject(void) { return -1; }
int flprf2_format_drive(const char *) { return -1; }

}  // extern "C"
