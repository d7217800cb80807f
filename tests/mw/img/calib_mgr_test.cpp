// The calibration manager over the board's NAND: the site table and the
// sections land in object 1 with their sizes and come back after a power
// cycle; "status" and "reset" answer with their texts; a section of the
// wrong size resets its sites and is erased.
#include <string.h>

#include "fio/nand/nand_fixture.h"
#include "fio/nftl/nftl.h"
#include "fio/nvd/nvd.h"
#include "mw/img/calib_mgr.h"
#include "mw/img/img_bpc.h"
#include "mw/img/img_mgr.h"
#include "mw/img/lens_cal.h"
#include "mw/img/img_sensor_proc.h"
#include "mw/mw_fixture.h"
#include "platform/bus/bus.h"
#include "sim/models/lens_model.h"

namespace {

class CalibMgr : public nandtest::NandTest {
protected:
  void on_store(std::function<void()> body)
  {
    boot([&] {
      for (int i = 0; i < NFTL_PARTS; i++)
        ASSERT_EQ(nftl_api_init_lock(i), 0);
      for (int i = 0; i < NVD_OBJS; i++)
        ASSERT_EQ(nvd_init_lock(i), 0);
      body();
      EXPECT_EQ(nvd_obj_deinit(CALIB_NVD_OBJ), 0);
    });
  }
  void power_cycle()
  {
    std::string img = path;
    nand_chip_close(chip);
    chip = nullptr;
    made = false;  // the same image again
    make_chip(nand_chip_board_geom, img);
    made = true;
  }
};

std::string text_of(uint8_t code, int rc, calib_result_t r)
{
  char out[160];
  calib_format_result(code, rc, &r, out, sizeof out);
  return out;
}

}  // namespace

