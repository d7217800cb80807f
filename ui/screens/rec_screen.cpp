// The recording and photo screens' figures: the time left, the icons of the
// settings, the labels of the modes and photo sizes, the self-timer and
// burst texts. The free space is counted in bits in 64 bits, so that a card
// with more than 512 GB free does not wrap.
#include "ui/screens/rec_screen.h"

#include <initializer_list>
#include <stddef.h>
#include <stdio.h>

#include "comsvc/print/printk.h"
#include "mw/cmd/mw_cmd_gfx.h"
#include "mw/gfx/gobj.h"
#include "mw/mw.h"
#include "ui/layouts/layout_ids.h"
#include "ui/screens/msg_box.h"
#include "ui/screens/small_screens.h"
#include "ui/screens/zoom_indicator.h"
#include "ui/ui_host.h"

// Turns snapshots of the recording and photo state into icon, text and visibility commands, and
// keeps the clock of a running recording. rec_screen_paint compares the snapshot with the shared
// clock record to see a recording start or end, and subscribes or removes the 50 ms tick
// accordingly. That tick blinks the record dot and, once a second, advances the elapsed time and
// the host's power-off, post-record or loop counters. The photo screen has no clock but shares the
// settings, storage and zoom helpers, which relies on both layouts using the same object ids.
uint32_t rec_screen_time_left(uint32_t free_kb, uint32_t rate_mbps, uint32_t tenths)
{
  uint64_t rate = uint64_t(rate_mbps) * 1000 + uint64_t(tenths) * 100;  // kilobits per second
  if (!rate)
    return 0;
  // Kilobytes become kilobits before the division. With 8000000 KB free at 16 Mbit/s this is
  // 64000000 / 16000 = 4000 s, and 3995 is returned after the reserve below.
  uint64_t s = uint64_t(free_kb) * 8 / rate;
  // Five seconds are held back. Testing first keeps the unsigned subtraction from wrapping below
  // zero.
  if (s <= 5)
    return 0;
  s -= 5;
  return s > 0xffffffffu ? 0xffffffffu : uint32_t(s);
}

namespace {

struct icon {
  uint8_t value;
  uint8_t bitmap;
};
const icon SCENE[] = {{1, 77}, {2, 78}, {3, 80}, {4, 74}, {5, 75}, {6, 81}};
const icon WB[] = {{1, 162}, {4, 160}, {5, 159}, {9, 161}};
const icon EXPOSURE[] = {{0, 107}, {1, 106}, {2, 105}, {3, 104}, {4, 103},  {5, 102},
                         {7, 96},  {8, 97},  {9, 98},  {10, 99}, {11, 100}, {12, 101}};
const icon ISO[] = {{2, 2}, {3, 4}, {4, 6}, {5, 9}, {6, 3}, {7, 5}, {8, 8}};
struct table {
  const icon *rows;
  size_t n;
};
// The position in this array is the table number that rec_screen_icon receives, so the rows must
// stay in the order of the REC_ICON_ constants.
const table TABLES[] = {{SCENE, sizeof SCENE / sizeof SCENE[0]},
                        {WB, sizeof WB / sizeof WB[0]},
                        {EXPOSURE, sizeof EXPOSURE / sizeof EXPOSURE[0]},
                        {ISO, sizeof ISO / sizeof ISO[0]}};
// Marker positions by exposure index. Index 6 has a position (156) but no row in EXPOSURE, so
// there the marker can show while the exposure icon and its frame are hidden.
const uint8_t SCALE_X[13] = {85, 96, 108, 120, 132, 144, 156, 168, 180, 192, 204, 216, 228};

struct mode_label {
  uint32_t mode;
  const char *text;
};
const mode_label MODES[] = {{2, "1080P30"}, {5, "1440x1080"}, {7, "720P60"}, {8, "720P"},    {12, "WVGA60"},
                            {13, "WVGA"},   {14, "VGA"},      {15, "QVGA"},  {25, "QVGA120"}};
struct photo_label {
  uint32_t w, h;
  const char *text;
};
const photo_label PHOTOS[] = {
    {2048, 1536, "3M"}, {2592, 1728, "4M"}, {2592, 1944, "5M"}, {3200, 2400, "8M"}, {4000, 3000, "12M"}};

// Seconds as a tens digit (only above 9) and a units digit.
int digits(uint32_t v, char *out)
{
  int n = 0;
  // Never more than two digits are written: 120 gives "20". With the "S" and the terminator this
  // exactly fills the four bytes of rec_screen_selftimer_text.
  if (v > 9)
    out[n++] = char('0' + v / 10 % 10);
  out[n++] = char('0' + v % 10);
  return n;
}

}  // namespace

