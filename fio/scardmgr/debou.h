// The debounce task "debou_task": filters the card-detect interrupts of the
// SD card slot and the SDIO slot before the storage task sees them.
#pragma once

#include <stdint.h>

#include "platform/kernel/itron.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DEBOU_TASK_PRI 50
#define DEBOU_TASK_STKSZ 0x1000
#define DEBOU_QUEUE_LEN 10
#define DEBOU_RECORDS 8
#define DEBOU_THRESHOLD_MS 1500
#define DEBOU_EJECT_MS 1500

// Message word: bits 16-31 drive index, bits 0-15 event (1 insert, 2 eject).
#define DEBOU_EV_INSERT 1
#define DEBOU_EV_EJECT 2

// Prints "Initialize debou task", sets up the records "SD1" and "SDIO" and
// starts the task. 0 or -1.
int debou_init(void);
ID debou_task_id(void);

// Forced send of a card-detect event (drive << 16) | event, the interrupt
// form when from_isr is non-zero.
void debou_post_event(uint32_t event, int from_isr);
// Card-detect senders of the SD driver's interrupt handlers (interrupt
// form) and of the SDIO slot (both forms).
void debou_isig_sd_insert(void);
void debou_isig_sd_eject(void);
void debou_isig_sdio_insert(void);
void debou_isig_sdio_eject(void);
void debou_sig_sdio_insert(void);
void debou_sig_sdio_eject(void);

// Settings by drive index; a drive without a record is ignored.
void debou_set_enable(int drive, int on);
void debou_set_mesg(int drive, int on);
void debou_set_threshold(int drive, uint32_t ms);
void debou_set_eject_alarm(int drive, uint32_t ms);

#ifdef __cplusplus
}
#endif
