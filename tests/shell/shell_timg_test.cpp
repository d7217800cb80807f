// "t img" on the booted board: the option list for no option and an unknown
// one, every option's usage and refusals, the read-outs and settings that
// need no preview (the refused gain and frame rate with their usage, the
// LCD size out of range, the 3A switches read back after "on" and "off",
// the AF and lens read-outs of the board's fixed lens), and the private
// EXIF data of a picture on the card.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <fstream>
#include <iterator>

#include "tests/shell/shell_board_fixture.h"

namespace {

using shboard::run;
using shboard::wait_text;

}  // namespace

TEST(ShellTimg, OptionTextsAndThe3aSwitches)
{
  struct row {
    std::string line;
    std::vector<std::string> want;
  };
  const std::vector<row> rows = {
      {"t img",
       {"Usage: t img [OPTION] VALUE...", "\t-3a:        3A(AE/AWB/AF/ADJ) control",
        "Try 't img [OPTION] --help'"}},
      {"t img -nosuch", {"Usage: t img [OPTION] VALUE...", "\t-exif:      private exif info"}},
      {"t img -agc 4", {"invalid input db value", "Usage: t img -agc:"}},
      {"t img -agc 3x", {"invalid input db value"}},
      {"t img -fr 1 25", {"invalid input value", "Usage: t img -fr"}},
      {"t img -fr 3 30", {"invalid input value"}},
      {"t img -lcd 3", {"Undefined LCD_ID!"}},
      {"t img -lcd 1", {"Set LCD size to 360x240 16:9"}},
      {"t img -3a --help",
       {"Usage: t img -3a  [on|off|]:\tturn on/off 3A", "img -3a  [mode]   :\tenter 3A tuning mode"}},
      {"t img -3a off", {}},
      {"t img -3a info", {"ae :off", "awb:off", "af :off", "adj:off"}},
      {"t img -3a on", {}},
      {"t img -3a info", {"ae :on", "awb:on", "af :on", "adj:on"}},
      {"t img -awb info", {"AWB :on", "wb gain: R:"}},
      {"t img -dzoom 3 3 1", {"invalid input value", "Usage: t img -dzoom"}},
      {"t img -dzoom 0 6 1", {"invalid input value"}},
      {"t img -dzoom status", {"current step: 0", "digital region: 0"}},
      {"t img -adj off", {}},
      {"t img -adj info", {"ADJ :off"}},
      {"t img -adj on", {}},
      {"t img -adj info", {"ADJ :on"}},
      {"t img -adj load x",
       {"invalid input value", "Usage: t img -adj  [on|off]", "t img -adj  load [mode] [path]"}},
      {"t img -bpc set 4 3 255", {"Set bad pixel correction level:3", "Set static bad pixel mask as:0xff"}},
      {"t img -bpc set 2 3 0", {"invalid input value", "Usage: t img -bpc set"}},
      {"t img -bpc set 4 6 0", {"invalid input value"}},
      {"t img -bpc info", {"1XBIN: mask ", "4XBIN: mask ", "Others: mask 0 bits"}},
      // A detection run outside preview: the recorder takes no raw capture.
      {shboard::st("t img -bpc init"), {"rc=0"}},
      {shboard::st("t img -bpc run 1 0 1 60 0 30"), {"bad pixel detection: -1 pixels", "rc=fail"}},
      {"t img -bpc run 1 2 1 60 0 30", {"invalid input value", "-bpc run [mode] [type]"}},
      {"t img -bpc run 1 0 1 60 4 30", {"invalid input value"}},
      {shboard::st("t img -bpc exit"), {"rc=0"}},
      // The board's fixed lens: no AF capability, lens kind 128, no motor.
      {"t img -af capinfo", {"AF capability: None", "still AF: focus range 0"}},
      {"t img -af cst 4 0 1",
       {"Usage: t img -af  [on|off]:\tturn on/off AF", "-af  [snap]  :\ttake pictures"}},
      {"t img -af show", {"FV1", "avg FV1:"}},
      {"t img -lens linfo", {"lens id: 128, capability: 0x2"}},
      {"t img -lens fn 10", {"fn 10: -1"}},
      {"t img -lens fn", {"Usage: t img -lens [linfo]"}},
      {"t img -eis status", {"enable: 0"}},  // no stabiliser on this board: no type line
      {"t img -eis", {"Usage: t img -eis [status]"}},
      {"t img -ae slowshutter", {" --- Turn on slowshutter. ---"}},
      {"t img -ae slowshutter", {" --- Turn off slowshutter. ---"}},
      {"t img -aeb 3 -32 0 32", {"AEB: 3 shots"}},
      {"t img -aeb 6", {"Usage: t img -aeb  [num] [ev_bias 0] ... [ev_bias num]:", "num = 1..5"}},
      {"t img -aeb 2 0 200", {"ev_bias = -127..127 with 32 unit EV"}},
      {"t img -aeb 2 0", {"Usage: t img -aeb"}},
      {"t img -dzscan 1 0", {"status.bin or table.bin not exist!!!", "Usage: t img -dzscan  [vin] [lcd]"}},
      {"t img -dzscan 1", {"Usage: t img -dzscan  [vin] [lcd]"}},
      // No stabiliser on this board: "on" leaves it off.
      {"t img -eis on", {"enable: 0"}},
      {"t img -eis off", {"enable: 0"}},
      {"t img -eis on x", {"Usage: t img -eis [status]", "t img -eis [on|off]:\tturn on/off the stabilizer"}},
      {"t img -eis mctf 3 7", {"$$$ mv_coh = 3", "$$$ lamda = 0xf7"}},
      {"t img -eis mctf_info", {"$$$ mv_coh = 3", "$$$ lamda = 0xf7"}},
      {"t img -eis mctf 3 16", {"Usage: t img -eis [status]", "-eis mctf [mv_coh] [lamda]"}},
      {shboard::st("t img -eis set_adc_rate 2"), {"rc=0"}},
      {"t img -eis set_adc_rate 0", {"-eis set_adc_rate [ms]"}},
      {"t img -vin 5", {"invalid input value", "Usage: t img -vin [mode]"}},
      // The fixed lens: iris index 0, a range of one.
      {"t img -iris", {"the current iris index: 0"}},
      {"t img -iris range", {"the iris range is [0 ~ 0]"}},
      {"t img -iris 3", {"invalid input index value", "t img -iris [idx]:    set the current iris value"}},
      {"t img -digitaleff", {"Usage: t img -digitaleff [n]"}},
      // The sensor's gain index, shutter and fine gain, with the sweeps'
      // ranges; outside preview no raw capture is had.
      {"t img -agcidx", {"Usage: t img -agcidx [idx]:", "idx = 0 ... 161, step = 1 ... 10"}},
      {"t img -agcidx 162", {"invalid input value", "Usage: t img -agcidx"}},
      {"t img -agcidx 9 3 2", {"invalid input value"}},
      {"t img -agcidx 3 9 11", {"invalid input value"}},
      {"t img -agcidx 4x", {"invalid input value"}},
      {"t img -agcidx 0", {"the sensor refused gain index 0"}},
      {shboard::st("t img -agcidx 40"), {"rc=0"}},
      {shboard::st("t img -agcidx 40 40"), {"rc=fail"}},
      {"t img -sht_cc 512", {"invalid input value", "Usage: t img -sht_cc [sht]:"}},
      {"t img -sht_cc 10 20 1", {"invalid input value", "step = 2 ... 50"}},
      {shboard::st("t img -sht_cc 200"), {"rc=0"}},
      {"t img -fagc range", {"the fine gain range is [0 ~ 5954]"}},
      {"t img -fagc 6000", {"invalid input index value", "get the current fine gain of sensor"}},
      {"t img -fagc 2990", {}},  // the gain table entry at or below it
      {"t img -fagc", {"the current fine gain of sensor: 2938"}},
      {"t img -me x 10 10", {"Error: Undefined mode"}},
      {"t img -me v 10", {"Usage: t img -me [mode] [shutter_idx] [agc_idx]"}},
      {"t img -me v 600 10", {"invalid input value"}},
      {"t img -me s 100 20", {"still manual exposure: shutter 100, agc 20"}},
      {"t img -mepraw", {"Usage: t img -mepraw [mode]", "and a raw capture"}},
      {"t img -raw", {"Usage: t img -raw [mode] [num]"}},
      {"t img -raw 2 1", {"invalid input value", "Usage: t img -raw"}},
      {"t img -raw 0 101", {"invalid input value"}},
      {"t img -raw_enc x", {"Usage: t img -raw_enc:"}},
      {"t img -raw_enc", {"raw encode of D:\\FILE0001.raw: failed"}},
      // The black level and its stored calibration.
      {"t img -blc 12", {}},
      {"t img -blc", {"current black level: 12 12 12 12"}},
      {"t img -blc cal_rd", {"============= bl info stored in NAND============", "video: ", "still: "}},
      {"t img -blc x", {"invalid input value", "Usage: t img -blc:"}},
      {"t img -flicker 2", {"img_flicker_status = 2"}},
      {"t img -flicker 3", {"Usage: t img -flicker [mode]: set antiflicker algorithm"}},
      {"t img -idsp",
       {"cfa noise filter:", "luma sharpen filter:", "chroma median filter:", "main resampler filter:",
        "luma directional filter:", "digital gain saturation level:"}},
      {"t img -vnc 0 1 3 2", {"video vignette compensation on, tile 128Hx128V, pattern 2"}},
      {"t img -vnc 0 1 4 0", {"invalid input value", "Usage: t img -vnc"}},
      // White balance: the adjust gains back to 1024, then shown.
      {"t img -wb_cal 3", {"\tTarget Ravg : 1024", "\tTarget Bavg : 1024"}},
      {"t img -wb_cal 5", {"Low Color-Temperature Tgt Ravg: 1024, Tgt Gavg: 1024, Tgt Bavg: 1024"}},
      {"t img -wb_cal 1 100 0 100", {"invalid input value", "Usage: t img -wb_cal [0]"}},
      {"t img -wb_cal 6", {"invalid input value"}},
      // No strobe on this board.
      {"t img -f_tst 0", {"Level : 0", "Status : -1"}},
      {"t img -f_tst 1", {"the strobe refused mode 1"}},
      {"t img -f_tst 5", {"Usage: t img -f_tst [mode]"}},
      {"t img -face ftrack 1", {"face tracking on"}},
      {"t img -face ldimg D:\\none.yuv 16 16 1", {"unable to open 'D:\\none.yuv'!"}},
      {"t img -face", {"Usage: t img -face ldimg"}},
      {"t img -bfd on", {"the DSP has no bad frame detection command"}},
      {"t img -bfd", {"Usage: t img -bfd [on|off]"}},
      {"t img -mem", {"@@_ 1.ucode dram base: 0x"}},
      {"t img -exif", {"Usage: t img -exif load [file name] : load test image file"}},
      {"t img -exif load", {"img -exif [cur] : get exif data of current image file in sd card"}},
      // The stabiliser's movement, shake and frame log without a stabiliser.
      {"t img -eis mov 2 2", {"mov 2 2: -1"}},
      {"t img -eis mov 300 0", {"Usage: t img -eis [status]", "-eis mov [dx] [dy]"}},
      {"t img -eis shake 1", {"enable: 0"}},
      {"t img -eis shake 61", {"-eis shake [sec]"}},
      {"t img -eis log2 D:\\g.txt 1", {"enable: 0"}},
      {"t img -eis log2 D:\\g.txt 0", {"-eis log2 [file] [sec]"}},
      // "t img" fails alone and with an unknown option; a refused option
      // does not make it fail.
      {shboard::st("t img"), {"rc=fail"}},
      {shboard::st("t img -nosuch"), {"rc=fail"}},
      {shboard::st("t img -agc 4"), {"rc=0"}},
  };
  std::vector<std::string> out(rows.size());
  bool prompt = false;
  sdsys::boot("", nullptr, [&] {
    prompt = wait_text("a:\\> ");
    for (size_t i = 0; i < rows.size(); i++)
      out[i] = run(rows[i].line);
  });
  ASSERT_TRUE(prompt) << sdsys::last.ring;
  for (size_t i = 0; i < rows.size(); i++) {
    SCOPED_TRACE(rows[i].line);
    for (const std::string &w : rows[i].want)
      EXPECT_NE(out[i].find(w), std::string::npos) << "missing '" << w << "' in:\n" << out[i];
  }
}

