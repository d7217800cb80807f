// The application framework: the 23 application descriptors, switching
// between them with a stack of the applications left, the hand-over of event
// words to the current application's message table and the repaint. All of
// it runs on the application task "Host Control Manager": no locks.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Descriptor flag bits.
#define AFW_F_INIT 0x1u     // on_init has run
#define AFW_F_STARTED 0x2u  // on_start has run and on_stop has not
#define AFW_F_ACTIVE 0x4u   // set just before on_start, cleared just before on_stop
#define AFW_F_REPAINT 0x8u  // repaint requested

#define AFW_STACK_DEPTH 64
#define AFW_APP_COUNT 23

// The head of every application's state record.
typedef struct app_state {
  uint8_t prev_mw;  // previous middleware state
  uint8_t cur_mw;   // current middleware state
} app_state_t;

typedef struct app_msg_entry {
  uint32_t id;  // event word taken; 0 ends the table
  int (*handler)(uint32_t event);
  const char *name;  // printed when the handler runs
  uint8_t disabled;  // non-zero: skipped
} app_msg_entry_t;

struct app_desc;
typedef struct app_screen {
  void (*init_screen)(void);
  int (*screen_on_paint)(struct app_desc *app);  // 0: nothing more to paint
} app_screen_t;

typedef struct app_desc {
  uint32_t flags;
  const char *name;
  const app_msg_entry_t *msgs;
  app_state_t *state;
  const app_screen_t *screen;
  int (*on_init)(void);
  int (*on_start)(void);
  int (*on_stop)(void);
} app_desc_t;

// The descriptors in the order of afw_app_list.
enum {
  APP_MAIN,
  APP_SPLASH,
  APP_REC,
  APP_PREC,
  APP_PLAY,
  APP_THM,
  APP_VOREC,
  APP_FWUPDATE,
  APP_MSC,
  APP_WEBCAM,
  APP_IDLE,
  APP_QVIEW,
  APP_POWEROFF,
  APP_DELETE,
  APP_MENU_MAIN,
  APP_MENU_VIDEO,
  APP_MENU_PLAY,
  APP_MENU_SETUP,
  APP_MENU_LANG,
  APP_MENU_ADJUST,
  APP_ADVTHM,
  APP_USB_MENU,
  APP_FORMAT,
};
extern app_desc_t *const afw_app_list[AFW_APP_COUNT];
#define AFW_APP(n) (afw_app_list[(n)])

// Framework status bits.
#define AFW_S_READY 0x1u
#define AFW_S_BUSY 0x2u
#define AFW_S_HOLD 0x4u

typedef struct afw_ctx {
  uint8_t initialised;
  uint8_t status;
  uint32_t sd_detect;  // sd-detect timer started once
  app_desc_t *current;
  app_desc_t *stack[AFW_STACK_DEPTH];
  int32_t top;  // -1: empty
} afw_ctx_t;
extern afw_ctx_t afw_ctx;

// Pushes IDLE as the stack's bottom and sets the initialised flag.
int afw_init(void);
// The demonstration start-up (the middleware's VXP_set_demo_flag): pushes
// IDLE onto the stack unless it is full and sets the initialised flag. 0.
int afw_push_startup(void);
void afw_switch_to(app_desc_t *app);
void afw_switch_back(void);
void afw_jump_to(app_desc_t *app);
void afw_restart(app_desc_t *app);
// The framework's bookkeeping of the word (state reports, card events), then
// app's message table in order until a handler returns non-zero (that
// value); 0 when none did, -1 before afw_init.
int exec_msg_handler(app_desc_t *app, uint32_t event);
void afw_paint_screen(app_desc_t *app);
app_desc_t *afw_get_thumb(void);
// Application timer callback that re-posts the card's insertion word.
void afw_sd_detect_tick(int why);

int afw_is_ready(void);
void afw_set_busy(int on);
int afw_is_busy(void);
void afw_set_hold(int on);
int afw_is_held(void);

// Requests a middleware state; the keys stay disabled until it is reported.
int app_mw_transit(int state, uint32_t flags);
int app_mw_transit_reached(int state);
int app_mw_transit_settled(void);

// Asks the application for a repaint after the current word.
static inline void app_repaint(app_desc_t *app) { app->flags |= AFW_F_REPAINT; }

#ifdef __cplusplus
}
#endif
