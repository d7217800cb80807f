// The software scaler through its system command: nearest-neighbour scaling
// keeps every source sample in order, repeats or drops each at most as the
// size ratio needs, fills exactly the destination rectangle, and refuses
// rectangles that do not fit.
#include <gtest/gtest.h>

#include <vector>

#include "mw/cmd/mw_cmd_sys.h"
#include "mw/mw_sys.h"
#include "mw/mw_util.h"

namespace {

constexpr uint8_t UNTOUCHED = 0xee;

// A picture whose luma samples name their column (low nibble) and row (high
// nibble), followed by its chroma plane of pairs naming theirs the same way.
std::vector<uint8_t> picture(uint32_t w, uint32_t h, uint32_t chroma_rows)
{
  std::vector<uint8_t> p(w * h + w * chroma_rows);
  for (uint32_t y = 0; y < h; y++)
    for (uint32_t x = 0; x < w; x++)
      p[y * w + x] = uint8_t(y << 4 | x);
  for (uint32_t y = 0; y < chroma_rows; y++)
    for (uint32_t x = 0; x < w / 2; x++) {
      p[w * h + y * w + 2 * x] = uint8_t(y << 4 | x);
      p[w * h + y * w + 2 * x + 1] = uint8_t(0x80 | y << 4 | x);
    }
  return p;
}

// The source coordinate (column or row) each destination sample came from
// along one line must run through sw source samples in order, each used
// between floor and ceil of the ratio times.
void expect_nearest(const std::vector<int> &from, uint32_t first, uint32_t sw, uint32_t dw, const char *what)
{
  ASSERT_EQ(from.size(), dw) << what;
  std::vector<int> uses(sw, 0);
  for (size_t i = 0; i < from.size(); i++) {
    ASSERT_GE(from[i], int(first)) << what;
    ASSERT_LT(from[i], int(first + sw)) << what;
    if (i) {
      EXPECT_GE(from[i], from[i - 1]) << what;
    }
    uses[size_t(from[i]) - first]++;
  }
  int lo = int(dw / sw), hi = int((dw + sw - 1) / sw);
  for (int u : uses) {
    EXPECT_GE(u, lo) << what;
    EXPECT_LE(u, hi) << what;
  }
}

}  // namespace

TEST(MwScale, NearestNeighbourFillsTheRectangleInOrderAndRefusesWhatDoesNotFit)
{
  struct row {
    uint32_t layout, sx, sy, sw, sh, dx, dy, dw, dh;
    int result;
  } rows[] = {
      {2, 0, 0, 10, 8, 0, 0, 16, 12, 0},   // enlarge
      {2, 2, 1, 12, 10, 1, 2, 5, 4, 0},    // shrink
      {2, 1, 1, 4, 3, 0, 0, 13, 11, 0},    // enlarge by more than twice
      {0, 0, 0, 16, 12, 0, 0, 10, 6, 0},   // 4:2:0 with its chroma plane
      {1, 0, 0, 12, 12, 2, 0, 12, 14, 0},  // 4:2:2
      {2, 0, 0, 1, 8, 0, 0, 4, 4, -1},     // a source one pixel wide
      {2, 0, 0, 8, 1, 0, 0, 4, 4, -1},     // one pixel high
      {2, 10, 0, 7, 8, 0, 0, 4, 4, -1},    // the source rectangle leaves the picture
      {2, 0, 0, 8, 8, 10, 10, 7, 7, -1},   // the destination rectangle leaves it
      {3, 0, 0, 8, 8, 0, 0, 4, 4, -1},     // no such layout
  };
  constexpr uint32_t SW = 16, SH = 12, DW = 16, DH = 16;
  for (const row &r : rows) {
    SCOPED_TRACE(testing::Message() << "layout " << r.layout << " " << r.sw << "x" << r.sh << " to " << r.dw
                                    << "x" << r.dh);
    uint32_t src_crows = r.layout == 0 ? SH / 2 : r.layout == 1 ? SH : 0;
    uint32_t dst_crows = r.layout == 0 ? DH / 2 : r.layout == 1 ? DH : 0;
    auto src = picture(SW, SH, src_crows);
    std::vector<uint8_t> dst(DW * DH + DW * dst_crows, UNTOUCHED);
    mw_scale_req_t q = {src.data(), SW,   SH,   dst.data(), DW,   DH,   r.sx,    r.sy,
                        r.sw,       r.sh, r.dx, r.dy,       r.dw, r.dh, r.layout};
    ASSERT_EQ(VXP_system_cmd(MW_SYS_SOFT_SCALE, mw_cmd_arg(&q), 0), r.result);
    if (r.result != 0) {
      EXPECT_EQ(std::count(dst.begin(), dst.end(), UNTOUCHED), std::ptrdiff_t(dst.size()));
      continue;
    }
    // Luma: outside the rectangle untouched, inside each row one source row
    // and each column one source column.
    for (uint32_t y = 0; y < DH; y++)
      for (uint32_t x = 0; x < DW; x++)
        if (x < r.dx || x >= r.dx + r.dw || y < r.dy || y >= r.dy + r.dh) {
          EXPECT_EQ(dst[y * DW + x], UNTOUCHED) << x << "," << y;
        }
    std::vector<int> cols, rows_from;
    for (uint32_t x = 0; x < r.dw; x++)
      cols.push_back(dst[r.dy * DW + r.dx + x] & 0xf);
    for (uint32_t y = 0; y < r.dh; y++) {
      rows_from.push_back(dst[(r.dy + y) * DW + r.dx] >> 4);
      for (uint32_t x = 0; x < r.dw; x++)
        EXPECT_EQ(dst[(r.dy + y) * DW + r.dx + x] & 0xf, cols[x]);
    }
    expect_nearest(cols, r.sx, r.sw, r.dw, "luma columns");
    expect_nearest(rows_from, r.sy, r.sh, r.dh, "luma rows");
    if (r.layout == 2)
      continue;
    // Chroma pairs stay together and come from the half-size rectangle.
    uint32_t vs = r.layout == 0 ? 2 : 1;
    const uint8_t *c = dst.data() + DW * DH;
    std::vector<int> ccols, crows;
    for (uint32_t x = 0; x < r.dw / 2; x++) {
      uint8_t cb = c[(r.dy / vs) * DW + 2 * (r.dx / 2 + x)],
              cr = c[(r.dy / vs) * DW + 2 * (r.dx / 2 + x) + 1];
      EXPECT_EQ(cr, uint8_t(cb | 0x80));
      ccols.push_back(cb & 0xf);
    }
    for (uint32_t y = 0; y < r.dh / vs; y++)
      crows.push_back(c[(r.dy / vs + y) * DW + 2 * (r.dx / 2)] >> 4);
    expect_nearest(ccols, r.sx / 2, r.sw / 2, r.dw / 2, "chroma columns");
    expect_nearest(crows, r.sy / vs, r.sh / vs, r.dh / vs, "chroma rows");
  }
}
