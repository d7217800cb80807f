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
// A count or size in the form str_to_u32 reads (decimal, or "0x" and
// lower-case hexadecimal digits) that must not exceed max: where
// str_to_u32 wraps, this refuses. 0, or -1 (out unchanged).
int str_to_count(const char *str, uint32_t max, uint32_t *out);
// The low 32 bits of the kernel's system time: milliseconds since start-up.
uint32_t sys_time_ms(void);

#ifdef __cplusplus
}
#endif
