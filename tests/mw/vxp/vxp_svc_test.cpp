// Public service calls: the partition information of the board's flash by
// entry and its range, the card status and capacity of a drive, and the
// demonstration start-up.
#include <string.h>

#include <string>
#include <vector>

#include "app/afw.h"
#include "boot/fwfmt/ptb.h"
#include "fio/fwprog/fwprog.h"
#include "fio/nand/nand_fixture.h"
#include "fio/slot/slot.h"
#include "mw/mw_fixture.h"
#include "mw/mw_monitor.h"
#include "mw/start/mw_start.h"
#include "mw/vxp/vxp.h"

using namespace nandtest;

namespace {

// Text printed since from, an earlier value of in_off. The length is the difference of the two, so
// from must not lie beyond the present in_off.
std::string ring_since(size_t from)
{
  return std::string(printk_ctrl.ring + from, printk_ctrl.in_off - from);
}

}  // namespace

TEST_F(NandTest, PartInfoCopiesTheEntryOfEachOfTheSixPartitionsAndRefusesOthers)
{
  // Pairs the public partition number with the table entry it should deliver; the two numberings
  // are separate, hence the named slots.
  struct part_case {
    int32_t n;
    int rc;
    int slot;  // the table entry copied; -1: nothing
  };
  const part_case cases[] = {
      {0, 0, PTB_SLOT_BST}, {1, 0, PTB_SLOT_BLD}, {2, 0, PTB_SLOT_PRI}, {3, 0, PTB_SLOT_RMD},
      {4, 0, PTB_SLOT_ROM}, {5, 0, PTB_SLOT_DSP}, {6, -1, -1},          {7, -1, -1},
      {-1, -1, -1},         {1000, -1, -1},       {INT32_MIN, -1, -1},
  };
  make_chip(nand_chip_board_geom);
  boot([&] {
    ptb_t t;
    memset(&t, 0, sizeof t);
    // Gives every entry its own values: slot 2 gets version 0x102 and length 0x3000, so a copy
    // from the wrong slot fails on both fields.
    for (int s = 0; s < PTB_SLOTS; s++) {
      t.part[s].ver_num = 0x100u + uint32_t(s);
      t.part[s].img_len = 0x1000u * uint32_t(s + 1);
      t.part[s].magic = PTB_MAGIC;
    }
    // The table must be in place before the first query, since the expected values are read back
    // through it.
    ASSERT_EQ(fwprog_set_ptb(&t), 0);
    for (const part_case &c : cases) {
      SCOPED_TRACE(c.n);
      ptb_part_t out;
      // A pattern unlike any entry written above, which lets the refused cases prove that no byte
      // was changed.
      memset(&out, 0xa5, sizeof out);
      size_t from = printk_ctrl.in_off;
      EXPECT_EQ(VXP_get_part_info(&out, c.n), c.rc);
      if (c.slot < 0) {
        // Refused before the table is read: the caller's record is untouched.
        ptb_part_t untouched;
        memset(&untouched, 0xa5, sizeof untouched);
        EXPECT_EQ(memcmp(&out, &untouched, sizeof out), 0);
        EXPECT_EQ(ring_since(from), "");
      } else {
        EXPECT_EQ(out.ver_num, 0x100u + uint32_t(c.slot));
        EXPECT_EQ(out.img_len, 0x1000u * uint32_t(c.slot + 1));
        EXPECT_EQ(out.magic, PTB_MAGIC);
      }
    }
    // The number is valid here, so the refusal is due to the missing record alone.
    EXPECT_EQ(VXP_get_part_info(nullptr, 0), -1);
  });
}

namespace {

// What the fake slot reports next; the test fills it anew for each case before asking.
scardmgr_status_t card;
int status_rc;

int get_status(scardmgr_status_t *st)
{
  *st = card;
  return status_rc;
}

scardmgr_slot_t slot;

}  // namespace

