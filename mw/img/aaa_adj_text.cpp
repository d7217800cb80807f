// The text form of an adjustment table: its 291 numbers in the order of the
// table's fields. Kept free of other services so that the fuzz target
// builds it alone.
#include <string.h>

#include "mw/img/aaa_adj.h"

namespace {

struct field {
  uint16_t offset;
  uint8_t width;  // bytes
};

// The field list in text order, built when the firmware is built.
struct field_list {
  field f[AAA_ADJ_NUMBERS];
};

constexpr field_list make_fields()
{
  field_list l{};
  int n = 0;
  auto add = [&](size_t off, int w) { l.f[n++] = field{uint16_t(off), uint8_t(w)}; };
  add(offsetof(aaa_adj_table_t, noise_flags), 2);
  add(offsetof(aaa_adj_table_t, gain_start), 1);
  add(offsetof(aaa_adj_table_t, low_gain_ref), 1);
  add(offsetof(aaa_adj_table_t, last_noise), 1);
  constexpr uint8_t NOISE_W[21] = {1, 1, 1, 2, 1, 1, 2, 1, 1, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  for (int e = 0; e < AAA_ADJ_NOISE; e++) {
    size_t off = offsetof(aaa_adj_table_t, noise) + size_t(e) * sizeof(aaa_adj_noise_t);
    for (uint8_t w : NOISE_W) {
      add(off, w);
      off += w;
    }
  }
  add(offsetof(aaa_adj_table_t, color_flags), 1);
  add(offsetof(aaa_adj_table_t, last_color), 1);
  for (int e = 0; e < AAA_ADJ_COLOR; e++) {
    size_t off = offsetof(aaa_adj_table_t, color) + size_t(e) * sizeof(aaa_adj_color_t);
    for (int i = 0; i < 15; i++, off += 2)
      add(off, 2);
  }
  return l;
}
constexpr field_list FIELDS = make_fields();
static_assert(FIELDS.f[AAA_ADJ_NUMBERS - 1].offset == 395, "the last number is the last chroma value");

bool separator(char c)
{
  return c == ' ' || c == ',' || c == '{' || c == '}' || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

int aaa_adj_parse(const char *text, size_t len, aaa_adj_table_t *t)
{
  if (len > AAA_ADJ_TEXT_MAX)
    len = AAA_ADJ_TEXT_MAX;
  uint8_t *bytes = reinterpret_cast<uint8_t *>(t);
  int n = 0;
  size_t i = 0;
  while (i < len && n < AAA_ADJ_NUMBERS) {
    while (i < len && separator(text[i]))
      i++;
    if (i >= len)
      break;
    bool neg = text[i] == '-';
    if (neg)
      i++;
    if (i >= len || text[i] < '0' || text[i] > '9')
      break;  // not a number: the text ends here
    uint32_t v = 0;
    while (i < len && text[i] >= '0' && text[i] <= '9') {
      v = v * 10 + uint32_t(text[i] - '0');
      if (v > 0xffffffu)
        v = 0xffffffu;  // far beyond any field; the field keeps its low bytes
      i++;
    }
    uint32_t w = neg ? uint32_t(-int32_t(v)) : v;
    const field &f = FIELDS.f[n];
    for (int b = 0; b < f.width; b++)
      bytes[f.offset + b] = uint8_t(w >> (8 * b));
    n++;
  }
  return n;
}
