// Public file and storage calls on the SD card model: a card made with
// mkfs.fat and filled with mcopy, read back through the calls, and what the
// calls change read back with mdir.
#include <string>
#include <vector>

#include "fio/ff/ff.h"
#include "fio/scardmgr/fsi.h"
#include "fio/scardmgr/scardmgr.h"
#include "mw/aio/aio_fixture.h"
#include "mw/cmd/mw_cmd_sys.h"
#include "platform/fat/image_disk.h"
#include "mw/vxp/vxp.h"
#include "mw/vxp/vxp_file.h"

using namespace aiotest;

namespace {

std::string narrow(const uint16_t *s)
{
  std::string r;
  for (; *s; s++)
    r += char(*s);
  return r;
}

}  // namespace

TEST(VxpFile, CallsOnACardMadeAndFilledByTheHostTools)
{
  std::string img = sdsys::make_card("256M", "-F 32");
  std::string out;
  std::string src = img + ".data";
  ASSERT_EQ(imgdisk::sh("head -c 12345 /dev/urandom > " + src + " && mcopy -i " + img + " " + src +
                            " ::CLIP0001.BIN",
                        &out),
            0)
      << out;
  int32_t size = 0, missing_size = 0, exists = -9, missing = 0, found = -9, next = 0, renamed = -9, made = -9;
  int32_t free_kb = 0, no_drive = 0, too_long = 0, cap_none = 1;
  uint32_t capacity = 0;
  VXP_card_status_t st{};
  int st_rc = -9, flushed_fsck = -9;
  std::string flushed;
  std::string name, short_name;
  aiotest::boot(img, [&] {
    auto clip = w("D:\\CLIP0001.BIN"), none = w("D:\\NONE.BIN");
    size = VXP_file_size(clip.data());
    missing_size = VXP_file_size(none.data());
    exists = VXP_file_exists(clip.data());
    missing = VXP_file_exists(none.data());
    static FF_DTA dta;
    auto pattern = w("D:\\*.BIN");
    uint16_t buf[64], small[5];
    found = VXP_find_first(pattern.data(), 0x3f, &dta, buf, 64);
    if (found == 0)
      name = narrow(buf);
    (void)VXP_find_first(pattern.data(), 0x3f, &dta, small, 5);
    short_name = narrow(small);
    next = VXP_find_next(&dta, buf, 64);
    auto to = w("D:\\CLIP0002.BIN");
    renamed = VXP_file_rename(clip.data(), to.data());
    auto dir = w("D:\\NEWDIR");
    made = VXP_mkdir(dir.data());
    auto d = w("D:\\");
    free_kb = VXP_get_free_space(d.data());
    auto nodrive = w("\\X");
    no_drive = VXP_get_free_space(nodrive.data());
    st_rc = VXP_get_card_status(d.data(), &st);
    capacity = VXP_get_card_capacity(d.data());
    auto c = w("C:\\");
    cap_none = VXP_get_card_capacity(c.data());
    // A path that does not fit a request slot is refused before it is posted.
    std::string lng = "D:\\" + std::string(250, 'A');
    auto lw = w(lng.c_str());
    too_long = VXP_async_set_file_mode(lw.data(), 0, 1, 0);
    // The flush of a power-off puts the volume on the card whole at once,
    // the free-cluster count of the FSInfo sector too (the driver caches
    // it and writes it back a second or two after its last change).
    // With the driver's FSInfo cache on, a written file's free count waits
    // in the cache.
    EXPECT_EQ(fsi_cache_set(SCARDMGR_SLOT_SD, FSI_CACHE_ON), 0);
    ff_file_t *fp = ff_fopen(w("D:\\LAST.BIN").data(), w("w").data());
    EXPECT_NE(fp, nullptr);
    if (fp != nullptr) {
      static uint8_t block[65536];
      EXPECT_EQ(ff_fwrite(block, 1, sizeof block, fp), sizeof block);
      EXPECT_EQ(ff_fclose(fp), 0);
    }
    EXPECT_EQ(VXP_system_cmd(MW_SYS_FLUSH_DRIVES, 0, 0), 0);
    flushed_fsck = imgdisk::sh("fsck.fat -n " + img, &flushed);
  });
  EXPECT_EQ(flushed_fsck, 0) << flushed;
  EXPECT_EQ(size, 12345);
  EXPECT_LT(missing_size, 0);
  EXPECT_EQ(exists, 0);
  EXPECT_NE(missing, 0);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(name, "CLIP0001.BIN");
  EXPECT_EQ(short_name, "CLIP") << "cut to the buffer";
  EXPECT_NE(next, 0) << "one file only";
  EXPECT_EQ(renamed, 0);
  EXPECT_EQ(made, 0);
  EXPECT_GT(free_kb, 200000);
  EXPECT_EQ(no_drive, -1);
  EXPECT_EQ(st_rc, 0);
  EXPECT_EQ(st.present, 1);
  EXPECT_NE(st.type & 1u, 0u);
  EXPECT_EQ(st.write_protect, 0);
  EXPECT_EQ(capacity, 256u * 1024u);
  EXPECT_EQ(cap_none, 0);
  EXPECT_EQ(too_long, -1);
  // The host's view of the card: the rename and the new directory, and a
  // clean file system.
  out.clear();
  EXPECT_EQ(imgdisk::sh("mdir -i " + img + " ::", &out), 0) << out;
  EXPECT_NE(out.find("CLIP0002 BIN"), std::string::npos) << out;
  EXPECT_EQ(out.find("CLIP0001 BIN"), std::string::npos) << out;
  EXPECT_NE(out.find("NEWDIR"), std::string::npos) << out;
  out.clear();
  EXPECT_EQ(imgdisk::sh("fsck.fat -n " + img, &out), 0) << out;
  unlink(src.c_str());
  unlink(img.c_str());
}
