// The screens the applications' slots call, on the whole firmware: the
// playback menu and the adjustment menu's two pages, PLAY's
// photo, stopped movie and control overlay, QVIEW's paused movie, THM's
// full, partial and busy pages, advthm's label, the USB menu's choices and
// its charging, the firmware update, a dialog
// in the message box (down again after its ticks), DELETE's
// question with either choice focused, the webcam's message box, REC's
// screen idle and recording with its clock and PREC's ready and capturing,
// FORMAT's busy screen, the version label,
// each snapshot (the OSD over a fixed test picture) and each OSD bitmap the
// graphics manager saves on the card equal to its golden picture; an
// inactive paint leaves channel 0 empty.
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "fio/romfs/romfs.h"
#include "gui_board.h"
#include "gui_golden.h"
#include "iav/vout/dsp_vout.h"
#include "mw/cmd/mw_cmd_disp.h"
#include "mw/cmd/mw_cmd_gfx.h"
#include "mw/cmd/mw_cmd_res.h"
#include "mw/img/img_dzoom.h"
#include "mw/mw.h"
#include "mw/mw_util.h"
#include "sim/board/monitor.h"
#include "sim/models/nand_chip.h"
#include "sim/models/nand_ctrl.h"
#include "system/sd_fixture.h"
#include "ui/gui_res.h"
#include "ui/layouts/layouts.h"
#include "ui/menu/menu_apps.h"
#include "ui/screens/msg_box.h"
#include "ui/screens/play_screen.h"
#include "ui/screens/rec_screen.h"
#include "ui/screens/small_screens.h"
#include "ui/screens/thm_screen.h"
#include "ui/screens/zoom_indicator.h"
#include "ui/ui_host.h"

using namespace sdsys;

namespace {

constexpr int SCR_W = 320, SCR_H = 240;

void reply(void *ctx, const char *line) { *static_cast<std::string *>(ctx) += std::string(line) + "\n"; }

// Shown objects of channel 0's layout.
int shown_objects()
{
  const gobj_channel_t *c = gobj_get_channel(0);
  int n = 0;
  for (uint32_t i = 1; c && c->cur && i < c->cur->count; i++)
    n += c->cur->objs[i] && (c->cur->objs[i]->shown & 4) ? 1 : 0;
  return n;
}

}  // namespace

