// "t img" on the booted board: the option list for no option and an unknown
// one, the refused gain and frame rate with their usage, the LCD size out
// of range, the 3A switches read back after "on" and "off", and the AF and
// lens read-outs of the board's fixed lens.
#include <gtest/gtest.h>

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
