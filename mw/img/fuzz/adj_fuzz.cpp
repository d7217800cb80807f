// Fuzz target of the adjustment table's text loader: any bytes from a card
// file are parsed into a table that is a heap block of exactly its size, so
// a write past it is a sanitizer report; the numbers taken never exceed the
// table's.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "mw/img/aaa_adj.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  auto *t = static_cast<aaa_adj_table_t *>(malloc(sizeof(aaa_adj_table_t)));
  memset(t, 0, sizeof *t);
  // The loader reads into a buffer of the text limit: the parse sees at
  // most that much.
  size_t n = size > AAA_ADJ_TEXT_MAX ? AAA_ADJ_TEXT_MAX : size;
  char *text = static_cast<char *>(malloc(n ? n : 1));
  memcpy(text, data, n);
  int got = aaa_adj_parse(text, n, t);
  if (got < 0 || got > AAA_ADJ_NUMBERS)
    abort();
  free(text);
  free(t);
  return 0;
}
