// The PTS log: a ring of 128 records of the coded pictures that the
// demultiplexers put into the decoder's bit-stream ring (first byte, last
// byte, time stamp), read back by the player's H.264 feed step so that
// decoded pictures can be matched with their presentation times.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define IAV_PTS_LOG_ENTRIES 128

// Words 2, 3 and 4 hold the first byte, the last byte and the time stamp;
// words 0 and 1 are not used by the log.
typedef struct iav_pts_log_entry {
  uint32_t word[5];
} iav_pts_log_entry_t;

typedef struct iav_pts_log {
  iav_pts_log_entry_t entry[IAV_PTS_LOG_ENTRIES];
  uint32_t log_rd, log_wr, log_count;
} iav_pts_log_t;

extern iav_pts_log_t iav_pts_log;

// The mutex that guards the counters from now (the feed task's; 0: none,
// the CPU lock guards them).
void iav_pts_log_set_mutex(int32_t mutex);
// Back to the CPU lock when mutex is the one set (it is being deleted).
void iav_pts_log_drop_mutex(int32_t mutex);
void iav_pts_log_reset(void);
// Appends {a, b, c} as words 2-4 at the write index.
void iav_pts_log_add(uint32_t a, uint32_t b, uint32_t c);
// Sets the last byte of the most recently added record.
void iav_pts_log_set_last(uint32_t v);
// The records ready (1 to 128), else 0.
uint32_t iav_pts_log_mark(void);
// The free records.
uint32_t iav_pts_log_read(void);
// The record at the read index.
iav_pts_log_entry_t *iav_pts_log_cur(void);
// Consumes the record at the read index.
void iav_pts_log_put(void);

#ifdef __cplusplus
}
#endif
