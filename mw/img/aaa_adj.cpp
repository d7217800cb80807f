// The colour and noise adjustment stage: the noise entry of the total gain,
// interpolated between the entries one gain unit apart, and the colour
// matrix of the white balance, interpolated between the entries whose R/G
// keys bracket it.
#include "mw/img/aaa_adj.h"

#include <string.h>

#include "comsvc/print/printk.h"
#include "mw/img/aaa_tune.h"
#include "fio/ff/ff.h"

aaa_adj_state_t aaa_adj_state = {{}, {1024, 0, 0, 0, 1024, 0, 0, 0, 1024}, {}, 0, 0xff, {}};

namespace {

// The tables, the tuning's until a file replaces one (taken on first use).
aaa_adj_table_t video[AAA_ADJ_VIDEO_MODES];
aaa_adj_table_t still;
bool tables_set;
aaa_adj_noise_t still_noise;
int16_t still_matrix[9], still_chroma[4];

// Field-wise interpolation of two noise entries: a x wa + b x wb over 1000.
aaa_adj_noise_t blend(const aaa_adj_noise_t &a, const aaa_adj_noise_t &b, int32_t wa, int32_t wb)
{
  auto u = [&](uint32_t x, uint32_t y) { return (int64_t(x) * wa + int64_t(y) * wb) / 1000; };
  aaa_adj_noise_t r = a;
  for (int i = 0; i < 3; i++)
    r.cfa[i] = uint8_t(u(a.cfa[i], b.cfa[i]));
  r.cfa16 = uint16_t(u(a.cfa16, b.cfa16));
  r.v4 = uint8_t(u(a.v4, b.v4));
  r.v5 = uint8_t(u(a.v5, b.v5));
  r.v6 = uint16_t(u(a.v6, b.v6));
  r.v7 = uint8_t(u(a.v7, b.v7));
  r.v8 = uint8_t(u(a.v8, b.v8));
  r.v9 = uint8_t(u(a.v9, b.v9));
  r.v10 = int16_t((int64_t(a.v10) * wa + int64_t(b.v10) * wb) / 1000);  // signed division
  for (int i = 0; i < 10; i++)
    r.tail[i] = uint8_t(u(a.tail[i], b.tail[i]));
  return r;
}

int16_t lerp(int16_t a, int16_t b, uint32_t x, uint32_t k0, uint32_t k1)
{
  int64_t span = int64_t(k1) - int64_t(k0);
  if (span <= 0)
    return a;
  return int16_t(a + (int64_t(b) - a) * (int64_t(x) - k0) / span);
}

uint32_t key_of(uint32_t r, uint32_t g) { return g == 1024 ? r : r * 1024 / g; }

}  // namespace

extern "C" {

aaa_adj_table_t *aaa_adj_table(uint8_t mode, uint8_t color_mode)
{
  if (!tables_set) {
    for (aaa_adj_table_t &t : video)
      t = aaa_tune_adj;
    still = aaa_tune_adj;
    tables_set = true;
  }
  if (mode == 4)
    return &still;
  return &video[color_mode < AAA_ADJ_VIDEO_MODES ? color_mode : 0];
}

int aaa_adj_noise_at(const aaa_adj_table_t *t, int32_t g, int32_t o, aaa_adj_noise_t *out)
{
  int count = t->last_noise + 1;
  if (count > AAA_ADJ_NOISE)
    count = AAA_ADJ_NOISE;
  if (o == -1) {
    *out = t->noise[0];
    return 0;
  }
  if (o < 0)
    return 1;
  int32_t G = (g <= 2000 && o > 0) ? t->low_gain_ref / 3 * 1000 : g + 1000 * o;
  int32_t S = t->gain_start * 1000 / 3;
  // Entry k lies k gain units above the start, so the last entry holds
  // from (count - 1) units above it.
  if (G <= S) {
    *out = t->noise[0];
  } else if (G - S >= (count - 1) * 1000) {
    *out = t->noise[count - 1];
  } else {
    int32_t d = G - S, k = d / 1000;
    if (k + 1 >= count) {
      *out = t->noise[count - 1];
      return 0;
    }
    *out = blend(t->noise[k], t->noise[k + 1], 1000 * (k + 1) - d, d - 1000 * k);
  }
  return 0;
}

void aaa_adj_color_at(const aaa_adj_table_t *t, uint32_t x, int16_t matrix[9], int16_t chroma[4])
{
  int count = t->last_color + 1;
  if (count > AAA_ADJ_COLOR)
    count = AAA_ADJ_COLOR;
  if (count < 1)
    count = 1;
  const aaa_adj_color_t *c = t->color;
  int lo = 0, hi = 0;
  if (x <= c[0].key) {
    lo = hi = 0;
  } else if (x >= c[count - 1].key) {
    lo = hi = count - 1;
  } else {
    for (int i = 0; i + 1 < count; i++)
      if (x >= c[i].key && x <= c[i + 1].key) {
        lo = i, hi = i + 1;
        break;
      }
  }
  for (int i = 0; i < 9; i++)
    matrix[i] = lo == hi ? c[lo].matrix[i] : lerp(c[lo].matrix[i], c[hi].matrix[i], x, c[lo].key, c[hi].key);
  for (int i = 0; i < 4; i++)
    chroma[i] = lo == hi ? c[lo].chroma[i] : lerp(c[lo].chroma[i], c[hi].chroma[i], x, c[lo].key, c[hi].key);
}

int aaa_adj_video_noise(int32_t gain, uint8_t color_mode)
{
  const aaa_adj_table_t *t = aaa_adj_table(0, color_mode);
  if (color_mode != aaa_adj_state.last_color_mode)
    aaa_adj_state.last_color_mode = color_mode;  // the filters are sent anew
  (void)aaa_adj_noise_at(t, gain, aaa_adj_state.offset, &aaa_adj_state.noise);
  return 0;
}

int aaa_adj_still_noise(int32_t gain, uint8_t color_mode)
{
  (void)color_mode;
  (void)aaa_adj_noise_at(aaa_adj_table(4, 0), gain, aaa_adj_state.offset, &still_noise);
  return 0;
}

}  // extern "C"

