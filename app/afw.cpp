// Application framework: switching, the stack of applications left, the
// dispatch of event words to message tables and the repaint.
#include "app/afw.h"

#include "app/app_prefs.h"
#include "app/app_storage.h"
#include "app/app_sys.h"
#include "app/app_timer.h"
#include "comsvc/print/printk.h"
#include "mw/mw_transit.h"
#include "peripheral/hmi.h"

// Keeps one application current and moves between descriptors by running their on_init, on_start
// and on_stop callbacks, with each one's progress held in its flag word. afw_switch_to pushes the
// application it leaves, afw_switch_back pops one, afw_jump_to empties the stack down to its
// bottom entry and afw_restart runs the current one again. These disable the keys, which come back
// once no middleware transition is pending; app_mw_transit sets that wait and exec_msg_handler
// ends it on the matching state report. afw_init or afw_push_startup has to run first.
afw_ctx_t afw_ctx = {0, 0, 0, nullptr, {}, -1};

namespace {

constexpr uint32_t SD_INSERT_WORD = 0x10301u;
constexpr int SD_DETECT_GROUP = 2;

bool refused(const char *op)
{
  if (afw_ctx.initialised)
    return false;
  printk("init afw_init() first before using %s()", op);
  return true;
}

// Leaves the keys off when on_start has asked for a middleware state; exec_msg_handler then
// enables them once that state is reported.
void keys_enable_if_settled()
{
  if (app_mw_transit_settled())
    hmi_key_enable_all();
}

// Stops app: active cleared, on_stop, the given bits cleared, repaint.
void stop_app(app_desc_t *app, uint32_t clear)
{
  app->flags &= ~AFW_F_ACTIVE;
  printk("[App=%s] - stop", app->name);
  if (app->on_stop)
    (void)app->on_stop();
  // afw_switch_to clears only STARTED here, while a jump or restart clears INIT too, which makes
  // the next start_app run on_init again.
  app->flags &= ~clear;
  afw_paint_screen(app);
}

void start_app(app_desc_t *app, bool set_ready)
{
  if (!(app->flags & AFW_F_INIT)) {
    printk("[App=%s] - init", app->name);
    if (app->on_init)
      (void)app->on_init();
    app->flags |= AFW_F_INIT;
  }
  app->flags |= AFW_F_ACTIVE;
  printk("[App=%s] - start", app->name);
  if (app->on_start)
    (void)app->on_start();
  if (set_ready)
    afw_ctx.status |= AFW_S_READY;
  app->flags |= AFW_F_STARTED;
}

// Battery table by the middleware state reached (none for other states).
void select_batt_table(uint32_t state)
{
  if (state == 1)
    set_batt_table_index(2);
  else if (state == 5)
    set_batt_table_index(0);
  else if (state == 7 || state == 8)
    set_batt_table_index(1);
}

// Bit 0 is an insertion, bit 1 a removal, and bits 8 to 15 are the slot: 0x10302 is a removal from
// slot 3. In calibration mode an insertion goes only to app_calib_check and a removal does
// nothing; otherwise a removal asks for power-off whatever the slot.
void card_event(uint32_t event)
{
  uint32_t slot = (event >> 8) & 0xffu;
  if (event & 1u) {
    if (app_shared.calib_mode) {
      app_calib_check();
      return;
    }
    if (slot == 3) {
      (void)app_timer_unsubscribe(SD_DETECT_GROUP, afw_sd_detect_tick);
      // A non-zero result starts a retry: the timer posts the insertion word again, which comes
      // back here, drops the subscription and tries once more, until app_card_insert returns 0.
      if (app_card_insert(3) != 0) {
        afw_ctx.sd_detect = 1;
        printk("============>>>>>>>>>>start sd_detect timer!");
        (void)app_timer_subscribe(SD_DETECT_GROUP, afw_sd_detect_tick);
      } else if (!afw_ctx.sd_detect && sys_status.run_phase == 1) {
        printk("SD Card inserted!");
      }
    } else if (slot == 0) {
      (void)app_card_insert(0);
    }
  } else if (event & 2u) {
    if (!app_shared.calib_mode)
      app_send_power_off();
  }
}

}  // namespace

