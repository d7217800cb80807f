// Case-insensitive comparisons and the data-queue receive helper.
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

#ifdef __cplusplus
}
#endif
