// The OV5653's sensor modes and status records.
#include "peripheral/ov5653.h"

#include <string.h>

namespace {

// The mode table's windows: output, capture origin, readout, rate, column.
constexpr ov5653_mode_win_t MODES[OV5653_MODES] = {
    {1920, 1080, 0, 4, 1920, 1084, 30, 1, 2, 0},
    {1280, 720, 0, 2, 1280, 724, 60, 1, 7, 1},
    {1280, 720, 0, 4, 1280, 724, 30, 1, 15, 2},
    {960, 720, 160, 4, 1280, 724, 30, 1, 15, 3},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 4},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 5},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 6},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 7},
    {1296, 972, 0, 4, 1296, 976, 30, 1, 5, 8},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 9},
    {1280, 720, 0, 4, 1280, 724, 60, 1, 7, 10},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 11},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 12},
    {2592, 1944, 0, 4, 2592, 1948, 10, 1, 1, 13},
    {2592, 1944, 0, 4, 2592, 1948, 10, 1, 1, 14},
    {2592, 1944, 0, 4, 2592, 1948, 10, 1, 1, 15},
    {960, 720, 160, 4, 1280, 724, 30, 1, 15, 16},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 17},
    {320, 240, 0, 4, 320, 244, 120, 1, 17, 18},
};

constexpr ov5653_agc_range_t AGC_RANGE = {0, 97, 16, 96, 96, 35, 5954, 0, 0, 0};

ov5653_status_t status;

void build_status()
{
  memset(&status, 0, sizeof status);
  status.kind = OV5653_KIND;
  status.bayer = 1;
  status.full_w = OV5653_FULL_W;
  status.full_h = OV5653_FULL_H;
  status.nmodes = OV5653_MODES;
  status.still_mode = OV5653_STILL_MODE;
  memcpy(status.mode, MODES, sizeof MODES);
  status.agc_range = AGC_RANGE;
  status.built = 1;
}

}  // namespace

extern "C" {

int ov5653_get_status(ov5653_status_t *out)
{
  if (!status.built)
    build_status();
  if (out != nullptr)
    *out = status;
  return 0;
}

int ov5653_get_agc_range(ov5653_agc_range_t *out)
{
  if (out != nullptr)
    *out = AGC_RANGE;
  return 0;
}

const ov5653_mode_win_t *ov5653_mode_win(uint32_t mode)
{
  return mode < OV5653_MODES ? &MODES[mode] : nullptr;
}

}  // extern "C"
