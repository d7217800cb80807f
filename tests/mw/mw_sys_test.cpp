// System commands and utilities at their edges: drive letters outside
// 'a'-'z' and 'A'-'Z' are refused, the case-blind compare moves every
// character above 'Z', a transfer that took no measurable time gives a
// speed, and the DSP log dump reads the whole record ring.
#include <string.h>

#include "comsvc/mmu/memmap.h"
#include "mw/cmd/mw_cmd_sys.h"
#include "mw/start/mw_start.h"
#include "mw/mw_sys.h"
#include "mw/mw_util.h"
#include "mw_fixture.h"

namespace {

using mwtest::w;

}  // namespace

TEST(MwSys, DriveLettersOutsideTheAlphabetAreRefused)
{
  struct row {
    int letter;
    int cluster, kb, free, root;
  };
  std::vector<row> got;
  ASSERT_EQ(mwtest::run([&] {
              mw_init();
              // Neighbours of the letter ranges, and the 27th drive.
              for (int c : {int('@'), int('['), int('`'), int('{'), 'a' + 26, 0, -1}) {
                uint16_t root[] = {uint16_t(c), ':', '\\', 0};
                got.push_back({c, VXP_system_cmd(MW_SYS_GET_CLUSTER_SIZE, c, 0),
                               VXP_system_cmd(MW_SYS_GET_TOTAL_SIZE, c, 0),
                               VXP_system_cmd(MW_SYS_GET_FREE_SPACE, c, 0), mw_set_root(root)});
              }
            }),
            0);
  for (const row &r : got) {
    EXPECT_EQ(r.cluster, -1) << r.letter;
    EXPECT_EQ(r.kb, -1) << r.letter;
    EXPECT_EQ(r.free, -1) << r.letter;
    EXPECT_EQ(r.root, -1) << r.letter;
  }
  EXPECT_NE(mwtest::ring().find("mw_set_root: bad drive letter"), std::string::npos);
}

TEST(MwUtil, CaseBlindCompareMovesEveryCharacterAboveZDown)
{
  struct row {
    const char *a, *b;
    int result;
  } rows[] = {
      {"CLIP0001.MP4", "clip0001.mp4", 0},
      {"abcXYZ", "ABCxyz", 0},
      {"`", "@", 0},  // 0x60 folds onto 0x40
      {"{", "[", 1},  // 0x5b folds too, to 0x3b
      {"~", "^", 1},
      {"_", "A", -1},  // 0x5f folds to 0x3f, below 'A'
      {"A", "_", 1},
      {"a", "ab", -1},  // a proper prefix is less
      {"ab", "a", 1},
      {"", "", 0},
      {"", "a", -1},
      {"a", "", 1},
  };
  for (const row &r : rows) {
    auto a = w(r.a), b = w(r.b);
    EXPECT_EQ(mw_wcsicmp(a.data(), b.data()), r.result) << r.a << " / " << r.b;
    EXPECT_EQ(mw_wcsnicmp(a.data(), b.data(), 100), r.result) << r.a << " / " << r.b;
  }
  // Through the system command as well.
  auto a = w("`x"), b = w("@X"), c = w("_x");
  EXPECT_EQ(mw_sys_cmd_wcsicmp(a.data(), b.data()), 0);
  EXPECT_EQ(mw_sys_cmd_wcsicmp(c.data(), b.data()), -1);
}

TEST(MwUtil, SpeedOfATransferThatTookNoTime)
{
  EXPECT_EQ(mw_speed_bps(65536, 0), 65536u * 1000u);
  EXPECT_EQ(mw_speed_bps(65536, 1), 65536u * 1000u);
  EXPECT_EQ(mw_speed_bps(4u << 20, 2), (4u << 20) / 2 * 1000u);  // past the 32-bit product
  EXPECT_EQ(mw_speed_bps(0xffffffffu, 1), 0xffffffffu);
}

// The DSP log dump prints the records of the whole ring, oldest first from
// the daemon's place, each as one line without its own line feed.
TEST(MwSys, DspLogDumpPrintsTheRingsRecordsOldestFirst)
{
  int count = 0;
  std::string text;
  EXPECT_EQ(mwtest::run([&] {
              const uint32_t code = MEMMAP_DSP_START - 0x10000000u;
              const uint32_t fmt = 0x40;
              strcpy(reinterpret_cast<char *>(uintptr_t(MEMMAP_DSP_START + fmt)), "dsp line %d\n");
              printk_set_dsp_ucode_addr(code, code + 0x100000u, code + 0x200000u);
              auto ring = reinterpret_cast<dsp_lmsg_t *>(uintptr_t(PRINTK_DSP_RING_BASE));
              for (uint32_t i = 0; i < printk_ctrl.rec_count; i++)
                ring[i] = dsp_lmsg_t{};
              const uint32_t last = printk_ctrl.rec_count - 1;
              ring[last] = {7, 0, 0, 0, fmt, {10}};  // before the wrap
              ring[0] = {8, 0, 0, 0, fmt, {11}};
              ring[1] = {9, 0, 0, 0, fmt, {12}};
              printk_ctrl.rec_idx = 2;
              size_t at = mwtest::ring().size();
              count = VXP_system_cmd(MW_SYS_DUMP_DSP_LOG, 0, 0);
              text = mwtest::ring().substr(at);
            }),
            0);
  EXPECT_EQ(count, 4096);
  EXPECT_EQ(text, "[code::7] dsp line 10\r\n[code::8] dsp line 11\r\n[code::9] dsp line 12\r\n");
}