uint32_t rec_screen_icon(int t, uint32_t value)
{
  if (t < 0 || t >= int(sizeof TABLES / sizeof TABLES[0]))
    return 0;
  for (size_t i = 0; i < TABLES[t].n; i++)
    if (TABLES[t].rows[i].value == value)
      return TABLES[t].rows[i].bitmap;
  // 0 means no icon, so no row may use bitmap 0 as its picture.
  return 0;
}

int rec_screen_scale_x(uint32_t index) { return index < 13 ? SCALE_X[index] : -1; }

const char *rec_screen_mode_label(uint32_t mode)
{
  for (const mode_label &m : MODES)
    if (m.mode == mode)
      return m.text;
  return "";
}

const char *rec_screen_photo_label(uint32_t width, uint32_t height)
{
  for (const photo_label &p : PHOTOS)
    if (p.w == width && p.h == height)
      return p.text;
  return "";
}

void rec_screen_selftimer_text(uint32_t seconds, char out[4])
{
  int n = 0;
  if (seconds) {
    n = digits(seconds, out);
    out[n++] = 'S';
  }
  out[n] = 0;
}

void rec_screen_burst_text(uint32_t burst, char out[4])
{
  int n = 0;
  // The digit is one more than the setting: 2 gives "3", and 9 wraps to "0". A setting of 0 leaves
  // the text empty, which the photo screen takes as a reason to hide the burst objects.
  if (burst)
    out[n++] = char('0' + (burst + 1) % 10);
  out[n] = 0;
}

// ---- REC's screen and its clock -------------------------------------------------------

