// The application's card files on a FAT card behind drive D: the copy
// refuses a short write on a full card, copies empty and multi-buffer files
// whole; the parameter file is the hidden 128-byte record.
#include <unistd.h>

#include <vector>

#include "app/app_card_files.h"
#include "app/app_prefs.h"
#include "fio/ff/ff.h"
#include "fio/scm_fixture.h"

using namespace scmtest;

namespace {

// Writes n patterned bytes to a temporary file on the host and returns its path; the caller
// unlinks it. The i / 251 term makes neighbouring 256-byte blocks differ (byte 0 is 0, byte 256 is
// 1), so a block copied to the wrong place shows up in cmp.
std::string host_file(const std::string &name, size_t n)
{
  std::string p = imgdisk::tmp_name(name.c_str());
  std::vector<char> data(n);
  for (size_t i = 0; i < n; i++)
    data[i] = char(i * 7 + i / 251);
  // The file is opened even for n = 0, which leaves an empty file; only the write is skipped.
  FILE *f = fopen(p.c_str(), "wb");
  if (n)
    fwrite(data.data(), 1, n, f);
  fclose(f);
  return p;
}

TEST(AppCardFiles, CopiesWholeFilesAndRefusesAShortWriteOnAFullCard)
{
  std::string img = imgdisk::tmp_name("card.img"), out;
  // 16 MB of FAT16, filled by a file to about 200 KB of free space.
  ASSERT_EQ(imgdisk::sh("truncate -s 16M " + img + " && mkfs.fat -F 16 " + img + " >/dev/null", &out), 0)
      << out;
  std::string big = host_file("big.bin", 300 * 1024), empty = host_file("empty.bin", 0);
  ASSERT_EQ(imgdisk::sh("mcopy -i " + img + " " + big + " ::/BIG.BIN && mcopy -i " + img + " " + empty +
                            " ::/EMPTY.BIN",
                        &out),
            0)
      << out;
  // A failed ASSERT inside the task leaves only the lambda. The zeros then still fail the checks
  // of results 0 and 2 below.
  int results[3] = {};
  run(img, {{20, [&] {
               ASSERT_EQ(scardmgr_mount(CARD), 0);
               (void)ff_set_code_mode(FF_CODE_UTF16);  // as the application task runs
               // Static, so the copy buffer takes no room on the task's stack.
               static uint8_t buf[APP_COPY_BUF_SIZE];
               results[0] = app_copy_file("D:\\BIG.BIN", "D:\\COPY.BIN", buf);
               results[1] = app_copy_file("D:\\EMPTY.BIN", "D:\\ECOPY.BIN", buf);
               results[2] = app_copy_file("D:\\NONE.BIN", "D:\\X.BIN", buf);
               (void)ff_sync_drive('D', 0);
             }}});
  // This holds while two full buffers and a remainder make up the file, a buffer of at least 100
  // KB and below 150 KB. With 128 KB it would be 307200 - 262144 = 45056.
  EXPECT_EQ(results[0], int(300 * 1024 - 2 * APP_COPY_BUF_SIZE)) << "the last write's count";
  EXPECT_EQ(results[1], 0);
  EXPECT_EQ(results[2], -3);
  std::string copy = imgdisk::tmp_name("copy.bin");
  // The result tells only the size of the last write, so the whole content is compared on the
  // host.
  ASSERT_EQ(imgdisk::sh("mcopy -n -i " + img + " ::/COPY.BIN " + copy + " && cmp " + big + " " + copy, &out),
            0)
      << out;
  ASSERT_EQ(imgdisk::sh("mdir -i " + img + " ::/ECOPY.BIN", &out), 0)
      << "an empty source still makes the file";

  // Now fill the card so that the next copy runs out of space.
  std::string filler = host_file("fill.bin", 0);
  ASSERT_EQ(imgdisk::sh("mdel -i " + img + " ::/COPY.BIN && minfo -i " + img + " :: >/dev/null", &out), 0)
      << out;
  // The free byte count is taken from mdir with its spaces removed, and the filler is made 150 KB
  // smaller. BIG.BIN needs 300 KB, so its copy must run out of space partway.
  ASSERT_EQ(imgdisk::sh("free=$(mdir -i " + img + " :: | sed -n 's/ bytes free//p' | tr -d ' '); " +
                            "head -c $((free - 150*1024)) /dev/zero > " + filler + " && mcopy -i " + img +
                            " " + filler + " ::/FILL.BIN",
                        &out),
            0)
      << out;
  run(img, {{20, [&] {
               ASSERT_EQ(scardmgr_mount(CARD), 0);
               (void)ff_set_code_mode(FF_CODE_UTF16);  // as the application task runs
               static uint8_t buf[APP_COPY_BUF_SIZE];
               results[0] = app_copy_file("D:\\BIG.BIN", "D:\\COPY.BIN", buf);
               (void)ff_sync_drive('D', 0);
             }}});
  EXPECT_EQ(results[0], -5) << "a write that could not take all it was given";
  for (const std::string &f : {img, big, empty, copy, filler})
    unlink(f.c_str());
}

TEST(AppCardFiles, TheParameterFileIsTheHidden128ByteRecord)
{
  std::string img = imgdisk::tmp_name("card.img"), out;
  ASSERT_EQ(imgdisk::sh("truncate -s 16M " + img + " && mkfs.fat -F 16 " + img + " >/dev/null", &out), 0)
      << out;
  // Stays 0 when the mount fails, so the size check after the run fails too.
  int n = 0;
  run(img, {{20, [&] {
               ASSERT_EQ(scardmgr_mount(CARD), 0);
               (void)ff_set_code_mode(FF_CODE_UTF16);  // as the application task runs
               // Starting from the defaults fixes the bytes of the record that the test does not
               // set itself.
               app_prefs = app_prefs_defaults;
               app_pref_set32(PREF_MODE, 0x3f + 0x40);  // six bits are kept
               app_pref_set8(PREF_TIME_ZONE, uint8_t(-3));
               // Three different values, so that a swapped axis is seen: the record holds them as
               // 07 08 09, in the order Y, Z, X.
               app_pref_set32(PREF_SHOCK_Y, 7);
               app_pref_set32(PREF_SHOCK_Z, 8);
               app_pref_set32(PREF_SHOCK_X, 9);
               n = app_write_param_file();
               (void)ff_sync_drive('D', 0);
             }}});
  EXPECT_EQ(n, APP_PARAM_FILE_SIZE);
  ASSERT_EQ(imgdisk::sh("mattrib -i " + img + " ::/SETUP.CFG", &out), 0) << out;
  // mattrib prints an H for the hidden attribute.
  EXPECT_NE(out.find("  H  "), std::string::npos) << out;
  std::string got = imgdisk::tmp_name("setup.cfg");
  ASSERT_EQ(imgdisk::sh("mcopy -n -i " + img + " ::/SETUP.CFG " + got + " && xxd -p -c 128 " + got, &out), 0)
      << out;
  // 11 bytes, 113 zero bytes and 4 closing bytes make 128. The time zone -3 appears as fd, and the
  // newline is the one xxd prints after its single line.
  std::string expect = "0e015250f2017efd070809" + std::string(113 * 2, '0') + "500e0553\n";
  EXPECT_EQ(out, expect);
  unlink(img.c_str());
  unlink(got.c_str());
}

}  // namespace
