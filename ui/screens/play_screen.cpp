// The playback screen and its tables: speed icons by speed and direction,
// the photo's four rotations and the display modes by picture width.
#include "ui/screens/play_screen.h"

#include <initializer_list>

#include "comsvc/print/printk.h"
#include "mw/cmd/mw_cmd_gfx.h"
#include "mw/gfx/gobj.h"
#include "mw/mw.h"
#include "ui/gui_res.h"
#include "ui/layouts/layouts.h"
#include "ui/screens/rec_screen.h"

namespace {

// Paints the playback and quick view screens by sending graphics commands for objects of channel
// 0, and holds the lookup rules behind the icons, speeds, photo rotations and display modes. A
// paint selects the playback layout if needed, then draws either the control overlay or the parts
// that belong to the media type. The caller's input record is also written to: overlay_redraw and
// state_changed are one-shot requests that the paint clears once served. An inactive paint empties
// the channel instead of drawing.
struct speed_icon {
  int32_t speed;
  uint8_t forward, reverse;
};
// Speed 0x200, for instance, gives bitmap 36 forward and 44 in reverse. A speed must match a row
// exactly.
const speed_icon SPEEDS[] = {{4, 61, 55},     {8, 59, 53},     {0x10, 57, 190},  {0x20, 62, 56},
                             {0x40, 60, 54},  {0x80, 58, 52},  {0x100, 50, 51},  {0x200, 36, 44},
                             {0x400, 38, 46}, {0x800, 42, 48}, {0x1000, 35, 43}, {0x2000, 37, 45},
                             {0x4000, 58, 52}};
constexpr uint32_t PAUSED_ICON = 49, STEP_ICON = 63;

struct rotation {
  uint32_t open_flag;
  int orientation;
};
// The row number is the rotation index, and play_photo_index is the inverse of the orientation
// column: EXIF 6 gives index 1, and row 1 gives 6 back. Change the two together.
const rotation ROTATIONS[4] = {{0x0000, 1}, {0x1000, 6}, {0x3000, 3}, {0x2000, 8}};

constexpr uint32_t SLOW_CORE_HZ = 162000000;

}  // namespace

uint32_t play_state_icon(int state, int32_t speed, int32_t direction)
{
  if (state == PLAY_STATE_PAUSED)
    return PAUSED_ICON;
  if (state == PLAY_STATE_STEP)
    return STEP_ICON;
  if (state != PLAY_STATE_PLAYING)
    return 0;
  for (const speed_icon &s : SPEEDS)
    if (s.speed == speed)
      return direction == PLAY_DIR_REVERSE ? s.reverse : s.forward;
  // A speed between two rows, such as 0x300, has no icon, and the caller then hides the object.
  return 0;
}

int32_t play_speed_step(int32_t speed, int faster)
{
  // Faster from normal runs 0x200, 0x400, 0x800, 0x1000 and then back to 0x100, because 0x2000 is
  // over the limit. Slower runs down to 8, and the next step, 4, also returns to 0x100. Zero and
  // negative speeds fall under the lower limit too.
  int32_t s = faster ? speed * 2 : speed / 2;
  return s > 0x1000 || s < 8 ? PLAY_SPEED_NORMAL : s;
}

int play_photo_index(int exif_orientation)
{
  switch (exif_orientation) {
  case 3: return 2;
  case 6: return 1;
  case 8: return 3;
  default: return 0;
  }
}

// The mask keeps every index inside the four rows, so 4 wraps round to row 0.
uint32_t play_photo_open_flag(int index) { return ROTATIONS[index & 3].open_flag; }
int play_photo_orientation(int index) { return ROTATIONS[index & 3].orientation; }

int play_video_display_mode(uint32_t width, uint32_t core_hz, uint32_t interlace)
{
  switch (width) {
  case 320:
  case 352:
  case 640:
  case 720:
  case 1280: return 0;
  // The core clock matters only for this width: mode 1 needs both a clock of at most 162 MHz and
  // interlace equal to 1.
  case 848: return core_hz <= SLOW_CORE_HZ && interlace == 1 ? 1 : 0;
  case 1440:
  case 1920: return interlace == 1 ? 3 : 2;
  default: return -1;
  }
}

