// The 3A tuning of this board's sensor and lens (fixed lens, no strobe).
#include "mw/img/aaa_tune.h"

#include "mw/img/aaa_adj.h"

namespace {

constexpr int16_t NONE_LO = -32768, NONE_HI = 32767;

}  // namespace

const aaa_tune_t aaa_tune = {
    // The luma statistic is the weighted mean tile luma / 16, the tiles
    // summing 14-bit luma over about 1.3 x 2^shift pixels, so that full
    // scale reads about 1350: 225, a sixth of it, puts a grey card at 18 %
    // of full scale in the linear raw signal.
    225,
    // No exposure option scales the target.
    1024,
    // Centre and lower weighted metering: the subject of a hand-held movie.
    0,
    // The sensor reaches 36 dB of analogue gain, and 24 dB of digital gain
    // follow; both are the ceilings the exposure program was written for.
    36,
    24,
    // Automatic flicker: 60 Hz until a detector decides (the lines follow
    // the frame rate: 50 Hz programs for 25 and 50 fps).
    0,
    // Shutter positions (larger: shorter) and AGC indexes (larger: less
    // gain). A still is taken in the running sensor mode with the
    // electronic shutter, which cannot expose longer than one frame: 1/30 s
    // (1012) in both pairs. The shortest is the table's end (2047); the
    // whole AGC range (1..96) in both pairs; a fixed iris (0).
    {1012, 1012, 2047, 1, 1, 96, 0, 0, 0},
    // ISO 50 .. 6400: the sensor's base sensitivity is ISO 100 at 0 dB
    // (AGC 96), each doubling 16 AGC steps (6 dB) further.
    {112, 96, 80, 64, 48, 32, 16, 1},
    {
        // 0: centre and lower weighted.
        {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 3, 3, 2,
         1, 1, 1, 1, 1, 1, 1, 2, 3, 5, 5, 3, 2, 1, 1, 1, 1, 1, 1, 2, 3, 5, 5, 3, 2, 1, 1, 1, 1, 1, 2, 3,
         4, 5, 5, 4, 3, 2, 1, 1, 1, 2, 3, 4, 4, 4, 4, 4, 4, 3, 2, 1, 2, 3, 4, 4, 4, 4, 4, 4, 4, 4, 3, 2},
        // 1: average.
        {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
         1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
         1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
        // 2: spot.
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0,
         0, 0, 0, 0, 0, 0, 0, 0, 1, 3, 3, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 3, 3, 1, 0, 0, 0, 0, 0, 0, 0, 0,
         0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    },
    // Dark tiles count more in normal metering, bright ones against the light.
    {150, 106, 78, 60, 48, 40, 34, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30,
     30,  30,  30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30,
     30,  30,  30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30},
    {30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30,
     30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30,
     30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 34, 40, 46, 56, 68},
    // Automatic white balance by white zones.
    2,
    // Preset 0 (daylight) when no white is found for long.
    0,
    // Ten periods between estimates at 30 fps once converged: the gains
    // follow a change of light within a second.
    10,
    {
        // This sensor sees grey under its illuminants with red gains from
        // 0.7 (tungsten-like light, strong red) to 1.3 (daylight with its
        // blue cast) and blue gains from 1.7 down to 0.75: two zones follow
        // that locus, each a narrow band (+-45) about its line so that
        // coloured tiles (the bluish texture under a red light falls 54
        // above the line) do not vote.
        {650, 1050, 900, 1900, -2387, 3366, -2387, 3456, 0, NONE_LO, 0, NONE_HI, 1},
        {950, 1400, 600, 1150, -944, 1923, -944, 2013, 0, NONE_LO, 0, NONE_HI, 1},
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    },
    0,
    2,
    // Tiles of a mean 14-bit luma below 512 (too dark to tell a colour)
    // and above 15360 (near clipping) do not vote.
    {0, 0, 1, 2, 3, 4, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5,
     5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 4, 3, 2, 1, 0, 0},
    // Presets (R, G, B): the build defaults of the parameter record.
    {{1750, 1024, 1400},
     {1000, 1024, 2175},
     {1250, 1024, 1825},
     {1500, 1024, 1600},
     {1750, 1024, 1400},
     {1825, 1024, 1250},
     {1250, 1024, 1825},
     {1500, 1024, 1600},
     {1750, 1024, 1400},
     {1250, 1024, 1825},
     {1750, 1024, 1400},
     {1600, 1024, 1380},
     {1600, 1024, 1380},
     {0, 0, 0},
     {0, 0, 0}},
    // A pixel counts in its tile's sums from a 14-bit luma of 100 up to
    // 16300: darker ones are noise, brighter ones clip.
    100,
    16300,
    // The EV ceiling base of the image parameters' defaults: the AE's
    // over-range mark and the outdoor zones of the white balance start
    // there.
    1000,
};

namespace {

constexpr aaa_adj_table_t make_adj()
{
  aaa_adj_table_t t{};
  // Noise entries applied; the second pass publishes nothing.
  t.noise_flags = 1;
  // The entries run one EV of total gain apart from no gain (entry 0 at
  // 0 dB, entry 9 at 54 dB: the sensor's 36 dB and most of the digital
  // gain's 24); low gains take the first entry.
  t.gain_start = 0;
  t.low_gain_ref = 0;
  t.last_noise = AAA_ADJ_NOISE - 1;
  for (int k = 0; k < AAA_ADJ_NOISE; k++) {
    aaa_adj_noise_t &e = t.noise[k];
    // The CFA filter strengthens by 12 a gain unit from a light 16: the
    // stand-in's picture carries no sensor noise, so these only have to
    // rise with the gain.
    e.cfa[0] = e.cfa[1] = e.cfa[2] = uint8_t(16 + 12 * k);
    e.cfa16 = uint16_t(256 + 64 * k);
    // Sharpness falls as the gain (and the noise it would sharpen) rises.
    e.v4 = uint8_t(40 - 3 * k);
    e.v5 = uint8_t(8 + k);
    e.v6 = uint16_t(1024 - 48 * k);
    e.v7 = e.v8 = e.v9 = uint8_t(4 + k);
    e.v10 = int16_t(-8 * k);
    for (int i = 0; i < 10; i++)
      e.tail[i] = uint8_t(10 * i + k);
  }
  // Colour matrices: the identity under every light (the stand-in's
  // colours are those of its scene), keyed on the R/G gains of the presets
  // from tungsten (about 1.8) to shade (about 0.95).
  t.color_flags = 3;
  t.last_color = AAA_ADJ_COLOR - 1;
  constexpr uint16_t KEYS[AAA_ADJ_COLOR] = {970, 1250, 1500, 1750, 1850};
  for (int c = 0; c < AAA_ADJ_COLOR; c++) {
    t.color[c].key = KEYS[c];
    t.color[c].matrix[0] = t.color[c].matrix[4] = t.color[c].matrix[8] = 1024;
  }
  return t;
}

}  // namespace

constexpr aaa_adj_table_t AAA_TUNE_ADJ = make_adj();
const aaa_adj_table_t aaa_tune_adj = AAA_TUNE_ADJ;

// AF step table. The fine search of single AF runs at position 26 and must
// land within one u-step (4 focus positions) of the sharpest position, so
// from position 26 on the step is one u-step; the positions before it take
// two and three u-steps for coarser searches. The pulse period of 200 us per
// position finishes a one-u-step move well within a 30 fps period.
const aaa_af_step_t aaa_tune_af_steps[AAA_AF_STEP_POSITIONS] = {
    {2000, 12}, {2000, 12}, {2000, 12}, {2000, 12}, {2000, 12}, {2000, 12}, {2000, 12}, {2000, 12},
    {2000, 12}, {2000, 12}, {2000, 12}, {2000, 12}, {2000, 12}, {2000, 8},  {2000, 8},  {2000, 8},
    {2000, 8},  {2000, 8},  {2000, 8},  {2000, 8},  {2000, 8},  {2000, 8},  {2000, 8},  {2000, 8},
    {2000, 8},  {2000, 8},  {2000, 4},  {2000, 4},  {2000, 4},  {2000, 4},  {2000, 4},  {2000, 4},
    {2000, 4},  {2000, 4},  {2000, 4},  {2000, 4},  {2000, 4},  {2000, 4},  {2000, 4},  {2000, 4},
};

// The second family's speeds: the lowest byte creeps (a u-step a period at
// 30 fps), the highest crosses the whole 2000-position travel in about two
// seconds.
const uint16_t aaa_tune_af_b_speeds[10] = {120, 180, 240, 300, 360, 480, 600, 720, 840, 960};

// The flash of a still (only with a flash mode set: the board has no
// strobe). The flash exposure takes 1/60 s, the longest time that keeps a
// hand-held flash picture sharp; the decision asks for it below a flash
// AGC of 160, a scene that needs 1/15 s at 18 dB or more. The table gives
// more power the darker the scene (smaller flash AGC), with a little less
// gain where the power is at its height; a pulse of 1000 iterations.
const aaa_tune_flash_t aaa_tune_flash = {
    1140, 160, 10, 4, {{170, 20, 0}, {140, 60, 0}, {100, 120, 4}, {-32768, 200, 8}}};

// The colour of a flash still. The flash is a light of about 5000 K; the
// still's white balance is the one AWB settled on for the light before the
// flash. Under a warm light (3000 K) the balance boosts blue, which the
// flash-lit subject does not need: the U row is 0.90 of the default and the
// V row 1.05, taking the blue cast back. At 5000 K flash and light agree:
// the default record. Under a cold light (7000 K) the balance boosts red:
// U 1.05, V 0.92. Scene -1 (a dark scene lit by the flash alone, whose
// colours fade toward the picture's edges) raises the chroma by 1.10;
// scene -2 (a close subject, where the flash is strong and skin tones
// saturate) lowers it to 0.90. The offsets stay the default's in every
// record, and both bits let matrix and offsets through. Each U and V row
// still sums to 0, so grey stays grey.
const aaa_tune_flash_color_t aaa_tune_flash_color = {
    AAA_FLASH_COLOR_MATRIX_FLAG | AAA_FLASH_COLOR_OFFSETS_FLAG,
    {{218, 732, 74, -132, -443, 575, 575, -523, -52, 16, 128, 128},
     {218, 732, 74, -108, -363, 471, 471, -428, -43, 16, 128, 128}},
    {{3, {218, 732, 74, -108, -363, 471, 549, -499, -50, 16, 128, 128}},
     {5, {218, 732, 74, -120, -403, 523, 523, -475, -48, 16, 128, 128}},
     {7, {218, 732, 74, -126, -423, 549, 481, -437, -44, 16, 128, 128}}},
    // The B/R ratios of the white-balance presets of known light: shade
    // (1250 / 1825, 7000 K), the default daylight (1400 / 1750, 5500 K),
    // fluorescent (1600 / 1500, 4500 K) and tungsten (2175 / 1000, 3000 K).
    {{701, 7000}, {819, 5500}, {1092, 4500}, {2227, 3000}},
};
