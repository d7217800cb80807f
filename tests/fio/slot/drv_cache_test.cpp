// The cache a drive driver sets up: the geometry from its boot option (four
// sound values, else the driver's defaults) and the buffers for it.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "comsvc/mem/mem.h"
#include "fio/slot/drv_cache.h"
#include "init/atag_writer.h"
#include "comsvc/bootopt/boot_opts.h"
#include "init/heap_fixture.h"

namespace {

constexpr uint32_t LIST = 0xc0010000u;

TEST(DriveCacheOption, FourSoundValuesAreTakenAnythingElseKeepsTheDefaults)
{
  static const uint16_t def[4] = {64, 32, 4, 8};
  struct row {
    const char *cmdline;
    uint32_t want[4];
  };
  const row rows[] = {
      {"x", {64, 32, 4, 8}},                                   // no option
      {"sdprf2_cache=16,0x20,2,0X3", {16, 32, 2, 3}},          // decimal and hexadecimal
      {"sdprf2_cache=0,8,0,1", {0, 8, 0, 1}},                  // no FAT pages, some data pages
      {"sdprf2_cache=65535,65535,1,1", {65535, 65535, 1, 1}},  // the largest
      {"sdprf2_cache=16,32,2", {64, 32, 4, 8}},                // three values
      {"sdprf2_cache=16,32,2,3,4", {64, 32, 4, 8}},            // five
      {"sdprf2_cache=16,32,17,3", {64, 32, 4, 8}},             // more FAT buffers than pages
      {"sdprf2_cache=16,32,2,33", {64, 32, 4, 8}},             // more data buffers than pages
      {"sdprf2_cache=0,0,0,0", {64, 32, 4, 8}},                // no pages
      {"sdprf2_cache=65536,32,2,3", {64, 32, 4, 8}},           // too many pages
      {"sdprf2_cache=16,32k,2,3", {64, 32, 4, 8}},             // not a number
      {"sdprf2_cache=16,0x,2,3", {64, 32, 4, 8}},
      {"flprf2_cache=16,32,2,3", {64, 32, 4, 8}},  // another driver's option
  };
  ASSERT_TRUE(heap_fixture::run([&] {
    for (const row &r : rows) {
      SCOPED_TRACE(r.cmdline);
      atag_writer(LIST).core().cmdline(r.cmdline).none();
      boot_atag_parse_at(LIST);
      uint32_t v[4] = {1, 1, 1, 1};
      drv_cache_option("sdprf2_cache", def, v);
      for (int i = 0; i < 4; i++)
        EXPECT_EQ(v[i], r.want[i]) << "value " << i;
    }
  }));
}

// The buffers for the geometry from the heap; without a heap none, and the
// counts still stand for the library's own pages.
TEST(DriveCacheOption, BuffersForTheGeometryOrNoneWhenTheHeapCannotGiveThem)
{
  static const uint16_t def[4] = {3, 5, 1, 2};
  for (bool heap : {true, false}) {
    SCOPED_TRACE(heap ? "heap" : "no heap");
    ASSERT_TRUE(heap_fixture::run(
        [&] {
          atag_writer(LIST).core().cmdline("x").none();
          boot_atag_parse_at(LIST);
          pf_cache_setting_t c;
          void *pages_raw = &c, *ctrl_raw = &c;
          EXPECT_EQ(drv_cache_setup("sdprf2_cache", def, &c, &pages_raw, &ctrl_raw), heap ? 0 : -1);
          EXPECT_EQ(c.fat_pages, 3);
          EXPECT_EQ(c.data_pages, 5);
          EXPECT_EQ(c.fat_buffers, 1);
          EXPECT_EQ(c.data_buffers, 2);
          EXPECT_EQ(c.pages != nullptr, heap);
          EXPECT_EQ(c.ctrl != nullptr, heap);
          EXPECT_EQ(pages_raw != nullptr, heap);
          EXPECT_EQ(ctrl_raw != nullptr, heap);
          EXPECT_EQ(uintptr_t(c.pages) % 8, 0u);
          if (heap) {
            memset(c.pages, 0xa5, 8 * 512);
            EXPECT_EQ(rel_align_buf(pages_raw, 1), 0);
            EXPECT_EQ(rel_align_buf(ctrl_raw, 1), 0);
          }
        },
        heap));
  }
}

}  // namespace