namespace {

constexpr int GROUP_50MS = 4;
constexpr int SLOT_LABEL = 187, SLOT_TIME = 188, SLOT_SHOTS = 190, SLOT_TIMER = 193, SLOT_COUNT = 233;
// Runs up and back down without repeating either end, so the wrap from the last entry to the first
// is smooth. Ten steps of 50 ms make a cycle of half a second.
const uint32_t INDICATOR[10] = {66, 67, 68, 69, 70, 71, 70, 69, 68, 67};

// running records whether the tick is subscribed, so that the paint subscribes it once and removes
// it once. ms and blink are reset by the tick's removal, elapsed and postrec by the next start.
struct rec_clock {
  uint8_t running;
  uint32_t ms;
  uint32_t blink;
  uint32_t elapsed;
  uint32_t postrec;  // seconds counted while a post-record countdown runs
} clock;

constexpr uint32_t EV_USER_STOP = 0xfffe0100u, EV_RECYCLE_STOP = 0xfffe0101u, EV_RECYCLE_START = 0xfffe0102u;
constexpr uint32_t PREF_LOOP_SEGMENT = 0x8e;
constexpr uint32_t POSTREC_LIMIT_S = 180;
constexpr int LAST_STOP_RESENT = 3;

int status(int what)
{
  const ui_host_t *h = ui_host();
  return h && h->status ? h->status(what) : 0;
}
void set_status(int what, int v)
{
  const ui_host_t *h = ui_host();
  if (h && h->set_status)
    h->set_status(what, v);
}
void post(uint32_t word)
{
  const ui_host_t *h = ui_host();
  if (h && h->post)
    (void)h->post(word);
}

// A whole second of recording: the power-off count after USB power loss,
// else the motion post-record countdown, else the loop's counter.
void clock_second()
{
  // While auto-off minutes are set, the return below keeps the post-record countdown and the loop
  // counter standing still.
  if (int minutes = status(UI_STATUS_AUTO_OFF_MINUTES)) {
    uint16_t n = uint16_t(status(UI_STATUS_OFF_SECONDS) + 1);
    // The comparison is strict: with 1 minute, a count starting at 0 reaches 60 without effect and
    // the 61st second powers off. The count is zeroed before the hook is called.
    if (n > minutes * 60) {
      set_status(UI_STATUS_OFF_SECONDS, 0);
      if (const ui_host_t *h = ui_host(); h && h->power_off)
        h->power_off();
    } else {
      set_status(UI_STATUS_OFF_SECONDS, n);
    }
    return;
  }
  if (int left = status(UI_STATUS_POSTREC)) {
    // The stop goes out during the last second, as the countdown drops from 1 to 0. postrec is
    // zeroed only when a recording starts, so it adds up over countdowns that are set anew, and
    // from 180 counted seconds on the recycle stop is posted instead.
    if (left == 1)
      post(EV_USER_STOP);
    else if (clock.postrec >= POSTREC_LIMIT_S)
      post(EV_RECYCLE_STOP);
    set_status(UI_STATUS_POSTREC, left - 1);
    clock.postrec++;
    return;
  }
  if (ui_pref_get(PREF_LOOP_SEGMENT, 1))
    set_status(UI_STATUS_REC_COUNTER2, status(UI_STATUS_REC_COUNTER2) + 1);
}

void show(int id) { (void)mw_gfx_cmd(MW_GFX_SHOW, 0, id); }
void hide(int id) { (void)mw_gfx_cmd(MW_GFX_HIDE, 0, id); }
void bitmap(int id, uint32_t b) { (void)mw_gfx_cmd(MW_GFX_SET_BITMAP, id, int32_t(b)); }
void set_slot(int slot, const char *s)
{
  uint16_t w[24];
  int n = 0;
  // Takes at most 23 characters and leaves the last place for the terminator; longer text is cut.
  for (; s[n] && n < 23; n++)
    w[n] = uint8_t(s[n]);
  w[n] = 0;
  (void)gobj_set_string(0, slot, w);
}
int timer(void (*cb)(int), int on, int group = GROUP_50MS)
{
  const ui_host_t *h = ui_host();
  return h && h->timer ? h->timer(group, cb, on) : -1;
}

constexpr int GROUP_250MS = 3;

// The zoom indicator's timers: redrawn every 50 ms while a zoom key is
// held, hidden by its tick 5 s after the release; 0xff leaves both.
void zoom_timers(uint8_t zooming)
{
  // A new key press first cancels the pending hide, which would otherwise take the indicator away
  // while the key is held. Values other than 0 and 1 change nothing.
  if (zooming == 1) {
    (void)timer(app_zoom_indicator_hide_tick, 0, GROUP_250MS);
    // Called directly once, so that the first drawing does not wait for the 50 ms tick.
    app_zoom_indicator(0);
    (void)timer(app_zoom_indicator, 1);
  } else if (zooming == 0) {
    (void)timer(app_zoom_indicator, 0);
    (void)timer(app_zoom_indicator_hide_tick, 1, GROUP_250MS);
  }
}

void zoom_timers_off()
{
  (void)timer(app_zoom_indicator, 0);
  (void)timer(app_zoom_indicator_hide_tick, 0, GROUP_250MS);
}

void apply(int what)
{
  if (const ui_host_t *h = ui_host(); h && h->apply)
    h->apply(what);
}

// An icon object: its bitmap, or hidden for a value without one.
void icon(int id, int table, uint32_t value, int pair = -1)
{
  // The optional pair object, such as an icon's frame, follows the icon, so no frame is left
  // around a missing picture.
  uint32_t b = rec_screen_icon(table, value);
  if (b) {
    bitmap(id, b);
    show(id);
    if (pair >= 0)
      show(pair);
  } else {
    hide(id);
    if (pair >= 0)
      hide(pair);
  }
}

void shown_if(int id, bool on)
{
  if (on)
    show(id);
  else
    hide(id);
}

// The settings' icons both screens show, by the same object ids.
static_assert(GUI_REC_MACRO == GUI_PREC_MACRO && GUI_REC_SCENE == GUI_PREC_SCENE &&
                  GUI_REC_WHITE_BALANCE == GUI_PREC_WHITE_BALANCE && GUI_REC_EV_SCALE == GUI_PREC_EV_SCALE &&
                  GUI_REC_EV_MARKER == GUI_PREC_EV_MARKER && GUI_REC_EV_ICON == GUI_PREC_EV_ICON &&
                  GUI_REC_EV_FRAME == GUI_PREC_EV_FRAME && GUI_REC_ISO_ICON == GUI_PREC_ISO_ICON &&
                  GUI_REC_ISO_FRAME == GUI_PREC_ISO_FRAME && GUI_REC_FLASH == GUI_PREC_FLASH &&
                  GUI_REC_STORAGE == GUI_PREC_STORAGE,
              "the recording and photo layouts share the settings' ids");
struct settings {
  uint8_t macro, ev_key, exposure_index, scene, white_balance, iso;
};

void paint_settings(const settings &in)
{
  shown_if(GUI_REC_MACRO, in.macro == 1);
  icon(GUI_REC_SCENE, REC_ICON_SCENE, in.scene);
  icon(GUI_REC_WHITE_BALANCE, REC_ICON_WB, in.white_balance);
  // An index of 13 or more has no position, so scale and marker are hidden even with the key set.
  if (in.ev_key == 1 && rec_screen_scale_x(in.exposure_index) >= 0) {
    int32_t x = rec_screen_scale_x(in.exposure_index), y = 184;
    // The marker is moved before it is shown, so it does not first appear at its old place. The
    // command gets pointers to x and y, which must outlive it.
    struct {
      int32_t id;
      int32_t *x, *y;
    } q = {GUI_REC_EV_MARKER, &x, &y};
    (void)mw_gfx_cmd(MW_GFX_MOVE, 0, mw_cmd_arg(&q));
    show(GUI_REC_EV_SCALE);
    show(GUI_REC_EV_MARKER);
  } else {
    hide(GUI_REC_EV_SCALE);
    hide(GUI_REC_EV_MARKER);
  }
  icon(GUI_REC_EV_ICON, REC_ICON_EXPOSURE, in.exposure_index, GUI_REC_EV_FRAME);
  icon(GUI_REC_ISO_ICON, REC_ICON_ISO, in.iso, GUI_REC_ISO_FRAME);
  hide(GUI_REC_FLASH);
}

void storage_icon(uint8_t storage)
{
  bitmap(GUI_REC_STORAGE, storage == 4 ? 123 : 117);
  show(GUI_REC_STORAGE);
}

}  // namespace

