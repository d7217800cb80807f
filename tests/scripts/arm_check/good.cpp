// Firmware as it should be: standard headers and the POSIX string functions.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

int first_word_length(char *line, uint32_t *out)
{
  char *save = nullptr;
  const char *w = strtok_r(line, " ", &save);
  *out = w ? uint32_t(strnlen(w, 64)) : 0;
  return printf("%u", unsigned(*out));
}
