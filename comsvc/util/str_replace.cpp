// In-place replacement of every occurrence of a word (used to turn wildcard
// patterns into regular expressions).
#include <string.h>

#include "comsvc/print/printk.h"
#include "comsvc/util/util.h"

int str_replace_all(char *s, size_t size, const char *ignored, const char *find, const char *repl)
{
  (void)ignored;
  if (!s || size == 0 || !find || !find[0])
    return 0;
  if (!repl)
    repl = "";

  // The result must fit the caller's buffer as well as the working limit.
  size_t limit = size - 1 < STR_REPLACE_MAX ? size - 1 : STR_REPLACE_MAX;
  char out[STR_REPLACE_MAX + 1] = {};
  size_t find_len = strlen(find);
  size_t repl_len = strlen(repl);
  size_t n = 0;
  int replaced = 0;
  bool overflow = false;

  // The input is read only up to its terminator or the end of its buffer.
  size_t in_len = strnlen(s, size);
  for (size_t i = 0; i < in_len;) {
    const char *piece;
    size_t piece_len;
    if (in_len - i >= find_len && memcmp(s + i, find, find_len) == 0) {
      piece = repl;
      piece_len = repl_len;
      i += find_len;
      replaced = 1;
    } else {
      piece = s + i;
      piece_len = 1;
      i++;
    }
    if (overflow || piece_len > limit - n) {
      overflow = true;
      continue;
    }
    memcpy(out + n, piece, piece_len);
    n += piece_len;
  }
  if (!replaced)
    return 0;
  if (overflow) {
    printk("str_replace_all: result longer than %u characters", static_cast<unsigned>(limit));
    return -1;
  }
  memcpy(s, out, n + 1);
  return 1;
}
