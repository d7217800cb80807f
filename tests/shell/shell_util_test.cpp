// Checksums, comparisons, the argument parser and the test registry.
#include <gtest/gtest.h>

#include <string>

#include "base/byteorder.h"
#include "init/heap_fixture.h"
#include "shell/core/vexsh.h"
#include "shell/tcmd/test_cmd.h"
#include "shell/util/crc32.h"
#include "shell/util/des.h"
#include "shell/util/md5.h"
#include "shell/util/str_util.h"

namespace {

std::string hex(const uint8_t d[16])
{
  // Room for 32 digits and the final zero. Each snprintf writes two digits and a zero that the
  // next pair overwrites, the last one landing in s[32].
  char s[33];
  for (int i = 0; i < 16; i++)
    snprintf(s + 2 * i, 3, "%02x", d[i]);
  return s;
}

TEST(ShellUtil, DesGivesTheStandardBlockAndRefusesBadKeys)
{
  // The worked example of the standard's literature, and the variable-
  // plaintext known answer with the all-parity key.
  struct {
    uint64_t key, plain, cipher;
  } const cases[] = {
      {0x133457799bbcdff1ull, 0x0123456789abcdefull, 0x85e813540f0ab405ull},
      {0x0123456789abcdefull, 0x4e6f772069732074ull, 0x3fa40e8a984d4815ull},
  };
  for (const auto &c : cases) {
    uint8_t key[8], block[8];
    put_be64(key, c.key);
    put_be64(block, c.plain);
    des_key_schedule_t ks;
    ASSERT_EQ(des_set_key_checked(key, &ks), 0);
    // Input and output are the same buffer, so the known answers also show that a block can be
    // worked on in place. The last argument selects encryption with 1 and decryption with 0.
    des_ecb_block(block, block, &ks, 1);
    EXPECT_EQ(get_be64(block), c.cipher);
    des_ecb_block(block, block, &ks, 0);
    EXPECT_EQ(get_be64(block), c.plain);
  }
  uint8_t key[8];
  des_key_schedule_t ks;
  put_be64(key, 0x133457799bbcdff0ull);  // last byte with even parity
  EXPECT_EQ(des_set_key_checked(key, &ks), DES_ERR_PARITY);
  // Each byte of these keys has odd parity, so they pass the parity test and it is the weak key
  // test that must refuse them.
  for (uint64_t weak : {0x0101010101010101ull, 0xfee0fee0fef1fef1ull, 0x1fe01fe00ef10ef1ull}) {
    put_be64(key, weak);
    EXPECT_EQ(des_set_key_checked(key, &ks), DES_ERR_WEAK) << std::hex << weak;
  }
}

TEST(ShellUtil, CountsRefuseWhatStrToU32Wraps)
{
  struct {
    const char *text;
    uint32_t max;
    int rc;
    uint32_t value;
  } const cases[] = {
      {"0", 10, 0, 0},
      {"10", 10, 0, 10},
      {"11", 10, -1, 0},
      {"0x1f", 31, 0, 31},
      {"0x20", 31, -1, 0},
      {"4294967295", 0xffffffffu, 0, 0xffffffffu},
      {"4294967296", 0xffffffffu, -1, 0},
      {"99999999999", 0xffffffffu, -1, 0},
      {"0x100000000", 0xffffffffu, -1, 0},
      {"0x", 10, -1, 0},
      {"", 10, -1, 0},
      {"1x", 10, -1, 0},
      {"0xA", 100, -1, 0},
  };
  // The limit is inclusive: with a maximum of 10, "10" passes and "11" fails. An empty text, a
  // bare "0x" and upper case hex digits are refused as well. The value is compared only on
  // success, so nothing is promised about it after a refusal.
  for (const auto &c : cases) {
    uint32_t v = 0;
    EXPECT_EQ(str_to_count(c.text, c.max, &v), c.rc) << c.text;
    if (c.rc == 0) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

TEST(ShellUtil, Crc32AndMd5GiveTheStandardValues)
{
  EXPECT_EQ(crc32_calc("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(crc32_calc("", 0), 0u);
  // In pieces, the same as at once.
  uint32_t c = crc32_update("1234", 4, crc32_init());
  // Only the running state passes between the pieces; crc32_final is applied once, after the last
  // of them.
  EXPECT_EQ(crc32_final(crc32_update("56789", 5, c)), 0xCBF43926u);

  struct {
    std::string in;
    const char *md5;
  } const cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (auto &t : cases) {
    uint8_t d[16];
    md5_calc(t.in.data(), uint32_t(t.in.size()), d);
    EXPECT_EQ(hex(d), t.md5) << t.in;
    // Fed a byte at a time across the block boundaries.
    md5_ctx_t ctx;
    md5_init(&ctx);
    // MD5 works on 64-byte blocks, so the 80-character text fills one block midway and leaves 16
    // bytes for md5_final.
    for (char ch : t.in)
      md5_update(&ctx, &ch, 1);
    md5_final(&ctx, d);
    EXPECT_EQ(hex(d), t.md5) << t.in;
  }
}

TEST(ShellUtil, ArgumentsAndCaselessComparisons)
{
  struct {
    const char *text;
    int rc;
    uint32_t value;
  } const cases[] = {
      {"0x1f", 0, 0x1f}, {"0x1F", -1, 0x1},    {"0X10", -1, 0}, {"0x", 0, 0},
      {"", 0, 0},        {"4294967296", 0, 0}, {"12a", -1, 12}, {"4294967295", 0, 0xffffffffu},
  };
  for (auto &c : cases) {
    // Starting from 77 shows that a value is stored in each case, even for "" and on failure. A
    // refused text leaves what was read before the bad character, 12 for "12a", and 4294967296
    // wraps to 0 yet returns 0.
    uint32_t v = 77;
    EXPECT_EQ(str_to_u32(c.text, &v), c.rc) << c.text;
    EXPECT_EQ(v, c.value) << c.text;
  }
  EXPECT_EQ(str_icmp("ICache", "icache"), 0);
  EXPECT_EQ(str_icmp("b", "A"), 1);
  EXPECT_EQ(str_icmp("A", "b"), -1);
  // A text that is the beginning of the other counts as the smaller one.
  EXPECT_EQ(str_icmp("ab", "abc"), -1);
  EXPECT_EQ(str_nicmp("abcX", "ABCy", 3), 0);
}

// A job whose console output is kept in a string.
std::string captured;
// Zero bytes and carriage returns are dropped, so the expected texts below can end their lines
// with a plain newline.
int put(void *, char c)
{
  if (c && c != '\r')
    captured.push_back(c);
  return 0;
}

// The one static job is cleared and handed out anew at each call, so a pointer from an earlier
// call sees its job reset. The caller must not free it.
vexsh_job_t *console_job()
{
  static vexsh_job_t job;
  memset(&job, 0, sizeof job);
  job.out_flags = VEXSH_IO_CONSOLE;
  job.con_putc = put;
  return &job;
}

int t_argc;
std::string t_argv0;
// Returns 11 where h_new returns 22, so the result of run_t tells which handler ran. The arguments
// are kept in globals to be checked after the call.
int h_old(vexsh_job_t *, int argc, char **argv)
{
  t_argc = argc;
  t_argv0 = argv[0];
  return 11;
}
int h_new(vexsh_job_t *, int, char **) { return 22; }

// The words are taken by value because argv needs writable characters that live until the call
// returns. Clearing captured first means it holds the output of the latest command alone.
int run_t(std::vector<std::string> words)
{
  std::vector<char *> argv;
  for (auto &w : words)
    argv.push_back(w.data());
  captured.clear();
  return tcmd_t(console_job(), int(argv.size()), argv.data());
}

// The registry outlives a single test, so each one starts with test_cmd_reset. Registered records
// are listed after the static ones, newest first, and the search follows the same order, which
// decides who wins when names are equal.
TEST(ShellTestCmd, TheWalkListsStaticThenNewestAndRunsTheFirstMatch)
{
  heap_fixture::run([&] {
    test_cmd_reset();
    test_cmd_init();
    EXPECT_EQ(test_cmd_register(nullptr, h_old), -1);
    EXPECT_EQ(test_cmd_register("x", nullptr), -2);
    char name[] = "probe";
    ASSERT_EQ(test_cmd_register(name, h_old), 0);
    strcpy(name, "gone!");  // the registry keeps its own copy
    ASSERT_EQ(test_cmd_register("probe", h_new), 0);
    ASSERT_EQ(test_cmd_register("app", h_new), 0);
    EXPECT_EQ(run_t({"t"}), 0);
    EXPECT_EQ(captured, "supported test commands:\n\thelp\n\trdau\n\twrau\n\tiavinfo\n\tapp\n\timg\n"
                        "\tapp\n\tprobe\n\tprobe\n");
    // The newer probe hides the older; the static app hides the registered.
    EXPECT_EQ(run_t({"t", "probe", "1"}), 22);
    EXPECT_EQ(run_t({"t", "app"}), 0);
    EXPECT_EQ(captured, "t app command parameters\n");
    EXPECT_EQ(run_t({"t", "nosuch"}), 0);
    EXPECT_EQ(captured, "nosuch: test command not found!\n");
    // Removal needs the name and the handler; then the older one is found.
    EXPECT_EQ(test_cmd_unregister("probe", tcmd_help), -1);
    EXPECT_EQ(test_cmd_unregister("help", tcmd_help), -1);  // static records stay
    EXPECT_EQ(test_cmd_unregister("probe", h_new), 0);
    EXPECT_EQ(run_t({"t", "probe", "a", "b"}), 11);
    // The handler's arguments begin at the test's own name: "t probe a b" arrives as probe, a, b.
    EXPECT_EQ(t_argc, 3);
    EXPECT_EQ(t_argv0, "probe");
  });
}

// With nothing registered and no init, the list is empty, even of help; the first registration
// makes help appear too, while static tests such as rdau stay unknown.
TEST(ShellTestCmd, WithoutInitOnlyHelpAndTheRegisteredRecordsAreSeen)
{
  heap_fixture::run([&] {
    test_cmd_reset();
    EXPECT_EQ(run_t({"t"}), 0);
    EXPECT_EQ(captured, "supported test commands:\n");
    ASSERT_EQ(test_cmd_register("probe", h_old), 0);
    EXPECT_EQ(run_t({"t"}), 0);
    EXPECT_EQ(captured, "supported test commands:\n\thelp\n\tprobe\n");
    EXPECT_EQ(run_t({"t", "rdau"}), 0);
    EXPECT_EQ(captured, "rdau: test command not found!\n");
  });
}

TEST(ShellTestCmd, ARegistrationWithoutMemoryFailsAndRegistersNothing)
{
  heap_fixture::run([&] {
    test_cmd_reset();
    test_cmd_init();
    // Take the whole HEAP pool, block by block.
    std::vector<VP> taken;
    // Each pass asks for the largest free block and takes it whole, until less than 8 bytes are
    // left in one piece or a request fails.
    for (;;) {
      T_RMPL r;
      ASSERT_EQ(ref_mpl(HEAP_MPL_ID, &r), E_OK);
      if (r.fblksz < 8)
        break;
      VP b = nullptr;
      if (pget_mpl(HEAP_MPL_ID, r.fblksz, &b) != E_OK)
        break;
      taken.push_back(b);
    }
    EXPECT_EQ(test_cmd_register("probe", h_old), -3);
    // The blocks go back before the next command runs. The lookup then shows that the failed
    // registration left no record behind.
    for (VP b : taken)
      (void)rel_mpl(HEAP_MPL_ID, b);
    EXPECT_EQ(run_t({"t", "probe"}), 0);
    EXPECT_EQ(captured, "probe: test command not found!\n");
  });
}

}  // namespace
