// The list-menu engine. An empty list draws its frame and blank rows, keeps
// the cursor at 0 and hides the scroll thumb: none of the page, thumb or
// cursor arithmetic divides by its count.
#include "ui/menu/menu.h"

#include "comsvc/print/printk.h"
#include "mw/cmd/mw_cmd_gfx.h"
#include "mw/gfx/gobj.h"
#include "ui/gui_res.h"
#include "ui/gui_startup.h"
#include "ui/ui_host.h"

namespace {

// Turns cursor and value steps on a menu into graphics commands. The step functions change the
// cursor or the focused item's cur and leave a paint event with repaint set in the menu state;
// they draw nothing themselves. menu_paint then reads that event, draws what it concerns and
// clears repaint. The state holds a single event and a single old_cursor, so menu_paint has to run
// after one step and before the next.
const uint32_t OPENING[] = {14, 15, 16, 17, 18};
const uint32_t CLOSING[] = {18, 17, 16, 15, 14, 28};
const int FRAME[] = {0x55, 0x56, 0x5b, 0x61, 0x62, 0x63, MENU_OBJ_LEFT, MENU_OBJ_RIGHT};

// As the graphics manager takes a move or a resize.
struct xy_req {
  int32_t id;
  // Point at place()'s own parameters, so they are valid only until the command returns.
  int32_t *x, *y;
};

void show(int id) { (void)mw_gfx_cmd(MW_GFX_SHOW, 0, id); }
void hide(int id) { (void)mw_gfx_cmd(MW_GFX_HIDE, 0, id); }
void text(int id, uint32_t sid) { (void)mw_gfx_cmd(MW_GFX_SET_TEXT, id, int32_t(sid)); }
void colours(int id, int a, int b)
{
  int32_t fb[2] = {a, b};
  (void)mw_gfx_cmd(MW_GFX_SET_COLOUR, id, mw_cmd_arg(fb));
}
void place(mw_cmd_t cmd, int id, int32_t x, int32_t y)
{
  xy_req q = {id, &x, &y};
  (void)mw_gfx_cmd(cmd, 0, mw_cmd_arg(&q));
}

int value_cell(int row) { return MENU_OBJ_VALUE + 5 * row; }
// The date-and-time item takes row 2's five cells, 0x7d to 0x81, whichever row it stands in.
constexpr int DATE_CELL = MENU_OBJ_VALUE + 5 * 2;
constexpr int32_t DATE_X = 90;

void beep()
{
  const ui_host_t *h = ui_host();
  if (h && h->beep)
    h->beep(2);
}

// The first cell of an item's values; the date-and-time item's separators
// go with its cells.
int item_cells(const menu_item_t *item, int index)
{
  // Item 6 stands in row 2, so its cells start at 0x7d.
  if (item != menu_date_item)
    return value_cell(index % MENU_ROWS);
  for (int k = 0; k < 3; k++)
    hide(MENU_OBJ_DATE_SEP + k);
  return DATE_CELL;
}
// Rounds up: 9 items give 2 full pages and 1 part page, so 3.
int pages_of(int count) { return count / MENU_ROWS + (count % MENU_ROWS ? 1 : 0); }

// The thumb's place and size in the layout, read once per layout object.
const gobj_t *thumb_obj;
int32_t thumb_x, thumb_y, thumb_w, thumb_h;

const gobj_t *layout_obj(int id)
{
  const gobj_channel_t *c = gobj_get_channel(0);
  // The unsigned compare also turns away negative ids.
  if (!c || !c->cur || uint32_t(id) >= c->cur->count)
    return nullptr;
  return c->cur->objs[id];
}

void paint_thumb(const menu_ctrl_t &m)
{
  const gobj_t *o = layout_obj(MENU_OBJ_THUMB);
  // Kept from the first sight of the object, so each paint starts from the same figures whatever
  // the move and resize below do to it.
  if (o && o != thumb_obj)
    thumb_obj = o, thumb_x = o->x, thumb_y = o->y, thumb_w = o->w, thumb_h = o->h;
  int pages = pages_of(m.count);
  if (pages <= 1) {
    hide(MENU_OBJ_THUMB);
    return;
  }
  int32_t thumb = thumb_h / pages, page = m.cursor / MENU_ROWS;
  place(MW_GFX_MOVE, MENU_OBJ_THUMB, thumb_x, thumb_y + thumb * page);
  // The last page takes the division's remainder: height 100 over 3 pages gives 33, 33 and 34.
  place(MW_GFX_RESIZE, MENU_OBJ_THUMB, thumb_w, page == pages - 1 ? thumb_h - thumb * page : thumb);
  show(MENU_OBJ_THUMB);
}

void paint_page(const menu_ctrl_t &m)
{
  // Rounds down to the page's first item: cursor 6 gives 4.
  int start = m.cursor / MENU_ROWS * MENU_ROWS;
  for (int r = 0; r < MENU_ROWS; r++) {
    int i = start + r;
    if (i < m.count) {
      if (m.name_texts) {
        uint16_t wide[64];
        int n = 0;
        // Each byte becomes one 16-bit unit, undecoded; a null text gives an empty string, a long
        // one is cut at 63.
        for (const char *s = m.name_texts[i]; s && *s && n < 63; s++)
          wide[n++] = uint8_t(*s);
        wide[n] = 0;
        (void)gobj_set_string(0, int(m.name_ids[i]), wide);
      }
      text(MENU_OBJ_NAME + r, m.name_ids[i]);
    } else {
      text(MENU_OBJ_NAME + r, 0);
    }
    // Every row is painted unfocused here, so focus() has to come after this.
    colours(MENU_OBJ_NAME + r, GUI_COL_TEXT, GUI_COL_NAME_BG);
    show(MENU_OBJ_NAME + r);
    colours(MENU_OBJ_ROW_BAR + r, GUI_COL_BAR, GUI_COL_BAR);
    show(MENU_OBJ_ROW_BAR + r);
  }
  paint_thumb(m);
}

// The date cell's place in the layout, read once per layout object.
const gobj_t *date_obj;
int32_t date_x, date_y;

void paint_value(menu_item_t *item, int cursor, bool highlighted)
{
  // Read before either branch moves the cell, since both need its layout place.
  const gobj_t *o = layout_obj(DATE_CELL);
  if (o && o != date_obj)
    date_obj = o, date_x = o->x, date_y = o->y;
  if (item == menu_date_item) {
    place(MW_GFX_MOVE, DATE_CELL, DATE_X, date_y);
    for (int i = 0; i < item->count; i++) {
      text(DATE_CELL + i, item->label ? item->label(i) : 0);
      // For this item cur is the field being edited, not a value index.
      if (highlighted && i == item->cur)
        colours(DATE_CELL + i, GUI_COL_TEXT, GUI_COL_FOCUS);
      else
        colours(DATE_CELL + i, GUI_COL_TEXT, GUI_COL_VALUE_BG);
      show(DATE_CELL + i);
    }
    return;
  }
  int base = value_cell(cursor % MENU_ROWS);
  // Row 2 shares this cell with the date-and-time item, which may have left it at DATE_X.
  if (base == DATE_CELL && date_obj)
    place(MW_GFX_MOVE, DATE_CELL, date_x, date_y);
  text(base, item->label ? item->label(item->cur) : 0);
  colours(base, GUI_COL_TEXT, GUI_COL_VALUE_BG);
  show(base);
}

void focus(const menu_ctrl_t &m, int row, menu_item_t *item)
{
  if (item->arrows)
    show(MENU_OBJ_LEFT), show(MENU_OBJ_RIGHT);
  else
    hide(MENU_OBJ_LEFT), hide(MENU_OBJ_RIGHT);
  (void)m;
  colours(MENU_OBJ_NAME + row, GUI_COL_TEXT, GUI_COL_VALUE_BG);
  show(MENU_OBJ_NAME + row);
  colours(MENU_OBJ_ROW_BAR + row, GUI_COL_FOCUS, GUI_COL_FOCUS);
  show(MENU_OBJ_ROW_BAR + row);
  // Callers draw the value after focus(), so what load puts into the item is what shows.
  if (item->load)
    (void)item->load();
}

menu_item_t *focused(const menu_ctrl_t &m)
{
  return m.count > 0 && m.cursor >= 0 && m.cursor < m.count ? m.items[m.cursor] : nullptr;
}

int move(menu_ctrl_t *m, menu_state_t *s, int step)
{
  beep();
  s->old_cursor = m->cursor;
  // Adding count keeps the left side from going negative: with 5 items, cursor 0 and step -1 give
  // 4.
  if (m->count > 0)
    m->cursor = (m->cursor + m->count + step) % m->count;
  else
    m->cursor = 0;
  s->new_cursor = m->cursor;
  s->paint_event = MENU_PAINT_MOVED;
  s->repaint = 1;
  return 0;
}

int step_value(menu_ctrl_t *m, menu_state_t *s, int step)
{
  menu_item_t *item = focused(*m);
  // A count of 0 would divide by zero below; no event is left either.
  if (!item || !item->count)
    return 0;
  beep();
  // Brings a cur beyond the list back first: count 3 and cur 7 become 2, and a step forward then
  // gives 0.
  if (item->cur >= item->count)
    item->cur = uint8_t(item->count - 1);
  item->cur = uint8_t((item->cur + item->count + step) % item->count);
  s->paint_event = MENU_PAINT_VALUE;
  // Runs after cur has changed, so store can read the new value; its argument is the menu cursor.
  if (item->store)
    (void)item->store(m->cursor);
  s->repaint = 1;
  return 0;
}

}  // namespace

