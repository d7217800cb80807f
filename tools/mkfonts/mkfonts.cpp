// mkfonts TTF OUTPUT HEIGHT...: the GUI's font file, one font per glyph
// height, rasterised with FreeType.
//
// Each font covers U+0020..U+045F in two pages, U+0020..U+00FF and
// U+0400..U+045F (ASCII, Latin-1 and Cyrillic); a character the face has no
// glyph for has advance 0, so that the engine draws the replacement
// character for it. The em size is the largest at most HEIGHT whose
// ascender and descender fit HEIGHT rows; the baseline lies the ascender
// below the top row. A glyph is placed in the strip at its pen position,
// clipped to its advance and to the rows; the advance is the unhinted one
// rounded to the nearest pixel, the glyph's pixels the hinted rendering. The 8-bit coverage is quantised
// to 2 bits: 1 (body) at 128 or more, 2 (outline) below that where one of
// the eight neighbours inside the glyph's own columns is body, 0
// (transparent) elsewhere.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

namespace {

struct range {
  uint16_t first, last;
};
const range PAGES[] = {{0x20, 0xff}, {0x400, 0x45f}};
constexpr int PAGE_COUNT = sizeof PAGES / sizeof PAGES[0];

void put16(std::vector<uint8_t> &v, size_t at, uint32_t x)
{
  v[at] = uint8_t(x), v[at + 1] = uint8_t(x >> 8);
}
void put32(std::vector<uint8_t> &v, size_t at, uint32_t x)
{
  put16(v, at, x & 0xffff), put16(v, at + 2, x >> 16);
}

struct page_out {
  uint16_t height, pitch, first, last;
  std::vector<uint8_t> data;
};

// Renders one page: the advance table, then the 2-bit strip.
page_out render(FT_Face face, int height, int baseline, range r)
{
  uint32_t n = uint32_t(r.last - r.first) + 1;
  std::vector<uint16_t> x(n + 1, 0);
  std::vector<std::vector<uint8_t>> cov(n);
  std::vector<int> left(n), top(n), bw(n), bh(n), pitch(n);
  uint32_t col = 0;
  for (uint32_t k = 0; k < n; k++) {
    x[k] = uint16_t(col);
    // The soft hyphen is never drawn in running text.
    FT_UInt gi = r.first + k == 0xad ? 0 : FT_Get_Char_Index(face, r.first + k);
    if (!gi || FT_Load_Glyph(face, gi, FT_LOAD_NO_HINTING))
      continue;
    uint32_t advance = uint32_t((face->glyph->advance.x + 32) >> 6);
    if (FT_Load_Glyph(face, gi, FT_LOAD_DEFAULT) || FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL))
      continue;
    FT_GlyphSlot g = face->glyph;
    col += advance;
    left[k] = g->bitmap_left, top[k] = g->bitmap_top;
    bw[k] = int(g->bitmap.width), bh[k] = int(g->bitmap.rows), pitch[k] = g->bitmap.pitch;
    cov[k].assign(g->bitmap.buffer, g->bitmap.buffer + size_t(bh[k]) * size_t(abs(pitch[k])));
  }
  x[n] = uint16_t(col);
  uint32_t width = col, strip_pitch = (width + 3) / 4;
  std::vector<uint8_t> c8(size_t(width) * height, 0);
  for (uint32_t k = 0; k < n; k++)
    for (int y = 0; y < bh[k]; y++)
      for (int xx = 0; xx < bw[k]; xx++) {
        int px = int(x[k]) + left[k] + xx, py = baseline - top[k] + y;
        if (px < int(x[k]) || px >= int(x[k + 1]) || py < 0 || py >= height)
          continue;
        c8[size_t(py) * width + size_t(px)] = cov[k][size_t(y) * size_t(pitch[k]) + size_t(xx)];
      }
  page_out p{uint16_t(height), uint16_t(strip_pitch), r.first, r.last, {}};
  p.data.assign(2 * (n + 1) + size_t(strip_pitch) * height, 0);
  for (uint32_t k = 0; k <= n; k++)
    put16(p.data, 2 * k, x[k]);
  uint8_t *strip = p.data.data() + 2 * (n + 1);
  for (uint32_t k = 0; k < n; k++) {
    int x0 = x[k], x1 = x[k + 1];
    auto body = [&](int px, int py) {
      return px >= x0 && py >= 0 && px < x1 && py < height && c8[size_t(py) * width + size_t(px)] >= 128;
    };
    for (int py = 0; py < height; py++)
      for (int px = x0; px < x1; px++) {
        int v = 0;
        if (body(px, py))
          v = 1;
        else
          for (int dy = -1; dy <= 1 && !v; dy++)
            for (int dx = -1; dx <= 1 && !v; dx++)
              if ((dx || dy) && body(px + dx, py + dy))
                v = 2;
        strip[size_t(py) * strip_pitch + size_t(px) / 4] |= uint8_t(v << (6 - 2 * (px % 4)));
      }
  }
  return p;
}

}  // namespace