TEST(GuiSmallScreens, PlaybackDeleteWebcamRecAndPhotoScreensEqualTheirGoldens)
{
  struct screen {
    const char *golden;
    std::function<int()> paint;
  };
  // REC: 1080P30 with 59 min 35 s of 8.0 Mbit/s free (59:30 left), then
  // recording for one second of clock ticks.
  static rec_screen_in_t rec{};
  rec.mode = 2, rec.free_kb = 3575 * 1000, rec.rate_mbps = 8, rec.storage = 4, rec.exposure_index = 6;
  rec.zooming = 0xff;
  // PREC: 5M, ready with 123 shots left, a 10 s self-timer and bursts of 3.
  static prec_screen_in_t prec{};
  prec.cur_mw = 1, prec.photo_width = 2592, prec.photo_height = 1944, prec.remaining_shots = 123;
  prec.self_timer = 10, prec.burst = 2, prec.exposure_index = 6, prec.storage = 4;
  prec.zooming = 0xff;
  // PLAY: a write-protected photo; a stopped movie of 1 min 35 s just
  // after its state changed; the control overlay with button 2
  // highlighted; QVIEW of a paused movie.
  static play_screen_in_t photo{}, movie{}, overlay{}, qview{};
  photo.media = PLAY_MEDIA_PHOTO, photo.write_protected = 1, photo.file = "D:\\DCIM\\100MEDIA\\PICT0001.JPG";
  movie.media = PLAY_MEDIA_VIDEO, movie.play_state = PLAY_STATE_STOPPED, movie.state_changed = 1;
  movie.speed = PLAY_SPEED_NORMAL, movie.direction = PLAY_DIR_FORWARD, movie.duration_s = 95;
  movie.file = "D:\\DCIM\\100MEDIA\\MOV_0002.MP4";
  overlay = movie, overlay.overlay = 1, overlay.overlay_redraw = 1, overlay.icon_choice = 1,
  overlay.highlight = 2;
  qview = movie, qview.play_state = PLAY_STATE_PAUSED, qview.state_changed = 0, qview.file = "MOV_0003.MP4";
  // THM: a full page with file 1 selected; the last page of ten files with
  // file 9 selected and file 8 of an unknown type; a page being decoded.
  static thm_screen_in_t thm_full{}, thm_partial{}, thm_busy{};
  thm_full.current = 1, thm_full.on_page = 6, thm_full.file = "D:\\DCIM\\100MEDIA\\IMG_0002.JPG";
  for (int32_t &i : thm_full.slot_info)
    i = 2;
  thm_partial = thm_full, thm_partial.current = 9, thm_partial.on_page = 4, thm_partial.slot_info[2] = -1;
  thm_partial.file = "D:\\DCIM\\100MEDIA\\MOV_0010.MP4";
  thm_busy = thm_full, thm_busy.busy = 1;
  static uint32_t anim_bitmap, ctl_shown, fw_anim_bitmap;
  anim_bitmap = 0, ctl_shown = 0, fw_anim_bitmap = 0;
  const std::vector<screen> screens = {
      // The playback and adjustment menus as their applications open them.
      {"menu_play",
       [] {
         (void)menu_play_on_init();
         (void)menu_play_on_start();
         return menu_play_paint(1);
       }},
      {"menu_adjust",
       [] {
         (void)menu_play_paint(0);
         (void)mw_gfx_cmd(MW_GFX_CLEAR, 0, 0);
         (void)menu_adjust_on_init();
         (void)menu_adjust_on_start();
         return menu_adjust_paint(1);
       }},
      {"menu_adjust_page2",
       [] {
         // Down to the fifth of its eight items: the second page.
         for (int i = 0; i < 4; i++) {
           (void)menu_adjust_on_down(0);
           (void)menu_adjust_paint(1);
         }
         return menu_adjust_ctrl()->cursor == 4 ? 1 : -1;
       }},
      {"play_photo",
       [] {
         (void)menu_adjust_paint(0);
         (void)mw_gfx_cmd(MW_GFX_CLEAR, 0, 0);
         return play_screen_paint(1, &photo);
       }},
      {"play_movie",
       [] {
         (void)mw_gfx_cmd(MW_GFX_CLEAR, 0, 0);
         int r = play_screen_paint(1, &movie);
         anim_bitmap = gui_layouts[GUI_LAYOUT_PLAY].objs[GUI_PLAY_PLAY_ANIM]->value;
         return r;
       }},
      {"play_overlay",
       [] {
         int r = play_screen_paint(1, &overlay);
         for (int id = GUI_PLAY_CTL_CENTRE; id <= GUI_PLAY_CTL_BUTTON1; id++)
           ctl_shown = ctl_shown << 1 | (gui_layouts[GUI_LAYOUT_PLAY].objs[id]->shown & 4 ? 1 : 0);
         return r;
       }},
      {"qview_movie",
       [] {
         (void)mw_gfx_cmd(MW_GFX_CLEAR, 0, 0);
         return qview_screen_paint(1, &qview);
       }},
      {"usb_menu_camera", [] { return usb_menu_screen_paint(1, 0, 2); }},
      {"usb_menu_charging", [] { return usb_menu_screen_paint(1, 1, 2); }},
      {"fwupdate",
       [] {
         fwupdate_init_screen();
         for (int i = 0; i < 3; i++)
           fwupdate_anim_tick(1);
         fw_anim_bitmap = gui_layouts[GUI_LAYOUT_FWUPDATE].objs[GUI_FWUPDATE_BUSY_ANIM]->value;
         return fwupdate_screen_paint(1);
       }},
      {"thm_page",
       [] {
         (void)mw_gfx_cmd(MW_GFX_CLEAR, 0, 0);
         return thm_screen_paint(1, &thm_full);
       }},
      {"thm_partial_page",
       [] {
         (void)mw_gfx_cmd(MW_GFX_CLEAR, 0, 0);
         return thm_screen_paint(1, &thm_partial);
       }},
      {"thm_busy", [] { return thm_screen_paint(1, &thm_busy); }},
      {"advthm_label",
       [] {
         (void)mw_gfx_cmd(MW_GFX_CLEAR, 0, 0);
         return advthm_screen_paint(1, "D:\\DCIM\\100MEDIA\\MOV_0007.MP4");
       }},
      {"delete_choice0", [] { return delete_screen_paint(1, 0); }},
      {"delete_choice1", [] { return delete_screen_paint(1, 1); }},
      {"webcam_message", [] { return webcam_screen_paint(1); }},
      {"rec_paint_idle",
       [] {
         // The layers keep their ids across layouts: DELETE's box (8) would
         // stand for REC's message box.
         (void)mw_gfx_cmd(MW_GFX_CLEAR, 0, 0);
         (void)mw_gfx_cmd(MW_GFX_SELECT_LAYOUT, 0, GUI_LAYOUT_REC);
         rec_screen_init();
         return rec_screen_paint(1, &rec);
       }},
      {"rec_paint_recording",
       [] {
         rec.started = 1;
         int r = rec_screen_paint(1, &rec);
         for (int i = 0; i < 20; i++)
           rec_screen_clock_tick(1);
         return r;
       }},
      {"rec_zoom",
       [] {
         // A zoom of 80 steps at its 30th with a zoom key held: the
         // indicator drawn at once, filled to 30/80 of its track.
         img_dzoom_set_table(nullptr, 80);
         dzoom_state.cur_step = 30;
         rec.zooming = 1;
         int r = rec_screen_paint(1, &rec);
         rec.zooming = 0xff;
         return r;
       }},
      {"format_busy",
       [] {
         // FORMAT over REC's screen: its indicator and the third bitmap of
         // the busy animation.
         (void)mw_gfx_cmd(MW_GFX_CLEAR, 0, 0);
         (void)mw_gfx_cmd(MW_GFX_SELECT_LAYOUT, 0, GUI_LAYOUT_REC);
         format_init_screen();
         int r = format_screen_paint(1);
         for (int i = 0; i < 3; i++)
           app_format_progress_tick(1);
         return r;
       }},
      {"prec_paint_ready",
       [] {
         app_format_progress_tick(2);  // FORMAT ends: its animation goes
         (void)mw_gfx_cmd(MW_GFX_CLEAR, 0, 0);
         (void)mw_gfx_cmd(MW_GFX_SELECT_LAYOUT, 0, GUI_LAYOUT_PREC);
         return prec_screen_paint(1, &prec);
       }},
      {"prec_paint_capturing",
       [] {
         prec.cur_mw = 4, prec.self_timer = 0, prec.burst = 0;
         prec_screen_set_state(1);
         prec_screen_show_selftimer(7);
         return prec_screen_paint(1, &prec);
       }},
      {"prec_dialog_card_full",
       [] {
         app_show_dialog(4);
         return 1;
       }},
      {"prec_dialog_version",
       [] {
         app_show_dialog(3);  // the version label: a run-time text in the box
         return 1;
       }},
  };
  std::string bin = TEST_BINARY_DIR, log;
  std::string nand = imgdisk::tmp_name("gui_small.nand");
  ASSERT_EQ(system(("cp " + bin + "/tools/mknand/board_nand.bin " + nand).c_str()), 0);
  nand_chip_t *chip = nand_chip_open(nand.c_str(), &nand_chip_board_geom, 0);
  ASSERT_NE(chip, nullptr);
  std::vector<uint8_t> rgb(768), val(256, 15);
  for (int i = 0; i < 256; i++)
    rgb[3 * i] = uint8_t(i * 37), rgb[3 * i + 1] = uint8_t(i * 91), rgb[3 * i + 2] = uint8_t(i * 173);
  std::vector<std::string> pngs;
  for (const screen &s : screens)
    pngs.push_back(imgdisk::tmp_name((std::string(s.golden) + ".png").c_str()));
  std::vector<int> results, saves;
  std::vector<std::string> dialog_texts;
  // A card for the OSD's saved bitmaps.
  guiboard::card sd;
  const std::string &img = sd.img;
  ASSERT_FALSE(img.empty());
  int shown_after_leave = -1, play_shown_after_leave = -1, dot = -1;
  std::vector<int> fills, busy;
  int bar_after_hide = -1, busy_after_removal = -1;
  int box_shown = -1, box_after = -1, box_after_unknown = -1;
  uint32_t elapsed = 0;
  static std::vector<int> timer_calls, box_timer_calls, fw_timer_calls, zoom_calls;
  timer_calls.clear(), box_timer_calls.clear(), fw_timer_calls.clear(), zoom_calls.clear();
  std::vector<int> zoom_held, zoom_released, zoom_neither, zoom_hidden;
  int zoom_shown_19 = -1, zoom_shown_20 = -1;
  static uint8_t prefs[16];
  static const ui_host_t host = {
      [](int) {},
      [] {},
      [](int) {},
      [](int) { return 1; },
      nullptr,
      prefs,
      16,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      [](int what) { return what == UI_STATUS_RUN_PHASE ? 1 : 0; },  // camera running
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      [](int group, void (*cb)(int), int on) {
        // The message box's tick, the recording clock and the update's
        // animation apart (the screens' other timers are not counted); the
        // box's removal call as the framework makes it.
        if (cb == app_msgbox_tick)
          box_timer_calls.push_back(on);
        else if (cb == rec_screen_clock_tick)
          timer_calls.push_back(on);
        else if (cb == fwupdate_anim_tick)
          fw_timer_calls.push_back(on);
        else if (cb == app_zoom_indicator || cb == app_zoom_indicator_hide_tick)
          zoom_calls.push_back((cb == app_zoom_indicator ? 10 : 20) + on);
        if (group == 3 && !on)
          cb(2);
        return 0;
      }};
  const result &r = boot(
      "", &sd.cfg,
      [&] {
        ASSERT_EQ(guiboard::start_gui(true, rgb.data(), val.data(), false), "");
        ASSERT_EQ(ui_host_register(&host), 0);
        ASSERT_EQ(guiboard::grey_under_osd(), "");
        for (size_t i = 0; i < screens.size(); i++) {
          results.push_back(screens[i].paint());
          (void)dly_tsk(100);
          (void)monitor_command(("dsp snap " + pngs[i] + " vout").c_str(), reply, &log);
          (void)dly_tsk(50);
          saves.push_back(mw_gfx_cmd(MW_GFX_SAVE_BMP, 0, 0));
        }
        // Each dialog code's text in the box (the timer stays subscribed).
        for (int code : {1, 2, 4, 5, 6, 7, 8, 9}) {
          app_show_dialog(code);
          std::string t;
          for (const uint16_t *c = gobj_get_string(MSGBOX_SLOT); c && *c; c++)
            t += char(*c);
          dialog_texts.push_back(t.substr(0, t.find_last_not_of(' ') + 1));  // without the padding
        }
        // The box goes down after its 20 ticks and leaves the timer.
        for (int i = 0; i < MSGBOX_TICKS - 1; i++)
          app_msgbox_tick(1);
        box_shown = gui_layouts[GUI_LAYOUT_PREC].objs[GUI_PREC_MSG_BOX]->shown & 4 ? 1 : 0;
        app_msgbox_tick(1);
        box_after = (gui_layouts[GUI_LAYOUT_PREC].objs[GUI_PREC_MSG_BOX]->shown & 4) |
                    (gui_layouts[GUI_LAYOUT_PREC].objs[GUI_PREC_MSG_TEXT]->shown & 4);
        app_show_dialog(10);  // beyond the codes: nothing
        box_after_unknown = gui_layouts[GUI_LAYOUT_PREC].objs[GUI_PREC_MSG_BOX]->shown & 4;
        dot = int(gui_layouts[GUI_LAYOUT_REC].objs[GUI_REC_REC_DOT]->value);
        elapsed = rec_screen_elapsed();
        // The zoom indicator's timers: redrawn every 50 ms (10 + on) while a
        // zoom key is held, then its hide tick (20 + on) on group 3, which
        // hides it at its 20th tick and leaves; 0xff changes nothing.
        (void)mw_gfx_cmd(MW_GFX_SELECT_LAYOUT, 0, GUI_LAYOUT_REC);
        auto zoom_step = [&](uint8_t zooming) {
          zoom_calls.clear();
          rec.zooming = zooming;
          (void)rec_screen_paint(1, &rec);
          return zoom_calls;
        };
        zoom_held = zoom_step(1);
        zoom_released = zoom_step(0);
        zoom_neither = zoom_step(0xff);
        const gobj_t *frame = gui_layouts[GUI_LAYOUT_REC].objs[GUI_REC_ZOOM_FRAME];
        for (int i = 0; i < 19; i++)
          app_zoom_indicator_hide_tick(1);
        zoom_shown_19 = frame->shown & 4 ? 1 : 0;
        app_zoom_indicator_hide_tick(1);
        zoom_shown_20 = frame->shown & 4 ? 1 : 0;
        zoom_hidden = zoom_calls;
        img_dzoom_set_table(nullptr, 0);
        dzoom_state.cur_step = 0;
        rec.zooming = 0xff;
        results.push_back(rec_screen_paint(0, &rec));  // leaving stops the clock
        results.push_back(delete_screen_paint(0, 0));
        shown_after_leave = shown_objects();
        (void)play_screen_paint(1, &photo);
        results.push_back(play_screen_paint(0, &photo));
        play_shown_after_leave = shown_objects();
        // PLAY's progress bar: the fill is the percent of the bar's width
        // (none at 0, at most all of it); not shown, the frame goes too.
        const gfx_layout_t &pl = gui_layouts[GUI_LAYOUT_PLAY];
        for (uint32_t pct : {50u, 100u, 130u, 1u, 0u}) {
          ply_progress_show(pct, 1);
          const gobj_t *f = pl.objs[GUI_PLAY_BAR_FILL];
          fills.push_back((f->shown & 4) ? int(f->w) : -1);
        }
        ply_progress_show(40, 0);
        bar_after_hide = 0;
        for (int id : {GUI_PLAY_BAR_LEFT, GUI_PLAY_BAR_RIGHT, GUI_PLAY_BAR_TOP, GUI_PLAY_BAR_BOTTOM,
                       GUI_PLAY_BAR_FILL})
          bar_after_hide |= pl.objs[id]->shown & 4;
        // FORMAT's busy animation: twelve bitmaps in turn; its removal hides
        // it and the next tick starts at the first again.
        const gobj_t *anim = gui_layouts[GUI_LAYOUT_REC].objs[GUI_REC_BUSY_ANIM];
        (void)mw_gfx_cmd(MW_GFX_SELECT_LAYOUT, 0, GUI_LAYOUT_REC);  // FORMAT runs over REC's screen
        for (int i = 0; i < 13; i++) {
          app_format_progress_tick(1);
          busy.push_back(int(anim->value));
        }
        app_format_progress_tick(2);
        busy_after_removal = anim->shown & 4;
        app_format_progress_tick(1);
        busy.push_back(int(anim->value));
      },
      true, 60, [&] { nand_ctrl_model_set_chip(chip); });
  nand_ctrl_model_set_chip(nullptr);
  nand_chip_close(chip);
  remove(nand.c_str());
  ASSERT_EQ(r.code, BOARD_STOP_POWER_OFF) << r.ring;
  EXPECT_EQ(results, std::vector<int>(screens.size() + 3, 1));
  EXPECT_EQ(shown_after_leave, 0);
  EXPECT_EQ(play_shown_after_leave, 0);
  EXPECT_EQ(fills, std::vector<int>({122, 244, 244, 2, -1}));
  EXPECT_EQ(bar_after_hide, 0);
  EXPECT_EQ(busy, std::vector<int>({172, 173, 176, 177, 178, 179, 180, 181, 182, 183, 174, 175, 172, 172}));
  EXPECT_EQ(busy_after_removal, 0);
  EXPECT_EQ(fw_timer_calls, std::vector<int>({1, 0})) << "the update's animation from init to the paint";
  EXPECT_EQ(fw_anim_bitmap, 25u) << "three steps from bitmap 22";
  EXPECT_EQ(box_shown, 1) << "the box stays up for 19 ticks";
  EXPECT_EQ(box_after, 0) << "the message box hides after 20 ticks";
  EXPECT_EQ(box_after_unknown, 0);
  EXPECT_EQ(dialog_texts,
            std::vector<std::string>({"No card", "No file", "Card full", "Card unformatted",
                                      "Write protected", "File Error", "REC STOP", "SD Error"}));
  EXPECT_EQ(box_timer_calls, std::vector<int>({1, 0})) << "one subscription, ended by the last tick";
  EXPECT_EQ(anim_bitmap, 22u) << "a stopped movie's animation ends on bitmap 22";
  EXPECT_EQ(movie.state_changed, 0) << "the animation runs once per change";
  EXPECT_EQ(overlay.overlay_redraw, 0);
  EXPECT_EQ(ctl_shown, 0x1du) << "centre and buttons 8, 4 and 1 shown, button 2 (0x24) left out";
  EXPECT_EQ(timer_calls, std::vector<int>({1, 0}))
      << "the clock subscribed while recording, removed on leaving";
  EXPECT_EQ(elapsed, 1u);
  EXPECT_EQ(zoom_held, std::vector<int>({20, 11}));
  EXPECT_EQ(zoom_released, std::vector<int>({10, 21}));
  EXPECT_EQ(zoom_neither, std::vector<int>{});
  EXPECT_EQ(zoom_shown_19, 1);
  EXPECT_EQ(zoom_shown_20, 0) << "hidden 5 s after the release";
  EXPECT_EQ(zoom_hidden, std::vector<int>({20})) << "the hide tick leaves its group";
  EXPECT_EQ(dot, 67) << "the indicator's last bitmap of the twentieth tick";
  // Each snapshot (the OSD over the picture) and each saved OSD bitmap (the
  // OSD alone) equals its golden.
  EXPECT_EQ(saves, std::vector<int>(screens.size(), 0)) << r.ring;
  for (size_t i = 0; i < screens.size(); i++) {
    EXPECT_EQ(guigold::compare(screens[i].golden, pngs[i]), "") << log;
    EXPECT_EQ(guigold::compare_osd_bmp(img, int(i) + 1, screens[i].golden, SCR_W, SCR_H), "");
    remove(pngs[i].c_str());
  }
  remove(img.c_str());
}
