// What the seven monitors share: the record head with the task and its
// ENABLE/VALID flag, the task loop's gate, the period sleep, the widening of
// 32-bit presentation times and the callback slots of the frame monitors.
#pragma once

#include <stdint.h>

#include "mw/mw_monitor.h"

#define MON_ENABLE 0x1u
#define MON_VALID 0x2u

#define MON_START 0xb1000006u        // start: the monitor's arguments
#define MON_STOP 0xb1000007u         // stop
#define MON_CB_ADD 0xb1000009u       // frame monitors: add {function, enabled}
#define MON_CB_REMOVE 0xb100000au    // and remove it
#define MON_PROC_ADD 0xb100000bu     // storage: register a callback record
#define MON_PROC_SWITCH 0xb100000cu  // storage: {slot, 0 or 1}

// Codes the frame monitors' callbacks receive.
#define MON_CB_LATE 2
#define MON_CB_EARLY 3
#define MON_CB_LOST 4
#define MON_CB_OFFSYNC 5

typedef struct mon_head {
  uint16_t task;
  uint16_t flag;
  uint8_t enabled;
  const char *tag;  // "VEXA_YUVMON", ...
} mon_head_t;

// Callback record of the frame monitors.
typedef struct mon_cb {
  void (*fn)(int code);
  uint32_t enabled;
} mon_cb_t;

#define MON_CB_SLOTS 3
typedef struct mon_cbs {
  mon_cb_t *slot[MON_CB_SLOTS];
} mon_cbs_t;

// Creates the flag and the task (started at once, named). Nothing is checked.
void mon_create(mon_head_t *h, const char *tag, const char *name, int pri, uint32_t stack,
                void (*task)(intptr_t));
int mon_enable(mon_head_t *h);
int mon_disable(mon_head_t *h);
// VALID on or off; -1 with "<tag> set VALID flag error" or "... clear ...".
int mon_set_valid(mon_head_t *h);
int mon_clear_valid(mon_head_t *h);
// Blocks until ENABLE and VALID are both set.
void mon_wait_ready(mon_head_t *h);

// The 32-bit millisecond clock.
uint32_t mon_now_ms(void);
// Sleeps the rest of period after a cycle that began at start.
void mon_sleep_rest(uint32_t start, uint32_t period);
// A wait for DSP or VOUT events through system command cmd: 0 when they
// came. A wait that fails sooner than the time-out (no DSP, a reserved
// command) sleeps out the time-out, so a monitor never spins.
int mon_wait_events(uint32_t cmd, int32_t count, int32_t timeout_ms);

// A new 32-bit time under the last 64-bit one.
uint64_t mon_widen(uint64_t last, uint32_t pts);

int mon_cb_add(mon_cbs_t *c, mon_cb_t *rec);
void mon_cb_remove(mon_cbs_t *c, const mon_cb_t *rec);
void mon_cb_call(const mon_cbs_t *c, int code);

int mon_bad_param(const mon_head_t *h, uint32_t param);
int mon_bad_cmd(const mon_head_t *h, uint32_t cmd);

// The frame-period in seconds of the mode word (bit 31 halves it); with
// rate code 2 (119.88) only when allow_120. The recorder's 27.5 fps query
// overrides the word.
double mon_frame_period(uint32_t mode, bool allow_120);
