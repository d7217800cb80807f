// QVIEW: the newest recording right after it was made, a movie through
// PLAY's movie object (it repeats at its end), a still through its photo
// object; the delete key leads to DELETE, the left key and a second start
// for the same file go back.
#include <string.h>

#include "app/app_delete.h"
#include "app/app_device.h"
#include "app/app_play.h"
#include "app/app_rec_presets.h"
#include "app/app_sys.h"
#include "comsvc/print/printk.h"
#include "mw/mw_dmf.h"
#include "mw/play/mw_play.h"
#include "peripheral/hmi.h"
#include "ui/screens/play_screen.h"

// Handlers work on one shared state record: on_start stores the current file's path and media type
// there, and the movie's reopening, the stop and the painter use that copy instead of asking for
// the current file again. The media type picks which player object is opened, gets the set key and
// is closed, so it must not change between start and stop. An unknown type opens and closes
// neither.
qview_app_state_t qview_app_state;

namespace {

qview_app_state_t &st = qview_app_state;
constexpr uint32_t MOVIE = 1, STILL = 2;

bool same_path(const uint16_t *a, const uint16_t *b)
{
  int i = 0;
  for (; i < 64 && a[i] && a[i] == b[i]; i++) {
  }
  // The 64 test comes first so that nothing is read past the arrays. For "AB" against "ABC" the
  // loop ends at i = 2, where 0 differs from 'C', so the result is false.
  return i == 64 || a[i] == b[i];
}

int open_movie()
{
  st.viewer_byte = 3;
  return pb_obj_video.open(st.path, &ply_app_state);
}

int on_init()
{
  printk("qview_app.on_init");
  st.viewing = 0;
  return 0;
}

int on_start()
{
  app_light_enable(0);
  uint16_t cur[64] = {};
  (void)VXP_dmf_get_cur_file(app_view_root(), cur, 64);
  // on_stop leaves this flag set, which is how a later start recognises the file it already
  // showed.
  if (st.viewing) {
    if (same_path(cur, st.path)) {
      afw_switch_back();
      return 0;
    }
    st.viewing = 0;
  }
  st.viewing = 1;
  memcpy(st.path, cur, sizeof st.path);
  char n[64];
  int i = 0;
  // Only the log text is cut to seven bits per character; the object is opened with the full
  // 16-bit path.
  for (; i < 63 && cur[i]; i++)
    n[i] = char(cur[i] & 0x7f);
  n[i] = 0;
  printk("@@@ cur file=%s", n);
  st.media = uint32_t(VXP_get_media_type(st.path));
  if (st.media == STILL) {
    (void)app_mw_transit(7, 0x20000000u);
    (void)pb_obj_photo.open(st.path, &ply_app_state);
  } else if (st.media == MOVIE) {
    (void)app_mw_transit(7, 0x10000000u);
    (void)open_movie();
  } else {
    printk("qview : unknown type");
  }
  app_repaint(&qview_app);
  return 0;
}

int on_stop()
{
  if (st.media == MOVIE)
    (void)pb_obj_video.close(0, &ply_app_state);
  else if (st.media == STILL)
    (void)pb_obj_photo.close(0, &ply_app_state);
  app_gpio50_set(0);
  app_repaint(&qview_app);
  return 0;
}

int on_play(uint32_t)
{
  app_gpio50_set(1);
  (void)app_rec_input_rest();
  return 0;
}

int go_back(uint32_t)
{
  app_beep(2);
  afw_switch_back();
  return 1;
}

int on_ok(uint32_t word)
{
  if (st.media == MOVIE) {
    app_beep(2);
    (void)pb_obj_video.event(word, &ply_app_state);
  }
  return 1;
}

int on_ply_eos(uint32_t)
{
  if (st.media == MOVIE) {
    (void)pb_obj_video.close(1, &ply_app_state);
    (void)open_movie();
  }
  app_repaint(&qview_app);
  return 1;
}

int on_delete(uint32_t)
{
  // With no files left the key gives neither a beep nor a switch, but is still answered with 1.
  if (VXP_dmf_get_total_files(app_view_root()) > 0) {
    app_beep(2);
    afw_switch_to(&delete_app);
  }
  return 1;
}

const app_msg_entry_t MSGS[] = {
    {0x00000007u, on_play, "on_play", 0},
    {HMI_EV_KEY_PRESS(HMI_KEY_L), go_back, "go_back", 0},
    {HMI_EV_KEY_PRESS(HMI_KEY_SET), on_ok, "on_ok", 0},
    {0x40040001u, on_ply_eos, "on_ply_eos", 0},
    {APP_KEY_DELETE, on_delete, "on_delete", 0},
    {0, nullptr, nullptr, 0},
};

void init_screen() { qview_init_screen(); }
int paint(app_desc_t *app)
{
  play_screen_in_t in{};
  ply_screen_input(&in);
  // Set after ply_screen_input, so QVIEW's own media type and file name replace anything it filled
  // in.
  in.media = uint8_t(st.media);
  char name[64];
  int i = 0;
  for (; i < 63 && st.path[i]; i++)
    name[i] = char(st.path[i] & 0x7f);
  name[i] = 0;
  // Points into this call's stack, so the pointer is valid only until paint returns.
  in.file = name;
  return qview_screen_paint((app->flags & AFW_F_ACTIVE) ? 1 : 0, &in);
}
const app_screen_t SCREEN = {init_screen, paint};

}  // namespace

app_desc_t qview_app = {0, "QVIEW", MSGS, &qview_app_state.mw, &SCREEN, on_init, on_start, on_stop};
