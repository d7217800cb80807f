// The recording and photo screens' figures: the time left, the icons of the
// settings, the labels of the modes and photo sizes, the self-timer and
// burst texts. The free space is counted in bits in 64 bits, so that a card
// with more than 512 GB free does not wrap.
#include "ui/screens/rec_screen.h"

#include <stddef.h>

uint32_t rec_screen_time_left(uint32_t free_kb, uint32_t rate_mbps, uint32_t tenths)
{
  uint64_t rate = uint64_t(rate_mbps) * 1000 + uint64_t(tenths) * 100;  // kilobits per second
  if (!rate)
    return 0;
  uint64_t s = uint64_t(free_kb) * 8 / rate;
  if (s <= 5)
    return 0;
  s -= 5;
  return s > 0xffffffffu ? 0xffffffffu : uint32_t(s);
}

namespace {

struct icon {
  uint8_t value;
  uint8_t bitmap;
};
const icon SCENE[] = {{1, 77}, {2, 78}, {3, 80}, {4, 74}, {5, 75}, {6, 81}};
const icon WB[] = {{1, 162}, {4, 160}, {5, 159}, {9, 161}};
const icon EXPOSURE[] = {{0, 107}, {1, 106}, {2, 105}, {3, 104}, {4, 103},  {5, 102},
                         {7, 96},  {8, 97},  {9, 98},  {10, 99}, {11, 100}, {12, 101}};
const icon ISO[] = {{2, 2}, {3, 4}, {4, 6}, {5, 9}, {6, 3}, {7, 5}, {8, 8}};
struct table {
  const icon *rows;
  size_t n;
};
const table TABLES[] = {{SCENE, sizeof SCENE / sizeof SCENE[0]},
                        {WB, sizeof WB / sizeof WB[0]},
                        {EXPOSURE, sizeof EXPOSURE / sizeof EXPOSURE[0]},
                        {ISO, sizeof ISO / sizeof ISO[0]}};
const uint8_t SCALE_X[13] = {85, 96, 108, 120, 132, 144, 156, 168, 180, 192, 204, 216, 228};

struct mode_label {
  uint32_t mode;
  const char *text;
};
const mode_label MODES[] = {{2, "1080P30"}, {5, "1440x1080"}, {7, "720P60"}, {8, "720P"},    {12, "WVGA60"},
                            {13, "WVGA"},   {14, "VGA"},      {15, "QVGA"},  {25, "QVGA120"}};
struct photo_label {
  uint32_t w, h;
  const char *text;
};
const photo_label PHOTOS[] = {
    {2048, 1536, "3M"}, {2592, 1728, "4M"}, {2592, 1944, "5M"}, {3200, 2400, "8M"}, {4000, 3000, "12M"}};

// Seconds as a tens digit (only above 9) and a units digit.
int digits(uint32_t v, char *out)
{
  int n = 0;
  if (v > 9)
    out[n++] = char('0' + v / 10 % 10);
  out[n++] = char('0' + v % 10);
  return n;
}

}  // namespace

uint32_t rec_screen_icon(int t, uint32_t value)
{
  if (t < 0 || t >= int(sizeof TABLES / sizeof TABLES[0]))
    return 0;
  for (size_t i = 0; i < TABLES[t].n; i++)
    if (TABLES[t].rows[i].value == value)
      return TABLES[t].rows[i].bitmap;
  return 0;
}

int rec_screen_scale_x(uint32_t index) { return index < 13 ? SCALE_X[index] : -1; }

const char *rec_screen_mode_label(uint32_t mode)
{
  for (const mode_label &m : MODES)
    if (m.mode == mode)
      return m.text;
  return "";
}

const char *rec_screen_photo_label(uint32_t width, uint32_t height)
{
  for (const photo_label &p : PHOTOS)
    if (p.w == width && p.h == height)
      return p.text;
  return "";
}

void rec_screen_selftimer_text(uint32_t seconds, char out[4])
{
  int n = 0;
  if (seconds) {
    n = digits(seconds, out);
    out[n++] = 'S';
  }
  out[n] = 0;
}

void rec_screen_burst_text(uint32_t burst, char out[4])
{
  int n = 0;
  if (burst)
    out[n++] = char('0' + (burst + 1) % 10);
  out[n] = 0;
}