TEST_F(CalibMgr, TheTableAndSectionsLandInObject1AndComeBack)
{
  make_chip(nand_chip_board_geom);
  on_store([] {
    ASSERT_EQ(calib_start(), 0);
    for (uint32_t id = 2; id <= CALIB_IDS; id++)
      EXPECT_EQ(calib_rebuild(id), 0) << "nothing stored: the reset section is saved, id " << id;
    const int sizes[CALIB_IDS] = {1024, 4096, 204800, 2048, 256};
    for (int item = 0; item < CALIB_IDS; item++)
      EXPECT_EQ(nvd_obj_get_size(CALIB_NVD_OBJ, item), sizes[item]) << "item " << item;
    EXPECT_EQ(calib_sites[7].size, 133120u);
    EXPECT_EQ(calib_sites[1].device_id, 0x80);
    EXPECT_EQ(calib_rebuild(6), -1);
    // A result and a site's data, stored and saved.
    calib_result_t r{};
    r.code = 0;
    r.count = 2;
    r.value[0] = 1234, r.value[1] = -5;
    calib_store_result(8, 1, &r);
    calib_site_area(8)[30] = 0x5a;
    // White-balance values: the low colour temperature's target R 1.5 x its
    // reference, the others equal.
    uint8_t *wbv = calib_site_area(8);
    for (int i = 0; i < 12; i++)
      wbv[2 * i] = 0, wbv[2 * i + 1] = 4;
    wbv[0] = 0x00, wbv[1] = 0x06;
    ASSERT_EQ(calib_save(8), 0);
    ASSERT_EQ(calib_save_table(), 0);
    EXPECT_EQ(text_of(8, 0, r), "OK:wb calibration:   1234    -5  ");
    r.code = CALIB_ERR_NOT_SUPPORTED;
    EXPECT_EQ(text_of(9, -1, r), "NG:iso calibration: Not supported  1234  -5 ");
    // "status" of the site; an unknown one refused.
    int16_t p[1] = {8};
    calib_result_t s{};
    ASSERT_EQ(calib_sys_command(CALIB_SYS_STATUS, p, &s), 0);
    EXPECT_EQ(text_of(CALIB_SYS_STATUS, 0, s), "[STATUS]wb: 0x1");
    p[0] = 13;
    EXPECT_EQ(calib_sys_command(CALIB_SYS_STATUS, p, &s), -1);
    EXPECT_EQ(calib_sys_command(8, p, &s), -1) << "a site code is no system command";
    // tilt succeeds without measuring; the others are not on this board.
    EXPECT_EQ(calib_run_site(12, p, &s), 0);
    EXPECT_EQ(calib_run_site(0, p, &s), -1);
    // Parsed lines run: a site that fails keeps its stored result.
    const std::string wb = "cal wb 1 2048 1024 100 100 60", st = "cal status wb", bad = "cal status nosuch";
    calib_script_t c{};
    char out[160];
    ASSERT_EQ(calib_parse_script(wb.data(), wb.size(), &c), 0);
    std::string from = mwtest::ring();
    EXPECT_EQ(calib_execute(&c, out, sizeof out), -1);
    EXPECT_STREQ(out, "NG:wb calibration: Normal error  1  0  0 ") << "no statistics to measure here";
    std::string said = mwtest::ring().substr(from.size());
    EXPECT_NE(said.find("[CAL]NG site 8(wb): status:1 enable:1"), std::string::npos) << said;
    EXPECT_NE(said.find("Calibration site wb is finished"), std::string::npos) << said;
    EXPECT_EQ(calib_results[8].value[0], 1234) << "the stored result stays";
    ASSERT_EQ(calib_parse_script(st.data(), st.size(), &c), 0);
    EXPECT_EQ(calib_execute(&c, out, sizeof out), 0);
    EXPECT_STREQ(out, "[STATUS]wb: 0x1");
    ASSERT_EQ(calib_parse_script(bad.data(), bad.size(), &c), 0);
    EXPECT_EQ(calib_execute(&c, out, sizeof out), 0);
    EXPECT_STREQ(out, "[STATUS]all: 0x0") << "an unknown site name asks for all";
  });
  power_cycle();
  on_store([] {
    ASSERT_EQ(calib_start(), 0);
    for (uint32_t id = 2; id <= CALIB_IDS; id++)
      EXPECT_EQ(calib_rebuild(id), 0);
    EXPECT_EQ(calib_sites[8].status, 1) << "the table came back";
    EXPECT_EQ(calib_results[8].value[0], 1234);
    EXPECT_EQ(calib_site_area(8)[30], 0x5a) << "the section came back";
    // Applied at start: the values in force.
    img_wb_cal = {};
    for (uint32_t site = 1; site <= 10; site++)
      EXPECT_EQ(calib_init_site(site), 0);
    EXPECT_EQ(img_wb_cal.lct_tgt[0], 1536);
    EXPECT_EQ(img_wb_cal.hct_ref[2], 1024);
    EXPECT_EQ(calib_init_site(11), -1);
    // A target beyond twice its reference: all back to 1.0.
    calib_site_area(8)[1] = 0x09;  // 2304 / 1024
    std::string from = mwtest::ring();
    EXPECT_EQ(calib_init_site(8), 0);
    EXPECT_EQ(img_wb_cal.lct_tgt[0], 1024);
    EXPECT_NE(mwtest::ring().find("wb compensation values has error, reset it", from.size()),
              std::string::npos);
    // A stored entry of another device id is reset at start.
    calib_sites[1].device_id = 0x81;
    calib_sites[1].status = 1;
    EXPECT_EQ(calib_init_site(1), 0);
    EXPECT_EQ(calib_sites[1].device_id, 0x80);
    EXPECT_EQ(calib_sites[1].status, 0);
    EXPECT_NE(mwtest::ring().find("[CAL]check site 1: device ID mismatched:129/128 (af)", from.size()),
              std::string::npos);
    // "reset blc" clears site 10 and answers [RESET]blc; "reset wb" sets
    // the white-balance values back to 1.0.
    int16_t p[1] = {10};
    calib_result_t r{};
    calib_sites[10].status = 1;
    ASSERT_EQ(calib_sys_command(CALIB_SYS_RESET, p, &r), 0);
    EXPECT_EQ(text_of(CALIB_SYS_RESET, 0, r), "[RESET]blc");
    EXPECT_EQ(calib_sites[10].status, 0);
    p[0] = 8;
    ASSERT_EQ(calib_sys_command(CALIB_SYS_RESET, p, &r), 0);
    EXPECT_EQ(calib_sites[8].status, 0);
    EXPECT_EQ(calib_site_area(8)[0] | calib_site_area(8)[1] << 8, 1024);
    EXPECT_EQ(calib_site_area(8)[30], 0);
    // A stored section 2 of 2048 bytes where 4096 are expected: sites 1-4
    // reset, the section erased, -1.
    std::vector<uint8_t> small(2048, 7);
    ASSERT_EQ(nvd_obj_save(CALIB_NVD_OBJ, 1, small.data(), 2048), 0);
    calib_sites[1].status = calib_sites[4].status = 1;
    EXPECT_EQ(calib_rebuild(2), -1);
    EXPECT_EQ(nvd_obj_get_size(CALIB_NVD_OBJ, 1), 0);
    EXPECT_EQ(calib_sites[1].status, 0);
    EXPECT_EQ(calib_sites[4].status, 0);
  });
}

