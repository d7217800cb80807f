// The calibration script's parse: a comment line before the command, site
// parameters in decimal and hexadecimal, the system commands with their
// site, and the lines that run nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mw/img/calib_script.h"
#include "mw/mw_fixture.h"

TEST(CalibScript, CommandLinesAndRefusals)
{
  struct row {
    std::string text;
    int rc;
    int code;
    std::vector<int16_t> params;
  } rows[] = {
      {"// white balance\r\ncal wb 1 2048 1024 100 100 60\r\n", 0, 8, {1, 2048, 1024, 100, 100, 60}},
      {"\n\n  cal,{af},0x1A,-5}", 0, 1, {26, -5}},
      {"cal af 0x1a", 0, 1, {16 + 42}},  // a lowercase letter is not its hexadecimal value
      {"cal tilt", 0, 12, {}},
      {"cal status", 0, CALIB_SYS_STATUS, {0}},
      {"cal reset blc", 0, CALIB_SYS_RESET, {10}},
      {"cal status nosuch", 0, CALIB_SYS_STATUS, {0}},
      {"cal badpixel 3\ncal wb 1", 0, 7, {3}},         // only the first line counts
      {"// cal wb 1\ncal wb 2\r\ncal iso", 0, 9, {}},  // a comment runs to a carriage return
      {"cal all", -1, 0, {}},
      {"cal", -1, 0, {}},
      {"calx wb", -1, 0, {}},
      {"cal nosuch 1", -1, 0, {}},
      {"", -1, 0, {}},
      {"// only a comment", -1, 0, {}},
      {"cal wb " + std::string(19, '1'), 0, 8, {int16_t(uint16_t(1111111111111111111ull % 65536))}},
      {"cal wb " + std::string(20, '1'), -1, 0, {}},  // a token beyond its slot
  };
  // The table's token count: "cal", the site and 22 parameters; one more is refused.
  std::string full = "cal iso", over;
  for (int i = 0; i < CALIB_PARAMS; i++)
    full += " " + std::to_string(i);
  over = full + " 99";
  ASSERT_EQ(mwtest::run([&] {
              for (const row &r : rows) {
                SCOPED_TRACE(r.text);
                calib_script_t s{};
                std::string from = mwtest::ring();
                EXPECT_EQ(calib_parse_script(r.text.data(), r.text.size(), &s), r.rc);
                std::string said = mwtest::ring().substr(from.size());
                if (r.rc != 0) {
                  EXPECT_NE(said.find("[CAL]Unknown cal command"), std::string::npos) << said;
                  continue;
                }
                EXPECT_EQ(s.code, r.code);
                EXPECT_EQ(std::vector<int16_t>(s.param, s.param + s.nparams), r.params);
                std::string want = r.code < CALIB_SITES ? "[CAL]execute cal site:" + std::to_string(r.code) +
                                                              "(" + calib_site_name(uint32_t(r.code)) + ")"
                                                        : "[CAL]execute sys command:0x";
                EXPECT_NE(said.find(want), std::string::npos) << said;
              }
              calib_script_t s{};
              EXPECT_EQ(calib_parse_script(full.data(), full.size(), &s), 0);
              EXPECT_EQ(s.nparams, CALIB_PARAMS);
              EXPECT_EQ(s.param[CALIB_PARAMS - 1], CALIB_PARAMS - 1);
              EXPECT_EQ(calib_parse_script(over.data(), over.size(), &s), -1);
            }),
            0);
}
