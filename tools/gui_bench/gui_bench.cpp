// Benchmark of the GUI engine under callgrind (run by hand): the REC screen
// of the compiled layouts drawn from the build's resource files on a
// 320 x 240 OSD, a full refresh, the same refresh scaled onto a 1920 x 1080
// output, and the recording screen's clock update (its time text changes,
// its area is redrawn), against the 216 MHz
// core. The goal: the clock update at most 2 % of the core, 216 k
// instructions per 50 ms update. The engine and resource files of ui/ are
// built here with host stand-ins of the services they call.
//   gui_bench [RESOURCE_DIR]         prints the counts
//   gui_bench RESOURCE_DIR PHASE     one phase (under callgrind)
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <valgrind/callgrind.h>

#include <string>
#include <vector>

#include "comsvc/print/printk.h"
#include "fio/ff/ff.h"
#include "fio/romfs/romfs.h"
#include "mw/cmd/mw_cmd_disp.h"
#include "mw/cmd/mw_cmd_gfx.h"
#include "mw/mw_util.h"
#include "tools/common/callgrind_count.h"
#include "ui/gobj_scale.h"
#include "ui/gui_res.h"
#include "ui/layouts/layouts.h"

namespace {

std::string res_dir;
display_osd_t osd;
std::vector<uint8_t> pixels;

std::vector<uint8_t> slurp(const std::string &p)
{
  std::vector<uint8_t> v;
  if (FILE *f = fopen(p.c_str(), "rb")) {
    int c;
    while ((c = fgetc(f)) != EOF)
      v.push_back(uint8_t(c));
    fclose(f);
  }
  return v;
}

std::vector<uint8_t> &file(const char *name)
{
  static std::vector<uint8_t> fonts, strings, bitmaps, none;
  std::vector<uint8_t> &f = !strcmp(name, "fonts.bin")     ? fonts
                            : !strcmp(name, "strings.bin") ? strings
                            : !strcmp(name, "bitmaps.bin") ? bitmaps
                                                           : none;
  if (f.empty() && &f != &none)
    f = slurp(res_dir + "/" + name);
  return f;
}

void set_text(int slot, const char *s)
{
  uint16_t w[40];
  int n = 0;
  for (; s[n] && n < 39; n++)
    w[n] = uint8_t(s[n]);
  w[n] = 0;
  (void)gobj_set_string(0, slot, w);
}

// The REC screen shown on channel 0 of a 320 x 240 OSD.
bool set_up()
{
  osd.width = 320, osd.height = 240, osd.pitch = 1024;
  pixels.assign(size_t(osd.pitch) * osd.height, 0);
  osd.buf_a = pixels.data();
  if (gobj_load_fonts_rom() || gobj_load_strings_rom() || gobj_load_bitmaps_rom())
    return false;
  gobj_engine_init(nullptr, 0);
  gobj_engine_init(gui_layouts, GUI_LAYOUT_COUNT);
  if (gobj_display_init() || gobj_set_layout(0, GUI_LAYOUT_REC))
    return false;
  set_text(187, "1080P30");
  set_text(188, "00:59:30");
  for (int id : {GUI_REC_STANDBY_MARK, GUI_REC_BATTERY, GUI_REC_MODE_LABEL, GUI_REC_TIME_TEXT})
    if (gobj_layer_add(0, (gui_layouts[GUI_LAYOUT_REC].objs[id]->header >> 8) & 0xf, id) < 0)
      return false;
  return gobj_update_channel(0, 0, 0) == 0;
}

int phase(const char *p)
{
  if (!set_up())
    return 1;
  CALLGRIND_TOGGLE_COLLECT;
  if (!strcmp(p, "full")) {
    (void)gobj_update_channel(0, 0, 0);
  } else if (!strcmp(p, "scaled")) {
    // The layout drawn at its own size, then scaled onto the output.
    static std::vector<uint8_t> big(size_t(1920) * 1080);
    static uint8_t *big_rows[1080], *rows[240];
    for (int y = 0; y < 1080; y++)
      big_rows[y] = &big[size_t(y) * 1920];
    for (int y = 0; y < 240; y++)
      rows[y] = &pixels[size_t(y) * osd.pitch];
    (void)gobj_update_channel(0, 0, 0);
    gobj_rect_t all = {0, 0, 319, 239}, out;
    (void)gobj_scale_area(rows, 320, 240, big_rows, 1920, 1080, &all, &out, -1);
  } else {
    set_text(188, "00:59:29");
    (void)gobj_update_object(0, GUI_REC_TIME_TEXT, 3, 0);
  }
  CALLGRIND_TOGGLE_COLLECT;
  return 0;
}

}  // namespace

// ---- Host stand-ins of the services the engine calls -------------------------------------

extern "C" {

int printk(const char *, ...) { return 0; }
int romfs_file_exists(const char *name) { return !file(name).empty(); }
int romfs_get_file_size(const char *name) { return int(file(name).size()); }
int romfs_read_file(const char *name, void *buf, uint32_t offset, uint32_t len)
{
  std::vector<uint8_t> &f = file(name);
  if (offset > f.size())
    return -1;
  uint32_t n = len < f.size() - offset ? len : uint32_t(f.size() - offset);
  memcpy(buf, f.data() + offset, n);
  return int(n);
}
ff_file_t *ff_fopen(const void *, const void *) { return nullptr; }
int ff_fclose(ff_file_t *) { return 0; }
uint32_t ff_fread(void *, uint32_t, uint32_t, ff_file_t *) { return 0; }
int ff_fseek(ff_file_t *, int32_t, int) { return -1; }
int ff_fstat(const void *, ff_stat_t *) { return -1; }
int mw_display_cmd(mw_cmd_t cmd, int32_t p1, int32_t p2)
{
  if (cmd == MW_DISP_GET_OSD)
    return p1 == 0 ? mw_cmd_arg(&osd) : 0;
  if (cmd == MW_DISP_GET_PARAM) {
    if (int32_t *out = mw_cmd_ptr<int32_t>(uint32_t(p2)))
      *out = 0;
    return 0;
  }
  return 0;
}
int mw_gfx_cmd(mw_cmd_t, int32_t, int32_t) { return 0; }

}  // extern "C"

int mw_mpl_get(int, void **aligned_out, void **, uint32_t size)
{
  *aligned_out = malloc(size);
  return *aligned_out ? 0 : -1;
}
int mw_mpl_rel(int, void *block)
{
  free(block);
  return 0;
}
int32_t mw_mpl_chk(int) { return 0; }
int gfx_rotation_angle(int) { return 0; }

int main(int argc, char **argv)
{
  res_dir = argc > 1 ? argv[1] : "resource";
  if (argc > 2)
    return phase(argv[2]);
  const double core = 216e6;
  std::string self = argv[0], prof = "/tmp/gui_bench.cg";
  double full = callgrind_count(self + " " + res_dir + " full", prof, false);
  double scaled = callgrind_count(self + " " + res_dir + " scaled", prof, false);
  double clock = callgrind_count(self + " " + res_dir + " clock", prof, false);
  printf("REC screen, 320 x 240, full refresh: %.0f instructions (%.2f ms of the 216 MHz core)\n", full,
         full / core * 1e3);
  printf("REC screen, 320 x 240 scaled to 1920 x 1080, full refresh: %.0f instructions (%.2f ms)\n", scaled,
         scaled / core * 1e3);
  printf(
      "REC clock update: %.0f instructions, %.2f %% of the core at one update per 50 ms (goal: 216000, 2 %%)\n",
      clock, clock / (core * 0.05) * 100);
  return full < 0 || scaled < 0 || clock < 0;
}
