// Storage card manager: start-up of every storage slot, the hot-plug events
// that tell the firmware when a medium arrives or leaves, the per-slot error
// log the drivers write, and the flash-I/O pins that the NAND controller and
// the SD host share under one lock.
#pragma once

#include <stdint.h>

#include "fio/slot/slot.h"
#include "platform/kernel/itron.h"

#ifdef __cplusplus
extern "C" {
#endif

// Events of the hot-plug callbacks; the queue word is (slot << 8) | event.
#define SCARDMGR_EV_SLOT_SHIFT 8  // bits 8-15: the slot (drive index 0-25)
#define SCARDMGR_EV_MASK 0xffu    // bits 0-7: the event
static inline uint32_t scardmgr_event_word(int slot, int event)
{
  return ((uint32_t)slot & SCARDMGR_EV_MASK) << SCARDMGR_EV_SLOT_SHIFT | ((uint32_t)event & SCARDMGR_EV_MASK);
}
static inline int scardmgr_event_slot(uint32_t word)
{
  return (int)((word >> SCARDMGR_EV_SLOT_SHIFT) & SCARDMGR_EV_MASK);
}
static inline int scardmgr_event_code(uint32_t word) { return (int)(word & SCARDMGR_EV_MASK); }
#define SCARDMGR_EV_INSERT 1       // a medium was found and brought up (also when its set-up failed)
#define SCARDMGR_EV_EJECT 2        // the medium left; the slot's open files were dropped
#define SCARDMGR_EV_SUSPEND 3      // the slot was suspended
#define SCARDMGR_EV_NAND_LAYOUT 6  // the internal NAND's partition layout failed (slot 0)

#define SCARDMGR_HOTPLUG_MAX 8
#define SCARDMGR_QUEUE_LEN 10
#define SCARDMGR_TASK_PRI 99
#define SCARDMGR_TASK_STKSZ 0x500

typedef void (*scardmgr_hotplug_cb)(int slot, int event);

// ---- Start-up -----------------------------------------------------------------------------
// Prints "Initialize SCM", starts the card manager task and the storage
// tasks (flusher, storage task, debounce task). 0 or -1.
int scardmgr_init(void);
// Brings up the flash-I/O pins and the drivers of every slot. 0 or -1.
int scardmgr_init_slots(void);
// Hands the slots' services to the file API (before ff_init_prfile2).
void scardmgr_install_ff_glue(void);

// ---- Events and callbacks --------------------------------------------------------------------
void scardmgr_register_hotplug(scardmgr_hotplug_cb cb);  // a ninth is not stored
void scardmgr_unregister_hotplug(scardmgr_hotplug_cb cb);
// Forced send of (slot << 8) | event to the card manager task (task or
// interrupt context); a full queue drops its oldest word.
void scardmgr_post_event(int slot, int event);
ID scardmgr_task_id(void);

// ---- Error log -----------------------------------------------------------------------------
void scardmgr_log_error(int slot, int code, const char *text);
// Up to min(count, 5) entries, newest first: 0; count below 0 is returned;
// -1 for a missing slot or one without a status operation.
int scardmgr_get_error_log(int slot, scardmgr_errlog_t *entries, int count);

// ---- Flash-I/O pins --------------------------------------------------------------------------
#define FIO_SEL_NAND 0
#define FIO_SEL_SD 3    // SD slot 0
#define FIO_SEL_SDIO 4  // SD slot 1
#define FIO_SEL_LOCK_ONLY 5
// Takes the flash-I/O lock first when lock is non-zero (task context only),
// then selects the pins of mode.
int fio_select(int mode, int lock);  // 0
int fio_release(int lock);           // 0
// Handlers of the flash controller (interrupt 16) and its DMA (interrupt 17).
void fio_isr(void *arg);
void fio_dma_isr(void *arg);
// DMA status word of the flash DMA: -2, -3, 0 or -1.
int nand_dma_result(uint32_t status);
ID fio_lock_id(void);

// ---- Queries ---------------------------------------------------------------------------------
// The configured sector-media slot (3 or 11), -1 when none (this build).
int scardmgr_get_cur_slot(void);
// Asked by the drivers before they announce a present medium at start-up:
// 0 means announce.
int scardmgr_event_hook(int slot, int event);
void scardmgr_ms_clk_init(void);
// Shared-slot choices of the boot options "cfsd2" (0 CF, 1 SD2) and "sdms"
// (0 SD, 1 memory stick), read by scardmgr_init_slots.
int scardmgr_cfsd2_choice(void);
int scardmgr_sdms_choice(void);

#ifdef __cplusplus
}
#endif
