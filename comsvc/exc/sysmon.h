// Software watchdog "sysmon": a cyclic handler restarts the hardware
// watchdog every half period as long as every enabled dog keeps barking.
// A dog that stays silent past its limit is reported and the hardware
// watchdog is left to reset the system. The state is guarded by the CPU
// lock.
#pragma once

#include <stdint.h>

#include "platform/kernel/itron.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SYSMON_DOGS 10
#define SYSMON_MIN_PERIOD 10  // ms
#define SYSMON_MIN_LIMIT 10   // ticks

typedef struct sysmon_dog {
  uint8_t active;  // slot in use
  uint8_t enabled;
  uint16_t unused;
  uint32_t barks;
  uint32_t limit;  // ticks of the cyclic handler
  uint32_t ticks;  // since the last bark
} sysmon_dog_t;

// What sysmon_get_stat copies: the state behind the cyclic handler id.
typedef struct sysmon_stat {
  uint32_t enabled;
  uint32_t period;   // ms
  uint32_t wdtsets;  // hardware watchdog restarts
  sysmon_dog_t dog[SYSMON_DOGS];
} sysmon_stat_t;

typedef struct sysmon {
  ID cycid;
  sysmon_stat_t st;
} sysmon_t;

// Clears the state (period 10 ms, off, no dogs).
void sysmon_init(void);
// on: starts the cyclic handler and the hardware watchdog (nothing when it
// already runs); off: stops both. 0, or -1 when the cyclic handler cannot
// be created or started (printed).
int sysmon_enable(int on);
// Period in ms, at least 10; taken by the next enable.
void sysmon_set_period(uint32_t ms);
// A new dog (active, disabled) with limit max(limit, 10): 0-9, or -1.
int sysmon_dog_add(uint32_t limit);
// 0, or -1 for a dog above 9 or one not in use.
int sysmon_dog_enable(int dog, int flag);
int sysmon_dog_del(int dog);
void sysmon_dog_bark(int dog);
// Copies the state for the shell's "sysmon stat": 0, or -1 for NULL.
int sysmon_get_stat(sysmon_stat_t *out);

#ifdef __cplusplus
}
#endif
