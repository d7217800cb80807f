#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "comsvc/mem/mem.h"
#include "comsvc/mmu/memmap.h"
#include "comsvc/print/printk.h"
#include "comsvc/print/printk_ctrl.h"
#include "print_fixture.h"

namespace {

using print_fixture::PrintTest;
using print_fixture::ring_text;

// Image bases such that DSP address 0 is the start of DSP memory for code,
// 0x100000 in for memd and 0x200000 in for mdxf.
constexpr uint32_t kCode = MEMMAP_DSP_START - 0x10000000u;
constexpr uint32_t kMemd = kCode + 0x100000u;
constexpr uint32_t kMdxf = kCode + 0x200000u;

// Puts a string into DSP memory at DSP address dsp of the code image (no
// terminator when terminate is false); returns dsp.
uint32_t put_dsp(uint32_t dsp, const char *s, bool terminate = true)
{
  char *p = reinterpret_cast<char *>(uintptr_t(kCode + dsp + 0x10000000u));
  memcpy(p, s, strlen(s) + (terminate ? 1 : 0));
  return dsp;
}

dsp_lmsg_t record(uint32_t seq, uint8_t src, uint8_t thread, uint32_t fmt, std::vector<uint32_t> args = {})
{
  dsp_lmsg_t r{};
  r.seq = seq;
  r.src = src;
  r.thread = thread;
  r.fmt = fmt;
  for (size_t i = 0; i < args.size() && i < 5; i++)
    r.arg[i] = args[i];
  return r;
}

std::string format(const dsp_lmsg_t &r, uint32_t code = kCode)
{
  char buf[PRINTK_LINE_SIZE];
  memset(buf, '#', sizeof(buf));
  int n = printk_format_dsp_lmsg(buf, &r, code, kMemd, kMdxf);
  EXPECT_EQ(size_t(n), strlen(buf));
  return std::string(buf, size_t(n));
}

TEST(DspLmsgFormat, HeaderSourceAndArguments)
{
  uint32_t f = put_dsp(0x100, "val %d/%u %s %x%%\n");
  uint32_t s = put_dsp(0x200, "hello");
  // The memd and mdxf images sit 1 MB and 2 MB above the code image.
  uint32_t m = put_dsp(0x100300, "memd says %d") - 0x100000u;
  uint32_t x = put_dsp(0x200400, "mdxf") - 0x200000u;
  struct {
    dsp_lmsg_t rec;
    const char *text;
  } cases[] = {
      {record(7, DSP_LMSG_SRC_CODE, 3, f, {uint32_t(-5), 9, s, 0xab}), "[code:th2:7] val -5/9 hello ab%\n"},
      {record(8, DSP_LMSG_SRC_CODE, 0, f, {1, 2, 0, 3}), "[code::8] val 1/2 (null) 3%\n"},
      {record(11, DSP_LMSG_SRC_MEMD, 1, m, {4}), "[memd:th0:11] memd says 4"},
      {record(12, DSP_LMSG_SRC_MDXF, 0, x), "[mdxf::12] mdxf"},
      {record(13, 9, 0, m, {5}), "[memd::13] memd says 5"},  // unknown source: memd
      {record(14, DSP_LMSG_SRC_CODE, 0, 0), ""},             // empty record
  };
  for (auto &c : cases)
    EXPECT_EQ(format(c.rec), c.text) << "record " << c.rec.seq;
}

TEST(DspLmsgFormat, MissingImageGivesQuestionMarks)
{
  EXPECT_EQ(format(record(1, DSP_LMSG_SRC_CODE, 0, 0x100), 0), "[code::1] ???");
}

TEST(DspLmsgFormat, ArgumentsFollowTheConversionsThatConsumeThem)
{
  // "%%" takes no argument: the string goes to the %s, not to the %%.
  uint32_t f = put_dsp(0x500, "%d%%%s|%5.2s|%-4c|%*d|%hhx|%p|%lld");
  uint32_t s = put_dsp(0x600, "str");
  EXPECT_EQ(format(record(2, 0, 0, f, {1, s, s, 'q', 3})), "[code::2] 1%str|   st|q   |  0|0|0x0|0");
}

TEST(DspLmsgFormat, ReadsOnlyInsideDspMemoryAndBoundsStrings)
{
  // A format address outside DSP memory is not read.
  dsp_lmsg_t bad = record(3, 0, 0, 0x0c000000u);  // code + this is past DSP memory
  std::string t = format(bad);
  EXPECT_EQ(t.rfind("[code::3] ??? (format at 0x", 0), 0u) << t;
  // A %s argument outside DSP memory is replaced.
  uint32_t f = put_dsp(0x700, "<%s>");
  EXPECT_EQ(format(record(4, 0, 0, f, {0x0d000000u})), "[code::4] <(bad address)>");
  // A string that runs to the end of DSP memory without a terminator stops
  // there.
  uint32_t end = MEMMAP_DSP_END + 1 - MEMMAP_DSP_START;
  uint32_t tail = put_dsp(end - 4, "tail", false);
  EXPECT_EQ(format(record(5, 0, 0, f, {tail})), "[code::5] <tail>");
  // A format that runs to the end of DSP memory is cut there too.
  uint32_t ftail = put_dsp(end - 3, "f%d", false);
  EXPECT_EQ(format(record(6, 0, 0, ftail, {8})), "[code::6] f8");
  // %n never writes back; a cut-off conversion is shown as written.
  uint32_t fn = put_dsp(0x800, "a%nb%");
  EXPECT_EQ(format(record(7, 0, 0, fn, {MEMMAP_DSP_START})), "[code::7] ab%");
}

TEST(DspLmsgFormat, TextIsBoundedToOneLine)
{
  uint32_t f = put_dsp(0x900, "%s%s%s");
  std::string big(1000, 'w');
  uint32_t s = put_dsp(0x1000, big.c_str());
  std::string t = format(record(8, 0, 0, f, {s, s, s}));
  EXPECT_EQ(t.size(), size_t(PRINTK_LINE_TEXT_MAX));
}

TEST(DspLmsgFormat, HugeWidthsAndPrecisionsAreCutToTheLine)
{
  // Widths and precisions beyond the line, written or taken by '*', act as
  // the line's length: the field shows, padded to the end of the line.
  const std::string head = "[code::9] ";
  const size_t room = PRINTK_LINE_TEXT_MAX - head.size();
  struct {
    const char *fmt;
    std::vector<uint32_t> args;
    std::string text;
  } cases[] = {
      {"<%-*d|", {0x7fffffffu, 7}, "<7" + std::string(room - 2, ' ')},
      {"<%*d|", {0x80000000u, 7}, "<7" + std::string(room - 2, ' ')},  // INT_MIN: left
      {"<%999999999d|", {7}, "<" + std::string(room - 1, ' ')},
      {"<%.2000000000u|", {7}, "<" + std::string(room - 1, '0')},
      {"<%.*s|%d", {0xffffffffu, 0, 5}, "<(null)|5"},  // negative precision: none
  };
  for (auto &c : cases) {
    uint32_t f = put_dsp(0xa00, c.fmt);
    EXPECT_EQ(format(record(9, 0, 0, f, c.args)), head + c.text) << c.fmt;
  }
}

// ---- Records through the daemon and the hook ---------------------------------

std::vector<uint32_t> hooked;
void *hooked_arg;
int hooked_size;

void hook(void *arg, const dsp_lmsg_t *rec, int size)
{
  hooked.push_back(rec->seq);
  hooked_arg = arg;
  hooked_size = size;
}

void hook2(void *, const dsp_lmsg_t *rec, int) { hooked.push_back(rec->seq | 0x1000); }

void write_record(uint32_t idx, const dsp_lmsg_t &r)
{
  reinterpret_cast<dsp_lmsg_t *>(uintptr_t(PRINTK_DSP_RING_BASE))[idx] = r;
}

TEST_F(PrintTest, DaemonTurnsRecordsIntoTextAndFeedsTheHook)
{
  hooked.clear();
  ASSERT_TRUE(run([] {
    T_CMPL cmpl = {TA_NULL, 0x100000, reinterpret_cast<VP>(uintptr_t(0xc1000000u))};
    ASSERT_EQ(cre_mpl(HEAP_MPL_ID, &cmpl), E_OK);
    ASSERT_EQ(printk_init(), 0);
    int tag = 0;
    EXPECT_EQ(printk_set_dsp_lmsg_hook(hook, &tag), 0);
    EXPECT_EQ(printk_set_dsp_lmsg_hook(hook2, nullptr), -1);
    printk_set_dsp_ucode_addr(kCode, kMemd, kMdxf);
    printk_dsp_msg_on();
    uint32_t f = put_dsp(0x40, "dsp line %d\n");
    write_record(0, record(1, 0, 2, f, {10}));
    write_record(1, record(2, 0, 0, f, {11}));
    dly_tsk(600);
    EXPECT_EQ(hooked, (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(hooked_arg, &tag);
    EXPECT_EQ(hooked_size, 32);
    EXPECT_EQ(ring_text(), "[code:th1:1] dsp line 10\r\n[code::2] dsp line 11\r\n");
    EXPECT_EQ(printk_ctrl.line_idx, 0u);  // DSP text takes no line table entry

    // With the DSP switch off the hook still sees records; no text is added.
    printk_dsp_msg_off();
    write_record(2, record(3, 0, 0, f, {12}));
    dly_tsk(600);
    EXPECT_EQ(hooked.back(), 3u);
    EXPECT_EQ(ring_text().find("dsp line 12"), std::string::npos);

    printk_lmsg_desc_t d;
    EXPECT_EQ(printk_get_dsp_lmsg(2, &d), 2);
    EXPECT_EQ(d.cur, reinterpret_cast<char *>(PRINTK_DSP_RING_BASE) + 3 * 32);
    EXPECT_EQ(d.start, reinterpret_cast<char *>(PRINTK_DSP_RING_BASE) + 1 * 32);
    EXPECT_EQ(d.code, kCode);
    EXPECT_EQ(d.mdxf, kMdxf);
    EXPECT_EQ(d.ring_end, reinterpret_cast<char *>(PRINTK_DSP_RING_BASE) + 4095 * 32);
    EXPECT_EQ(printk_get_dsp_lmsg(5, &d), 5);  // steps back across the ring start
    EXPECT_EQ(d.start, reinterpret_cast<char *>(PRINTK_DSP_RING_BASE) + 4094 * 32);
  }));
}

TEST_F(PrintTest, ClearingTheHookHandsOverPendingRecords)
{
  hooked.clear();
  ASSERT_TRUE(run([] {
    void *arg = nullptr;
    EXPECT_EQ(printk_clr_dsp_lmsg_hook(hook2, &arg), -1);
    int tag = 0;
    ASSERT_EQ(printk_set_dsp_lmsg_hook(hook, &tag), 0);
    // The daemon is not running: both records are still pending.
    write_record(0, record(1, 0, 0, 0));
    write_record(1, record(2, 0, 0, 0));
    EXPECT_EQ(printk_clr_dsp_lmsg_hook(hook2, &arg), 0);
    EXPECT_EQ(arg, &tag);
    EXPECT_EQ(hooked, (std::vector<uint32_t>{0x1001, 0x1002}));
    EXPECT_EQ(printk_ctrl.rec_idx, 0u);
    EXPECT_EQ(printk_ctrl.next_seq, 1u);
    EXPECT_EQ(printk_clr_dsp_lmsg_hook(hook2, &arg), -1);
    EXPECT_EQ(printk_set_dsp_lmsg_hook(hook, nullptr), 0);
  }));
}

TEST_F(PrintTest, NoHeapForRecordTextPrintsOutOfMemory)
{
  hooked.clear();
  ASSERT_TRUE(run([] {
    ASSERT_EQ(printk_init(), 0);  // no "HEAP" pool exists
    ASSERT_EQ(printk_set_dsp_lmsg_hook(hook, nullptr), 0);
    printk_set_dsp_ucode_addr(kCode, kMemd, kMdxf);
    printk_dsp_msg_on();
    write_record(0, record(1, 0, 0, put_dsp(0x40, "lost")));
    dly_tsk(600);
    EXPECT_EQ(ring_text(), "out of memory\r\n");
    EXPECT_EQ(hooked, (std::vector<uint32_t>{1}));
  }));
}

}  // namespace