int afw_init(void)
{
  afw_ctx.top = 0;
  afw_ctx.stack[0] = AFW_APP(APP_IDLE);
  afw_ctx.current = nullptr;
  afw_ctx.status = 0;
  afw_ctx.initialised = 1;
  return 0;
}

int afw_push_startup(void)
{
  if (afw_ctx.top + 1 < AFW_STACK_DEPTH)
    afw_ctx.stack[++afw_ctx.top] = AFW_APP(APP_IDLE);
  afw_ctx.initialised = 1;
  return 0;
}

void afw_switch_to(app_desc_t *app)
{
  if (refused("afw_switch_to"))
    return;
  if (app == afw_ctx.current) {
    printk("warning : curapp is equal to newapp!!");
    return;
  }
  if (!app)
    return;
  hmi_key_disable_all();
  app_desc_t *old = afw_ctx.current;
  if (old && (old->flags & AFW_F_STARTED)) {
    old->flags &= ~AFW_F_ACTIVE;
    // Paints what was requested before on_stop; stop_app paints again for a request made inside
    // on_stop.
    afw_paint_screen(old);
    stop_app(old, AFW_F_STARTED);
    if (afw_ctx.top + 1 < AFW_STACK_DEPTH)
      afw_ctx.stack[++afw_ctx.top] = old;
    printk("push app[App=%s] to stack", old->name);
  }
  afw_ctx.current = app;
  afw_ctx.status &= uint8_t(~(AFW_S_READY | AFW_S_BUSY));
  start_app(app, true);
  keys_enable_if_settled();
}

void afw_switch_back(void)
{
  app_desc_t *cand = nullptr;
  if (afw_ctx.top >= 0) {
    cand = afw_ctx.stack[afw_ctx.top--];
    cand->flags &= ~(AFW_F_INIT | AFW_F_STARTED);
  }
  if (refused("afw_switch_back"))
    return;
  if (cand == afw_ctx.current) {
    printk("warning : curapp is equal to newapp!!");
    return;
  }
  if (!cand) {
    printk("warning : no app in stack!!");
    return;
  }
  hmi_key_disable_all();
  if (app_desc_t *cur = afw_ctx.current) {
    printk("[App=%s] - stop", cur->name);
    if (cur->on_stop)
      (void)cur->on_stop();
    cur->flags &= ~(AFW_F_INIT | AFW_F_STARTED | AFW_F_ACTIVE);
    afw_paint_screen(cur);
  }
  printk("pop app[App=%s] from stack", cand->name);
  afw_ctx.current = cand;
  // on_start runs here without on_init. INIT was cleared at the pop and stays clear, so a later
  // start through start_app initialises again.
  cand->flags |= AFW_F_ACTIVE;
  printk("[App=%s] - start", cand->name);
  if (cand->on_start)
    (void)cand->on_start();
  cand->flags |= AFW_F_STARTED;
  keys_enable_if_settled();
}

void afw_jump_to(app_desc_t *app)
{
  if (refused("afw_jump_to"))
    return;
  if (app == afw_ctx.current) {
    printk("warning : curapp is equal to newapp!!");
    return;
  }
  hmi_key_disable_all();
  app_desc_t *old = afw_ctx.current;
  if (old && (old->flags & AFW_F_STARTED))
    stop_app(old, AFW_F_INIT | AFW_F_STARTED);
  // Entry 0 stays, since afw_paint_screen looks it up as the bottom: with top 3, entries 3, 2 and
  // 1 are popped and top ends at 0. Applications pushed by afw_switch_to have already had on_stop,
  // so only flags are cleared.
  for (int n = afw_ctx.top; n > 0; n--) {
    app_desc_t *p = afw_ctx.stack[afw_ctx.top--];
    p->flags &= ~(AFW_F_INIT | AFW_F_STARTED);
    printk("pop app[App=%s] from stack", p->name);
  }
  afw_ctx.current = app;
  if (app)
    start_app(app, false);
  keys_enable_if_settled();
}

void afw_restart(app_desc_t *app)
{
  if (refused("afw_jump_to"))
    return;
  if (app != afw_ctx.current || !app) {
    printk("warning : curapp isn't equal to newapp!!");
    return;
  }
  hmi_key_disable_all();
  if (app->flags & AFW_F_STARTED)
    stop_app(app, AFW_F_INIT | AFW_F_STARTED);
  start_app(app, false);
  keys_enable_if_settled();
}