// The bad-pixel site's pages start 78 bytes into its 133120-byte area, so
// the last page keeps what is left of its 20480 bytes. A mask saved into
// the area lands in object 1 and comes back after a power cycle, unpacked
// and set up for correction; a stored size beyond its page is refused. A
// valid vignette table is applied at start.
TEST_F(CalibMgr, BadPixelMapsComeBackAfterAPowerCycleAndPagesFitTheirArea)
{
  make_chip(nand_chip_board_geom);
  static const uint32_t BITS[] = {0, 7, 2815, 2816 * 100 + 1234, 2816 * 1943 + 2591};
  on_store([] {
    ASSERT_EQ(calib_start(), 0);
    ASSERT_EQ(calib_rebuild(3), 0);
    ASSERT_EQ(calib_init_site(7), 0);
    EXPECT_EQ(img_bpc_store.count, 3);
    EXPECT_EQ(img_bpc_store.page[0].capacity, 71680u);
    EXPECT_EQ(img_bpc_store.page[1].capacity, 40960u);
    EXPECT_EQ(img_bpc_store.page[2].capacity, 20480u - 78) << "the last page ends at the area's end";
    EXPECT_EQ(img_bpc_store.page[2].addr + img_bpc_store.page[2].capacity,
              uint32_t(uintptr_t(calib_site_area(7))) + 133120);
    uint32_t w = 0, h = 0, pitch = 0;
    uint8_t *m = img_bpc_class_mask(0, &w, &h, &pitch);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(w, 2816u);
    memset(m, 0, pitch * h);
    for (uint32_t b : BITS)
      m[b / 8] = uint8_t(m[b / 8] | 1u << (b % 8));
    ASSERT_EQ(img_save_bad_pixel(IMG_MODE_STILL), 0);
    EXPECT_GT(img_bpc_store.page[0].packed, 2816u * 1944 / 8 / 255);
    // A stored page 2 claiming its whole first capacity.
    bpc_store_t rec;
    memcpy(&rec, calib_site_area(7) + 4, sizeof rec);
    rec.page[2].packed = 20480;
    memcpy(calib_site_area(7) + 4, &rec, sizeof rec);
    // The calibration object's flash holds one copy of this section: the
    // second save replaces the stored copy.
    std::string from = mwtest::ring();
    ASSERT_EQ(calib_save(7), 0);
    EXPECT_NE(mwtest::ring().find("[CAL]no room for a second copy of calib ID:3", from.size()),
              std::string::npos);
    memset(m, 0, pitch * h);
  });
  power_cycle();
  on_store([] {
    ASSERT_EQ(calib_start(), 0);
    ASSERT_EQ(calib_rebuild(3), 0);
    std::string from = mwtest::ring();
    ASSERT_EQ(calib_init_site(7), 0);
    std::string said = mwtest::ring().substr(from.size());
    EXPECT_NE(said.find("unpacked badpixel mask: page:0 count:5"), std::string::npos) << said;
    EXPECT_NE(said.find("stored badpixel mask of page 2: 20480 bytes do not fit its 20402"),
              std::string::npos)
        << said;
    EXPECT_EQ(img_bpc_store.page[2].packed, 0u);
    uint32_t pitch = 0, h = 0;
    const uint8_t *m = img_bpc_class_mask(0, nullptr, &h, &pitch);
    uint32_t set = 0;
    for (uint32_t i = 0; i < pitch * h; i++)
      set += uint32_t(__builtin_popcount(m[i]));
    EXPECT_EQ(set, 5u);
    for (uint32_t b : BITS)
      EXPECT_TRUE(m[b / 8] >> (b % 8) & 1) << b;
    EXPECT_EQ(img_bpc_setup.input_addr, uint32_t(uintptr_t(m))) << "the correction reads the mask";
    EXPECT_EQ(img_bpc_setup.enable, 3);
    EXPECT_EQ(img_bpc_setup.width, 2592u);
    EXPECT_EQ(img_bpc_setup.pitch, 352u);
  });
}

// A lens without a lens calibration (the fixed lens, and kind 0x40 whose AF
// family has none): the af site answers "Not supported" with the code in
// the area's first byte; the descriptor's address stays whole.
TEST(LensCal, ALensKindWithoutCalibrationMarksTheAreaUnsupported)
{
  for (uint8_t kind : {uint8_t(0), uint8_t(0x40)}) {
    (void)lens_model_attach();
    lens_model_set_kind(kind);
    static uint8_t area[2048];
    memset(area, 0x55, sizeof area);
    calib_desc_t d = {sizeof area, uint32_t(reinterpret_cast<uintptr_t>(area))};
    const calib_desc_t before = d;
    EXPECT_EQ(lens_cal_dispatch(1, &d), -1);
    EXPECT_EQ(area[0], LENS_CAL_UNSUPPORTED);
    EXPECT_EQ(area[1], 0x55);
    EXPECT_EQ(memcmp(&d, &before, sizeof d), 0);
    EXPECT_EQ(lens_cal_dispatch(3, &d), -1);  // no mechanical shutter to calibrate either
    calib_result_t r{};
    int16_t param[2] = {1, 2};
    EXPECT_EQ(calib_run_site(1, param, &r), -1);
    EXPECT_EQ(r.code, CALIB_ERR_NOT_SUPPORTED) << int(kind);
    lens_model_set_kind(0);
    bus_detach(0x7000f000u);
  }
}
