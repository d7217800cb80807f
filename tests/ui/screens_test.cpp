// The screens' tables as the playback and recording screens use them:
// speed icons and steps, the photo's rotations, display modes by width,
// the settings icons, mode and photo-size labels and the photo screen's
// texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/screens/play_screen.h"
#include "ui/screens/rec_screen.h"

// An icon of 0 is the answer for a speed outside the table (0x300), for state 2 and for the
// stopped state. Paused and step have icons of their own, tried here at 0x100 forward.
TEST(PlayScreen, TheIconFollowsStateSpeedAndDirection)
{
  struct {
    int state;
    int32_t speed, dir;
    uint32_t want;
  } rows[] = {
      {PLAY_STATE_PLAYING, 0x100, PLAY_DIR_FORWARD, 50},
      {PLAY_STATE_PLAYING, 0x100, PLAY_DIR_REVERSE, 51},
      {PLAY_STATE_PLAYING, 0x10, PLAY_DIR_REVERSE, 190},
      {PLAY_STATE_PLAYING, 4, PLAY_DIR_FORWARD, 61},
      {PLAY_STATE_PLAYING, 0x4000, PLAY_DIR_REVERSE, 52},
      {PLAY_STATE_PLAYING, 0x300, PLAY_DIR_FORWARD, 0},
      {PLAY_STATE_PAUSED, 0x100, PLAY_DIR_FORWARD, 49},
      {PLAY_STATE_STEP, 0x100, PLAY_DIR_FORWARD, 63},
      {2, 0x100, PLAY_DIR_FORWARD, 0},
      {PLAY_STATE_STOPPED, 0x100, PLAY_DIR_FORWARD, 0},
  };
  for (const auto &r : rows)
    EXPECT_EQ(play_state_icon(r.state, r.speed, r.dir), r.want) << r.state << " " << std::hex << r.speed;
}

// A step up doubles the speed and a step down halves it. A result outside 8 to 0x1000 becomes
// 0x100 instead of sticking at the end.
TEST(PlayScreen, SpeedStepsStayWithinTheirRangeAndRotationsCycleBack)
{
  EXPECT_EQ(play_speed_step(0x100, 1), 0x200);
  EXPECT_EQ(play_speed_step(0x800, 1), 0x1000);
  EXPECT_EQ(play_speed_step(0x1000, 1), 0x100);  // not 0x2000
  EXPECT_EQ(play_speed_step(0x10, 0), 8);
  EXPECT_EQ(play_speed_step(8, 0), 0x100);  // not 4
  // EXIF 6 opens with flag 0x1000; four record keys write 3, 8, 1, 6.
  int i = play_photo_index(6);
  // The flag is looked up by the index, not by the EXIF value, so play_photo_index has to
  // translate first.
  EXPECT_EQ(play_photo_open_flag(i), 0x1000u);
  std::vector<int> written;
  for (int k = 0; k < 4; k++) {
    // The order is 1, 6, 3, 8 at indexes 0 to 3. EXIF 6 starts at index 1, so the four steps visit
    // 2, 3, 0 and 1, and the fourth is back at the start.
    i = (i + 1) % 4;
    written.push_back(play_photo_orientation(i));
  }
  EXPECT_EQ(written, std::vector<int>({3, 8, 1, 6}));
  EXPECT_EQ(play_photo_index(3), 2);
  EXPECT_EQ(play_photo_index(8), 3);
  // Orientation 2 is not among the four rotations and falls back to index 0, the place of
  // orientation 1.
  EXPECT_EQ(play_photo_index(2), 0);
  // Width 848 is the one tried at both clock rates: mode 1 needs 162000000 together with
  // interlace, and either one alone gives 0. An unlisted width such as 1000 gives -1.
  struct {
    uint32_t width, hz, interlace;
    int want;
  } modes[] = {{320, 216000000, 0, 0},  {1280, 216000000, 1, 0}, {848, 162000000, 1, 1},
               {848, 216000000, 1, 0},  {848, 162000000, 0, 0},  {1920, 216000000, 1, 3},
               {1440, 216000000, 0, 2}, {1000, 216000000, 0, -1}};
  for (const auto &m : modes)
    EXPECT_EQ(play_video_display_mode(m.width, m.hz, m.interlace), m.want) << m.width << " " << m.hz;
}

TEST(RecScreen, IconsLabelsAndThePhotoScreensTexts)
{
  // A 0 covers values without an icon, such as exposure 6 between the ends 0 and 12, and also
  // table 9, which matches no table.
  struct {
    int table;
    uint32_t value, want;
  } icons[] = {{REC_ICON_SCENE, 0, 0},    {REC_ICON_SCENE, 3, 80},      {REC_ICON_SCENE, 7, 0},
               {REC_ICON_WB, 9, 161},     {REC_ICON_WB, 2, 0},          {REC_ICON_EXPOSURE, 0, 107},
               {REC_ICON_EXPOSURE, 6, 0}, {REC_ICON_EXPOSURE, 12, 101}, {REC_ICON_ISO, 1, 0},
               {REC_ICON_ISO, 6, 3},      {REC_ICON_ISO, 8, 8},         {9, 1, 0}};
  for (const auto &r : icons)
    EXPECT_EQ(rec_screen_icon(r.table, r.value), r.want) << r.table << " " << r.value;
  EXPECT_EQ(rec_screen_scale_x(0), 85);
  EXPECT_EQ(rec_screen_scale_x(12), 228);
  // Positions run from 0 to 12; one past the end gives -1, which a caller must not draw at.
  EXPECT_EQ(rec_screen_scale_x(13), -1);
  EXPECT_STREQ(rec_screen_mode_label(25), "QVGA120");
  EXPECT_STREQ(rec_screen_mode_label(14), "VGA");
  EXPECT_STREQ(rec_screen_mode_label(12), "WVGA60");
  EXPECT_STREQ(rec_screen_mode_label(13), "WVGA");
  EXPECT_STREQ(rec_screen_mode_label(3), "");
  EXPECT_STREQ(rec_screen_photo_label(2592, 1728), "4M");
  // Both sides have to match: the right width with another height gives an empty label.
  EXPECT_STREQ(rec_screen_photo_label(2592, 1700), "");
  // Four bytes hold "10S" and its terminator exactly, so a longer text would need a bigger buffer
  // here.
  char t[4];
  rec_screen_selftimer_text(10, t);
  EXPECT_STREQ(t, "10S");
  rec_screen_selftimer_text(3, t);
  EXPECT_STREQ(t, "3S");
  // The buffer still holds "3S", so this also shows that a zero count writes an empty text over
  // the old one.
  rec_screen_selftimer_text(0, t);
  EXPECT_STREQ(t, "");
  // The argument is not the number shown: 2 gives "3".
  rec_screen_burst_text(2, t);
  EXPECT_STREQ(t, "3");
  rec_screen_burst_text(0, t);
  EXPECT_STREQ(t, "");
}
