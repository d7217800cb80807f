// The command fuzz target's seeds, and deterministic mutations of them,
// replayed through the mass-storage class on the stack and the model: every
// command ends (a status, or reset recovery after none), the class keeps
// serving, and the card image keeps its size.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <dirent.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "tests/usb/msc/msc_host.h"

namespace {

using namespace mschost;

std::vector<bytes> seeds(const std::string &dir)
{
  std::vector<bytes> out;
  std::string r = sh("mkdir -p " + dir + " && sh " + std::string(TEST_SOURCE_DIR) +
                     "/usb/msc/fuzz/seed_corpus.sh " + dir);
  EXPECT_TRUE(ok(r)) << r;
  DIR *d = opendir(dir.c_str());
  if (!d)
    return out;
  while (dirent *e = readdir(d)) {
    if (e->d_name[0] == '.')
      continue;
    std::ifstream f(dir + "/" + e->d_name, std::ios::binary);
    out.emplace_back((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  }
  closedir(d);
  return out;
}

TEST(UsbMscReplay, FuzzSeedsAndTheirMutationsNeverStopTheClass)
{
  std::string dir = std::string(TEST_BINARY_DIR) + "/usb_msc";
  std::vector<bytes> corpus = seeds(dir + "/replay_seeds");
  ASSERT_FALSE(corpus.empty());
  std::mt19937 rng(48);
  std::vector<bytes> cases = corpus;
  for (int i = 0; i < 200; i++) {
    bytes c = corpus[rng() % corpus.size()];
    int flips = 1 + int(rng() % 4);
    for (int k = 0; k < flips; k++) {
      // The CBW's length, flags, LUN, CDB length and CDB bytes.
      size_t at = 1 + 8 + rng() % 23;
      c[at] = uint8_t(rng());
    }
    cases.push_back(c);
  }
  std::string img = dir + "/replay.img";
  {
    std::ofstream f(img, std::ios::binary | std::ios::trunc);
    f.seekp(96 * 512 - 1);
    f.put(0);
  }
  usbfix::run([&] {
    insert_card(img, 6);
    msc_mount_table_lock_check();
    ASSERT_EQ(msc_mount(3), 0);
    start_class();
    int no_status = 0;
    for (size_t i = 0; i < cases.size(); i++) {
      const bytes &c = cases[i];
      bytes cbw(c.begin() + 1, c.begin() + 32);
      uint32_t len = get_le32(cbw.data() + 8);
      bool in = cbw[12] & 0x80;
      // A host moves at most 64 KB of data in this replay.
      if (len > 65536)
        put_le32(cbw.data() + 8, len = 65536);
      bytes data(c.begin() + 32, c.end());
      result r = raw(cbw, len, in, data, 200);
      if (r.status < 0) {
        no_status++;
        reset_recovery();
      }
      result tur = cmd({0, 0, 0, 0, 0, 0}, 0, false);
      ASSERT_GE(tur.status, 0) << "case " << i;
      ASSERT_TRUE(tur.tag_ok) << "case " << i;
    }
    EXPECT_LT(no_status, int(cases.size()));
    stop_class();
    close_card();
  });
  struct stat st {};
  ASSERT_EQ(stat(img.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 96 * 512);
  unlink(img.c_str());
}

}  // namespace
