// The playback screen's tables: speed icons by speed and direction, the
// photo's four rotations and the display modes by picture width.
#include "ui/screens/play_screen.h"

namespace {

struct speed_icon {
  int32_t speed;
  uint8_t forward, reverse;
};
const speed_icon SPEEDS[] = {{4, 61, 55},     {8, 59, 53},     {0x10, 57, 190},  {0x20, 62, 56},
                             {0x40, 60, 54},  {0x80, 58, 52},  {0x100, 50, 51},  {0x200, 36, 44},
                             {0x400, 38, 46}, {0x800, 42, 48}, {0x1000, 35, 43}, {0x2000, 37, 45},
                             {0x4000, 58, 52}};
constexpr uint32_t PAUSED_ICON = 49, STEP_ICON = 63;

struct rotation {
  uint32_t open_flag;
  int orientation;
};
const rotation ROTATIONS[4] = {{0x0000, 1}, {0x1000, 6}, {0x3000, 3}, {0x2000, 8}};

constexpr uint32_t SLOW_CORE_HZ = 162000000;

}  // namespace

uint32_t play_state_icon(int state, int32_t speed, int32_t direction)
{
  if (state == PLAY_STATE_PAUSED)
    return PAUSED_ICON;
  if (state == PLAY_STATE_STEP)
    return STEP_ICON;
  if (state != PLAY_STATE_PLAYING)
    return 0;
  for (const speed_icon &s : SPEEDS)
    if (s.speed == speed)
      return direction == PLAY_DIR_REVERSE ? s.reverse : s.forward;
  return 0;
}

int32_t play_speed_step(int32_t speed, int faster)
{
  int32_t s = faster ? speed * 2 : speed / 2;
  return s > 0x1000 || s < 8 ? PLAY_SPEED_NORMAL : s;
}

int play_photo_index(int exif_orientation)
{
  switch (exif_orientation) {
  case 3: return 2;
  case 6: return 1;
  case 8: return 3;
  default: return 0;
  }
}

uint32_t play_photo_open_flag(int index) { return ROTATIONS[index & 3].open_flag; }
int play_photo_orientation(int index) { return ROTATIONS[index & 3].orientation; }

int play_video_display_mode(uint32_t width, uint32_t core_hz, uint32_t interlace)
{
  switch (width) {
  case 320:
  case 352:
  case 640:
  case 720:
  case 1280: return 0;
  case 848: return core_hz <= SLOW_CORE_HZ && interlace == 1 ? 1 : 0;
  case 1440:
  case 1920: return interlace == 1 ? 3 : 2;
  default: return -1;
  }
}
