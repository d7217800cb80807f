// DELETE: "Delete file?" with two choices over the current file of the
// all-files root; confirming deletes it, and either way the application
// returns to the one it came from.
#include "app/app_delete.h"

#include "app/app_play.h"
#include "app/app_sys.h"
#include "comsvc/print/printk.h"
#include "mw/mw_dmf.h"
#include "peripheral/hmi.h"

// The framework's part (mw) and the selection live in one object; the descriptor below points at
// mw, while the handlers use sel through st.
delete_app_state_t delete_app_state;

namespace {

delete_app_state_t &st = delete_app_state;

int on_move(uint32_t)
{
  app_beep(2);
  // With two choices, left and right do the same: the selection flips between 0 and 1.
  st.sel ^= 1u;
  app_repaint(&delete_app);
  return 0;
}

int on_set(uint32_t)
{
  printk("fdel_ok(): sel=%d", int(st.sel));
  app_beep(2);
  if (st.sel == 1) {
    uint16_t name[64] = {};
    int32_t root = app_view_root();
    // The deletion is tried only when the current file's name was found. A failed lookup prints
    // nothing, and the switch back below happens in every case.
    if (VXP_dmf_get_cur_file(root, name, 64) >= 0 && VXP_dmf_del_file(root, int32_t(uintptr_t(name))) < 0)
      printk("ERR: fdel_ok: the file was not deleted");
  }
  afw_switch_back();
  return 0;
}

int on_leave(uint32_t)
{
  printk("fdel_leave");
  app_beep(2);
  afw_switch_back();
  return 0;
}

int on_init()
{
  printk("fdel_app.on_init");
  // Each initialisation selects the choice that keeps the file, so SET without a move deletes
  // nothing.
  st.sel = 0;
  return 0;
}

int on_start_stop()
{
  app_repaint(&delete_app);
  return 0;
}

// The delete key leaves without deleting; only SET with sel at 1 deletes. The zero entry ends the
// table.
const app_msg_entry_t MSGS[] = {
    {HMI_EV_KEY_PRESS(HMI_KEY_L), on_move, "on_move", 0},
    {HMI_EV_KEY_PRESS(HMI_KEY_R), on_move, "on_move", 0},
    {HMI_EV_KEY_PRESS(HMI_KEY_SET), on_set, "on_set", 0},
    {APP_KEY_DELETE, on_leave, "on_leave", 0},
    {0, nullptr, nullptr, 0},
};

void init_screen() {}
int paint(app_desc_t *) { return 0; }
const app_screen_t SCREEN = {init_screen, paint};

}  // namespace

app_desc_t delete_app = {0,       "DELETE", MSGS,          &delete_app_state.mw,
                         &SCREEN, on_init,  on_start_stop, on_start_stop};
