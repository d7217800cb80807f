// "t app": the application's test sub-command and its batch reader.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TAPP_SLEEP 1u
#define TAPP_KEY 2u
#define TAPP_HMI 3u
#define TAPP_LOOP 0xc9u
#define TAPP_END 0xcau

typedef struct tapp_rec {
  uint32_t type;
  uint32_t v1;
  uint32_t v2;
} tapp_rec_t;

// Lines of a batch text that count: not starting with '#' and longer than
// two characters.
int tapp_batch_count(const char *text);
// Splits text (changed in place) at its line ends into at most max records;
// the number made.
int tapp_batch_parse(char *text, tapp_rec_t *recs, int max);
// Runs the records as the batch does (100 ms after each); 0.
int tapp_batch_run(const tapp_rec_t *recs, int n);

#ifdef __cplusplus
}
#endif