// "t img -exif load": the private EXIF data (the maker note) of a picture
// on the card, found through the photo player's format layer, shown from
// the place exiftool finds it; a picture without one is refused.
TEST(ShellTimg, PrivateExifDataIsReadWhereExiftoolFindsIt)
{
  std::string base = imgdisk::tmp_name("timg_base") + ".jpg", mk = imgdisk::tmp_name("timg_mk") + ".jpg";
  std::string ppm = imgdisk::tmp_name("timg") + ".ppm";
  shboard::tool("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=320x240 -frames:v 1 " + ppm +
                " && cjpeg -quality 90 " + ppm + " > " + base +
                " && python3 " TEST_SOURCE_DIR "/tests/scripts/maker_note_jpeg.py " + base + " " + mk);
  std::string v3 = shboard::tool("exiftool -v3 " + mk);
  size_t tag = v3.find("Tag 0x927c (24 bytes");
  ASSERT_NE(tag, std::string::npos) << v3;
  size_t line = v3.find('\n', tag) + 1;
  unsigned place = unsigned(strtoul(v3.substr(v3.find_first_not_of(" |", line), 4).c_str(), nullptr, 16));
  ASSERT_GT(place, 0u);
  std::ifstream in(mk, std::ios::binary), plain(base, std::ios::binary);
  std::string img = shboard::card_with(
      {{"MK.JPG", std::string(std::istreambuf_iterator<char>(in), {})},
       {"PLAIN.JPG", std::string(std::istreambuf_iterator<char>(plain), {})}});
  std::string with, without;
  bool prompt = false;
  sdcard_config_t cfg{};
  cfg.kind = SDCARD_SDHC;
  cfg.image = img.c_str();
  sdsys::boot("", &cfg, [&] {
    prompt = shboard::wait_text("a:\\> ");
    with = shboard::run("t img -exif load D:\\MK.JPG");
    without = shboard::run("t img -exif load D:\\PLAIN.JPG");
  });
  ASSERT_TRUE(prompt) << sdsys::last.ring;
  EXPECT_NE(with.find("private exif data: 24 bytes at " + std::to_string(place)), std::string::npos) << with;
  // "VMNOTE0123456789abcdefgh" in two lines of 16 bytes.
  EXPECT_NE(with.find("000000: 56 4d 4e 4f 54 45 30 31 32 33 34 35 36 37 38 39"), std::string::npos) << with;
  EXPECT_NE(with.find("000010: 61 62 63 64 65 66 67 68\r\n"), std::string::npos) << with;
  EXPECT_NE(without.find("no private exif data"), std::string::npos) << without;
  for (const std::string &f : {base, mk, ppm, img})
    (void)remove(f.c_str());
}
