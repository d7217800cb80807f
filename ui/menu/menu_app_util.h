// The small steps the menu applications share: graphics commands on channel
// 0, string slots from byte texts, and the framework's calls through the
// registered host (each a no-op before the registration).
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "mw/cmd/mw_cmd_gfx.h"
#include "mw/gfx/gobj.h"
#include "ui/menu/menu.h"
#include "ui/ui_host.h"

namespace menu_app {

inline void show(int id) { (void)mw_gfx_cmd(MW_GFX_SHOW, 0, id); }
inline void hide(int id) { (void)mw_gfx_cmd(MW_GFX_HIDE, 0, id); }
inline void text(int id, uint32_t sid) { (void)mw_gfx_cmd(MW_GFX_SET_TEXT, id, int32_t(sid)); }
inline void bitmap(int id, uint32_t index) { (void)mw_gfx_cmd(MW_GFX_SET_BITMAP, id, int32_t(index)); }
inline void colours(int id, int a, int b)
{
  int32_t fb[2] = {a, b};
  (void)mw_gfx_cmd(MW_GFX_SET_COLOUR, id, mw_cmd_arg(fb));
}
inline void clear() { (void)mw_gfx_cmd(MW_GFX_CLEAR, 0, 0); }

// Writes a byte text (UTF-8 of Latin-1 and Cyrillic, or ASCII) into a
// string slot of language 0; the slot cuts it to its stored length.
void set_slot(int slot, const char *s);
void set_slotf(int slot, const char *fmt, int value);

// The menus draw on the menu layout of channel 0.
void select_layout();

inline const ui_host_t *host() { return ui_host(); }
inline void beep()
{
  if (host() && host()->beep)
    host()->beep(2);
}
inline void repaint(int app)
{
  if (host())
    host()->repaint(app);
}
inline void switch_back()
{
  if (host())
    host()->switch_back();
}
inline void switch_to(int app)
{
  if (host())
    host()->switch_to(app);
}
inline int is_active(int app) { return host() ? host()->is_active(app) : 0; }
inline void save_prefs()
{
  if (host() && host()->prefs_save)
    (void)host()->prefs_save();
}
inline void post(uint32_t word)
{
  if (host() && host()->post)
    (void)host()->post(word);
}
inline void apply(int what)
{
  if (host() && host()->apply)
    host()->apply(what);
}
inline int status(int what) { return host() && host()->status ? host()->status(what) : 0; }
inline void set_status(int what, int v)
{
  if (host() && host()->set_status)
    host()->set_status(what, v);
}

// The word that on_start posts after a menu opened.
constexpr uint32_t EV_MENU_OPENED = 0xfffeabcdu;

// Runs a handler's engine step and passes its repaint request on.
inline int step(int app, int (*op)(menu_ctrl_t *, menu_state_t *), menu_ctrl_t *c, menu_state_t *s)
{
  (void)op(c, s);
  if (s->repaint)
    repaint(app);
  return 1;
}

}  // namespace menu_app
