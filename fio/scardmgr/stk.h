// The storage task "stktask_func": brings each drive up or down when its
// medium changes and reports the result to the card manager.
#pragma once

#include <stdint.h>

#include "platform/kernel/itron.h"

#ifdef __cplusplus
extern "C" {
#endif

#define STK_TASK_PRI 51
#define STK_TASK_STKSZ 0x20000
#define STK_QUEUE_LEN 10

// Message word: bits 16-31 drive index, bits 0-15 code.
#define STK_CODE_INSERT 1
#define STK_CODE_EJECT 2
#define STK_MSG(drive, code) ((static_cast<uint32_t>(drive) << 16) | static_cast<uint32_t>(code))

// Prints "Initialize STK task", creates the NFTL partition and store locks,
// the queue and the task. 0 or -1.
int stk_init(void);
ID stk_task_id(void);

// Forced send of (drive << 16) | code: the task form and the interrupt form.
void stk_send(int drive, int code);
void stk_isend(int drive, int code);
// Code 1 for the drive in the form that fits the caller's context.
void stk_post(int drive);

// The senders by drive and code.
void stk_sig_nand_insert(void);
void stk_sig_nand_eject(void);
void stk_isig_nand_insert(void);
void stk_isig_nand_eject(void);
void stk_sig_sd_insert(void);
void stk_sig_sd_eject(void);
void stk_isig_sd_insert(void);
void stk_isig_sd_eject(void);
void stk_sig_sdio_insert(void);
void stk_sig_sdio_eject(void);
void stk_isig_sdio_insert(void);
void stk_isig_sdio_eject(void);
void stk_sig_romfs_insert(void);
void stk_sig_romfs_eject(void);
void stk_isig_romfs_insert(void);
void stk_isig_romfs_eject(void);

#ifdef __cplusplus
}
#endif