void ply_time_text(int object, int slot, uint32_t seconds)
{
  char buf[16];
  // The remainders keep each field to two digits: 3725 gives "01:02:05", and the hours start again
  // from 00 at 100.
  snprintf(buf, sizeof buf, "%02u:%02u:%02u", unsigned(seconds / 3600 % 100), unsigned(seconds / 60 % 60),
           unsigned(seconds % 60));
  set_slot(slot, buf);
  (void)mw_gfx_cmd(MW_GFX_SET_TEXT, object, slot);
  show(object);
}

void rec_screen_init(void) { clock.running = 0; }

uint32_t rec_screen_elapsed(void) { return clock.elapsed; }

void rec_screen_clock_tick(int why)
{
  // Clearing the part-second and the dot's step lets the next recording begin with a full second
  // and the first bitmap. elapsed is kept, so rec_screen_elapsed still gives the last length after
  // a stop.
  if (why == 2) {
    clock.ms = 0, clock.blink = 0;
    return;
  }
  clock.ms += 50;
  bitmap(GUI_REC_REC_DOT, INDICATOR[clock.blink]);
  clock.blink = (clock.blink + 1) % 10;
  // The test for equality works because 50 divides 1000 and ms returns to 0 on each hit, here at
  // every 20th tick. Another step must divide 1000 too, or the second would never be counted.
  if (clock.ms != 1000)
    return;
  clock.elapsed++;
  ply_time_text(GUI_REC_TIME_TEXT, SLOT_TIME, clock.elapsed);
  clock.ms = 0;
  clock_second();
}

