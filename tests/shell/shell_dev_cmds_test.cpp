// The device bring-up commands on the booted board: test's I2C access and
// refusals, vin's register decode and its interrupt rates against the DSP
// stand-in's own counts, usbclass starting mass storage and then the
// bit-stream class in its place, and
// the peripheral tests' ADC acquisition into a file of the internal drive.
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>

#include "mw/cmd/mw_cmd_res.h"
#include "comsvc/print/printk_ctrl.h"
#include "iav/api/dsp_api.h"
#include "mw/mw.h"
#include "peripheral/vin.h"
#include "sim/dsp/dsp_test.h"
#include "support/camsim_runner.h"
#include "system/nand_drive_fixture.h"
#include "tests/shell/shell_board_fixture.h"

namespace {

using shboard::run;
using shboard::wait_text;

double rate_after(const std::string &out, const std::string &label)
{
  size_t at = out.find(label);
  return at == std::string::npos ? -1 : atof(out.c_str() + at + label.size());
}

TEST(ShellDevCmds, TestVinAndUsbclassGiveTheirTextsAndVinRatesMatchTheDsp)
{
  std::string idc, refusals, parse, usage, usb, irq;
  double vin_expected = 0, vout_expected = 0;
  bool prompt = false;
  // The factory flash: the microcode for the DSP's boot.
  nandsys::nand_image nand;
  shboard::tool("cp " + std::string(TEST_BINARY_DIR) + "/tools/mknand/board_nand.bin " + nand.path);
  nand.open();
  sdsys::boot(
      "", nullptr,
      [&] {
        prompt = wait_text("a:\\> ");
        idc = run("test idc2w 0x30 5 0x5a") + run("test idc2r 0x30 5") + run("test idc4r 0x30 5");
        refusals = run("test idc2w 0x30") + run("test idc2r 0x30 zz") + run("test idc2w 0x30 5 0x1ff") +
                   run("test dump 9711") + run("test spiw") + run("test frobnicate");
        usage = run("vin") + run("vin info") + run("vin irq") + run("vin rct");
        usb = run("usbclass xyz") + run("usbclass msc") + run("usbclass bsc");
        // The DSP in preview, the video input set up as a sensor driver
        // does: pictures come in, frames go out.
        ASSERT_TRUE(sdsys::wait_mw_started());
        ASSERT_EQ(mw_resource_cmd(MW_RES_DSP_MODE, 0, 0), 0)
            << std::string(printk_ctrl.ring, printk_ctrl.in_off);
        static video_preproc_t pre;
        pre.vidcap_w = pre.main_w = pre.encode_w = pre.preview_w = 64;
        pre.vidcap_h = pre.main_h = pre.encode_h = pre.preview_h = 48;
        ASSERT_EQ(set_video_preproc(&pre), 0);
        const uint8_t cfg[12] = {0, 9, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0};
        (void)vin_reset();
        (void)vin_config(cfg);
        (void)vin_set_capture_window(8, 4, 71, 51);
        (void)vin_enable();
        (void)dly_tsk(1000);
        parse = run("vin info parse");
        dsp_test::counters c0 = dsp_test::get_counters();
        (void)dly_tsk(10000);
        dsp_test::counters c1 = dsp_test::get_counters();
        vin_expected = (c1.vin - c0.vin) / 10.0;
        vout_expected = (c1.vout - c0.vout) / 10.0;
        irq = run("vin irq 5", 30000);
      },
      false, 180, [&] { nand_ctrl_model_set_chip(nand.chip); });
  nand_ctrl_model_set_chip(nullptr);
  ASSERT_TRUE(prompt) << shboard::console();
  EXPECT_NE(idc.find("idc2w addr:0x30,subaddr:0x5 = data:0x5a\r\n"), std::string::npos) << idc;
  EXPECT_NE(idc.find("idc2r addr:0x30,subaddr:0x5, data:0x"), std::string::npos) << idc;
  EXPECT_NE(idc.find("idc4r addr:0x30,subaddr:0x5, data:0x"), std::string::npos) << idc;
  for (const char *t :
       {"idc2w <addr subaddr data>: prama num error!", "idc2r <addr subaddr>: subaddr invalid!",
        "idc2w <addr subaddr data>: data invalid!", "dump <9710>: prama error!",
        "spiw <addr|data>: not implemented!", "not implemented!"})
    EXPECT_NE(refusals.find(t), std::string::npos) << t << refusals;
  for (const char *t : {"valid command for vin are:\r\n\tinfo\r\n\tirq\r\n\trct", "Usage: info [dump|parse]",
                        "Usage: irq [time_sec]", "Usage: rct [dump|parse]"})
    EXPECT_NE(usage.find(t), std::string::npos) << t << usage;
  for (const char *t : {"Usage: usbclass [bsc|msc]\r\nbsc - bitstream class.\r\nmsc - mass storage class.",
                        "usb init msc successfully", "usb init bsc successfully"})
    EXPECT_NE(usb.find(t), std::string::npos) << t << usb;
  EXPECT_NE(parse.find("state:\t\t\trun"), std::string::npos) << parse;
  for (const char *t : {"vsync: vsync detected", "emb_sync:\t\t\tCCIR656", "win_en :\t\t1",
                        "yuv_mode :\t\t0x12", "S_Hcap_start:\t\t8", "S_Vcap_end:\t\t51"})
    EXPECT_NE(parse.find(t), std::string::npos) << t << parse;
  ASSERT_GT(vin_expected, 10.0);
  ASSERT_GT(vout_expected, 10.0);
  EXPECT_NEAR(rate_after(irq, "Vin frame rate:\t\t"), vin_expected, vin_expected / 100) << irq;
  EXPECT_NEAR(rate_after(irq, "Vout frame rate:\t"), vout_expected, vout_expected / 100) << irq;
}

// Ten seconds at a 10 ms period through 4 KB: 1000 points, a threshold of
// half a ring (512), two iterations, the second of 488 points; one line a
// point in a file of the internal drive.
TEST(ShellDevCmds, AdcAcquireWritesItsPointsToAFile)
{
  // Without the application, whose DSP start-up would print into the lines.
  camsim::result r = camsim::run(
      "--cmdline app=disable",
      "printf 'sleep 1\\nformat a\\nt adc set_rate 10\\nt adc acquire a:\\\\adc.txt 4 "
      "10\\ncat a:\\\\adc.txt\\necho end\\n'");
  EXPECT_EQ(r.status, 0) << r.out;
  for (const char *t : {"Acquiring 10 sec data to 'a:\\adc.txt' with 4 KB buffer",
                        "In 10 sec we need to collect 1000 data points", "Setting threshold to 512 points",
                        "Acquisition loop to iterate 2 times", "Last iteration has left-over of 488 points",
                        "Starting to capture data with threshold 512 filled every 5120 ms...++",
                        "       0 1023  800 1023 1023", "     999 1023  800 1023 1023"})
    EXPECT_NE(r.out.find(t), std::string::npos) << t << r.out.substr(0, 3000);
  EXPECT_EQ(r.out.find("    1000 "), std::string::npos);
}

}  // namespace
