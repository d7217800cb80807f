// The DSP's motion engine for the digital stabiliser: each VIN picture's
// luma projections of the sensor's whole readout are matched against the
// last picture's, one axis at a time, and the record in the no-delay area
// says how far the picture's content moved.
//
// The record (284 bytes, little-endian):
//   +0   u32 flags: bit 0 the motion was measured (two pictures compared)
//   +4   u32 counter, one up per VIN picture (the frame loop advances it)
//   +8   s32 motion x, +12 s32 motion y: the content's move since the last
//        picture in 1/256 readout pixels (positive: right, down)
//   +16  u32 match quality 0..1024 (1024: the best match stands out)
//   +20  u16 x 64 row bands, +148 u16 x 64 column bands: mean luma x 16
//   +276 8 bytes 0
#include <cmath>
#include <cstring>
#include <vector>

#include "base/byteorder.h"
#include "sim/dsp/dsp_internal.h"

namespace dspsim {

namespace {

constexpr int SEARCH = 12;  // the largest move looked for, in file pixels
constexpr int BANDS = 64;

struct motion_engine {
  std::vector<double> col, row;
  bool have = false;
} eng;

// The move d of cur against prev (cur[x] = prev[x - d]) by the least mean
// squared difference over the overlap, refined to a fraction by a parabola
// through the best cost and its neighbours; quality from how much the best
// stands below the mean cost.
double match(const std::vector<double> &prev, const std::vector<double> &cur, double &quality)
{
  int n = int(cur.size());
  double cost[2 * SEARCH + 1];
  for (int d = -SEARCH; d <= SEARCH; d++) {
    double s = 0;
    int cnt = 0;
    for (int x = SEARCH; x < n - SEARCH; x++) {
      double e = cur[size_t(x)] - prev[size_t(x - d)];
      s += e * e;
      cnt++;
    }
    cost[d + SEARCH] = cnt ? s / cnt : 0;
  }
  int best = 0;
  double mean = 0;
  for (int i = 0; i <= 2 * SEARCH; i++) {
    mean += cost[i];
    if (cost[i] < cost[best])
      best = i;
  }
  mean /= 2 * SEARCH + 1;
  quality = mean > 0 ? 1 - cost[best] / mean : 0;
  double frac = 0;
  if (best > 0 && best < 2 * SEARCH) {
    double a = cost[best - 1], b = cost[best], c = cost[best + 1];
    double den = a - 2 * b + c;
    if (den > 0)
      frac = 0.5 * (a - c) / den;
  }
  return best - SEARCH + frac;
}

void bands(const std::vector<double> &v, double per, uint8_t *out)
{
  size_t n = v.size();
  for (int b = 0; b < BANDS; b++) {
    size_t lo = n * size_t(b) / BANDS, hi = n * size_t(b + 1) / BANDS;
    double s = 0;
    for (size_t i = lo; i < hi; i++)
      s += v[i];
    double m = hi > lo ? s / double(hi - lo) / per : 0;
    put_le16(out + 2 * b, uint16_t(uint32_t(lround(m * 16))));
  }
}

}  // namespace

void motion_reset() { eng = motion_engine{}; }

void motion_record(uint32_t k, uint8_t *rec)
{
  uint32_t counter;
  memcpy(&counter, rec + 4, 4);
  memset(rec, 0, MOTION_REC_SIZE);
  memcpy(rec + 4, &counter, 4);
  std::vector<double> col, row;
  double scale = 1;
  if (!readout_projections(k, col, row, scale) || col.size() < 4 * SEARCH || row.size() < 4 * SEARCH) {
    eng.have = false;
    return;
  }
  if (eng.have && eng.col.size() == col.size() && eng.row.size() == row.size()) {
    double qx = 0, qy = 0;
    double mx = match(eng.col, col, qx), my = match(eng.row, row, qy);
    double q = qx < qy ? qx : qy;
    put_le32(rec + 0, 1);
    put_le32(rec + 8, uint32_t(int32_t(lround(mx * scale * 256))));
    put_le32(rec + 12, uint32_t(int32_t(lround(my * scale * 256))));
    put_le32(rec + 16, uint32_t(lround((q < 0 ? 0 : q) * 1024)));
  }
  bands(row, double(col.size()), rec + 20);
  bands(col, double(row.size()), rec + 148);
  eng.col = std::move(col);
  eng.row = std::move(row);
  eng.have = true;
}

}  // namespace dspsim
