// Fuzz target of the GUI's resource readers: the input's first byte picks
// the file (0 fonts.bin, 1 strings.bin, 2 bitmaps.bin), the rest is that
// file, served as the ROMFS file of that name beside a small good font and
// string file of the tests when the input is not one of them. The readers load it and everything
// in it is drawn from: each font page, each string in each language,
// measured, broken into lines and drawn as a text object, each bitmap
// decoded row by row and drawn as a bitmap object.
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "comsvc/print/printk.h"
#include "fio/ff/ff.h"
#include "fio/romfs/romfs.h"
#include "mw/mw_util.h"
#include "tests/ui/gui_res_fixture.h"
#include "ui/gobj_draw.h"
#include "ui/gui_res.h"

namespace {

std::map<std::string, std::vector<uint8_t>> files;

const std::vector<uint8_t> *find(const char *name)
{
  auto it = files.find(name);
  return it == files.end() ? nullptr : &it->second;
}

// A small drawing target.
constexpr int TW = 96, TH = 48;
uint8_t pixels[TH][TW];
uint8_t *rows[TH];

gobj_t object(uint16_t kind, uint32_t value)
{
  gobj_t o{};
  o.header = uint16_t(kind | 0x70);  // centred
  o.colour = 0x0d0f;
  o.value = value;
  o.x = 2, o.y = 2, o.w = TW - 4, o.h = TH - 4;
  return o;
}

void exercise()
{
  for (int y = 0; y < TH; y++)
    rows[y] = pixels[y];
  gobj_set_target(rows, TW, TH);
  (void)gobj_load_fonts_rom();
  (void)gobj_load_strings_rom();
  (void)gobj_load_bitmaps_rom();
  static const int heights[] = {guitest::FONT_HEIGHT, 16, 24};
  for (int lang = 0; lang < GUI_MAX_LANGS; lang++) {
    if (gobj_set_language(lang) != 0)
      continue;
    for (int h : heights) {
      (void)gobj_load_font_page(0, GUI_SRC_ROMFS, h, '?');
      gobj_set_screen_font(0, GUI_SRC_ROMFS, h);
      for (int i = 0; i < GUI_MAX_STRINGS; i++) {
        const uint16_t *t = gobj_prepare_string(0, i, h, GUI_SRC_ROMFS);
        const gui_page_t *chain = gobj_page_chain(0);
        (void)gobj_text_width(chain, t, 1000);
        for (const uint16_t *p = t; p;)
          p = gobj_find_line_end(chain, t, p, 40, 1);
        gobj_t o = object(GOBJ_KIND_TEXT, uint32_t(i));
        (void)gobj_draw_text_obj(0, &o);
      }
    }
  }
  std::vector<uint8_t> row(65536);
  for (int i = 0; i < GUI_MAX_BMP_ENTRIES; i++) {
    const gui_bmp_t *b = gobj_load_one_bmp_rom(0, i);
    for (uint32_t y = 0; b && y < b->height; y++)
      (void)gui_bmp_row(b, y, row.data());
    gobj_t o = object(GOBJ_KIND_BITMAP | GUI_SRC_ROMFS, uint32_t(i));
    (void)gobj_draw_bitmap_obj(0, &o);
    (void)gobj_release_one_bmp(0, i);
  }
  gobj_set_target(nullptr, 0, 0);
  gobj_res_reset();
}

}  // namespace

// ---- Host stand-ins of the services the readers call ------------------------------------

extern "C" {

int printk(const char *, ...) { return 0; }

int romfs_file_exists(const char *name) { return find(name) != nullptr; }
int romfs_get_file_size(const char *name)
{
  const std::vector<uint8_t> *f = find(name);
  return f ? int(f->size()) : -1;
}
int romfs_read_file(const char *name, void *buf, uint32_t offset, uint32_t len)
{
  const std::vector<uint8_t> *f = find(name);
  if (!f || offset > f->size())
    return -1;
  uint32_t n = len < f->size() - offset ? len : uint32_t(f->size() - offset);
  memcpy(buf, f->data() + offset, n);
  return int(n);
}

ff_file_t *ff_fopen(const void *, const void *) { return nullptr; }
int ff_fclose(ff_file_t *) { return 0; }
uint32_t ff_fread(void *, uint32_t, uint32_t, ff_file_t *) { return 0; }
int ff_fseek(ff_file_t *, int32_t, int) { return -1; }
int ff_fstat(const void *, ff_stat_t *) { return -1; }

}  // extern "C"

int mw_mpl_get(int, void **aligned_out, void **, uint32_t size)
{
  *aligned_out = size < (64u << 20) ? malloc(size) : nullptr;
  return *aligned_out ? 0 : -1;
}
int mw_mpl_rel(int, void *block)
{
  free(block);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  static const char *names[] = {"fonts.bin", "strings.bin", "bitmaps.bin"};
  if (size < 1 || data[0] > 2)
    return 0;
  files.clear();
  static const std::vector<uint8_t> fonts = guitest::font_file();
  static const std::vector<uint8_t> strings = guitest::strings_file(
      {{u" ", u"Abc, de-f gh", u"a\r\nb\rc\nd"}, {u" ", u"РУССКИЙ ЯЗЫК", u"\x7e~ x"}});
  files["fonts.bin"] = fonts;
  files["strings.bin"] = strings;
  files[names[data[0]]] = std::vector<uint8_t>(data + 1, data + size);
  exercise();
  return 0;
}