TEST(VxpSvc, CardStatusAndCapacityOfADrive)
{
  struct card_case {
    const char *what;
    const char *path;
    uint8_t present;
    uint32_t kind;
    uint32_t sectors;
    int rc;
    uint32_t capacity;  // KB
  };
  // Capacity is sectors times 512 divided by 1024: 16777216 sectors give 8388608 KB, 2048 give
  // 1024. An empty slot or a card without the memory bit still answers its status with 0 but has
  // capacity 0. A path without a usable drive is refused with -1, and its capacity is 0 too.
  const card_case cases[] = {
      {"an SDHC card of 8 GB", "d:\\DCIM", 1, SCARDMGR_KIND_MEMORY | SCARDMGR_KIND_SD | SCARDMGR_KIND_SD20,
       16777216u, 0, 8388608u},
      {"the upper-case letter", "D:\\", 1, SCARDMGR_KIND_MEMORY, 2048u, 0, 1024u},
      {"no card", "d:\\", 0, SCARDMGR_KIND_MEMORY, 2048u, 0, 0},
      {"a card type without the memory bit", "d:\\", 1, SCARDMGR_KIND_SDIO, 2048u, 0, 0},
      {"a drive without a slot", "e:\\", 1, SCARDMGR_KIND_MEMORY, 2048u, -1, 0},
      {"no drive letter", "\\DCIM", 1, SCARDMGR_KIND_MEMORY, 2048u, -1, 0},
      {"an empty path", "", 1, SCARDMGR_KIND_MEMORY, 2048u, -1, 0},
  };
  struct outcome {
    int rc;
    VXP_card_status_t st;
    uint32_t capacity;
  };
  std::vector<outcome> got;
  int rc_null_out = 0;
  uint32_t cap_null = 1;
  ASSERT_EQ(mwtest::run([&] {
              scardmgr_slot_table_init(0);
              // The slot is a static object that stays registered while the cases run; only the
              // record behind get_status() changes between them.
              memset(&slot, 0, sizeof slot);
              slot.ops.get_status = get_status;
              ASSERT_EQ(scardmgr_register_slot(SCARDMGR_SLOT_SD, &slot), 0);
              for (const card_case &c : cases) {
                memset(&card, 0, sizeof card);
                card.present = c.present;
                card.kind = c.kind;
                card.sectors = c.sectors;
                card.sector_size = 512;
                // These two are the same in every case and are compared wherever the status call
                // succeeds, which checks their way into the public record.
                card.write_protected = 1;
                card.part_type = 0x0c;
                status_rc = 0;
                auto path = mwtest::w(c.path);
                outcome o;
                memset(&o.st, 0, sizeof o.st);
                o.rc = VXP_get_card_status(path.data(), &o.st);
                o.capacity = VXP_get_card_capacity(path.data());
                got.push_back(o);
              }
              auto d = mwtest::w("d:\\");
              rc_null_out = VXP_get_card_status(d.data(), nullptr);
              // cap_null starts at 1, so the 0 expected at the end has to come from this call.
              cap_null = VXP_get_card_capacity(nullptr);
            }),
            0);
  ASSERT_EQ(got.size(), std::size(cases));
  for (size_t i = 0; i < got.size(); i++) {
    const card_case &c = cases[i];
    SCOPED_TRACE(c.what);
    EXPECT_EQ(got[i].rc, c.rc);
    EXPECT_EQ(got[i].capacity, c.capacity);
    // After a refusal only the result and the capacity count; the contents of the status record
    // are not checked.
    if (c.rc == 0) {
      EXPECT_EQ(got[i].st.present, c.present);
      EXPECT_EQ(got[i].st.type, c.kind);
      EXPECT_EQ(got[i].st.write_protect, 1);
      EXPECT_EQ(got[i].st.part_type, 0x0cu);
    }
  }
  EXPECT_EQ(rc_null_out, -1);
  EXPECT_EQ(cap_null, 0u);
}

