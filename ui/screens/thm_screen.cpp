// The thumbnail browser's screen and selection, and the advanced thumbnail
// view's label.
#include "ui/screens/thm_screen.h"

#include <string.h>

#include "comsvc/print/printk.h"
#include "mw/cmd/mw_cmd_gfx.h"
#include "mw/gfx/gobj.h"
#include "mw/mw.h"
#include "platform/kernel/itron.h"
#include "ui/gui_res.h"
#include "ui/gui_startup.h"
#include "ui/layouts/layouts.h"

namespace {

constexpr int SLOT_FILE = 194;
constexpr int HOLD_MS = 100;
constexpr int FRAME_SELECTED = GUI_COL_FOCUS, FRAME_OTHER = 7, FRAME_BG = 255;
constexpr int BUSY_COLOUR = 16;

void show(int id) { (void)mw_gfx_cmd(MW_GFX_SHOW, 0, id); }
void hide(int id) { (void)mw_gfx_cmd(MW_GFX_HIDE, 0, id); }
void hide_all() { (void)mw_gfx_cmd(MW_GFX_CLEAR, 0, 0); }
void colours(int id, int a, int b)
{
  int32_t fb[2] = {a, b};
  (void)mw_gfx_cmd(MW_GFX_SET_COLOUR, id, mw_cmd_arg(fb));
}
void on_layout(int layout)
{
  const gobj_channel_t *c = gobj_get_channel(0);
  if (!c || c->layout != layout)
    (void)mw_gfx_cmd(MW_GFX_SELECT_LAYOUT, 0, layout);
}

}  // namespace

int32_t thm_move(int32_t current, int32_t total, int32_t step, int *page_changed)
{
  if (page_changed)
    *page_changed = 0;
  if (total <= 0)
    return current;
  int32_t n = current + step;
  if (n < 0)
    n = total - 1;
  if (n > total - 1)
    n = (total - 1) / THM_COLUMNS == current / THM_COLUMNS ? 0 : total - 1;
  if (page_changed)
    *page_changed = n / THM_SLOTS != current / THM_SLOTS;
  return n;
}

int thm_label_text(const char *path, char out[9])
{
  out[0] = 0;
  const char *dot = path ? strrchr(path, '.') : nullptr;
  if (!dot || dot - path < 17)
    return -1;
  memcpy(out, dot - 17, 3);
  out[3] = '-';
  memcpy(out + 4, dot - 4, 4);
  out[8] = 0;
  return 0;
}

void thm_file_label(const char *path)
{
  char label[9];
  if (thm_label_text(path, label) != 0) {
    (void)mw_gfx_cmd(MW_GFX_SET_TEXT, GUI_THM_FILE_LABEL, 0);  // blank
    return;
  }
  uint16_t w[9];
  for (int i = 0; i < 9; i++)
    w[i] = uint8_t(label[i]);
  (void)gobj_set_string(0, SLOT_FILE, w);
  (void)mw_gfx_cmd(MW_GFX_SET_TEXT, GUI_THM_FILE_LABEL, SLOT_FILE);
  show(GUI_THM_FILE_LABEL);
}

void thm_init_screen(void) {}

int thm_screen_paint(int active, thm_screen_in_t *in)
{
  if (!active || !in) {
    hide_all();
    return 1;
  }
  on_layout(GUI_LAYOUT_THM);
  thm_file_label(in->file);
  if (in->set) {
    (void)dly_tsk(HOLD_MS);
    in->set = 0;
  }
  if (in->busy) {
    hide_all();
    colours(GUI_THM_BUSY, BUSY_COLOUR, BUSY_COLOUR);
    show(GUI_THM_BUSY);
    return 1;
  }
  hide(GUI_THM_BUSY);
  int32_t used = in->on_page < 0 ? 0 : in->on_page > THM_SLOTS ? THM_SLOTS : in->on_page;
  for (int k = 0; k < THM_SLOTS; k++) {
    int id = GUI_THM_FRAME0 + k;
    if (k >= used || in->slot_info[k] < 0) {
      hide(id);
      continue;
    }
    colours(id, k == in->current % THM_SLOTS ? FRAME_SELECTED : FRAME_OTHER, FRAME_BG);
    show(id);
  }
  return 1;
}

void advthm_init_screen(void) { printk(">>>>> advthm.init_screen()"); }

int advthm_screen_paint(int active, const char *file)
{
  printk(">>>>> advthm.screen_on_paint()");
  if (!active) {
    hide_all();
    return 1;
  }
  on_layout(GUI_LAYOUT_THM);
  thm_file_label(file);
  return 1;
}
