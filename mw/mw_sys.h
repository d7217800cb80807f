// System command family 0xb0: memory blocks, VDSP event waits, the calendar
// time, drives and the storage root, cluster-link buffers, the event
// callback and DSP controls.
#pragma once

#include <stdint.h>

#include "mw/cmd/mw_cmd_sys.h"
#include "mw/cmd/mw_event.h"
#include "mw/mw.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MW_CLINK_SLOTS 5

// The file record a file stream answers for MW_STREAM_FILE.
typedef struct mw_clink_req {
  uint32_t word0;
  uint32_t fs_kind;  // 1 FAT
  void *handle;      // the FAT library's file handle
} mw_clink_req_t;

int VXP_system_cmd(mw_cmd_t cmd, int32_t p1, int32_t p2);

int mw_set_event_cb(mw_app_event_cb cb);
int mw_call_event_cb(uint32_t event);
int mw_dsp_halt(void);
// Prints the DSP debug-record ring, one line a record; the count of records,
// <= 0 when the ring cannot be read.
int mw_dump_dsp_log(void);
// Sets the partition table's USB-download-mode byte to the low byte of mode;
// 0 or -1.
int mw_set_usbdl_mode(uint32_t mode);
uint32_t mw_get_file_size(const uint16_t *path);
int mw_disable_clink(mw_clink_req_t *req);
int mw_restart(void);
int mw_set_root(const uint16_t *path);
int mw_wait_vdsp_events(int32_t n, int32_t timeout_ms);
int32_t mw_get_free_space(int letter);

// Start-up: creates the VDSP flags and requests their interrupt hooks; takes
// over the platform word.
void mw_sys_start(void);

#ifdef __cplusplus
}
#endif
