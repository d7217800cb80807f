// The stand-in's 3A statistics: with 0x2004 enabled every encode frame
// writes a block into the next slot of the 3A ring and reports it; the
// block's tiles and histograms come from the raw signal before white
// balance; disabled, the message says there is none.
#include "fake_arm.h"

#include "sim/dsp/dsp_model.h"

using namespace fake_arm;

namespace {

constexpr uint32_t AAA_RING = 0xc1800000u, AAA_LEN = 2 * 0xa00u;

dsp_wire_aaa_setup_t aaa(uint8_t on)
{
  dsp_wire_aaa_setup_t a{};
  a.code = DSP_CMD_AAA_SETUP;
  a.ae_awb_enb = a.histogram_enb = on;
  a.data_fifo_base = phys(AAA_RING);
  a.data_fifo_limit = phys(AAA_RING + AAA_LEN - 1);
  a.ae_awb_tile_num_col = 12, a.ae_awb_tile_num_row = 8;
  a.ae_awb_tile_width = 26, a.ae_awb_tile_height = 30;  // 312 x 240 of the 320 x 240 window
  a.ae_awb_pix_min_value = 0, a.ae_awb_pix_max_value = 16383;
  a.ae_awb_tile_rgb_shift = 6, a.ae_awb_tile_y_shift = 6;
  return a;
}

dsp_wire_rgb_gain_t gains(uint32_t r, uint32_t b) { return {DSP_CMD_RGB_GAIN, r, 1024, 1024, b}; }

uint32_t u32_at(const uint8_t *p) { return uint32_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24); }
uint32_t u16_at(const uint8_t *p) { return uint32_t(p[0] | p[1] << 8); }

struct block {
  uint32_t addr = 0;
  std::vector<uint8_t> bytes;
};

block newest()
{
  dsp_wire_enc_msg_t m = latest();
  block b;
  b.addr = m.aaa_data_fifo;
  if (m.aaa_data_fifo != 0xdeadbeefu && m.aaa_data_size == 0xa00u)
    b.bytes.assign(mem(m.aaa_data_fifo | 0xc0000000u), mem(m.aaa_data_fifo | 0xc0000000u) + 0xa00);
  return b;
}

}  // namespace

TEST(DspAaa, EnabledFramesWriteBlocksOfTheRawSignalIntoTheRing)
{
  EXPECT_EQ(board_fixture::run([&] {
              boot();
              wait_ms(40);
              send({bytes(preproc(320, 240)), bytes(aaa(1)), bytes(gains(1024, 1024))});
              wait_ms(100);
              block a = newest();
              ASSERT_EQ(a.bytes.size(), 0xa00u);
              EXPECT_GE(a.addr | 0xc0000000u, AAA_RING);
              EXPECT_LT(a.addr | 0xc0000000u, AAA_RING + AAA_LEN);
              // The histograms follow the 96 tiles directly (no AF part); each
              // counts every sample of its grid (160 x 120).
              for (int h = 0; h < 4; h++) {
                uint32_t n = 0;
                for (int i = 0; i < 64; i++)
                  n += u32_at(&a.bytes[96 * 12 + 4 * (64 * h + i)]);
                EXPECT_EQ(n, 160u * 120u) << "histogram " << h;
              }
              uint64_t r = 0, g = 0, b = 0;
              for (int t = 0; t < 96; t++) {
                r += u16_at(&a.bytes[12 * t]), g += u16_at(&a.bytes[12 * t + 2]),
                    b += u16_at(&a.bytes[12 * t + 6]);
                EXPECT_GT(u16_at(&a.bytes[12 * t + 8]), 0u) << "tile " << t << " luma";
              }
              EXPECT_GT(g, 0u);
              // The next frame goes to the ring's next slot; white-balance gains do
              // not change what the statistics see.
              wait_ms(34);
              block next = newest();
              EXPECT_NE(next.addr, a.addr);
              send({bytes(gains(3000, 300))});
              wait_ms(100);
              block c = newest();
              ASSERT_EQ(c.bytes.size(), 0xa00u);
              uint64_t r2 = 0, g2 = 0, b2 = 0;
              for (int t = 0; t < 96; t++)
                r2 += u16_at(&c.bytes[12 * t]), g2 += u16_at(&c.bytes[12 * t + 2]),
                    b2 += u16_at(&c.bytes[12 * t + 6]);
              EXPECT_NEAR(double(r2) / double(g2), double(r) / double(g), 0.05);
              EXPECT_NEAR(double(b2) / double(g2), double(b) / double(g), 0.05);
              // Disabled: no block.
              send({bytes(aaa(0))});
              wait_ms(100);
              EXPECT_EQ(latest().aaa_data_fifo, 0xdeadbeefu);
            }),
            BOARD_STOP_POWER_OFF);
}

// Lens shading scales the radiance by 1 - 0.5 rho^2 before the statistics
// see it: a corner tile keeps about 0.6 of its light, a centre tile all of
// it (both tiles hold still parts of the pattern).
TEST(DspAaa, ShadingDarkensTheCornersOfTheRawSignal)
{
  double corner = 0, centre = 0;
  EXPECT_EQ(board_fixture::run([&] {
              boot();
              wait_ms(40);
              dsp_wire_aaa_setup_t a = aaa(1);
              a.ae_awb_tile_y_shift = 10;  // the bright tiles' sums below 16 bits
              send({bytes(preproc(320, 240)), bytes(a), bytes(gains(1024, 1024))});
              wait_ms(100);
              block flat = newest();
              dsp_model_set_shading(1);
              wait_ms(100);
              block shaded = newest();
              dsp_model_set_shading(0);
              ASSERT_EQ(flat.bytes.size(), 0xa00u);
              ASSERT_EQ(shaded.bytes.size(), 0xa00u);
              auto luma = [](const block &b, int t) { return double(u16_at(&b.bytes[12 * t + 8])); };
              corner = luma(shaded, 0) / luma(flat, 0);
              centre = luma(shaded, 3 * 12 + 5) / luma(flat, 3 * 12 + 5);
            }),
            BOARD_STOP_POWER_OFF);
  dsp_model_scene_off();
  EXPECT_GT(corner, 0.55);
  EXPECT_LT(corner, 0.68);
  EXPECT_GT(centre, 0.97);
  EXPECT_LE(centre, 1.0);
}