int rec_screen_paint(int active, const rec_screen_in_t *in)
{
  printk("rec_app, paint screen.....");
  if (!in)
    return 1;
  bool recording = in->started == 1;
  if (!recording) {
    set_slot(SLOT_LABEL, rec_screen_mode_label(in->mode));
    show(GUI_REC_MODE_LABEL);
    show(GUI_REC_STANDBY_MARK);
    hide(GUI_REC_REC_DOT);
    // Negative free space counts as 0, which would otherwise turn into a huge unsigned figure.
    uint32_t left = rec_screen_time_left(in->free_kb > 0 ? uint32_t(in->free_kb) : 0, in->rate_mbps,
                                         in->rate_tenths);
    ply_time_text(GUI_REC_TIME_TEXT, SLOT_TIME, left);
  } else {
    hide(GUI_REC_MODE_LABEL);
    hide(GUI_REC_STANDBY_MARK);
    show(GUI_REC_REC_DOT);
  }
  // Stands after the drawing above, so that the clear also removes what this call has just shown.
  // The timers go as well, since their ticks would keep drawing on whatever screen comes next.
  if (!active) {
    (void)mw_gfx_cmd(MW_GFX_CLEAR, 0, 0);
    zoom_timers_off();
    (void)timer(app_format_progress_tick, 0);
    if (clock.running)
      (void)timer(rec_screen_clock_tick, 0);
    clock.running = 0;
    return 1;
  }
  show(GUI_REC_BATTERY);
  // A start needs started equal to 1 and a stop needs 0; any other value leaves a running clock
  // alone. Because of the running flag, repaints during a recording neither subscribe again nor
  // reset the elapsed time.
  if (!clock.running && recording) {
    (void)timer(rec_screen_clock_tick, 1);
    clock.elapsed = 0;
    clock.postrec = 0;
    ply_time_text(GUI_REC_TIME_TEXT, SLOT_TIME, 0);
    clock.running = 1;
  } else if (clock.running && in->started == 0) {
    (void)timer(rec_screen_clock_tick, 0);
    (void)timer(app_format_progress_tick, 1);
    ply_time_text(GUI_REC_TIME_TEXT, SLOT_TIME, 0);
    // Has to follow ply_time_text, which shows the object itself. The next standby paint brings it
    // back with the time left.
    hide(GUI_REC_TIME_TEXT);
    clock.running = 0;
  }
  // Back in preview after a recording that the user did not stop: loop
  // recording goes on.
  if (in->prev_mw == 5 && in->cur_mw == 1) {
    (void)timer(app_format_progress_tick, 0);
    if (ui_pref_get(PREF_LOOP_SEGMENT, 1) && status(UI_STATUS_LAST_STOP) == 0) {
      printk("ReSend recycle_start message!");
      post(EV_RECYCLE_START);
      // Marks the stop as handled: a further paint with the same two modes finds a nonzero value
      // and does not post the start again.
      set_status(UI_STATUS_LAST_STOP, LAST_STOP_RESENT);
    }
  }
  zoom_timers(in->zooming);
  paint_settings({in->macro, in->ev_key, in->exposure_index, in->scene, in->white_balance, in->iso});
  shown_if(GUI_REC_MIC_MUTED, in->mic_muted != 0);
  shown_if(GUI_REC_PROTECT, in->protect != 0);
  storage_icon(in->storage);
  // The block reason is used directly as the dialog code. Reason 0 therefore hides the box on each
  // active paint, even one whose countdown is still running, except in the USB menu.
  app_show_dialog(int(in->block));
  // These are the card dialogs: none, full, unformatted, write protected and SD error. The LED is
  // applied anew on each active paint while the reason lasts.
  if (in->block == 1 || in->block == 4 || in->block == 5 || in->block == 6 || in->block == 9)
    apply(UI_APPLY_LED_REFUSED);
  return 1;
}

// ---- PREC's screen --------------------------------------------------------------------

void prec_init_screen(void) { printk(">>>>> prec.init_screen()"); }