namespace {

constexpr int SLOT_ELAPSED = 188, SLOT_DURATION = 189, SLOT_FILE = 194;
constexpr uint32_t CENTRE_PLAY = 164, CENTRE_PAUSE = 166;
constexpr uint32_t ANIM_PLAYING[] = {27, 26, 25, 24, 23};
constexpr uint32_t ANIM_STOPPED[] = {23, 24, 25, 26, 27, 22};

void show(int id) { (void)mw_gfx_cmd(MW_GFX_SHOW, 0, id); }
void hide(int id) { (void)mw_gfx_cmd(MW_GFX_HIDE, 0, id); }
void bitmap(int id, uint32_t b) { (void)mw_gfx_cmd(MW_GFX_SET_BITMAP, id, int32_t(b)); }
void hide_all() { (void)mw_gfx_cmd(MW_GFX_CLEAR, 0, 0); }

void on_layout(int layout)
{
  // The layout is selected only when the channel holds another one or cannot be read, so repeated
  // paints do not select it again.
  const gobj_channel_t *c = gobj_get_channel(0);
  if (!c || c->layout != layout)
    (void)mw_gfx_cmd(MW_GFX_SELECT_LAYOUT, 0, layout);
}

// Shows the object, then steps it through the bitmaps; it keeps the last.
template <size_t N>
void animate(int id, const uint32_t (&seq)[N])
{
  show(id);
  for (uint32_t b : seq)
    bitmap(id, b);
}

// The button of each highlight bit, left out of the overlay.
int highlighted_button(uint8_t highlight)
{
  // The value is compared whole and not bit by bit: 3, with two bits set, matches no case and
  // leaves all four buttons visible.
  switch (highlight) {
  case 1: return GUI_PLAY_CTL_BUTTON1;
  case 2: return GUI_PLAY_CTL_BUTTON2;
  case 4: return GUI_PLAY_CTL_BUTTON4;
  case 8: return GUI_PLAY_CTL_BUTTON8;
  default: return -1;
  }
}

int paint_overlay(int active, play_screen_in_t *in)
{
  if (!active) {
    for (int id : {GUI_PLAY_MSG_BOX, GUI_PLAY_MSG_TEXT, GUI_PLAY_MESSAGE})
      hide(id);
    hide_all();
    return 1;
  }
  on_layout(GUI_LAYOUT_PLAY);
  // Clearing the flag makes this a single wipe; later paints draw over what is already there.
  if (in->overlay_redraw) {
    hide_all();
    in->overlay_redraw = 0;
  }
  bitmap(GUI_PLAY_CTL_CENTRE, in->icon_choice == 1 ? CENTRE_PLAY : CENTRE_PAUSE);
  for (int id : {GUI_PLAY_CTL_CENTRE, GUI_PLAY_CTL_BUTTON1, GUI_PLAY_CTL_BUTTON2, GUI_PLAY_CTL_BUTTON8,
                 GUI_PLAY_CTL_BUTTON4})
    show(id);
  // Hiding comes after all the buttons have been shown. When the highlight moves from 1 to 2,
  // button 1 therefore reappears and button 2 goes.
  if (int id = highlighted_button(in->highlight); id >= 0)
    hide(id);
  return 1;
}

// A movie's part of the screen after its object's paint: its name, the
// play animation when the state changed and the time text.
void paint_movie(play_screen_in_t *in)
{
  play_file_label(in->file);
  // Cleared before the animation runs, so a repaint in the same play state does not play it again.
  if (in->state_changed == 1) {
    in->state_changed = 0;
    if (in->play_state == PLAY_STATE_STOPPED)
      animate(GUI_PLAY_PLAY_ANIM, ANIM_STOPPED);
    else
      animate(GUI_PLAY_PLAY_ANIM, ANIM_PLAYING);
  }
  show(GUI_PLAY_TIME_TEXT);
}

}  // namespace

void play_file_label(const char *path)
{
  // A null path ends up as an empty label. Otherwise name moves past each separator in turn, so
  // "A:\DCIM\X.JPG" leaves "X.JPG", and a path ending in a separator leaves an empty name.
  const char *name = path ? path : "";
  for (const char *p = name; *p; p++)
    if (*p == '\\' || *p == '/' || *p == ':')
      name = p + 1;
  // The slot holds what fits; gobj_set_string cuts a longer name.
  uint16_t w[64];
  size_t n = 0;
  for (; name[n] && n + 1 < sizeof w / sizeof w[0]; n++)
    w[n] = uint8_t(name[n]);
  w[n] = 0;
  (void)gobj_set_string(0, SLOT_FILE, w);
  (void)mw_gfx_cmd(MW_GFX_SET_TEXT, GUI_PLAY_FILE_LABEL, SLOT_FILE);
  show(GUI_PLAY_FILE_LABEL);
}

