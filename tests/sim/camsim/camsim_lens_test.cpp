// camsim's motor-lens option: the lens driver finds the lens kind given on
// the command line (a fixed lens without it); a value that is not
// motor:KIND is refused with status 2.
#include <gtest/gtest.h>

#include <string>

#include "support/camsim_runner.h"

TEST(CamsimLens, TheMotorLensOptionGivesTheDriverItsKind)
{
  struct row {
    const char *args;
    const char *want;
  } rows[] = {
      {"--lens motor:0x40", "lens id: 64, capability: 0xb"},
      {"--lens motor:9", "lens id: 9, capability: 0xb"},
      {"", "lens id: 128, capability: 0x2"},
  };
  for (const row &r : rows) {
    camsim::result c = camsim::run(std::string("--cmdline app=disable ") + r.args + " 2>&1",
                                   "printf 't img -lens linfo\\n'");
    EXPECT_EQ(c.status, 0) << c.out;
    EXPECT_NE(c.out.find(r.want), std::string::npos) << r.args << "\n" << c.out;
  }
  for (const char *bad : {"--lens motor:0", "--lens motor:300", "--lens zoom:9", "--lens motor:"}) {
    camsim::result c = camsim::run(std::string(bad) + " 2>&1");
    EXPECT_EQ(c.status, 2) << bad << "\n" << c.out;
    EXPECT_NE(c.out.find("--lens takes motor:KIND"), std::string::npos) << bad;
  }
}
