// THM: pages of six thumbnails of the current storage's root. A page start
// reads the files around the root's current file into the six slots, gives
// the display its six windows and asks the thumbnail player for one picture
// per slot; the player's page-done word ends the busy state, after which the
// direction keys move the selection (a page change reads and decodes the
// next or previous page) and the set key goes back with the selection made
// the root's current file.
#include "app/app_thm.h"

#include <string.h>

#include "app/app_display.h"
#include "app/app_play.h"
#include "app/app_prefs.h"
#include "app/app_storage.h"
#include "app/app_sys.h"
#include "app/app_timer.h"
#include "comsvc/print/printk.h"
#include "mw/cmd/mw_cmd_disp.h"
#include "mw/cmd/mw_cmd_play.h"
#include "mw/display/display_vxp.h"
#include "mw/mw_dmf.h"
#include "mw/mw_util.h"
#include "mw/play/mw_play.h"
#include "peripheral/hmi.h"
#include "platform/kernel/itron.h"
#include "ui/screens/small_screens.h"

thm_app_state_t thm_app_state;

namespace {

thm_app_state_t &st = thm_app_state;
thm_tab_t &tab = thm_app_state.tab;

constexpr uint32_t EV_MULTI = 0x00000008u;
constexpr uint32_t EV_OPEN_COMPLETE = 0x40040006u, EV_OPEN_FAIL = 0x40040007u;
constexpr uint32_t EV_ASYNC_DONE = 0x40060000u, EV_ASYNC_FAILED = 0x40060001u;
constexpr uint32_t EV_CARD_IN = 0x00010301u, EV_CARD_OUT = 0x00010302u;
constexpr uint32_t K_UP = HMI_EV_KEY_PRESS(HMI_KEY_UP), K_DOWN = HMI_EV_KEY_PRESS(HMI_KEY_DOWN);
constexpr uint32_t K_LEFT = HMI_EV_KEY_PRESS(HMI_KEY_L), K_RIGHT = HMI_EV_KEY_PRESS(HMI_KEY_R);
constexpr uint32_t K_SET = HMI_EV_KEY_PRESS(HMI_KEY_SET);

constexpr int32_t THUMB_PLAYER = 3;
constexpr int BUSY_GROUP = 4;  // 50 ms
constexpr uint32_t MEDIA_SOUND = 3;
constexpr uint32_t NAME_BYTES = THM_NAME_CHARS * 2;
constexpr uint32_t OPEN_BLOCK_BYTES = 24;

// The picture of a slot whose file has no thumbnail to show.
constexpr const char *NO_THUMB = "Z:\\no_thm.jpg";

// The five window sets, x, y, width, height: A a 480-line TV picture, B an
// HD picture, C the 320 x 240 panel, D a 576-line TV picture, E a 360 x
// 240 panel.
constexpr display_rect_t SET_A[THM_SLOTS] = {{62, 84, 184, 138},  {268, 84, 184, 138},  {474, 84, 184, 138},
                                             {62, 244, 184, 138}, {268, 244, 184, 138}, {474, 244, 184, 138}};
constexpr display_rect_t SET_B[THM_SLOTS] = {{46, 129, 368, 207}, {460, 129, 368, 207}, {872, 129, 368, 207},
                                             {46, 369, 368, 207}, {460, 369, 368, 207}, {872, 369, 368, 207}};
constexpr display_rect_t SET_C[THM_SLOTS] = {{11, 42, 92, 69},  {114, 42, 92, 69},  {217, 42, 92, 69},
                                             {11, 122, 92, 69}, {114, 122, 92, 69}, {217, 122, 92, 69}};
constexpr display_rect_t SET_D[THM_SLOTS] = {{62, 134, 184, 138}, {268, 134, 184, 138}, {474, 134, 184, 138},
                                             {62, 294, 184, 138}, {268, 294, 184, 138}, {474, 294, 184, 138}};
constexpr display_rect_t SET_E[THM_SLOTS] = {{31, 42, 92, 69},  {134, 42, 92, 69},  {237, 42, 92, 69},
                                             {31, 124, 92, 69}, {134, 124, 92, 69}, {237, 124, 92, 69}};

constexpr uint32_t LCD_320 = 0x26, MODE_480I = 5, MODE_576I = 6, MODE_480P = 2;
constexpr uint32_t ANY_EXTRA = 0xfe;

bool busy_anim;  // the busy animation is subscribed

void to_8bit(const uint16_t *w, char *out, int n)
{
  int i = 0;
  for (; i < n - 1 && w[i]; i++)
    out[i] = char(w[i] & 0x7f);
  out[i] = 0;
}

void print_name(const char *fmt, const uint16_t *name)
{
  char n[THM_NAME_CHARS];
  to_8bit(name, n, sizeof n);
  printk(fmt, n);
}

bool medium_ready()
{
  return sys_status.storage != APP_STORAGE_NONE && sys_status.storage != APP_STORAGE_UNSET &&
         sys_status.card_ready != 0;
}

int32_t root_of_playback() { return int32_t(ply_capture_root()); }

void cursor_to_last()
{
  uint16_t name[THM_NAME_CHARS] = {};
  if (VXP_dmf_get_last_file(tab.root, name, THM_NAME_CHARS) >= 0)
    (void)VXP_dmf_set_cur_file(tab.root, mw_cmd_arg(name));
}

void make_current(const uint16_t *name)
{
  if (name[0])
    (void)VXP_dmf_set_cur_file(tab.root, mw_cmd_arg(name));
}

// The root's next (or previous) file; past the ends the first (or last),
// whether or not the media-file layer wraps itself.
int step_file(int dir, uint16_t *out)
{
  int r = dir > 0 ? VXP_dmf_get_next_file(tab.root, out, THM_NAME_CHARS)
                  : VXP_dmf_get_prev_file(tab.root, out, THM_NAME_CHARS);
  if (r < 0)
    r = dir > 0 ? VXP_dmf_get_first_file(tab.root, out, THM_NAME_CHARS)
                : VXP_dmf_get_last_file(tab.root, out, THM_NAME_CHARS);
  return r;
}

void stop_players() { (void)VXP_play_cmd(THUMB_PLAYER, MW_PLYR_THUMB_STOP | MW_PLYR_FLOW_WAIT, 0); }

// The six layer records that the windows go to, in the order of their
// sets: the LCD's (set C for the 320 x 240 panel, else E), the 480- and
// 576-line interlaced pictures, 480p, and the TV system's 720-line and
// 1080-line HD pictures; the TV and HDMI outputs share the mode ids.
void layer_records(vout_dev_cfg_t rec[THM_SLOTS], const display_rect_t *set[THM_SLOTS])
{
  const uint32_t modes[THM_SLOTS] = {
      app_display_ids[APP_DID_LCD], MODE_480I, MODE_576I, MODE_480P, app_display_ids[APP_DID_HD3],
      app_display_ids[APP_DID_HD2]};
  const display_rect_t *sets[THM_SLOTS] = {
      modes[0] == LCD_320 ? SET_C : SET_E, SET_A, SET_D, SET_A, SET_B, SET_B};
  for (int i = 0; i < THM_SLOTS; i++) {
    rec[i] = {i == 0 ? uint32_t(VOUT_DEV_LCD) : uint32_t(VOUT_DEV_ANY), modes[i], 0, ANY_EXTRA};
    set[i] = sets[i];
  }
}

// An output in a mode none of the records names gets the set of its size.
const display_rect_t *set_of(const display_dev_rec_t &d)
{
  if (d.cfg.type == VOUT_DEV_LCD)
    return d.full_w > 320 ? SET_E : SET_C;
  if (d.cfg.type != VOUT_DEV_TV && d.cfg.type != VOUT_DEV_HDMI)
    return nullptr;
  return d.full_h >= 720 ? SET_B : d.full_h >= 576 ? SET_D : SET_A;
}

void send_windows()
{
  vout_dev_cfg_t rec[THM_SLOTS];
  const display_rect_t *set[THM_SLOTS];
  layer_records(rec, set);
  for (int i = 0; i < THM_SLOTS; i++)
    if (VXP_display_cmd13(&rec[i], THM_SLOTS, set[i]) < 0)
      printk("thm_app: the windows of layer record %d were refused", i);
  for (uint32_t vout = 0; vout < 2; vout++) {
    display_dev_rec_t d{};
    if (mw_disp_cmd_get_device(vout, &d) < 0 || d.cfg.type == VOUT_DEV_NONE)
      continue;
    bool named = false;
    for (const vout_dev_cfg_t &r : rec)
      named = named || ((r.type == VOUT_DEV_ANY || r.type == d.cfg.type) && r.mode == d.cfg.mode);
    const display_rect_t *own = named ? nullptr : set_of(d);
    if (own && VXP_display_cmd13(&d.cfg, THM_SLOTS, own) < 0)
      printk("thm_app: the windows of vout %u were refused", unsigned(vout));
  }
}

// One slot's open request to the thumbnail player: the block and the name
// come from the player's pool, which takes both back once it handled the
// request (a request of no files only returns its block).
int open_slot(const uint16_t *name, uint32_t count)
{
  auto *b = mw_cmd_ptr<uint32_t>(uint32_t(mw_plyr_cmd(MW_PLYR_POOL_BLOCK, int32_t(OPEN_BLOCK_BYTES), 0)));
  if (b == nullptr) {
    printk("thm_app: no block for a thumbnail's open request");
    return -1;
  }
  memset(b, 0, OPEN_BLOCK_BYTES);
  auto *n = mw_cmd_ptr<uint16_t>(uint32_t(mw_plyr_cmd(MW_PLYR_POOL_BLOCK, int32_t(NAME_BYTES), 0)));
  if (n == nullptr) {
    printk("thm_app: no block for a thumbnail's name");
    (void)VXP_play_cmd(THUMB_PLAYER, MW_PLYR_THUMB_OPEN, mw_cmd_arg(b));
    return -1;
  }
  memset(n, 0, NAME_BYTES);
  for (int i = 0; i < THM_NAME_CHARS - 1 && name[i]; i++)
    n[i] = name[i];
  b[0] = count;
  b[1] = uint32_t(mw_cmd_arg(n));
  return VXP_play_cmd(THUMB_PLAYER, MW_PLYR_THUMB_OPEN, mw_cmd_arg(b));
}

// Every used slot's picture: the file itself for movies and photos, the
// no-thumbnail picture for sound files and files whose information cannot
// be read.
void display_page()
{
  static VXP_media_info_t info;
  static uint16_t no_thumb[THM_NAME_CHARS];
  if (!no_thumb[0])
    for (int i = 0; NO_THUMB[i]; i++)
      no_thumb[i] = uint16_t(NO_THUMB[i]);
  for (int k = 0; k < tab.on_page; k++) {
    const uint16_t *name = tab.slot_name[k];
    int32_t type = VXP_get_media_type(name);
    int r = VXP_get_media_info(name, &info);
    char n[THM_NAME_CHARS];
    to_8bit(name, n, sizeof n);
    printk("FN = %s  ret:%d", n, r);
    const uint16_t *open = nullptr;
    if (r < 0 || type == int32_t(MEDIA_SOUND))
      open = no_thumb;
    else if (type == 1 || type == 2)
      open = name;
    if (open)
      (void)open_slot(open, uint32_t(tab.on_page));
    tab.slot_info[k] = type < 0 ? type : int32_t(uint32_t(type) | tab.mode << 16);
  }
  printk(">>>> Leaving thumb_display_thumb_pic ");
}

// Used slots of the page that holds file current.
int32_t used_on_page(int32_t current)
{
  int32_t left = tab.total - current / THM_SLOTS * THM_SLOTS;
  return left < THM_SLOTS ? left : THM_SLOTS;
}

void clear_slots(int32_t from)
{
  for (int32_t k = from; k < THM_SLOTS; k++) {
    memset(tab.slot_name[k], 0, sizeof tab.slot_name[k]);
    tab.slot_info[k] = 0;
  }
}

// The page after the shown one: from its last file onwards.
void next_page()
{
  make_current(tab.slot_name[tab.on_page > 0 ? tab.on_page - 1 : 0]);
  tab.on_page = used_on_page(tab.current);
  for (int32_t k = 0; k < tab.on_page; k++)
    (void)step_file(1, tab.slot_name[k]);
  clear_slots(tab.on_page);
}

// The page before the shown one: from its first file backwards.
void prev_page()
{
  make_current(tab.slot_name[0]);
  tab.on_page = used_on_page(tab.current);
  for (int32_t k = tab.on_page - 1; k >= 0; k--)
    (void)step_file(-1, tab.slot_name[k]);
  clear_slots(tab.on_page);
}

void set_busy(bool on)
{
  if (on)
    st.flags |= THM_F_BUSY;
  else
    st.flags &= ~THM_F_BUSY;
}

int on_multi(uint32_t)
{
  (void)app_unplayable_picture_set();
  (void)app_change_display(sys_status.display_mode);
  if (medium_ready() && thm_tab_start(tab.mode) < 0) {
    set_busy(false);
    app_repaint(&thm_app);
    printk(">>> open complete! ");
  }
  return 1;
}

int on_open_complete(uint32_t)
{
  set_busy(false);
  app_repaint(&thm_app);
  printk(">>> open complete! ");
  return 1;
}

// A page that failed ends there: the busy state goes with it, else the
// keys would stay ignored.
int on_open_fail(uint32_t)
{
  set_busy(false);
  app_repaint(&thm_app);
  printk(">>> open failed! ");
  return 1;
}

int on_async_opr_finish(uint32_t)
{
  if (medium_ready() && thm_tab_start(tab.mode) < 0) {
    set_busy(false);
    app_repaint(&thm_app);
    printk(">>> open complete! ");
  }
  return 1;
}

int on_async_opr_failed(uint32_t) { return 1; }

int on_card_insert(uint32_t)
{
  (void)thm_tab_start(1);
  return 1;
}

int on_card_remove(uint32_t)
{
  stop_players();
  app_repaint(&thm_app);
  return 1;
}

int on_keypress(uint32_t word)
{
  if (afw_ctx.current != &thm_app || !medium_ready() || (st.flags & THM_F_BUSY))
    return 1;
  app_beep(2);
  int32_t step = word == K_LEFT    ? -1
                 : word == K_RIGHT ? 1
                 : word == K_UP    ? -THM_COLUMNS
                 : word == K_DOWN  ? THM_COLUMNS
                                   : 0;
  uint32_t dir_bit = word == K_LEFT    ? THM_F_LEFT
                     : word == K_UP    ? THM_F_UP
                     : word == K_RIGHT ? THM_F_RIGHT
                     : word == K_DOWN  ? THM_F_DOWN
                                       : 0;
  if (step != 0 && tab.total > 0) {
    st.flags = (st.flags & ~(THM_F_LEFT | THM_F_UP | THM_F_RIGHT | THM_F_DOWN)) | dir_bit;
    int changed = 0;
    int32_t next = thm_move(tab.current, tab.total, step, &changed);
    tab.current = next;
    if (changed) {
      if (step < 0)
        prev_page();
      else
        next_page();
      set_busy(true);
      display_page();
    }
    make_current(tab.slot_name[tab.current % THM_SLOTS]);
  } else if (word == K_SET) {
    app_repaint(&thm_app);
    st.flags |= THM_F_BUSY | THM_F_SET;
    afw_paint_screen(&thm_app);
    afw_switch_back();
  }
  app_repaint(&thm_app);
  return 1;
}

int on_init()
{
  printk("thm_app.on_init");
  uint16_t drive[3] = {'A', ':', 0};
  if (sys_status.storage == APP_STORAGE_D)
    drive[0] = 'D';
  app_storage_rescan(drive);
  st = {};
  tab.root = root_of_playback();
  if (medium_ready())
    cursor_to_last();
  thm_init_screen();
  return 0;
}

int on_start()
{
  printk("thm_app.on_start");
  tab.mode = 0;
  app_pref_set8(PREF_CAPTURE_CLASS, 3);
  (void)app_mw_transit(8, 0x80000000u);
  set_busy(true);
  int32_t root = root_of_playback();
  if (root != tab.root) {
    tab.root = root;
    if (medium_ready())
      cursor_to_last();
  }
  app_repaint(&thm_app);
  return 0;
}

int on_stop()
{
  printk("thm_app.on_stop");
  stop_players();
  app_repaint(&thm_app);
  tab.root = 3;
  return 0;
}

const app_msg_entry_t MSGS[] = {
    {EV_MULTI, on_multi, "on_multi", 0},
    {EV_OPEN_COMPLETE, on_open_complete, "on_open_complete", 0},
    {EV_OPEN_FAIL, on_open_fail, "on_open_fail", 0},
    {EV_ASYNC_DONE, on_async_opr_finish, "on_async_opr_finish", 0},
    {EV_ASYNC_FAILED, on_async_opr_failed, "on_async_opr_failed", 0},
    {K_UP, on_keypress, "on_keypress", 0},
    {K_DOWN, on_keypress, "on_keypress", 0},
    {K_LEFT, on_keypress, "on_keypress", 0},
    {K_RIGHT, on_keypress, "on_keypress", 0},
    {K_SET, on_keypress, "on_keypress", 0},
    {EV_CARD_IN, on_card_insert, "on_card_insert", 0},
    {EV_CARD_OUT, on_card_remove, "on_card_remove", 0},
    {0, nullptr, nullptr, 0},
};

void busy_animation(bool on)
{
  if (on && !busy_anim)
    busy_anim = app_timer_subscribe(BUSY_GROUP, app_format_progress_tick) == 0;
  else if (!on && busy_anim) {
    (void)app_timer_unsubscribe(BUSY_GROUP, app_format_progress_tick);
    busy_anim = false;
  }
}

void init_screen() { thm_init_screen(); }

int paint(app_desc_t *app)
{
  int active = (app->flags & AFW_F_ACTIVE) ? 1 : 0;
  if (!active) {
    busy_animation(false);
    return thm_screen_paint(0, nullptr);
  }
  uint16_t cur[THM_NAME_CHARS] = {};
  char file[THM_NAME_CHARS];
  int have = VXP_dmf_get_cur_file(3, cur, THM_NAME_CHARS);
  to_8bit(cur, file, sizeof file);
  thm_screen_in_t in{};
  in.busy = (st.flags & THM_F_BUSY) ? 1 : 0;
  in.set = (st.flags & THM_F_SET) ? 1 : 0;
  in.current = tab.current;
  in.on_page = tab.on_page;
  memcpy(in.slot_info, tab.slot_info, sizeof in.slot_info);
  in.file = have >= 0 ? file : nullptr;
  st.flags &= ~(THM_F_LEFT | THM_F_RIGHT);
  int r = thm_screen_paint(1, &in);
  if (!in.set)
    st.flags &= ~THM_F_SET;
  busy_animation(in.busy != 0);
  return r;
}

const app_screen_t SCREEN = {init_screen, paint};

}  // namespace

