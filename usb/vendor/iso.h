// The isochronous test class: a fixed pattern (word i = i, 76800 words)
// streamed on an isochronous IN endpoint, with alternate settings of 512,
// 256 and 128-byte packets.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ISO_PATTERN_WORDS 76800u
#define ISO_PATTERN_BYTES (ISO_PATTERN_WORDS * 4u)

int iso_class_init(void);
int iso_class_start(void);
int iso_class_terminate(void);
void iso_on_set_config(uintptr_t setup);
void iso_on_set_interface(uintptr_t setup);
// Checks a received pattern: the words that break the run of consecutive
// values, each printed.
uint32_t iso_check_pattern(const uint32_t *words, uint32_t n);

#ifdef __cplusplus
}
#endif