void ply_progress_show(uint32_t percent, int shown)
{
  static constexpr int FRAME[] = {GUI_PLAY_BAR_LEFT, GUI_PLAY_BAR_RIGHT, GUI_PLAY_BAR_TOP,
                                  GUI_PLAY_BAR_BOTTOM};
  if (!shown) {
    for (int id : FRAME)
      hide(id);
    hide(GUI_PLAY_BAR_FILL);
    return;
  }
  for (int id : FRAME)
    show(id);
  // The fill's size in the layout, read before the first resize changes it.
  static int32_t full = -1, h = 0;
  // Read only on the first showing, and kept in statics since later resizes must scale from the
  // full width and not from an already shortened one. If the layout lacks the object, the width is
  // 0 and the fill stays hidden.
  if (full < 0) {
    const gfx_layout_t &l = gui_layouts[GUI_LAYOUT_PLAY];
    const gobj_t *fill = GUI_PLAY_BAR_FILL < l.count ? l.objs[GUI_PLAY_BAR_FILL] : nullptr;
    full = fill ? fill->w : 0;
    h = fill ? fill->h : 0;
  }
  // The percentage is capped before multiplying, and the division comes last to keep precision: a
  // full width of 150 at 33 percent gives 4950 / 100 = 49.
  int32_t w = int32_t(uint32_t(full) * (percent > 100 ? 100 : percent) / 100);
  // Small percentages can round down to 0 as well, and the fill is then hidden rather than resized
  // to nothing.
  if (w == 0) {
    hide(GUI_PLAY_BAR_FILL);
    return;
  }
  // The record carries pointers to w and h, not their values, so both must stay alive across the
  // command.
  struct {
    int32_t id;
    int32_t *w, *h;
  } q = {GUI_PLAY_BAR_FILL, &w, &h};
  (void)mw_gfx_cmd(MW_GFX_RESIZE, 0, mw_cmd_arg(&q));
  show(GUI_PLAY_BAR_FILL);
}

void play_hide_labels(void)
{
  hide(GUI_PLAY_FILE_LABEL);
  hide(GUI_PLAY_PLAY_ANIM);
}

void play_photo_paint(int active)
{
  printk("ply_image : paint screen");
  if (!active)
    hide_all();
}

void play_video_paint(int active, const play_screen_in_t *in)
{
  printk("ply_video : paint screen");
  if (!active) {
    hide_all();
    return;
  }
  // Only the stopped state writes the duration; in the other states the time text is left as it
  // stands.
  if (in->play_state == PLAY_STATE_STOPPED)
    ply_time_text(GUI_PLAY_TIME_TEXT, SLOT_DURATION, in->duration_s);
  // The stopped state has no icon, so the function returns 0 for it and the object is hidden.
  if (uint32_t b = play_state_icon(in->play_state, in->speed, in->direction)) {
    bitmap(GUI_PLAY_PLAY_ICON, b);
    show(GUI_PLAY_PLAY_ICON);
  } else {
    hide(GUI_PLAY_PLAY_ICON);
  }
}

void play_init_screen(void) {}

int play_screen_paint(int active, play_screen_in_t *in)
{
  if (!in)
    return 1;
  // Decided before the active test, so while the overlay flag is set the inactive call goes to
  // paint_overlay too.
  if (in->overlay)
    return paint_overlay(active, in);
  if (!active) {
    hide_all();
    return 1;
  }
  on_layout(GUI_LAYOUT_PLAY);
  if (in->write_protected)
    show(GUI_PLAY_PROTECT);
  else
    hide(GUI_PLAY_PROTECT);
  show(GUI_PLAY_BACKGROUND);
  switch (in->media) {
  case PLAY_MEDIA_PHOTO:
    // With 1 this only logs; the photo's visible parts are the label and the hidden animation
    // object below.
    play_photo_paint(1);
    play_file_label(in->file);
    hide(GUI_PLAY_PLAY_ANIM);
    break;
  case PLAY_MEDIA_VIDEO:
    play_video_paint(1, in);
    paint_movie(in);
    break;
  case PLAY_MEDIA_SOUND: play_file_label(in->file); break;
  default: break;
  }
  return 1;
}

void qview_init_screen(void) { printk(">>>>> qview.init_screen()"); }

int qview_screen_paint(int active, play_screen_in_t *in)
{
  printk(">>>>> qview.screen_on_paint()");
  // Tested before the null check, unlike in play_screen_paint, so an inactive call empties the
  // channel even without an input record.
  if (!active) {
    hide_all();
    return 1;
  }
  if (!in)
    return 1;
  on_layout(GUI_LAYOUT_PLAY);
  if (in->media == PLAY_MEDIA_PHOTO) {
    play_file_label(in->file);
  } else if (in->media == PLAY_MEDIA_VIDEO) {
    // The quick view leaves state_changed alone and plays no animation, so a pending change is
    // still there for play_screen_paint.
    play_video_paint(1, in);
    play_file_label(in->file);
    show(GUI_PLAY_TIME_TEXT);
  }
  return 1;
}
