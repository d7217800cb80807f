// The board monitor's storage controls (README, "Board monitor"):
//
//   nand bad BLOCK                       factory bad-block markers in the block
//   nand fault program BLOCK             every program of the block's pages fails
//   nand fault erase BLOCK               erases of the block fail
//   nand fault read PAGE uncorrectable   two flipped bits in one ECC unit of the page
//   nand fault read PAGE BITS            BITS flipped bits spread over the page's ECC units
//   nand faults                          what was injected
//   sd speed KBPS                        the card's sustained data rate in KB (1000 bytes) a second
//   sd wp on|off                         the card's write protect switch
#pragma once

#include "sim/board/monitor.h"

#ifdef __cplusplus
extern "C" {
#endif

// Non-zero for a line that is one of these commands.
int monitor_storage_is_command(const char *line);
// Runs it on the board (hardware context); replies through fn.
void monitor_storage_action(const char *line, monitor_reply_fn fn, void *ctx);

#ifdef __cplusplus
}
#endif
