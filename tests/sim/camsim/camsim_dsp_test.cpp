// camsim's factory flash carries the DSP microcode: with no card the loader
// takes the images from the flash's microcode partition.
#include <gtest/gtest.h>

#include <string>

#include "support/camsim_runner.h"

namespace {

TEST(CamsimDsp, TheFactoryFlashLoadsTheMicrocodeWithoutACard)
{
  camsim::result r = camsim::run("--console-on --for 3 2>&1");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("ucode load from card or JTAG"), std::string::npos) << r.out;
  for (const char *line : {"Load main(code) ucode to 0x", "Load sub0(me) ucode to 0x",
                           "Load default binary ucode to 0x", "**** UCODE DONE"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
}

}  // namespace