int prec_screen_paint(int active, const prec_screen_in_t *in)
{
  printk(">>>>> prec.screen_on_paint()");
  if (!active) {
    (void)mw_gfx_cmd(MW_GFX_CLEAR, 0, 0);
    zoom_timers_off();
    return 1;
  }
  if (!in)
    return 1;
  // A size missing from the table writes an empty text, so the label of the previous size does not
  // linger.
  set_slot(SLOT_LABEL, rec_screen_photo_label(in->photo_width, in->photo_height));
  show(GUI_PREC_SIZE_LABEL);
  // Mode 3 hides only the shots count; the ready and busy marks keep their last state.
  if (in->cur_mw == 3) {
    hide(GUI_PREC_SHOTS_LEFT);
  } else if (in->cur_mw == 4) {
    hide(GUI_PREC_PHOTO_READY);
    show(GUI_PREC_PHOTO_BUSY);
    hide(GUI_PREC_SHOTS_LEFT);
  } else {
    hide(GUI_PREC_PHOTO_BUSY);
    show(GUI_PREC_PHOTO_READY);
    // During a capture the count is neither stored nor rewritten, so the last one drawn stays.
    if (in->capture == 0) {
      ui_pref_set(0x80, 4, uint32_t(in->remaining_shots));
      printk("remain shots: %d", int(in->remaining_shots));
      // Twelve bytes hold the longest 32-bit value, "-2147483648", with its terminator.
      char buf[12];
      snprintf(buf, sizeof buf, "%d", int(in->remaining_shots));
      set_slot(SLOT_SHOTS, buf);
      show(GUI_PREC_SHOTS_LEFT);
    }
  }
  show(GUI_PREC_BATTERY);
  zoom_timers(in->zooming);
  paint_settings({in->macro, in->ev_key, in->exposure_index, in->scene, in->white_balance, in->iso});
  char t[4];
  rec_screen_selftimer_text(in->self_timer, t);
  // An empty text stands for a self-timer that is off, so icon and text are hidden together. The
  // same buffer then serves the burst text.
  if (t[0]) {
    set_slot(SLOT_TIMER, t);
    (void)mw_gfx_cmd(MW_GFX_SET_TEXT, GUI_PREC_TIMER_TEXT, SLOT_TIMER);
    show(GUI_PREC_TIMER_ICON);
    show(GUI_PREC_TIMER_TEXT);
  } else {
    hide(GUI_PREC_TIMER_ICON);
    hide(GUI_PREC_TIMER_TEXT);
  }
  rec_screen_burst_text(in->burst, t);
  if (t[0]) {
    set_slot(SLOT_COUNT, t);
    (void)mw_gfx_cmd(MW_GFX_SET_TEXT, GUI_PREC_BURST_TEXT, SLOT_COUNT);
    show(GUI_PREC_BURST_ICON);
    show(GUI_PREC_BURST_TEXT);
  } else {
    hide(GUI_PREC_BURST_ICON);
    hide(GUI_PREC_BURST_TEXT);
  }
  storage_icon(in->storage);
  return 1;
}

void prec_screen_set_state(int state)
{
  switch (state) {
  case 0: hide(GUI_PREC_CAPTURE_STATE); break;
  case 1:
    bitmap(GUI_PREC_CAPTURE_STATE, 188);
    show(GUI_PREC_CAPTURE_STATE);
    break;
  case 2:
    // Passes through bitmap 0 before 189, while state 3 sets 189 directly; both end on the same
    // picture.
    bitmap(GUI_PREC_CAPTURE_STATE, 0);
    show(GUI_PREC_CAPTURE_STATE);
    bitmap(GUI_PREC_CAPTURE_STATE, 189);
    show(GUI_PREC_CAPTURE_STATE);
    break;
  case 3:
    bitmap(GUI_PREC_CAPTURE_STATE, 189);
    show(GUI_PREC_CAPTURE_STATE);
    break;
  default: break;
  }
}

void prec_screen_show_selftimer(int seconds)
{
  printk("===>>> show selftimer time:%d \n", seconds);
  // Zero or less ends the countdown: the object is hidden and, because of the return, no beep
  // sounds.
  if (seconds <= 0) {
    hide(GUI_PREC_COUNTDOWN);
    return;
  }
  char t[4];
  int n = 0;
  // The tens digit appears only from 10 on: 9 gives "9" and 10 gives "10". There is no "S", unlike
  // in the setting's text.
  if (seconds > 9)
    t[n++] = char('0' + seconds / 10 % 10);
  t[n++] = char('0' + seconds % 10);
  t[n] = 0;
  // This slot also carries the burst text of prec_screen_paint, so it holds whichever of the two
  // was written last.
  set_slot(SLOT_COUNT, t);
  (void)mw_gfx_cmd(MW_GFX_SET_TEXT, GUI_PREC_COUNTDOWN, SLOT_COUNT);
  show(GUI_PREC_COUNTDOWN);
  const ui_host_t *h = ui_host();
  if (h && h->beep)
    h->beep(2);
}
