// Sensor defects: pixels of the raw picture that read a fixed value
// whatever the light (hot pixels at full scale, dead ones at 0), from a
// file of "x y value" lines or placed at random. A defect's place is its
// pixel of the still picture (the full readout); while the sensor bins by
// a divisor d (its registers say so), the raw picture is the binned one,
// in which the defect reads its value at the binned pixel of its colour
// that takes it: (2 (x / 2d) + x mod 2, 2 (y / 2d) + y mod 2).
#include <stdio.h>

#include <vector>

#include "sim/dsp/dsp_internal.h"
#include "sim/dsp/dsp_model.h"
#include "sim/models/ov5653_model.h"

namespace dspsim {

namespace {

struct defect {
  uint16_t x, y, value;
};

constexpr size_t DEFECTS_MAX = 65536;
std::vector<defect> defects;

}  // namespace

void apply_defects(uint8_t *raw, uint32_t pitch, int w, int h)
{
  uint32_t div = ov5653_model_skip_bin();
  for (const defect &d : defects) {
    int x = int(2 * (d.x / (2 * div)) + d.x % 2), y = int(2 * (d.y / (2 * div)) + d.y % 2);
    if (x >= w || y >= h)
      continue;
    uint8_t *p = raw + size_t(y) * pitch + 2u * x;
    p[0] = uint8_t(d.value);
    p[1] = uint8_t(d.value >> 8);
  }
  // Correction: the mask covers the set-up's window from the picture's
  // top left, one bit a pixel, least significant first.
  const dsp_wire_bad_pixel_t &b = st.bpc;
  if (!b.enable || !b.mask_addr || !b.pitch)
    return;
  int ww = int(b.width) < w ? int(b.width) : w, wh = int(b.height) < h ? int(b.height) : h;
  const uint8_t *mask = dram_at(arm_addr(b.mask_addr), b.pitch * uint32_t(wh));
  if (!mask || b.pitch * 8 < uint32_t(ww))
    return;
  auto marked = [&](int x, int y) { return mask[size_t(y) * b.pitch + size_t(x) / 8] >> (x % 8) & 1; };
  auto at = [&](int x, int y) {
    return uint32_t(raw[size_t(y) * pitch + 2u * x] | raw[size_t(y) * pitch + 2u * x + 1] << 8);
  };
  // Each corrected pixel is marked with bit 15 of its sample (above the
  // 14 bits of the signal), as the firmware's verification listing reads
  // them; a pixel without an unmarked neighbour keeps its value, marked.
  for (int y = 0; y < wh; y++) {
    for (int x = 0; x < ww; x++) {
      if (!marked(x, y))
        continue;
      static const int N[4][2] = {{-2, 0}, {2, 0}, {0, -2}, {0, 2}};
      uint32_t sum = 0, n = 0;
      for (const auto &d : N) {
        int nx = x + d[0], ny = y + d[1];
        if (nx < 0 || ny < 0 || nx >= ww || ny >= wh || marked(nx, ny))
          continue;
        sum += at(nx, ny) & DSP_RAW_VALUE_MASK;
        n++;
      }
      uint32_t v = (n ? sum / n : at(x, y) & DSP_RAW_VALUE_MASK) | DSP_RAW_CORRECTED;
      uint8_t *p = raw + size_t(y) * pitch + 2u * x;
      p[0] = uint8_t(v);
      p[1] = uint8_t(v >> 8);
    }
  }
}

}  // namespace dspsim

using namespace dspsim;

int dsp_model_set_sensor_defects(const char *path)
{
  defects.clear();
  if (!path || !*path)
    return 0;
  FILE *f = fopen(path, "r");
  if (!f) {
    log("cannot open the defect file %s", path);
    return -1;
  }
  char line[128];
  int n = 0;
  while (fgets(line, sizeof line, f)) {
    n++;
    unsigned x, y, v;
    char tail = 0;
    if (line[0] == '#' || line[0] == '\n')
      continue;
    if (sscanf(line, "%u %u %u %c", &x, &y, &v, &tail) != 3 || x > 0xffff || y > 0xffff || v > 0xffff ||
        defects.size() >= DEFECTS_MAX) {
      log("%s:%d: not an \"x y value\" line (or too many defects)", path, n);
      defects.clear();
      fclose(f);
      return -1;
    }
    defects.push_back({uint16_t(x), uint16_t(y), uint16_t(v)});
  }
  fclose(f);
  return 0;
}

int dsp_model_sensor_defects(uint32_t count, uint32_t seed)
{
  defects.clear();
  if (count > DEFECTS_MAX)
    return -1;
  // A small generator of its own, so that a seed gives the same defects on
  // every host.
  uint32_t s = seed ? seed : 1;
  auto next = [&] {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
  };
  while (defects.size() < count) {
    uint16_t x = uint16_t(next() % 2592), y = uint16_t(next() % 1944);
    bool taken = false;
    for (const defect &d : defects)
      taken = taken || (d.x == x && d.y == y);
    if (taken)
      continue;
    // Hot and dead in turn.
    defects.push_back({x, y, uint16_t(defects.size() % 2 ? 0 : 0x3fff)});
  }
  return 0;
}

int dsp_model_sensor_defect_get(uint32_t i, uint32_t *x, uint32_t *y, uint32_t *value)
{
  if (i >= defects.size())
    return -1;
  *x = defects[i].x, *y = defects[i].y, *value = defects[i].value;
  return 0;
}
