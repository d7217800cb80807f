// The storage monitor on the board with a card made by mkfs.fat and filled
// by mcopy to within the reserve: every cycle prints its two lines, the
// recorder hears of it once per start.
#include <ctype.h>
#include <unistd.h>

#include <string>

#include "mw/aio/aio_fixture.h"
#include "mw/cmd/mw_cmd_mon.h"
#include "mw/cmd/mw_cmd_rec.h"
#include "mw/cmd/mw_cmd_sys.h"
#include "mw/monitor/mon_common.h"
#include "mw/rec/rec.h"
#include "mw/start/mw_start.h"

namespace {

int drive_full;
int rec_func(mw_cmd_t cmd, int32_t, int32_t)
{
  if (cmd == MW_REC_NOTIFY_DRIVE_FULL)
    drive_full++;
  return 0;
}
const mw_rec_mgr_ops_t counting_rec = {nullptr, {}, rec_func};

size_t count(const std::string &text, const std::string &what)
{
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    n++;
  return n;
}

// Fills the card image on the host until about keep_kb KB are free.
void fill_with_mcopy(const std::string &img, int64_t keep_kb)
{
  std::string out;
  ASSERT_EQ(imgdisk::sh("mdir -i " + img + " ::/", &out), 0) << out;
  // mdir's last line: "<n> bytes free", n with spaces between thousands.
  size_t end = out.rfind(" bytes free");
  ASSERT_NE(end, std::string::npos) << out;
  size_t begin = end;
  while (begin > 0 && (isdigit(static_cast<unsigned char>(out[begin - 1])) || out[begin - 1] == ' '))
    begin--;
  std::string digits;
  for (char ch : out.substr(begin, end - begin))
    if (ch != ' ')
      digits += ch;
  ASSERT_FALSE(digits.empty()) << out;
  int64_t free_bytes = std::stoll(digits);
  ASSERT_GT(free_bytes, keep_kb * 1024);
  std::string host = imgdisk::tmp_name("fill");
  ASSERT_EQ(imgdisk::sh("truncate -s " + std::to_string(free_bytes - keep_kb * 1024) + " " + host, &out), 0);
  ASSERT_EQ(imgdisk::sh("mcopy -i " + img + " " + host + " ::/FILL.BIN", &out), 0) << out;
  unlink(host.c_str());
}

}  // namespace

TEST(StorageMonitor, ACardWithinTheReservePrintsEveryCycleAndTellsTheRecorderOnce)
{
  std::string img = sdsys::make_card("64M", "");
  ASSERT_NO_FATAL_FAILURE(fill_with_mcopy(img, 8000));
  std::string text;
  int32_t free_kb = -1;
  drive_full = 0;
  aiotest::boot(img, [&] {
    int32_t slot = 3;  // D:
    ASSERT_EQ(mw_sys_cmd_set_active_slot(&slot), 0);
    free_kb = mw_get_free_space('D');
    ASSERT_EQ(mw_rec_cmd_register_mgr(&counting_rec), 0);
    int32_t id = int32_t(mw_monitor_ids.id[MW_MON_STORAGE]);
    int32_t args[3] = {10240, 0, -1};  // reserve KB, no DSP data, no stream
    size_t at = mwtest::ring().size();
    ASSERT_EQ(mw_monitor_cmd(MON_START, id, mw_cmd_arg(args)), 0);
    (void)dly_tsk(3500);
    ASSERT_EQ(mw_monitor_cmd(MON_STOP, id, 0), 0);
    text = mwtest::ring().substr(at);
  });
  unlink(img.c_str());
  EXPECT_GT(free_kb, 7000);
  EXPECT_LT(free_kb, 10240);
  EXPECT_NE(text.find("G_storagemon.reservspace 10240"), std::string::npos) << text;
  size_t cycles = count(text, "STORAGE_MON: The memory space is running out!");
  EXPECT_GE(cycles, 3u) << text;
  EXPECT_EQ(count(text, "Freespace: " + std::to_string(free_kb) +
                            ", Reservspace: 10240, Asyncunsaved: 0, Unsaved: 0"),
            cycles)
      << text;
  EXPECT_EQ(drive_full, 1);
}

// The time left: the space still usable over what one cycle used, times the
// cycles so far.
TEST(StorageMonitor, TheRemainingTimeFollowsTheSpaceUsedPerCycle)
{
  std::string img = sdsys::make_card("64M", "");
  ASSERT_NO_FATAL_FAILURE(fill_with_mcopy(img, 8000));
  uint32_t estimate = 0;
  int32_t first_free = -1, later_free = -1;
  aiotest::boot(img, [&] {
    int32_t slot = 3;
    ASSERT_EQ(mw_sys_cmd_set_active_slot(&slot), 0);
    int32_t id = int32_t(mw_monitor_ids.id[MW_MON_STORAGE]);
    int32_t args[3] = {1000, 0, -1};
    first_free = mw_get_free_space('D');
    ASSERT_EQ(mw_monitor_cmd(MON_START, id, mw_cmd_arg(args)), 0);
    (void)dly_tsk(1500);  // cycles at 0 and 1000 ms see the first free space
    auto name = mwtest::w("D:\\MORE.BIN"), mode = mwtest::w("w");
    ff_file_t *f = ff_fopen(name.data(), mode.data());
    ASSERT_NE(f, nullptr);
    std::vector<uint8_t> mb(1u << 20, 0x11);
    ASSERT_EQ(ff_fwrite(mb.data(), 1, uint32_t(mb.size()), f), mb.size());
    ASSERT_EQ(ff_fclose(f), 0);
    later_free = mw_get_free_space('D');
    (void)dly_tsk(1000);  // the cycle at 2000 ms
    uint32_t pair[2] = {0xb100800eu, uint32_t(mw_cmd_arg(&estimate))};
    ASSERT_EQ(mw_monitor_cmd(MW_MON_GET, id, mw_cmd_arg(pair)), 0);
    ASSERT_EQ(mw_monitor_cmd(MON_STOP, id, 0), 0);
  });
  unlink(img.c_str());
  ASSERT_LT(later_free, first_free);
  // Two cycles counted before the one that saw the change.
  uint32_t want = uint32_t(double(later_free - 1000) / double(first_free - later_free) * 1000.0 * 2 / 1000.0);
  EXPECT_GT(want, 0u);
  EXPECT_EQ(estimate, want) << first_free << " " << later_free;
}
