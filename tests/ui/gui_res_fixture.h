// Small resource files for the GUI tests, written field by field from the
// file layouts: one font, a few languages of strings, a few bitmaps.
#pragma once

#include <string.h>

#include <string>
#include <vector>

#include "base/byteorder.h"
#include "ui/gui_res.h"

namespace guitest {

using bytes = std::vector<uint8_t>;

inline void put16(bytes &v, size_t at, uint32_t x) { put_le16(v.data() + at, uint16_t(x)); }
inline void put32(bytes &v, size_t at, uint32_t x) { put_le32(v.data() + at, x); }

// Advance widths of the test font: letters 3, blank 2, comma 1, hyphen 2,
// '~' none (no glyph); everything else 3.
inline int test_width(uint16_t c)
{
  switch (c) {
  case ' ': return 2;
  case ',': return 1;
  case '-': return 2;
  case '~': return 0;
  default: return 3;
  }
}

constexpr uint16_t FONT_FIRST = 0x20, FONT_LAST = 0x7e;
constexpr int FONT_HEIGHT = 4;

// One font of height FONT_HEIGHT, one page of FONT_FIRST..FONT_LAST; glyph
// pixel (x, y) of the strip is (x + y) % 3.
inline bytes font_file()
{
  uint32_t n = FONT_LAST - FONT_FIRST + 1, width = 0;
  for (uint32_t c = FONT_FIRST; c <= FONT_LAST; c++)
    width += uint32_t(test_width(uint16_t(c)));
  uint32_t pitch = (width + 3) / 4;
  uint32_t data = GUI_FONTS_HDR_SIZE + GUI_FONT_REC_SIZE + GUI_FONT_PAGE_SIZE;
  uint32_t page_size = 2 * (n + 1) + FONT_HEIGHT * pitch;
  bytes f(data + page_size, 0);
  put16(f, 0, GUI_FONTS_MAGIC);
  put16(f, 2, GUI_RES_VERSION);
  put16(f, 4, GUI_FONTS_HDR_SIZE);
  put16(f, 6, GUI_FONT_PAGE_SIZE);
  memcpy(f.data() + 8, "fonts", 5);
  put16(f, 128, 1);  // pages
  put16(f, 130, GUI_FONT_REC_SIZE);
  put16(f, 132, 1);  // fonts
  size_t r = GUI_FONTS_HDR_SIZE;
  put16(f, r, FONT_HEIGHT);
  put16(f, r + 2, 0);
  put16(f, r + 4, 0);
  put16(f, r + 6, FONT_FIRST);
  put16(f, r + 8, FONT_LAST);
  memcpy(f.data() + r + 10, "LCD", 3);
  size_t p = r + GUI_FONT_REC_SIZE;
  f[p] = 2;
  f[p + 3] = FONT_HEIGHT;
  put16(f, p + 4, pitch);
  put16(f, p + 6, FONT_FIRST);
  put16(f, p + 8, FONT_LAST);
  put32(f, p + 12, data);
  put32(f, p + 20, page_size);
  uint32_t x = 0;
  for (uint32_t k = 0; k <= n; k++) {
    put16(f, data + 2 * k, x);
    if (k < n)
      x += uint32_t(test_width(uint16_t(FONT_FIRST + k)));
  }
  size_t strip = data + 2 * (n + 1);
  for (uint32_t y = 0; y < FONT_HEIGHT; y++)
    for (uint32_t px = 0; px < width; px++)
      f[strip + y * pitch + px / 4] |= uint8_t(((px + y) % 3) << (6 - 2 * (px % 4)));
  return f;
}

// A language's strings; a string "\x01" is not translated.
using language = std::vector<std::u16string>;
const std::u16string UNTRANSLATED = u"\x01";

inline bytes strings_file(const std::vector<language> &langs)
{
  uint32_t L = uint32_t(langs.size()), per = uint32_t(langs[0].size());
  bytes f(GUI_STRINGS_HDR_SIZE + 8 * L, 0);
  put16(f, 0, GUI_STRINGS_MAGIC);
  put16(f, 2, GUI_RES_VERSION);
  put16(f, 4, GUI_STRINGS_HDR_SIZE);
  put16(f, 6, L);
  put16(f, 8, per);
  for (uint32_t l = 0; l < L; l++) {
    bytes offs(4 * per, 0), area;
    if (l)
      area.resize(2, 0);  // offset 0 means "not translated" outside language 0
    for (uint32_t i = 0; i < per; i++) {
      if (langs[l][i] == UNTRANSLATED)
        continue;
      put32(offs, 4 * i, uint32_t(area.size()));
      for (char16_t c : langs[l][i]) {
        area.push_back(uint8_t(c));
        area.push_back(uint8_t(c >> 8));
      }
      area.push_back(0);
      area.push_back(0);
    }
    put32(f, GUI_STRINGS_HDR_SIZE + 4 * l, uint32_t(area.size()));
    put32(f, GUI_STRINGS_HDR_SIZE + 4 * (L + l), uint32_t(f.size()));
    f.insert(f.end(), offs.begin(), offs.end());
    f.insert(f.end(), area.begin(), area.end());
  }
  return f;
}

// A bitmap: width, height and its palette indices row by row.
struct picture {
  uint16_t w, h;
  bytes px;
};

// Runs of two or more of one colour as run packets, the rest as literals;
// no packet crosses a row's end.
inline bytes rle(const picture &p)
{
  bytes out;
  for (uint32_t y = 0; y < p.h; y++) {
    const uint8_t *row = p.px.data() + y * p.w;
    for (uint32_t x = 0; x < p.w;) {
      uint32_t run = 1;
      while (x + run < p.w && run < 128 && row[x + run] == row[x])
        run++;
      if (run >= 2) {
        out.push_back(uint8_t(run - 1));
        out.push_back(row[x]);
        x += run;
        continue;
      }
      uint32_t lit = 1;
      while (x + lit < p.w && lit < 128 && (x + lit + 1 >= p.w || row[x + lit] != row[x + lit + 1]))
        lit++;
      out.push_back(uint8_t(0x80 | (lit - 1)));
      out.insert(out.end(), row + x, row + x + lit);
      x += lit;
    }
  }
  return out;
}

inline bytes bitmaps_file(const std::vector<picture> &pics, uint8_t transparent = 0xff)
{
  uint32_t n = uint32_t(pics.size());
  bytes f(GUI_BITMAPS_HDR_SIZE + GUI_BMP_ENTRY_SIZE * n, 0);
  put16(f, 0, GUI_BITMAPS_MAGIC);
  put16(f, 2, GUI_RES_VERSION);
  put16(f, 4, GUI_BITMAPS_HDR_SIZE);
  put16(f, 6, GUI_BMP_ENTRY_SIZE);
  put16(f, 8, 1);
  put16(f, 10, n);
  for (uint32_t i = 0; i < n; i++) {
    bytes coded = rle(pics[i]);
    bytes rec(GUI_BMP_HDR_SIZE, 0);
    rec[0] = 0x11;
    rec[1] = 8;
    put16(rec, 2, pics[i].w);
    put16(rec, 4, pics[i].h);
    put32(rec, 8, transparent);
    put32(rec, 12, uint32_t(coded.size()));
    rec.insert(rec.end(), coded.begin(), coded.end());
    put32(f, GUI_BITMAPS_HDR_SIZE + i * GUI_BMP_ENTRY_SIZE, uint32_t(f.size()));
    put32(f, GUI_BITMAPS_HDR_SIZE + i * GUI_BMP_ENTRY_SIZE + 4, uint32_t(rec.size()));
    f.insert(f.end(), rec.begin(), rec.end());
  }
  return f;
}

inline std::u16string text(const uint16_t *s)
{
  std::u16string r;
  for (; s && *s; s++)
    r.push_back(char16_t(*s));
  return r;
}

}  // namespace guitest
