// The list-menu engine the settings menus share: items with a list of
// values, a cursor over them in pages of four rows, value steps that write
// the preferences at once, and the drawing with the layout's menu objects
// through the graphics commands.
#pragma once

#include <stdint.h>

// Object ids of the menu in the GUI layout (channel 0).
#define MENU_OBJ_ICON 0x54
#define MENU_OBJ_ROW_BAR 0x57  // rows 0..3
#define MENU_OBJ_ANIM 0x60
#define MENU_OBJ_LEFT 0x64
#define MENU_OBJ_RIGHT 0x65
#define MENU_OBJ_THUMB 0x66
#define MENU_OBJ_TITLE 0x67
#define MENU_OBJ_NAME 0x68   // rows 0..3
#define MENU_OBJ_VALUE 0x73  // row r's first value cell: 0x73 + 5 r
#define MENU_ROWS 4
#define MENU_OBJ_DATE_SEP 0x87  // the date-and-time item's ".", "." and ":"

typedef struct menu_item {
  uint8_t loaded;  // 1 once load ran
  uint8_t cur;     // current value, 0 .. count - 1
  uint8_t spare;
  uint8_t count;   // values
  uint8_t open;    // drawn as the opened item
  uint8_t arrows;  // the arrows show while the item has the focus
  int (*load)(void);
  int (*store)(int cursor);
  uint32_t (*label)(int index);  // string id of a value
} menu_item_t;

typedef struct menu_ctrl {
  int32_t count;
  int32_t cursor;
  menu_item_t *const *items;
  const uint32_t *name_ids;
  const char *const *name_texts;  // or null: rewrites the names' strings on each page
} menu_ctrl_t;

// Paint events.
#define MENU_PAINT_OPEN 1
#define MENU_PAINT_MOVED 2
#define MENU_PAINT_ITEM_OPEN 3
#define MENU_PAINT_ITEM_CLOSE 4
#define MENU_PAINT_VALUE 5

typedef struct menu_state {
  uint16_t app;  // the framework's head
  int32_t old_cursor;
  int32_t new_cursor;
  int32_t paint_event;
  uint8_t repaint;  // set by every step: the screen paints once
} menu_state_t;

#ifdef __cplusplus
extern "C" {
#endif

int menu_cursor_up(menu_ctrl_t *ctrl, menu_state_t *state);
int menu_cursor_down(menu_ctrl_t *ctrl, menu_state_t *state);
int menu_value_prev(menu_ctrl_t *ctrl, menu_state_t *state);
int menu_value_next(menu_ctrl_t *ctrl, menu_state_t *state);
int menu_paint(menu_ctrl_t *ctrl, menu_state_t *state);
// Draws the item's value in its row's cells (highlighted: the date-and-time
// item's field at cur stands out).
int menu_paint_value(menu_item_t *item, int cursor, int highlighted);
int menu_close(menu_ctrl_t *ctrl);
int obj_animate(int object, const uint32_t *bitmaps, int n);

// The set-up menu's date-and-time item, drawn as five cells from 0x7d on
// with its separators; null when no menu has one.
extern menu_item_t *menu_date_item;

#ifdef __cplusplus
}
#endif