int thm_tab_start(uint32_t mode)
{
  tab.mode = mode;
  tab.total = VXP_dmf_get_total_files(tab.root);
  uint16_t cur[THM_NAME_CHARS] = {};
  int32_t pos = -1;
  if (VXP_dmf_get_cur_file(tab.root, cur, THM_NAME_CHARS) >= 0)
    pos = VXP_dmf_get_file_pos(tab.root, mw_cmd_arg(cur));
  tab.current = pos < 0 ? 0 : pos >= tab.total ? tab.total - 1 : pos;
  printk("====== [Total=%d], [Cur=%d] ======", int(tab.total), int(tab.current));
  if (tab.total <= 0) {
    tab.on_page = 0;
    clear_slots(0);
    stop_players();
    return -1;
  }
  send_windows();
  tab.on_page = used_on_page(tab.current);
  int32_t slot = tab.current % THM_SLOTS;
  memcpy(tab.slot_name[slot], cur, sizeof cur);
  char n[THM_NAME_CHARS];
  to_8bit(cur, n, sizeof n);
  printk("##### Cur: %s, idx=%d", n, int(tab.current));
  for (int32_t k = slot - 1; k >= 0; k--) {
    (void)step_file(-1, tab.slot_name[k]);
    print_name("====> Page_init: <%s>", tab.slot_name[k]);
  }
  for (int32_t k = 1; k < tab.on_page; k++)
    (void)step_file(1, tab.slot_name[k]);
  clear_slots(tab.on_page);
  print_name("===> Idx0: <%s>", tab.slot_name[0]);
  print_name("===> Idx1: <%s>", tab.slot_name[1]);
  make_current(tab.slot_name[slot]);
  set_busy(true);
  display_page();
  printk(">>> leaving thumb_tab_start ");
  return 0;
}

app_desc_t thm_app = {0, "THM", MSGS, &thm_app_state.mw, &SCREEN, on_init, on_start, on_stop};
