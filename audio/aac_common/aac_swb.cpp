// Scale-factor band tables by sampling rate.
#include "aac_swb.h"

namespace {

const int16_t swb_long_96[] = {0,   4,   8,   12,  16,  20,  24,  28,  32,  36,  40,  44,  48,  52,
                               56,  64,  72,  80,  88,  96,  108, 120, 132, 144, 156, 172, 188, 212,
                               240, 276, 320, 384, 448, 512, 576, 640, 704, 768, 832, 896, 960, 1024};
const int16_t swb_long_64[] = {0,   4,   8,   12,  16,  20,  24,  28,  32,  36,  40,  44,
                               48,  52,  56,  64,  72,  80,  88,  100, 112, 124, 140, 156,
                               172, 192, 216, 240, 268, 304, 344, 384, 424, 464, 504, 544,
                               584, 624, 664, 704, 744, 784, 824, 864, 904, 944, 984, 1024};
// The last band is 96 lines wide, 928 to 1023, which gives 49 bands.
const int16_t swb_long_48[] = {0,   4,   8,   12,  16,  20,  24,  28,  32,  36,  40,  48,  56,
                               64,  72,  80,  88,  96,  108, 120, 132, 144, 160, 176, 196, 216,
                               240, 264, 292, 320, 352, 384, 416, 448, 480, 512, 544, 576, 608,
                               640, 672, 704, 736, 768, 800, 832, 864, 896, 928, 1024};
// Same edges as the 48 kHz array up to 928, but the tail is split at 960 and 992, giving 51 bands.
// The two are therefore not interchangeable.
const int16_t swb_long_32[] = {0,   4,   8,   12,  16,  20,  24,  28,  32,  36,  40,  48,  56,
                               64,  72,  80,  88,  96,  108, 120, 132, 144, 160, 176, 196, 216,
                               240, 264, 292, 320, 352, 384, 416, 448, 480, 512, 544, 576, 608,
                               640, 672, 704, 736, 768, 800, 832, 864, 896, 928, 960, 992, 1024};
const int16_t swb_long_24[] = {0,   4,   8,   12,  16,  20,  24,  28,  32,  36,  40,  44,
                               52,  60,  68,  76,  84,  92,  100, 108, 116, 124, 136, 148,
                               160, 172, 188, 204, 220, 240, 260, 284, 308, 336, 364, 396,
                               432, 468, 508, 552, 600, 652, 704, 768, 832, 896, 960, 1024};
const int16_t swb_long_16[] = {0,   8,   16,  24,  32,  40,  48,  56,  64,  72,  80,  88,  100, 112, 124,
                               136, 148, 160, 172, 184, 196, 212, 228, 244, 260, 280, 300, 320, 344, 368,
                               396, 424, 456, 492, 532, 572, 616, 664, 716, 772, 832, 896, 960, 1024};
const int16_t swb_long_8[] = {0,   12,  24,  36,  48,  60,  72,  84,  96,  108, 120, 132, 144, 156,
                              172, 188, 204, 220, 236, 252, 268, 288, 308, 328, 348, 372, 396, 420,
                              448, 476, 508, 544, 580, 620, 664, 712, 764, 820, 880, 944, 1024};
// Short-window arrays end at 128, the length of one of the eight short windows, not at 1024.
const int16_t swb_short_96[] = {0, 4, 8, 12, 16, 20, 24, 32, 40, 48, 64, 92, 128};
const int16_t swb_short_48[] = {0, 4, 8, 12, 16, 20, 28, 36, 44, 56, 68, 80, 96, 112, 128};
const int16_t swb_short_24[] = {0, 4, 8, 12, 16, 20, 24, 28, 36, 44, 52, 64, 76, 92, 108, 128};
const int16_t swb_short_16[] = {0, 4, 8, 12, 16, 20, 24, 28, 32, 40, 48, 60, 72, 88, 108, 128};
const int16_t swb_short_8[] = {0, 4, 8, 12, 16, 20, 24, 28, 36, 44, 52, 60, 72, 88, 108, 128};

}  // namespace

// Bands, not entries: the closing edge is subtracted, so 13 entries give 12 bands. It works only
// on true arrays, since sizeof a pointer would give a wrong count.
#define N(a) static_cast<uint8_t>(sizeof(a) / sizeof(a[0]) - 1)
namespace {

// The position of a row is its sampling-frequency index, so the order must not change. 64000 and
// 32000 have long arrays of their own but borrow the short ones of 96 and 48 kHz.
const aac_swb_row_t rows[12] = {
    {96000, N(swb_long_96), N(swb_short_96), swb_long_96, swb_short_96},
    {88200, N(swb_long_96), N(swb_short_96), swb_long_96, swb_short_96},
    {64000, N(swb_long_64), N(swb_short_96), swb_long_64, swb_short_96},
    {48000, N(swb_long_48), N(swb_short_48), swb_long_48, swb_short_48},
    {44100, N(swb_long_48), N(swb_short_48), swb_long_48, swb_short_48},
    {32000, N(swb_long_32), N(swb_short_48), swb_long_32, swb_short_48},
    {24000, N(swb_long_24), N(swb_short_24), swb_long_24, swb_short_24},
    {22050, N(swb_long_24), N(swb_short_24), swb_long_24, swb_short_24},
    {16000, N(swb_long_16), N(swb_short_16), swb_long_16, swb_short_16},
    {12000, N(swb_long_16), N(swb_short_16), swb_long_16, swb_short_16},
    {11025, N(swb_long_16), N(swb_short_16), swb_long_16, swb_short_16},
    {8000, N(swb_long_8), N(swb_short_8), swb_long_8, swb_short_8},
};

}  // namespace
#undef N

// Matches exactly, with no rounding to the nearest rate: 44100 gives 4, 44000 gives -1.
int aac_sf_index(int32_t rate)
{
  for (int i = 0; i < 12; i++)
    if (rows[i].rate == rate)
      return i;
  return -1;
}

// Goes through aac_sf_index, whose -1 has to be caught before it is used as a subscript.
const aac_swb_row_t *aac_swb_for_rate(int32_t rate)
{
  int i = aac_sf_index(rate);
  return i < 0 ? nullptr : &rows[i];
}

const aac_swb_row_t *aac_swb_for_index(int index)
{
  // A bad index yields this shared row rather than null, so loops over the band counts simply do
  // not run. Its offset pointers are null, so check the count or rate before reading an edge.
  static const aac_swb_row_t none = {0, 0, 0, nullptr, nullptr};
  return index >= 0 && index < 12 ? &rows[index] : &none;
}
