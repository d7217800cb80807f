/*
 * Checks the utilities that need no board: the system callback table, drive letters and paths,
 * in-place string replacement, memory comparison and zero-bit counting. Callbacks record each call
 * as text in calls, so one comparison covers order and arguments. Functions that report through
 * printk are checked by reading the print ring with print_capture, and those tests call
 * printk_preinit() first so that older output is not counted. The callback table and the ring
 * outlive a single test, which is why each test that uses them starts by emptying them.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "comsvc/util/print_capture.h"
#include "comsvc/util/util.h"

namespace {

// ---- System callbacks ----------------------------------------------------------

std::vector<std::string> calls;

int record_a(void *arg, uint32_t event, uint32_t param)
{
  calls.push_back("a:" + std::to_string(reinterpret_cast<uintptr_t>(arg)) + ":" + std::to_string(event) +
                  ":" + std::to_string(param));
  return 0;
}

int record_b(void *arg, uint32_t event, uint32_t param)
{
  calls.push_back("b:" + std::to_string(reinterpret_cast<uintptr_t>(arg)) + ":" + std::to_string(event) +
                  ":" + std::to_string(param));
  return 0;
}

// Makes a small number pass as a callback argument. The pointer is only compared and printed, so
// it must not be dereferenced.
void *tag(uintptr_t n) { return reinterpret_cast<void *>(n); }

class SysCallback : public ::testing::Test {
protected:
  void SetUp() override
  {
    calls.clear();
    // Empty the table: every slot this test program can have filled.
    for (uintptr_t n = 0; n < 16; n++) {
      // Unregistering removes one entry per call and returns 0 while it finds one, so the loop
      // also removes duplicates. A test that registers another function, or a tag above 15, has to
      // extend this clean-up, or its entries stay for the next test.
      while (sys_callback_unregister(record_a, tag(n)) == 0) {
      }
      while (sys_callback_unregister(record_b, tag(n)) == 0) {
      }
    }
  }
};

TEST_F(SysCallback, EightSlotsThenFullAndNullRefused)
{
  EXPECT_EQ(sys_callback_register(nullptr, tag(1), 1), -1);
  for (uintptr_t n = 0; n < SYS_CALLBACK_SLOTS; n++)
    ASSERT_EQ(sys_callback_register(record_a, tag(n), 1), 0) << n;
  // With all slots taken the call returns -1, and a valid function is refused just like a null
  // one.
  EXPECT_EQ(sys_callback_register(record_b, tag(9), 1), -1);
  // A freed slot is reused.
  ASSERT_EQ(sys_callback_unregister(record_a, tag(3)), 0);
  EXPECT_EQ(sys_callback_register(record_b, tag(9), 1), 0);
}

TEST_F(SysCallback, InvokesMatchingMasksInSlotOrder)
{
  ASSERT_EQ(sys_callback_register(record_a, tag(1), SYS_EVENT_CLOCK_CHANGE), 0);
  ASSERT_EQ(sys_callback_register(record_b, tag(2), 0x2), 0);
  ASSERT_EQ(sys_callback_register(record_b, tag(3), 0x3), 0);
  ASSERT_EQ(sys_callback_register(record_a, tag(1), SYS_EVENT_CLOCK_CHANGE), 0);  // twice is allowed

  // The event is 1, so the mask 0x2 does not match and 0x3 does. The pair registered twice is
  // called twice, once from each slot, and the second call comes last because its slot was filled
  // last.
  sys_callback_invoke(SYS_EVENT_CLOCK_CHANGE, 216000000);
  EXPECT_EQ(calls, (std::vector<std::string>{"a:1:1:216000000", "b:3:1:216000000", "a:1:1:216000000"}));
  calls.clear();
  sys_callback_invoke(0x4, 7);
  EXPECT_TRUE(calls.empty());
}

TEST_F(SysCallback, UnregisterNeedsFunctionAndArgument)
{
  ASSERT_EQ(sys_callback_register(record_a, tag(1), 1), 0);
  // Entries are found by the pair of function and argument; a match in only one of them removes
  // nothing and returns -1.
  EXPECT_EQ(sys_callback_unregister(record_a, tag(2)), -1);
  EXPECT_EQ(sys_callback_unregister(record_b, tag(1)), -1);
  EXPECT_EQ(sys_callback_unregister(record_a, tag(1)), 0);
  EXPECT_EQ(sys_callback_unregister(record_a, tag(1)), -1);
  sys_callback_invoke(1, 0);
  EXPECT_TRUE(calls.empty());
}

// ---- Drives and paths -----------------------------------------------------------

TEST(Path, DriveLettersAndIndexes)
{
  EXPECT_EQ(drive_to_index('a'), 0);
  EXPECT_EQ(drive_to_index('D'), 3);
  EXPECT_EQ(drive_to_index('z'), 25);
  // Letters come back in lower case, so 'D' becomes 3 and 3 becomes 'd'.
  EXPECT_EQ(index_to_drive(3), 'd');
  EXPECT_EQ(index_to_drive(25), 'z');
  // The first four are the characters just outside A-Z and a-z, where a wrong range check would
  // show.
  for (int bad : {int('@'), int('['), int('`'), int('{'), int('0'), 0, -1})
    EXPECT_EQ(drive_to_index(bad), -1) << bad;
  for (int bad : {-1, 26, 1000})
    EXPECT_EQ(index_to_drive(bad), 0) << bad;
}

// Widens the characters one by one and adds the 0 terminator that the 16-bit functions stop at.
// That is enough for the ASCII paths used here.
std::vector<uint16_t> wide(const char *s)
{
  std::vector<uint16_t> w(s, s + strlen(s));
  w.push_back(0);
  return w;
}

TEST(Path, NameOffsetDriveAndWildcardInBothForms)
{
  struct Case {
    const char *path;
    int name_offset;
    int no_drive;
    int wildcard;
  };
  // Only a backslash starts the name, not the colon: "d:*" has name offset 0 although it has a
  // drive. A path without a wildcard gives -1, while offset 0 is a real position.
  const Case cases[] = {
      {"D:\\DCIM\\100\\MOV001.MP4", 12, 0, -1},  // last backslash is the 12th character
      {"A:\\", 3, 0, -1},
      {"MOV001.MP4", 0, 1, -1},
      {"\\MISC\\*.MRK", 6, 1, 6},
      {"d:*", 0, 0, 2},
      {"", 0, 1, -1},
      {"x", 0, 1, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(path_name_offset(c.path), c.name_offset);
    EXPECT_EQ(path_has_no_drive(c.path), c.no_drive);
    EXPECT_EQ(str_find_wildcard(c.path), c.wildcard);
    std::vector<uint16_t> w = wide(c.path);
    EXPECT_EQ(wpath_name_offset(w.data()), c.name_offset);
    EXPECT_EQ(wpath_has_no_drive(w.data()), c.no_drive);
    EXPECT_EQ(wstr_find_wildcard(w.data()), c.wildcard);
  }
  EXPECT_EQ(path_name_offset(nullptr), 0);
  EXPECT_EQ(wpath_name_offset(nullptr), 0);
  EXPECT_EQ(path_has_no_drive(nullptr), 1);
  // A null string gives 0 here, not the -1 of a string without a wildcard.
  EXPECT_EQ(str_find_wildcard(nullptr), 0);
  EXPECT_EQ(wstr_find_wildcard(nullptr), 0);
}

// ---- str_replace_all --------------------------------------------------------------

// The string in a buffer of exactly size bytes, followed by guard bytes that
// must stay untouched.
struct guarded {
  explicit guarded(const char *s, size_t size) : size(size), mem(size + 16, '#')
  {
    memcpy(mem.data(), s, std::min(strlen(s) + 1, size));  // unterminated when s has size characters
  }
  char *buf() { return mem.data(); }
  // Looks at the 16 bytes behind the usable size; one changed byte means the function wrote past
  // the size it was given.
  bool guard_intact() const
  {
    for (size_t i = size; i < mem.size(); i++)
      if (mem[i] != '#')
        return false;
    return true;
  }
  size_t size;
  std::vector<char> mem;
};

TEST(StrReplaceAll, ReplacesEveryOccurrenceInPlace)
{
  struct Case {
    const char *in, *find, *repl, *out;
    int result;
  };
  // The result says whether anything was replaced and is not a count: three dots replaced still
  // give 1. Replaced text is not searched again, or a dot turned into "\\." would match without
  // end.
  const Case cases[] = {
      {"a.b", ".", "\\.", "a\\.b", 1},  // a dot escaped for a regular expression
      {"*.JPG", "*", ".*", ".*.JPG", 1},
      {"IMG?.THM", "?", ".", "IMG..THM", 1},
      {"...", ".", "\\.", "\\.\\.\\.", 1},
      {"abcabc", "bc", "", "aa", 1},
      {"abc", "x", "y", "abc", 0},  // nothing found: untouched
      {"abc", "", "y", "abc", 0},   // an empty word matches nothing
      {"", ".", "\\.", "", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.in);
    char buf[64];
    strcpy(buf, c.in);
    EXPECT_EQ(str_replace_all(buf, sizeof buf, nullptr, c.find, c.repl), c.result);
    EXPECT_STREQ(buf, c.out);
  }
}

TEST(StrReplaceAll, NeverWritesPastTheCallersBuffer)
{
  printk_preinit();
  // "a\.b" needs 5 bytes: it fits exactly, one byte less is refused.
  guarded fits("a.b", 5);
  EXPECT_EQ(str_replace_all(fits.buf(), fits.size, nullptr, ".", "\\."), 1);
  EXPECT_STREQ(fits.buf(), "a\\.b");
  EXPECT_TRUE(fits.guard_intact());

  guarded tight("a.b", 4);
  EXPECT_EQ(str_replace_all(tight.buf(), tight.size, nullptr, ".", "\\."), -1);
  EXPECT_STREQ(tight.buf(), "a.b");
  EXPECT_TRUE(tight.guard_intact());
  // The limit in the message is the buffer size less the terminator: 4 - 1 = 3. The refused string
  // stays as it was.
  EXPECT_EQ(print_capture::count("str_replace_all: result longer than 3 characters"), 1);

  // An unterminated buffer is read only up to its end, and its result
  // would need a terminator more than the buffer holds.
  guarded full("aaaa", 4);
  EXPECT_EQ(str_replace_all(full.buf(), full.size, nullptr, "a", "b"), -1);
  EXPECT_EQ(memcmp(full.buf(), "aaaa", 4), 0);
  EXPECT_TRUE(full.guard_intact());
}

TEST(StrReplaceAll, ResultIsLimitedTo255Characters)
{
  // The buffer is far larger than any result here, so the refusal comes from the function's own
  // limit and not from the buffer size.
  std::vector<char> big(1024, 0);
  std::string in(127, '.');
  strcpy(big.data(), in.c_str());
  // 127 dots become 254 characters: fits; one more dot would need 256.
  EXPECT_EQ(str_replace_all(big.data(), big.size(), nullptr, ".", "\\."), 1);
  EXPECT_EQ(strlen(big.data()), 254u);
  in.assign(128, '.');
  strcpy(big.data(), in.c_str());
  EXPECT_EQ(str_replace_all(big.data(), big.size(), nullptr, ".", "\\."), -1);
  EXPECT_EQ(std::string(big.data()), in);
  // A long string without a match is no error.
  in.assign(300, 'x');
  strcpy(big.data(), in.c_str());
  EXPECT_EQ(str_replace_all(big.data(), big.size(), nullptr, ".", "\\."), 0);
}

// ---- Memory and bits ----------------------------------------------------------------

TEST(MemDiff, CountsAndReportsDifferences)
{
  printk_preinit();
  uint8_t a[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  uint8_t b[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(mem_diff_count(a, b, sizeof a), 0);
  EXPECT_EQ(print_capture::count("data error"), 0);

  b[0] = 0x10;
  b[7] = 0x80;
  EXPECT_EQ(mem_diff_count(a, b, sizeof a), 2);
  EXPECT_EQ(print_capture::count("(data error byte counts 2)"), 1);

  // Differences at both ends: the neighbours outside print as 0.
  printk_preinit();
  EXPECT_EQ(mem_diff_dump(a, b, sizeof a), 2);
  char line[64];
  // Each line shows the byte in brackets between its neighbours. Offset 0 has nothing before it
  // and offset 7 nothing after it, so those places show 0x00.
  snprintf(line, sizeof line, "src 0x%.2x: 0x00 [0x01] 0x02", unsigned(uintptr_t(a)));
  EXPECT_EQ(print_capture::count(line), 1) << print_capture::text();
  snprintf(line, sizeof line, "dst 0x%.2x: 0x07 [0x80] 0x00", unsigned(uintptr_t(b + 7)));
  EXPECT_EQ(print_capture::count(line), 1) << print_capture::text();
  EXPECT_EQ(print_capture::count("(data error byte counts 2)"), 1);
}

TEST(BitCountZero, CountsZeroBitsAcrossWords)
{
  // Bits count from the lowest bit of word 0. Its low half gives 16 zeros, and word 1 gives none
  // for bits 32-35 and then only zeros, so 40 bits hold 16 + 4 = 20. The first 255 bits contain 16
  // + 4 ones, which leaves 235.
  const uint32_t words[8] = {0xffff0000u, 0x0000000fu, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(bit_count_zero(words, 0), 0);
  EXPECT_EQ(bit_count_zero(words, 16), 16);
  EXPECT_EQ(bit_count_zero(words, 32), 16);
  EXPECT_EQ(bit_count_zero(words, 36), 16);  // bits 32-35 are ones
  EXPECT_EQ(bit_count_zero(words, 40), 20);
  EXPECT_EQ(bit_count_zero(words, 255), 255 - 20);
}

}  // namespace
