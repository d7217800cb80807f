// Case-insensitive comparisons, the data-queue receive helper and the
// system time in milliseconds.
#pragma once

#include <stdint.h>

#include "platform/kernel/itron.h"

#ifdef __cplusplus
extern "C" {
#endif

// 0 when equal regardless of case, 1 when a sorts after b, -1 before.
int str_icmp(const char *a, const char *b);
int str_nicmp(const char *a, const char *b, int n);
// Receives one word from a kernel data queue into tmp, waiting; copies it to
// word: 0, or -1.
int rcv_dtq_word(ID dtq, uint32_t *word, VP_INT *tmp);
// The low 32 bits of the kernel's system time: milliseconds since start-up.
uint32_t sys_time_ms(void);

#ifdef __cplusplus
}
#endif