namespace {

// The second pass: the seven 8-bit values at the end of the noise entry by
// the same gain rule (an offset of -1 or -2 keeps entry 0, another negative
// one the previous values), stored in the current entry dst; flag bit 9
// publishes the first six, bit 10 the seventh.
int noise2(const aaa_adj_table_t *t, int32_t gain, aaa_adj_noise_t *dst)
{
  int32_t o = aaa_adj_state.offset;
  aaa_adj_noise_t e;
  if (o == -1 || o == -2)
    e = t->noise[0];
  else if (aaa_adj_noise_at(t, gain, o, &e) != 0)
    return 0;
  constexpr int FIRST = 10 - AAA_ADJ_PASS2;
  memcpy(dst->tail + FIRST, e.tail + FIRST, AAA_ADJ_PASS2);
  if (t->noise_flags & (1u << 9))
    memcpy(aaa_adj_state.pass2, e.tail + FIRST, AAA_ADJ_PASS2 - 1);
  if (t->noise_flags & (1u << 10))
    aaa_adj_state.pass2[AAA_ADJ_PASS2 - 1] = e.tail[9];
  return 0;
}

}  // namespace

extern "C" {

int aaa_adj_video_noise2(int32_t gain)
{
  return noise2(aaa_adj_table(0, aaa_adj_state.last_color_mode), gain, &aaa_adj_state.noise);
}

int aaa_adj_still_noise2(int32_t gain) { return noise2(aaa_adj_table(4, 0), gain, &still_noise); }

int aaa_adj_video_color(uint32_t r, uint32_t g, uint32_t b, uint8_t color_mode)
{
  if (!r || !g || !b) {
    printk("\n------Video color control error!!-------\n");
    return -1;
  }
  const aaa_adj_table_t *t = aaa_adj_table(0, color_mode);
  int16_t m[9], c[4];
  aaa_adj_color_at(t, key_of(r, g), m, c);
  if (t->color_flags & 1)
    memcpy(aaa_adj_state.matrix, m, sizeof m);
  if (t->color_flags & 2)
    memcpy(aaa_adj_state.chroma, c, sizeof c);
  return 0;
}

int aaa_adj_still_color(uint32_t r, uint32_t g, uint32_t b, uint8_t color_mode)
{
  (void)color_mode;
  if (!r || !g || !b) {
    printk("\n------Still color control error!!-------\n");
    return -1;
  }
  aaa_adj_color_at(aaa_adj_table(4, 0), key_of(r, g), still_matrix, still_chroma);
  return 0;
}

int aaa_adj_load_file(const char *path, uint8_t mode)
{
  static char text[AAA_ADJ_TEXT_MAX];
  ff_file_t *f = ff_fopen(path, "r");
  if (f == nullptr) {
    printk("Can't open file %s\n", path);
    return -1;
  }
  uint32_t got = ff_fread(text, 1, sizeof text, f);
  (void)ff_fclose(f);
  aaa_adj_table_t *t = aaa_adj_table(mode == 4 ? 4 : 0, 0);
  int n = aaa_adj_parse(text, got, t);
  printk("adjustment table: %d of %d numbers from %s", n, AAA_ADJ_NUMBERS, path);
  return 0;
}

void aaa_adj_dump_tables(uint8_t mode)
{
  const aaa_adj_table_t *t = aaa_adj_table(mode == 4 ? 4 : 0, 0);
  printk(mode == 4 ? "still_noise_table:" : "video_noise_table:");
  for (int i = 0; i < AAA_ADJ_NOISE; i++) {
    const aaa_adj_noise_t &e = t->noise[i];
    printk("[%d] %d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d", i,
           e.cfa[0], e.cfa[1], e.cfa[2], e.cfa16, e.v4, e.v5, e.v6, e.v7, e.v8, e.v9, e.v10, e.tail[0],
           e.tail[1], e.tail[2], e.tail[3], e.tail[4], e.tail[5], e.tail[6], e.tail[7], e.tail[8], e.tail[9]);
  }
  printk(mode == 4 ? "\nstill_color_table:" : "\nvideo_color_table:");
  for (int i = 0; i < AAA_ADJ_COLOR; i++) {
    const aaa_adj_color_t &c = t->color[i];
    printk("[%d] %d, %d, {%d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d}", i, c.key, c.key2, c.matrix[0],
           c.matrix[1], c.matrix[2], c.matrix[3], c.matrix[4], c.matrix[5], c.matrix[6], c.matrix[7],
           c.matrix[8], c.chroma[0], c.chroma[1], c.chroma[2], c.chroma[3]);
  }
}

}  // extern "C"