namespace {

std::vector<std::string> sent;

// Common log line of the fakes below. The arguments are printed in decimal and the command in hex,
// so 0x1234 as an argument reads 4660.
void note(const char *to, uint32_t cmd, int32_t a, int32_t b)
{
  char buf[64];
  snprintf(buf, sizeof buf, "%s %x %d %d", to, unsigned(cmd), int(a), int(b));
  sent.push_back(buf);
}

// This operation receives no command, so 0 is logged in its place. The fakes answer 1, 2 and 3,
// which shows in the results who replied.
int dpof_op1(int32_t a, int32_t b)
{
  note("dpof op1", 0, a, b);
  return 1;
}
int dpof_func(mw_cmd_t cmd, int32_t a, int32_t b)
{
  note("dpof", cmd, a, b);
  return 2;
}
int mon_cmd(mw_cmd_t cmd, int32_t arg)
{
  note("mon", cmd, arg, 0);
  return 3;
}
const mw_ops6_t fake_dpof = {nullptr, {dpof_op1, nullptr, nullptr, nullptr}, dpof_func};
const mw_monitor_ops_t fake_mon = {nullptr, nullptr, nullptr, nullptr, nullptr, mon_cmd};

}  // namespace

TEST(VxpSvc, PassThroughsReachTheirManagersAndTheDecoderAnswersUnregistered)
{
  std::vector<int> rcs;
  uint8_t mode = 0;
  ASSERT_EQ(mwtest::run([&] {
              mw_init();
              mw_ctx.dpof = &fake_dpof;
              // Only monitor 2 gets a fake. The call for monitor 11 therefore has to answer -1
              // without an entry in the log.
              mw_ctx.monitor[2] = &fake_mon;
              sent.clear();
              // The list is evaluated left to right, which fixes the order expected in sent.
              rcs = {VXP_dpof_cmd2(1, 0),      VXP_dpof_cmd0a(4, 5),
                     VXP_dpof_cmd0c(6, 7),     VXP_mon_cmd0b(2, 0x1234),
                     VXP_mon_cmd0c(2, 1),      VXP_mon_cmd0b(11, 0),
                     VXP_video_input_detect(), VXP_get_video_input_mode(&mode),
                     VXP_video_input_aux()};
            }),
            0);
  // With no decoder registered, detection answers 0x80 and the other two input calls -1.
  EXPECT_EQ(rcs, (std::vector<int>{1, 2, 2, 3, 3, -1, 0x80, -1, -1}));
  // mode started at 0, so the call has written it even though it answered -1.
  EXPECT_EQ(mode, 0xff);  // the input mode is unknown
  // Command 2 arrives through the first operation, while 0a and 0c go through the general
  // function. The monitor number selects the table and is not passed on.
  EXPECT_EQ(sent, (std::vector<std::string>{"dpof op1 0 1 0", "dpof be00000a 4 5", "dpof be00000c 6 7",
                                            "mon b100000b 4660 0", "mon b100000c 1 0"}));
}

// The demonstration start-up pushes IDLE onto the framework's stack above
// what it holds and sets the start-up flag; a full stack takes nothing more
// (its top entry stays) but the flag is still set. It answers 1 either way.
TEST(VxpSvc, DemoFlagPushesIdleUnlessTheStackIsFull)
{
  // A marker for every stack slot, so that the one slot replaced by IDLE stands out.
  app_desc_t other{};
  struct demo_case {
    int32_t top, want_top;
  };
  // A top of -1 is an empty stack and 63 the last index: from 62 the push still fits, from 63 it
  // does not.
  for (const demo_case c : {demo_case{-1, 0}, demo_case{0, 1}, demo_case{62, 63}, demo_case{63, 63}}) {
    SCOPED_TRACE(c.top);
    afw_ctx = {};
    // The reference to the pointer is needed for the assignment to reach the array and not a copy.
    for (app_desc_t *&e : afw_ctx.stack)
      e = &other;
    afw_ctx.top = c.top;
    EXPECT_EQ(VXP_set_demo_flag(), 1);
    EXPECT_EQ(afw_ctx.top, c.want_top);
    // If top has not moved, the entry must still be the marker; if it has, the new top must be
    // IDLE. From 62 that is slot 63 with IDLE, from 63 the same slot with the marker.
    EXPECT_EQ(afw_ctx.stack[c.want_top], c.top == c.want_top ? &other : AFW_APP(APP_IDLE));
    EXPECT_EQ(afw_ctx.initialised, 1);
  }
  afw_ctx = {};
  // The context is global. Zeroing alone would leave top at 0, which counts as one entry, so -1 is
  // set to leave an empty stack for later tests.
  afw_ctx.top = -1;
}