int main(int argc, char **argv)
{
  if (argc < 4) {
    fprintf(stderr, "usage: mkfonts TTF OUTPUT HEIGHT...\n");
    return 2;
  }
  FT_Library lib;
  FT_Face face;
  if (FT_Init_FreeType(&lib) || FT_New_Face(lib, argv[1], 0, &face)) {
    fprintf(stderr, "mkfonts: cannot open %s\n", argv[1]);
    return 1;
  }
  std::vector<int> heights;
  for (int i = 3; i < argc; i++) {
    int h = atoi(argv[i]);
    if (h < 4 || h > 255) {
      fprintf(stderr, "mkfonts: height %s outside 4..255\n", argv[i]);
      return 1;
    }
    heights.push_back(h);
  }
  std::vector<page_out> pages;
  std::vector<uint8_t> fonts_rec;
  for (size_t f = 0; f < heights.size(); f++) {
    int h = heights[f], em = h;
    for (; em > 1; em--) {
      FT_Set_Pixel_Sizes(face, 0, FT_UInt(em));
      if ((face->size->metrics.ascender - face->size->metrics.descender) >> 6 <= h)
        break;
    }
    int baseline = int(face->size->metrics.ascender >> 6);
    printf("mkfonts: height %d: em %d, baseline %d\n", h, em, baseline);
    std::vector<uint8_t> rec(48, 0);
    put16(rec, 0, uint32_t(h));
    put16(rec, 2, uint32_t(pages.size()));
    put16(rec, 4, uint32_t(pages.size() + PAGE_COUNT - 1));
    put16(rec, 6, PAGES[0].first);
    put16(rec, 8, PAGES[PAGE_COUNT - 1].last);
    memcpy(rec.data() + 10, f ? "DejaVu Sans" : "LCD", f ? 11 : 3);
    fonts_rec.insert(fonts_rec.end(), rec.begin(), rec.end());
    for (const range &r : PAGES)
      pages.push_back(render(face, h, baseline, r));
  }
  size_t fc = heights.size(), pc = pages.size();
  std::vector<uint8_t> out(146, 0);
  put16(out, 0, 0x1234);  // magic
  put16(out, 2, 0x0100);  // version
  put16(out, 4, 146);     // header size
  put16(out, 6, 24);      // page record size
  memcpy(out.data() + 8, "fonts", 5);
  put16(out, 128, uint32_t(pc));  // page records
  put16(out, 130, 48);            // font record size
  put16(out, 132, uint32_t(fc));  // font records
  out.insert(out.end(), fonts_rec.begin(), fonts_rec.end());
  size_t recs = out.size();
  out.resize(recs + 24 * pc, 0);
  for (size_t i = 0; i < pc; i++) {
    size_t r = recs + 24 * i;
    const page_out &p = pages[i];
    out[r] = 2;                      // bits per pixel
    out[r + 3] = uint8_t(p.height);  // glyph height
    put16(out, r + 4, p.pitch);
    put16(out, r + 6, p.first);
    put16(out, r + 8, p.last);
    put32(out, r + 12, uint32_t(out.size()));
    put32(out, r + 20, uint32_t(p.data.size()));
    out.insert(out.end(), p.data.begin(), p.data.end());
  }
  FILE *o = fopen(argv[2], "wb");
  if (!o || fwrite(out.data(), 1, out.size(), o) != out.size() || fclose(o)) {
    fprintf(stderr, "mkfonts: cannot write %s\n", argv[2]);
    return 1;
  }
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
  return 0;
}