int menu_cursor_up(menu_ctrl_t *ctrl, menu_state_t *state) { return move(ctrl, state, -1); }
int menu_cursor_down(menu_ctrl_t *ctrl, menu_state_t *state) { return move(ctrl, state, 1); }
int menu_value_prev(menu_ctrl_t *ctrl, menu_state_t *state) { return step_value(ctrl, state, -1); }
int menu_value_next(menu_ctrl_t *ctrl, menu_state_t *state) { return step_value(ctrl, state, 1); }

menu_item_t *menu_date_item;

int menu_paint_value(menu_item_t *item, int cursor, int highlighted)
{
  if (!item)
    return -1;
  paint_value(item, cursor, highlighted != 0);
  return 0;
}

int obj_animate(int object, const uint32_t *bitmaps, int n)
{
  // The object stays visible with the last bitmap; callers hide it.
  show(object);
  for (int i = 0; i < n; i++)
    (void)mw_gfx_cmd(MW_GFX_SET_BITMAP, object, int32_t(bitmaps[i]));
  return 0;
}

int menu_paint(menu_ctrl_t *ctrl, menu_state_t *state)
{
  menu_ctrl_t &m = *ctrl;
  menu_item_t *item = focused(m);
  switch (state->paint_event) {
  case MENU_PAINT_OPEN:
    (void)obj_animate(MENU_OBJ_ANIM, OPENING, 5);
    hide(MENU_OBJ_ANIM);
    colours(MENU_OBJ_TITLE, GUI_COL_TEXT, GUI_COL_TITLE_BG);
    show(MENU_OBJ_ICON);
    paint_page(m);
    show(MENU_OBJ_TITLE);
    // FRAME includes both arrows, so this precedes focus(), which hides them for an item without
    // arrows.
    for (int id : FRAME)
      show(id);
    if (item) {
      focus(m, m.cursor % MENU_ROWS, item);
      item->open = 1;
      paint_value(item, m.cursor, true);
    }
    break;
  case MENU_PAINT_MOVED: {
    if (!item)
      break;
    int old = state->old_cursor;
    if (old / MENU_ROWS != m.cursor / MENU_ROWS)
      paint_page(m);
    // Clear the old row before focusing the new one: going from item 0 up to item 4 stays in row
    // 0.
    colours(MENU_OBJ_NAME + old % MENU_ROWS, GUI_COL_TEXT, GUI_COL_NAME_BG);
    show(MENU_OBJ_NAME + old % MENU_ROWS);
    colours(MENU_OBJ_ROW_BAR + old % MENU_ROWS, GUI_COL_BAR, GUI_COL_BAR);
    show(MENU_OBJ_ROW_BAR + old % MENU_ROWS);
    focus(m, m.cursor % MENU_ROWS, item);
    // Old cells are hidden before the new value is drawn, as both items may use the same ones.
    if (old >= 0 && old < m.count) {
      menu_item_t *was = m.items[old];
      was->open = 0;
      int base = item_cells(was, old);
      for (int k = 0; k < was->count; k++)
        hide(base + k);
    }
    item->open = 0;
    paint_value(item, m.cursor, false);
    break;
  }
  case MENU_PAINT_ITEM_OPEN:
  case MENU_PAINT_ITEM_CLOSE:
  case MENU_PAINT_VALUE:
    if (!item)
      break;
    // A value change leaves open as it was.
    if (state->paint_event != MENU_PAINT_VALUE)
      item->open = state->paint_event == MENU_PAINT_ITEM_OPEN;
    paint_value(item, m.cursor, state->paint_event != MENU_PAINT_ITEM_CLOSE);
    break;
  default: printk("unknown event:%d", int(state->paint_event)); break;
  }
  state->repaint = 0;
  return 0;
}

int menu_close(menu_ctrl_t *ctrl)
{
  menu_ctrl_t &m = *ctrl;
  m.cursor = 0;
  // Goes through the items of all pages, so row names are reset once per page.
  for (int i = 0; i < m.count; i++) {
    menu_item_t *item = m.items[i];
    colours(MENU_OBJ_NAME + i % MENU_ROWS, GUI_COL_TEXT, GUI_COL_NAME_BG);
    item->open = 0;
    int base = item_cells(item, i);
    for (int k = 0; k < item->count; k++)
      hide(base + k);
  }
  (void)mw_gfx_cmd(MW_GFX_CLEAR, 0, 0);
  (void)obj_animate(MENU_OBJ_ANIM, CLOSING, 6);
  hide(MENU_OBJ_ANIM);
  return 0;
}