// Words below 0x10000 are state reports with the state in the low byte; words with upper half 1
// are card events. Both are booked against the current application, which need not be app, and are
// skipped when it has no state record.
int exec_msg_handler(app_desc_t *app, uint32_t event)
{
  if (refused("exec_msg_handler"))
    return -1;
  app_state_t *st = afw_ctx.current ? afw_ctx.current->state : nullptr;
  if (st) {
    if (event < 0x10000u) {
      uint32_t state = event & 0xffu;
      st->prev_mw = st->cur_mw;
      st->cur_mw = uint8_t(state);
      select_batt_table(state);
      if (app_mw_transit_reached(int(state)))
        hmi_key_enable_all();
      printk("prev mw = %d, curr mw = %d", st->prev_mw, st->cur_mw);
    }
    if ((event >> 16) == 1u)
      card_event(event);
  }
  if (!app || !app->msgs)
    return 0;
  for (const app_msg_entry_t *e = app->msgs; e->id != 0; e++) {
    // Entries may share an id: a handler returning 0 lets the search go on to the next match.
    if (e->id != event || e->disabled)
      continue;
    printk("[App=%s] - %s", app->name, e->name);
    int r = e->handler(event);
    if (r != 0)
      return r;
  }
  return 0;
}

// Paints app if it asked for it, then the bottom application if that one asked, unless app's
// painter returned 0. Without a request from app the bottom is still looked at.
void afw_paint_screen(app_desc_t *app)
{
  if (refused("afw_paint_screen") || !app)
    return;
  app_desc_t *bottom = afw_ctx.top >= 0 ? afw_ctx.stack[0] : nullptr;
  if (app == bottom)
    return;
  if (app->flags & AFW_F_REPAINT) {
    int r = (app->screen && app->screen->screen_on_paint) ? app->screen->screen_on_paint(app) : 0;
    app->flags &= ~AFW_F_REPAINT;
    if (r == 0)
      return;
  }
  if (bottom && bottom->screen && (bottom->flags & AFW_F_REPAINT)) {
    if (bottom->screen->screen_on_paint)
      (void)bottom->screen->screen_on_paint(bottom);
    bottom->flags &= ~AFW_F_REPAINT;
  }
}

void afw_sd_detect_tick(int why)
{
  if (why == 1)
    (void)hmi_post_event(SD_INSERT_WORD);
}

app_desc_t *afw_get_thumb(void)
{
  uint8_t v = app_pref_get8(PREF_THUMB_VIEW);
  printk("afw_get_thumb: %d", v);
  // A stored value above 1 is written back as 0, so 5 yields THM now and on the next call.
  if (v >= 2) {
    v = 0;
    app_pref_set8(PREF_THUMB_VIEW, 0);
  }
  if (v == 0)
    return AFW_APP(APP_THM);
  return AFW_APP(APP_ADVTHM);
}

int afw_is_ready(void) { return (afw_ctx.status & AFW_S_READY) ? 1 : 0; }
int afw_is_busy(void) { return (afw_ctx.status & AFW_S_BUSY) ? 1 : 0; }
int afw_is_held(void) { return (afw_ctx.status & AFW_S_HOLD) ? 1 : 0; }

void afw_set_busy(int on)
{
  if (on)
    afw_ctx.status |= AFW_S_BUSY;
  else
    afw_ctx.status &= uint8_t(~AFW_S_BUSY);
}

void afw_set_hold(int on)
{
  if (on)
    afw_ctx.status |= AFW_S_HOLD;
  else
    afw_ctx.status &= uint8_t(~AFW_S_HOLD);
}

int app_mw_transit(int state, uint32_t flags)
{
  // State 4 is waited for as 1: the wait ends when state 1 is reported.
  app_shared.mw_pending_state = state == 4 ? 1 : state;
  return mw_rec_transit(uint32_t(state), flags);
}

// Only the awaited state ends the wait; other states reported on the way leave it pending.
int app_mw_transit_reached(int state)
{
  if (state != app_shared.mw_pending_state)
    return 0;
  app_shared.mw_pending_state = 0;
  return 1;
}

int app_mw_transit_settled(void) { return app_shared.mw_pending_state == 0 ? 1 : 0; }
