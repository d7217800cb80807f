// camsim's NAND image: a missing image becomes the flash of a
// factory-programmed board and keeps what the firmware wrote; without
// --nand nothing is left behind.
#include <gtest/gtest.h>

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/shell.h"

namespace {

std::vector<char> slurp(const std::string &p)
{
  std::ifstream in(p, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// camsim with args (and TMPDIR set to dir unless it is empty); its exit status.
int run_in(const std::string &dir, const std::string &args, std::string *out)
{
  std::string cmd = (dir.empty() ? "" : "TMPDIR=" + dir + " ") + std::string(TEST_BINARY_DIR) +
                    "/sim/camsim/camsim " + args + " </dev/null 2>&1";
  return shell::run(cmd, out);
}

int camsim_temp_files(const std::string &dir)
{
  int n = 0;
  DIR *d = opendir(dir.c_str());
  for (dirent *e; d && (e = readdir(d));)
    n += std::string(e->d_name).rfind("camsim-nand-", 0) == 0;
  if (d)
    closedir(d);
  return n;
}

}  // namespace

TEST(CamsimNand, AMissingImageIsMadeAsTheFactoryFlashAndTheRomfsMounts)
{
  std::string dir = std::string(getenv("TMPDIR") && *getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") +
                    "/camsim-nand-test-" + std::to_string(getpid());
  mkdir(dir.c_str(), 0755);
  std::string img = dir + "/flash.img", out;
  // Without the application, which stores its preferences at its first start.
  ASSERT_EQ(run_in("", "--console-on --for 1 --cmdline app=disable --nand " + img, &out), 0) << out;
  EXPECT_NE(out.find("ROMFS: initialized"), std::string::npos) << out;
  EXPECT_EQ(out.find("ROMFS: failed to initialize!"), std::string::npos) << out;
  EXPECT_EQ(slurp(img), slurp(std::string(TEST_BINARY_DIR) + "/tools/mknand/board_nand.bin"));
  struct stat st;
  EXPECT_NE(stat((img + ".tmp").c_str(), &st), 0) << "no half-made image is left";

  // Without --nand the board runs on a temporary copy, removed at exit.
  std::string out2;
  ASSERT_EQ(run_in("", "--console-on --for 1", &out2), 0) << out2;
  EXPECT_NE(out2.find("ROMFS: initialized"), std::string::npos);
  std::string out3;
  ASSERT_EQ(run_in(dir, "--for 1", &out3), 0) << out3;
  EXPECT_EQ(camsim_temp_files(dir), 0) << "the temporary copy is removed";
  unlink(img.c_str());
  rmdir(dir.c_str());
}
