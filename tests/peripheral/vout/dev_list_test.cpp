// The probe-table device list: probed devices become instances in probe
// order, absent ones leave nothing, every probe registers into slot 0
// again; opening by name prefix, the callback codes and the full table.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "comsvc/mem/mem.h"
#include "peripheral/vout/dev_list.h"
#include "platform/kernel/itron.h"
#include "sim/models/board_fixture.h"

namespace {

// The device operations are plain function pointers, so open_op() logs the opened names here.
std::vector<std::string> opened;

int yes(dev_list_entry_t *) { return 1; }
int no(dev_list_entry_t *) { return 0; }
int open_op(dev_list_entry_t *e)
{
  opened.push_back(e->name);
  return 0;
}
// An unusual value, so that a 7 from dev_list_open() can only have come from this operation.
int start_op(dev_list_entry_t *) { return 7; }
int sentence(dev_list_entry_t *, char *buf)
{
  // The returned 36 is the length of the sentence without its terminating zero.
  strcpy(buf, "$GPZDA,201530.00,04,07,2002,00,00*60");
  return 36;
}

dev_list_entry_t make(const char *name, uint32_t type, uint32_t period, dev_list_op_t probe)
{
  // Zeroing the entry keeps the name terminated, since strncpy() leaves the last byte alone. It
  // also leaves the close operation null, which the close check below relies on.
  dev_list_entry_t e{};
  strncpy(e.name, name, sizeof e.name - 1);
  e.type = type;
  e.period = period;
  e.probe = probe;
  e.open = open_op;
  e.start = start_op;
  e.get_data = sentence;
  return e;
}

// The probe functions return the slot that the registration gave them, or -1 when the table is
// full.
int probe_gps()
{
  dev_list_entry_t e = make("UP500 GPS", 1, 1000, yes);
  return dev_list_register(&e);
}
int probe_absent()
{
  dev_list_entry_t e = make("G-SENSOR", 2, 50, no);
  return dev_list_register(&e);
}
int probe_second()
{
  dev_list_entry_t e = make("COMPASS", 3, 200, yes);
  return dev_list_register(&e);
}

void run(std::function<void()> body)
{
  board_fixture::run([&] {
    T_CMPL cm = {TA_TFIFO, 1u << 20, reinterpret_cast<VP>(uintptr_t(0xc1000000u))};
    ASSERT_EQ(cre_mpl(HEAP_MPL_ID, &cm), E_OK);
    // A failed ASSERT in the body returns from the body alone, so the probe table is still taken
    // out before the next test.
    body();
    dev_list_set_probe_table(nullptr);
  });
}

}  // namespace

TEST(DevList, BoardTableStaysEmptyAndProbedDevicesListInOrder)
{
  run([] {
    ASSERT_EQ(dev_list_init(), 0);
    EXPECT_EQ(dev_list_get_table(), nullptr);

    // The null entry ends the table.
    static const dev_list_probe_fn_t table[] = {probe_gps, probe_absent, probe_second, nullptr};
    dev_list_set_probe_table(table);
    ASSERT_EQ(dev_list_init(), 0);
    std::vector<std::string> got;
    for (dev_list_inst_t *i = dev_list_get_table(); i; i = i->next)
      got.push_back(std::string(i->name) + ":" + std::to_string(i->type) + ":" + std::to_string(i->period));
    EXPECT_EQ(got, (std::vector<std::string>{"UP500 GPS:1:1000", "COMPASS:3:200"}));
    // Every probe ran in slot 0 and was cleared behind it.
    EXPECT_EQ(probe_gps(), 0);
  });
}

TEST(DevList, OpenByPrefixDataCallbacksAndFullTable)
{
  run([] {
    // The absent device comes first, so the two probes of a later open take slots 0 and 1, with
    // the GPS in slot 1.
    static const dev_list_probe_fn_t table[] = {probe_absent, probe_gps, nullptr};
    dev_list_set_probe_table(table);
    ASSERT_EQ(dev_list_init(), 0);
    opened.clear();
    EXPECT_EQ(dev_list_open("UP500"), 7);  // the start operation's result
    EXPECT_EQ(opened, (std::vector<std::string>{"UP500 GPS"}));
    // Slots 0 and 1 now hold what the open's probes registered.
    static gps_record_t fix;
    gps_record_clear(&fix);
    ASSERT_EQ(dev_list_get_data(1, &fix), 0);
    // Years count from 1900, so the sentence's 2002 becomes 102.
    EXPECT_EQ(fix.nmea_date.year, 102);
    char raw[128] = {};
    EXPECT_EQ(dev_list_get_raw_data(1, raw), 36);
    EXPECT_EQ(dev_list_get_data(3, &fix), -1);  // empty slot
    EXPECT_EQ(dev_list_get_data(9, &fix), -1);  // outside the table

    EXPECT_EQ(dev_list_register(nullptr), -1);
    // Slots 0 and 1 are still taken from the open, so the next two registrations get 2 and 3.
    EXPECT_EQ(probe_gps(), 2);
    EXPECT_EQ(probe_gps(), 3);
    EXPECT_EQ(probe_gps(), -1);            // all four used
    EXPECT_EQ(dev_list_open("NONE"), -1);  // nothing could register

    // Calling and clearing a callback that was never set have separate error codes, -4 and -9.
    EXPECT_EQ(dev_list_call_callback(0, 1, 2), -4);
    EXPECT_EQ(dev_list_clear_callback(0), -9);
    static uint32_t seen;
    EXPECT_EQ(dev_list_set_callback(0, [](uint32_t a, uint32_t b) { seen = a << 8 | b; }), 0);
    // A second callback is refused while one is set. The call that follows still reaches the
    // first: 3 << 8 | 4 is 0x304.
    EXPECT_EQ(dev_list_set_callback(0, [](uint32_t, uint32_t) {}), -8);
    EXPECT_EQ(dev_list_call_callback(0, 3, 4), 0);
    EXPECT_EQ(seen, 0x304u);
    EXPECT_EQ(dev_list_clear_callback(0), 0);

    // A negative slot gives -2, while a slot past the last one, 4, gives -1, the same as a device
    // without a close operation.
    EXPECT_EQ(dev_list_close(-1), -2);
    EXPECT_EQ(dev_list_close(1), -1);  // no close operation
    EXPECT_EQ(dev_list_close(4), -1);
  });
}
