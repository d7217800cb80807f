// The file API over the request server on a booted kernel, checked with
// fsck.fat and mtools.
#include "fio/ff/ff_fixture.h"

using namespace fftest;


namespace {

// Tests put the path of their image into img, call run() on it and then check the image from
// outside with the host tools. TearDown works on the same img, so a test that makes its image
// under another name has to delete it itself.
class FileApi : public ::testing::Test {
protected:
  std::string img;
  void TearDown() override
  {
    // part_type_a is a global that outlives the test. UnsupportedTypesAndDeadHandles changes it in
    // mid-run, and a fatal assertion there would skip its own reset, so it is put back here for
    // the next test.
    part_type_a = 6;
    // After a failure the image stays on disk, where it can still be examined. An empty img means
    // the test stopped before it made one.
    if (!img.empty() && !HasFailure())
      unlink(img.c_str());
  }
  void expect_clean()
  {
    std::string out;
    // The output of fsck becomes the failure message, so a damaged volume is described in the test
    // log.
    EXPECT_EQ(imgdisk::fsck(img, &out), 0) << out;
  }
  std::vector<uint8_t> tool_read(const std::string &p)
  {
    // The single quotes keep the shell from splitting paths with blanks, such as "file 0.bin", so
    // p must not hold a quote itself. The checks here are EXPECT because a fatal assertion cannot
    // be used in a function that returns a value.
    std::string host = imgdisk::tmp_name("out"), out;
    EXPECT_EQ(imgdisk::sh("mcopy -n -i " + img + " '" + p + "' " + host, &out), 0) << out;
    auto v = slurp(host);
    unlink(host.c_str());
    return v;
  }
};

// Writes a file in pieces, so that the two tasks' requests interleave.
bool put(const void *path, const void *mode, const std::vector<uint8_t> &d)
{
  // path and mode are untyped because their form follows the code mode of the calling task: both
  // 8-bit strings or both UTF-16, as in put(p.c_str(), u"w", ...).
  ff_file_t *f = ff_fopen(path, mode);
  if (!f)
    return false;
  size_t at = 0;
  bool ok = true;
  while (at < d.size() && ok) {
    // A file of 7000 bytes goes out as 3000, 3000 and 1000. Each piece is a request of its own,
    // which gives the other task a chance to get in between. Empty data skips the loop and leaves
    // an empty file.
    uint32_t n = uint32_t(std::min<size_t>(3000, d.size() - at));
    // With an item size of 1 the returned count is in bytes, so a short write shows as a count
    // below n and ends the loop.
    ok = ff_fwrite(d.data() + at, 1, n, f) == n;
    at += n;
  }
  // The close stands first in the condition so that it also runs after a short write; the other
  // way round, the file would stay open and keep its table entry.
  return ff_fclose(f) == 0 && ok;
}

// Two tasks use one mounted volume at once, each with its own path form and its own directory
// tree. The bodies only record and check results inside the kernel; the volume itself is judged
// afterwards by fsck, mdir and mcopy.
TEST_F(FileApi, An8BitAndAUtf16TaskWriteTreesAtTheSameTime)
{
  img = imgdisk::mkfs(16, 16384, "-s 4");
  std::vector<std::string> order;
  int code = run(img, {
                          {30,
                           [&] {
                             // The mode belongs to the calling task: the other body selects UTF-16
                             // while this one is still working, and neither may disturb the
                             // other's paths.
                             ff_set_code_mode(FF_CODE_8BIT);
                             EXPECT_EQ(ff_mkdir("A:\\EIGHT"), 0);
                             EXPECT_EQ(ff_mkdir("a:\\EIGHT\\Sub dir"), 0);
                             for (int i = 0; i < 8; i++) {
                               std::string p = "A:\\EIGHT\\Sub dir\\file " + std::to_string(i) + ".bin";
                               // Sizes run from 5000 to 12000 bytes and the seeds are 0 to 7,
                               // against 100 to 107 in the other tree, so data that strayed
                               // between the two tasks would show up in the final compare.
                               EXPECT_TRUE(put(p.c_str(), "w", pattern(5000 + 1000 * i, i))) << p;
                               order.push_back("8");
                             }
                           }},
                          {30,
                           [&] {
                             ff_set_code_mode(FF_CODE_UTF16);
                             EXPECT_EQ(ff_mkdir(u"A:\\Wide Ωmega"), 0);
                             EXPECT_EQ(ff_mkdir(u"A:\\Wide Ωmega\\日本"), 0);
                             for (int i = 0; i < 8; i++) {
                               u16s p = u"A:\\Wide Ωmega\\日本\\データ " + U16(std::to_string(i)) + u".dat";
                               EXPECT_TRUE(put(p.c_str(), u"w", pattern(7000 + 500 * i, 100 + i)));
                               order.push_back("W");
                             }
                             // A search in UTF-16 form gives UTF-16 names.
                             FF_DTA d;
                             // ASSERT returns from this lambda only, so a failed search ends this
                             // task body and not the test. The name expected below is that of the
                             // file created first, number 0.
                             ASSERT_EQ(ff_findfirst(u"A:\\Wide Ωmega\\日本\\*.dat", 0x7f, &d), 0);
                             EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(d.long_name)),
                                       u"データ 0.dat");
                           }},
                      });
  // Nothing on the image is worth comparing if the kernel stopped with an error, so the test ends
  // here in that case.
  ASSERT_EQ(code, 0);
  // Both ran interleaved, not one after the other.
  std::string seq;
  for (auto &s : order)
    seq += s;
  // order holds one letter per finished file. Only the two strictly serial results are ruled out,
  // eight of one letter and then eight of the other; a single letter out of place is enough to
  // pass.
  EXPECT_NE(seq, std::string(8, '8') + std::string(8, 'W'));
  EXPECT_NE(seq, std::string(8, 'W') + std::string(8, '8'));
  expect_clean();
  std::vector<std::string> want = {"::/EIGHT/", "::/EIGHT/Sub dir/", "::/Wide Ωmega/", "::/Wide Ωmega/日本/"};
  for (int i = 0; i < 8; i++) {
    want.push_back("::/EIGHT/Sub dir/file " + std::to_string(i) + ".bin");
    want.push_back("::/Wide Ωmega/日本/データ " + std::to_string(i) + ".dat");
  }
  // The vectors are compared position by position, so the expected names, added here in pairs,
  // must be sorted the way mdir_tree returns its own.
  std::sort(want.begin(), want.end());
  EXPECT_EQ(mdir_tree(img), want);
  for (int i = 0; i < 8; i++) {
    EXPECT_EQ(tool_read("::/EIGHT/Sub dir/file " + std::to_string(i) + ".bin"), pattern(5000 + 1000 * i, i));
    EXPECT_EQ(tool_read("::/Wide Ωmega/日本/データ " + std::to_string(i) + ".dat"),
              pattern(7000 + 500 * i, 100 + i));
  }
}

TEST_F(FileApi, TwentyOpenFilesAndAFullVolume)
{
  img = imgdisk::mkfs(12, 1024);
  int code = run(img, {{30, [] {
                          std::vector<ff_file_t *> open;
                          // All FF_MAX_FILES entries are taken and held open, so the next ff_fopen
                          // finds no free one and must give a null pointer.
                          for (int i = 0; i < FF_MAX_FILES; i++) {
                            open.push_back(ff_fopen(("A:\\f" + std::to_string(i)).c_str(), "w"));
                            EXPECT_NE(open.back(), nullptr) << i;
                          }
                          EXPECT_EQ(ff_fopen("A:\\f21", "w"), nullptr);
                          for (auto *f : open)
                            EXPECT_EQ(ff_fclose(f), 0);
                          // open[0] was closed in the loop above. A second close through the old
                          // pointer must be answered with an error and must not close anything
                          // again.
                          EXPECT_EQ(ff_fclose(open[0]), FF_ERR_FS_TYPE);  // a free entry

                          // Copying a file onto a volume too small for a second copy fails with error 28.
                          ff_file_t *f = ff_fopen("A:\\big.bin", "w");
                          auto chunk = pattern(300000, 5);
                          EXPECT_EQ(ff_fwrite(chunk.data(), 1, uint32_t(chunk.size()), f), chunk.size());
                          // Two writes of 300000 bytes make a file of 600000, so source and copy
                          // together would need 1200000 bytes.
                          EXPECT_EQ(ff_fwrite(chunk.data(), 1, uint32_t(chunk.size()), f), chunk.size());
                          EXPECT_EQ(ff_fclose(f), 0);
                          EXPECT_EQ(ff_copy("A:\\big.bin", "A:\\copy.bin"), -1);
                          int cls, err;
                          // ff_copy itself says only -1; the class and the number of the error
                          // have to be fetched separately, before another call can replace them.
                          ff_get_last_error(&cls, &err);
                          EXPECT_EQ(cls, FF_ERRCLASS_FAT);
                          EXPECT_EQ(err, PF_ERR_ENOSPC);
                          // A write past the free space is short and gives error 28.
                          f = ff_fopen("A:\\rest.bin", "w");
                          // n is the part that still fitted. The file position must agree with it,
                          // so a caller can tell from either how much was stored.
                          uint32_t n = ff_fwrite(chunk.data(), 1, uint32_t(chunk.size()), f);
                          EXPECT_LT(n, chunk.size());
                          EXPECT_EQ(pf_errnum(), PF_ERR_ENOSPC);
                          EXPECT_EQ(ff_ftell(f), int64_t(n));
                          EXPECT_EQ(ff_fclose(f), 0);
                          ff_devinf_t dev;
                          EXPECT_EQ(ff_getdev('a', &dev), 0);
                          EXPECT_EQ(dev.ecl, 0u);
                          EXPECT_EQ(pf_unmount('a', 0), 0);
                        }}});
  ASSERT_EQ(code, 0);
  expect_clean();
}

TEST_F(FileApi, DirectoriesSeekAndCopy)
{
  img = imgdisk::mkfs(16, 16384, "-s 4");
  int code = run(img, {{30, [] {
                          ff_set_code_mode(FF_CODE_8BIT);
                          EXPECT_EQ(ff_mkdir("a:\\d1"), 0);
                          EXPECT_EQ(ff_mkdir("a:\\d1\\d2"), 0);
                          EXPECT_EQ(ff_chdir("a:\\d1\\d2"), 0);
                          char cur[256];
                          ff_get_cur_dir(cur);
                          // The current directory comes back with a closing backslash although
                          // ff_chdir was given the path without one.
                          EXPECT_STREQ(cur, "a:\\d1\\d2\\");
                          EXPECT_EQ(ff_chdir(".."), 0);
                          ff_get_cur_dir(cur);
                          EXPECT_STREQ(cur, "a:\\d1\\");
                          // Relative paths follow the current directory.
                          EXPECT_TRUE(put("rel.txt", "w", pattern(100, 1)));
                          ff_stat_t s;
                          EXPECT_EQ(ff_fstat("a:\\d1\\rel.txt", &s), 0);
                          EXPECT_EQ(s.size_lo, 100u);

                          ff_file_t *f = ff_fopen("a:\\d1\\rel.txt", "r+");
                          ASSERT_NE(f, nullptr);
                          // Origin 2 counts from the end: 100 - 10 gives 90. Origin 1 counts from
                          // the current position: 90 + 5 gives 95. Origin 3 does not exist and is
                          // refused.
                          EXPECT_EQ(ff_fseek(f, -10, 2), 0);
                          EXPECT_EQ(ff_ftell(f), 90);
                          EXPECT_EQ(ff_fseek(f, 5, 1), 0);
                          EXPECT_EQ(ff_ftell(f), 95);
                          EXPECT_EQ(ff_fseek(f, 0, 3), -1);
                          // The refused seek must have left the position at 95: five bytes from
                          // there end exactly at 100, the old end of the file.
                          EXPECT_EQ(ff_fwrite("12345", 1, 5, f), 5u);
                          // ff_feof answers 1 as soon as the position reaches the end. The C
                          // library's feof would need a read that runs past the end first.
                          EXPECT_EQ(ff_feof(f), 1);
                          EXPECT_EQ(ff_fclose(f), 0);

                          // Wildcard copy into a folder, then a move of the copies back by a bare name.
                          EXPECT_TRUE(put("a:\\d1\\two.txt", "w", pattern(70000, 2)));
                          // The pattern takes both rel.txt and two.txt, while the folder d2, which
                          // lies in the same directory, does not match. The closing backslash
                          // names the target as a folder.
                          EXPECT_EQ(ff_copy("a:\\d1\\*.txt", "a:\\d1\\d2\\"), 0);
                          EXPECT_EQ(ff_fstat("a:\\d1\\d2\\two.txt", &s), 0);
                          EXPECT_EQ(s.size_lo, 70000u);
                          // A bare target name stays in the folder of the source. The current
                          // directory is a:\d1 at this point, yet the file must turn up as
                          // a:\d1\d2\three.txt, unlike rel.txt above, which followed the current
                          // directory.
                          EXPECT_EQ(ff_mv("a:\\d1\\d2\\two.txt", "three.txt"), 0);
                          EXPECT_EQ(ff_fstat("a:\\d1\\d2\\three.txt", &s), 0);
                          // The result is the number of clusters reserved: 6400 bytes over 2048 is
                          // a little more than 3, rounded up to 4.
                          EXPECT_EQ(ff_mkdir_reserved("a:\\res", 200, 0),
                                    4);  // 200 x 32 bytes in 2 KB clusters

                          // UTF-16 paths near the library's limit do not fit the copy's name
                          // buffers: refused, the buffers untouched beyond their ends.
                          ff_set_code_mode(FF_CODE_UTF16);
                          // The path is 3 + 254 = 257 characters long, in a single name just under
                          // the 255 that a FAT long name may have. The library itself takes it, as
                          // the mkdir and the put below show.
                          u16s deep = u"a:\\" + u16s(254, u'd');
                          EXPECT_EQ(ff_mkdir(deep.c_str()), 0);
                          EXPECT_TRUE(put((deep + u"\\x").c_str(), u"w", pattern(10, 3)));
                          T_RMPL before, after;
                          // fmplsz is the total free size of the pool. Equal values before and
                          // after the two refused copies show that the error paths release what
                          // they allocated.
                          ref_mpl(HEAP_MPL_ID, &before);
                          // The first call has the overlong path as its source, the second as its
                          // target, so both name buffers are tried.
                          EXPECT_EQ(ff_copy((deep + u"\\*").c_str(), u"a:\\"), -1);
                          EXPECT_EQ(ff_copy(u"a:\\d1\\*.txt", (deep + u"\\").c_str()), -1);
                          ref_mpl(HEAP_MPL_ID, &after);
                          EXPECT_EQ(after.fmplsz, before.fmplsz);  // every buffer went back
                          // The directory still holds the file x. ff_deletedir removes a directory
                          // together with its contents, where ff_rmdir refuses one that is not
                          // empty.
                          EXPECT_EQ(ff_deletedir(deep.c_str()), 0);
                          // The path literals that follow are 8-bit again, so the mode has to
                          // change back before they are used.
                          ff_set_code_mode(FF_CODE_8BIT);
                          EXPECT_EQ(ff_deletedir("a:\\d1"), 0);
                          EXPECT_EQ(ff_fstat("a:\\d1\\rel.txt", &s), -1);
                          EXPECT_EQ(pf_unmount('a', 0), 0);
                        }}});
  ASSERT_EQ(code, 0);
  expect_clean();
}

TEST_F(FileApi, FormatChecksItsOptionsBeforeTouchingTheMedium)
{
  img = imgdisk::mkfs(16, 16384, "-s 4");
  // Reads bytes 512 to 1023 of the image file, which is sector 1 with 512-byte sectors. It works
  // on the host file, so it is called before the kernel boots and after run() has closed the disk.
  auto sector1 = [&] {
    auto all = slurp(img);
    return std::vector<uint8_t>(all.begin() + 512, all.begin() + 1024);
  };
  auto before = sector1();
  format_calls = 0;
  uint64_t written = 0;
  int code = run(img, {{30, [&] {
                          // Mounting may already have written to the disk, so the count is taken
                          // as a difference. It is closed before the "FAT16" call, whose write
                          // test does write.
                          uint64_t w0 = drive_a.s().written;
                          // "UDF" is answered with 0, yet it neither writes a sector nor reaches
                          // the formatter; the counts below show both.
                          EXPECT_EQ(ff_format('a', "UDF"), 0);
                          EXPECT_EQ(ff_format('a', std::string(128, 'x').c_str()), FF_ERR_PARAM);
                          EXPECT_EQ(ff_format('a', nullptr), FF_ERR_PARAM);
                          written = drive_a.s().written - w0;
                          EXPECT_EQ(format_calls, 0);
                          // glue_format only counts its calls and leaves the image alone, so the
                          // sector 1 compare after the run sees what the write test left behind.
                          EXPECT_EQ(ff_format('a', "FAT16"), 0);  // the write test, then the formatter
                          EXPECT_EQ(format_calls, 1);
                        }}});
  ASSERT_EQ(code, 0);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(sector1(), before);  // the write test puts sector 1 back
}

TEST_F(FileApi, UnsupportedTypesAndDeadHandles)
{
  img = imgdisk::mkfs(12, 1024);
  int code = run(img, {{30, [] {
                          ff_file_t *f = ff_fopen("A:\\x.txt", "w");
                          ASSERT_NE(f, nullptr);
                          EXPECT_EQ(f->drive, 0);
                          // The handle keeps its address but its entry is now free. Reads through
                          // it give 0 bytes, and closing it gives the same error as closing a file
                          // twice.
                          ff_drop_drive_files(0);  // the medium went away
                          char b[4];
                          EXPECT_EQ(ff_fread(b, 1, 4, f), 0u);
                          EXPECT_EQ(ff_fclose(f), FF_ERR_FS_TYPE);
                          // glue_part_type reads this variable when it is called, so the change
                          // takes effect without a remount. Calls that return a pointer answer
                          // null, the others FF_ERR_FS_TYPE.
                          part_type_a = 0x8b;  // UDF
                          EXPECT_EQ(ff_fopen("A:\\y.txt", "w"), nullptr);
                          EXPECT_EQ(ff_mkdir("A:\\D"), FF_ERR_FS_TYPE);
                          EXPECT_EQ(ff_remove("A:\\x.txt"), FF_ERR_FS_TYPE);
                          FF_DTA d;
                          EXPECT_EQ(ff_findfirst("A:\\*", 0x7f, &d), FF_ERR_FS_TYPE);
                          part_type_a = 6;
                          EXPECT_EQ(ff_fopen("Z:\\logo.jpg", "r"), nullptr);  // no ROMFS medium yet
                          EXPECT_EQ(ff_mkdir(""), FF_ERR_PARAM);
                          EXPECT_STREQ(ff_strerror(-5), "unknown file system type");
                          EXPECT_EQ(pf_unmount('a', 1), 0);
                        }}});
  ASSERT_EQ(code, 0);
}

// Runs without the FileApi fixture, so it removes its image itself. For that reason the stop code
// is checked with EXPECT: a fatal assertion would leave before the unlink.
TEST(PrfServer, RequestsOutsideTheTablesAnswerMinusOne)
{
  prf_req_t r{};
  EXPECT_EQ(prf_server_call(&r), -1);  // before the server starts
  std::string img = imgdisk::mkfs(12, 1024);
  int code = run(img, {{30, [] {
                          for (uint32_t c : {0u, 26u, 79u, 99u, 130u, 199u, 201u, 300u, 400u}) {
                            prf_req_t q{};
                            // The preset value makes sure that -1 is a real answer; a request that
                            // came back untouched would still hold 12345.
                            q.result = 12345;
                            EXPECT_EQ(prf_req_raw(c, &q), -1) << c;
                          }
                          prf_req_t q{};
                          q.drive = 'a';
                          pf_dev_inf_t dev{};
                          // The request carries addresses in 32 bits, so the cast drops the upper
                          // half of a longer host pointer. Data handed over this way, here a
                          // variable on the task's stack, must lie below 4 GB.
                          q.ptr_a = uint32_t(uintptr_t(&dev));
                          EXPECT_EQ(prf_req_raw(20, &q), 0);
                          EXPECT_GT(dev.cls, 0u);
                          EXPECT_EQ(q.code, 20u);
                          ID me;
                          get_tid(&me);
                          EXPECT_EQ(q.tid, uint32_t(me));
                          // A wake-up left pending does not end a request before it is served.
                          EXPECT_EQ(wup_tsk(TSK_SELF), E_OK);
                          pf_dev_inf_t dev2{};
                          EXPECT_EQ(pf_getdev('a', &dev2), 0);
                          EXPECT_EQ(dev2.cls, dev.cls);
                          EXPECT_EQ(can_wup(TSK_SELF), 0);
                          // With dispatching disabled the caller could not sleep: refused, nothing left
                          // queued.
                          EXPECT_EQ(dis_dsp(), E_OK);
                          EXPECT_EQ(pf_getdev('a', &dev2), -1);
                          EXPECT_EQ(ena_dsp(), E_OK);
                          // A fresh record, so that a matching class can only come from this
                          // request and not from the earlier answer in dev2.
                          pf_dev_inf_t dev3{};
                          EXPECT_EQ(pf_getdev('a', &dev3), 0);
                          EXPECT_EQ(dev3.cls, dev.cls);
                        }}});
  EXPECT_EQ(code, 0);
  unlink(img.c_str());
}

}  // namespace

namespace {

namespace fs = std::filesystem;

// Volumes made by mkfs.fat and filled by mcopy read back through the file
// API, in either path form, and its searches list what mdir lists.
class ToolVolumes : public FileApi, public ::testing::WithParamInterface<int> {};

// Lists one directory, then its subdirectories. dir is the library's path without a closing
// backslash, shown is the mdir form with a closing slash: "A:" goes with "::/". The calling task
// must be in UTF-16 mode, because both the pattern and the names found are UTF-16.
void list_ff(const u16s &dir, const std::string &shown, std::vector<std::string> *out)
{
  FF_DTA *d = new FF_DTA;
  // Subdirectories are only collected during the search and visited after the record is deleted,
  // so one search is open at a time however deep the tree is.
  std::vector<std::pair<u16s, std::string>> sub;
  for (int r = ff_findfirst((dir + u"\\*").c_str(), 0x7f, d); r == 0; r = ff_findnext(d)) {
    std::string name = U8(reinterpret_cast<const uint16_t *>(d->long_name));
    // Following "." or ".." would make the recursion endless. The volume label is an entry of the
    // root directory but not a file, so it is left out too.
    if (name == "." || name == ".." || (d->attr & PF_ATTR_VOLUME))
      continue;
    bool is_dir = d->attr & PF_ATTR_DIR;
    out->push_back(shown + name + (is_dir ? "/" : ""));
    if (is_dir)
      sub.push_back({dir + u"\\" + reinterpret_cast<const char16_t *>(d->long_name), shown + name + "/"});
  }
  delete d;
  for (auto &s : sub)
    list_ff(s.first, s.second, out);
}

TEST_P(ToolVolumes, MtoolsFilesReadBackThroughTheFileApi)
{
  int bits = GetParam();
  // The FAT type follows from the number of clusters. FAT32 needs at least 65525 of them, and one
  // sector per cluster gives that many on a fairly small volume.
  img = bits == 12   ? imgdisk::mkfs(12, 2048)
        : bits == 16 ? imgdisk::mkfs(16, 16384, "-s 4")
                     : imgdisk::mkfs(32, 40000, "-s 1");
  std::string host = imgdisk::tmp_name("tree");
  // The sizes include an empty file, a single byte and 4097, one byte more than two 2 KB clusters.
  // The names cover long, accented, Japanese and many-dotted ones.
  std::vector<std::pair<std::string, size_t>> files = {
      {"top.txt", 10},
      {"Long Name Of A Movie.MP4", 100000},
      {"DCIM/100MEDIA/Ünïcode ñame.jpg", 5000},
      {"DCIM/100MEDIA/日本語.thm", 1},
      {"DCIM/empty", 0},
      {"MISC/a.b.c.d", 4097},
  };
  for (size_t i = 0; i < files.size(); i++) {
    fs::path p = fs::path(host) / files[i].first;
    fs::create_directories(p.parent_path());
    spit(p.string(), pattern(files[i].second, uint32_t(i)));
  }
  std::string out;
  // The path is not quoted so that the shell expands the star: the contents of the host directory
  // land in the root of the volume, not the directory itself.
  ASSERT_EQ(imgdisk::sh("mcopy -s -i " + img + " " + host + "/* ::", &out), 0) << out;
  imgdisk::sh("rm -rf " + host);
  std::vector<std::string> listed;
  int code = run(img, {{30, [&] {
                          ff_set_code_mode(FF_CODE_UTF16);
                          for (size_t i = 0; i < files.size(); i++) {
                            std::string rel = files[i].first;
                            std::replace(rel.begin(), rel.end(), '/', '\\');
                            u16s p = u"A:\\" + U16(rel);
                            ff_file_t *f = ff_fopen(p.c_str(), u"r");
                            ASSERT_NE(f, nullptr) << files[i].first;
                            // The buffer is 10 bytes larger than the file, so a read that runs
                            // past the end gives a longer result and fails the compare.
                            std::vector<uint8_t> got(files[i].second + 10);
                            uint32_t n = ff_fread(got.data(), 1, uint32_t(got.size()), f);
                            got.resize(n);
                            EXPECT_EQ(got, pattern(files[i].second, uint32_t(i))) << files[i].first;
                            EXPECT_EQ(ff_fclose(f), 0);
                          }
                          list_ff(u"A:", "::/", &listed);
                          // The 8-bit form reaches the same ASCII-named file.
                          ff_set_code_mode(FF_CODE_8BIT);
                          ff_stat_t s;
                          // The file was stored as MISC/a.b.c.d; finding it with the letter case
                          // swapped shows that names are matched without regard to case.
                          EXPECT_EQ(ff_fstat("a:\\misc\\A.B.C.D", &s), 0);
                          EXPECT_EQ(s.size_lo, 4097u);
                        }}});
  ASSERT_EQ(code, 0);
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, mdir_tree(img));
}

INSTANTIATE_TEST_SUITE_P(Fat, ToolVolumes, ::testing::Values(12, 16, 32),
                         [](const auto &info) { return "FAT" + std::to_string(info.param); });

}  // namespace

namespace {

// Semaphores the kernel can still create (all deleted again).
int free_semaphores()
{
  std::vector<ER_ID> ids;
  T_CSEM cs = {TA_TPRI, 0, 1};
  // Creates semaphores until the kernel refuses, then deletes them all. While the loop holds them
  // no other semaphore can be created, so only the difference between two calls made when the
  // library is idle has a meaning.
  for (ER_ID id; (id = acre_sem(&cs)) > 0;)
    ids.push_back(id);
  for (ER_ID id : ids)
    del_sem(id);
  return int(ids.size());
}

TEST_F(FileApi, VolumeLocksGoWhenUnusedAndFormatReportsALostSector1)
{
  img = imgdisk::mkfs(16, 16384, "-s 4");
  format_calls = 0;
  int code = run(img, {{30, [&] {
                          int before = free_semaphores();
                          // Every library call takes and leaves a volume lock; none stays behind.
                          ASSERT_TRUE(put("A:\\x.txt", "w", pattern(5000, 2)));
                          EXPECT_EQ(ff_mkdir("A:\\D"), 0);
                          EXPECT_EQ(free_semaphores(), before);
                          // Every volume number is locked and released in turn. If the semaphore
                          // of a lock stayed behind after the unlock, the count below would be
                          // lower than before.
                          for (int v = 0; v < PF_MAX_VOLUMES; v++) {
                            EXPECT_EQ(prf_volume_lock(v), 0);
                            EXPECT_EQ(prf_volume_unlock(v), 0);
                          }
                          EXPECT_EQ(free_semaphores(), before);
                          // The write test succeeds but putting sector 1 back fails.
                          drive_a.s().fail_writes_after = long(drive_a.s().written + 1);
                          EXPECT_EQ(ff_format('a', "FAT16"), -1);
                          EXPECT_EQ(format_calls, 0);
                          // Lifts the limit again, so that later writes to the disk are not
                          // refused.
                          drive_a.s().fail_writes_after = -1;
                        }}});
  ASSERT_EQ(code, 0);
}

}  // namespace

namespace {

// One step of the walk through the file API: its call and the result it must give.
struct api_step {
  // Printed when the step fails, since all steps share one EXPECT line.
  const char *what;
  std::function<int()> op;
  int expect;
};

// The steps form one chain: most work on files that earlier steps left behind, so inserting,
// removing or moving one changes what the later ones find. n, dta, vol and got are captured by
// reference and carry results from one step to the next.
TEST_F(FileApi, EditsAttributesVolumeAndPathModesAtTheApiLevel)
{
  img = imgdisk::mkfs(16, 16384, "-s 4");  // 2 KB clusters
  // body fills exactly three clusters of 2048 bytes, so the file can be cut and rejoined on
  // cluster borders.
  const auto body = pattern(6144, 1), small = pattern(2000, 2);
  uint32_t n = 0;
  FF_DTA dta;
  ff_vol_t vol{};
  std::vector<uint8_t> got;
  // Loads a file into got and returns the result of the close, or -1 if it does not open. At most
  // 8192 bytes are read, which leaves room to notice a file that came out longer than the 6144 of
  // body.
  auto get = [&](const char *p) {
    ff_file_t *f = ff_fopen(p, "r");
    if (!f)
      return -1;
    got.assign(8192, 0);
    got.resize(ff_fread(got.data(), 1, 8192, f));
    return ff_fclose(f);
  };
  const std::vector<api_step> steps = {
      {"write a", [&] { return put("A:\\a.txt", "w", body) ? 0 : -1; }, 0},
      {"write b", [&] { return put("A:\\b.txt", "w", small) ? 0 : -1; }, 0},
      {"rename", [] { return ff_rename("A:\\a.txt", "A:\\ren.txt"); }, 0},
      {"rename of a missing file", [] { return ff_rename("A:\\none", "A:\\x"); }, -1},
      {"rename to nothing", [] { return ff_rename("A:\\ren.txt", ""); }, FF_ERR_PARAM},
      {"mkdir", [] { return ff_mkdir("A:\\DIR"); }, 0},
      {"move", [] { return ff_move("A:\\b.txt", "A:\\DIR\\b.txt"); }, 0},
      {"read-only", [] { return ff_set_file_mode("A:\\ren.txt", PF_ATTR_RDONLY); }, 0},
      {"remove of a read-only file", [] { return ff_remove("A:\\ren.txt"); }, -1},
      {"find it", [&] { return ff_findfirst("A:\\ren.txt", 0x7f, &dta); }, 0},
      {"found attribute", [&] { return dta.attr & PF_ATTR_RDONLY; }, PF_ATTR_RDONLY},
      {"chmod clears it", [&] { return ff_chmod(&dta, PF_ATTR_RDONLY, 0); }, 0},
      {"record refreshed", [&] { return dta.attr & PF_ATTR_RDONLY; }, 0},
      {"chmod without record", [] { return ff_chmod(nullptr, 1, 0); }, FF_ERR_PARAM},
      {"insert 2 clusters", [] { return ff_cinsert("A:\\ren.txt", 1, 2); }, 2},
      {"delete them", [] { return ff_cdelete("A:\\ren.txt", 1, 2); }, 2},
      {"contents back", [&] { return get("A:\\ren.txt") == 0 && got == body ? 0 : -1; }, 0},
      {"divide", [] { return ff_divide("A:\\ren.txt", "A:\\tail.txt", 4096); }, 0},
      {"first part", [&] { return get("A:\\ren.txt") == 0 ? int(got.size()) : -1; }, 4096},
      {"second part",
       [&] {
         // Divided at 4096, the 6144 bytes leave 2048 for the second file.
         return get("A:\\tail.txt") == 0 && got == std::vector<uint8_t>(body.begin() + 4096, body.end()) ? 0
                                                                                                         : -1;
       },
       0},
      {"combine", [] { return ff_combine("A:\\ren.txt", "A:\\tail.txt"); }, 0},
      {"whole again", [&] { return get("A:\\ren.txt") == 0 && got == body ? 0 : -1; }, 0},
      {"tmp 1", [&] { return put("A:\\DIR\\x1.tmp", "w", small) ? 0 : -1; }, 0},
      {"tmp 2", [&] { return put("A:\\DIR\\x2.tmp", "w", small) ? 0 : -1; }, 0},
      {"cleandir", [&] { return ff_cleandir("A:\\DIR", "*.tmp", 0, &n); }, 0},
      {"cleandir count", [&] { return int(n); }, 2},
      {"set dir files mode",
       [&] { return ff_set_dir_files_mode("A:\\DIR", "*.txt", PF_ATTR_RDONLY, PF_ATTR_RDONLY, &n); }, 0},
      {"files set", [&] { return int(n); }, 1},
      {"set dir mode", [] { return ff_set_dir_mode("A:\\DIR", PF_ATTR_HIDDEN); }, 0},
      {"setvol", [] { return ff_setvol('a', "CAMVOL"); }, 0},
      {"getvol", [&] { return ff_getvol('a', &vol); }, 0},
      {"label", [&] { return strcmp(vol.label, "CAMVOL"); }, 0},
      {"cache mode write-through", [] { return ff_set_cache_mode('a', 128); }, 0},
      {"fsync",
       [&] {
         ff_file_t *f = ff_fopen("A:\\sync.txt", "w");
         if (!f || ff_fwrite(small.data(), 1, 100, f) != 100)
           return -1;
         // The result of the sync is kept until after the close, so the step passes only if both
         // succeed.
         int rc = ff_fsync(f);
         return ff_fclose(f) == 0 ? rc : -1;
       },
       0},
      {"fsync of nothing", [] { return ff_fsync(nullptr); }, FF_ERR_PARAM},
      {"cache mode back", [] { return ff_set_cache_mode('a', 0); }, 0},
      {"sync drive", [] { return ff_sync_drive('a', 1); }, 0},
      {"mkdir E", [] { return ff_mkdir("A:\\E"); }, 0},
      {"rmdir E", [] { return ff_rmdir("A:\\E"); }, 0},
      {"rmdir of a full directory", [] { return ff_rmdir("A:\\DIR"); }, -1},
      {"rm 1", [&] { return put("A:\\one.rm", "w", small) ? 0 : -1; }, 0},
      {"rm 2", [&] { return put("A:\\two.rm", "w", small) ? 0 : -1; }, 0},
      {"remove matching", [] { return ff_remove_matching("A:\\*.rm"); }, 0},
      {"nothing left to match", [&] { return ff_findfirst("A:\\*.rm", 0x7f, &dta) != 0 ? 0 : -1; }, 0},
      // Path modes: UTF-16 paths for this task, then 8-bit, then automatic.
      {"utf-16 mode", [] { return ff_set_code_mode(FF_CODE_UTF16); }, 0},
      {"wide path", [] { return ff_is_wide_path(u"A:\\"); }, 1},
      {"wide mkdir", [] { return ff_mkdir(u"A:\\Wide dir"); }, 0},
      {"wide rename", [] { return ff_rename(u"A:\\sync.txt", u"A:\\Synced file.txt"); }, 0},
      {"8-bit mode", [] { return ff_set_code_mode(FF_CODE_8BIT); }, 0},
      {"no wide path", [] { return ff_is_wide_path(u"A:\\"); }, 0},
      {"automatic mode", [] { return ff_set_code_mode(FF_CODE_AUTO); }, 0},
      {"a wide drive root", [] { return ff_is_wide_path(u"A:\\"); }, 1},
      {"a wide path below it", [] { return ff_is_wide_path(u"A:\\x"); }, 0},
      {"an 8-bit root", [] { return ff_is_wide_path("A:\\"); }, 0},
      {"back to 8-bit", [] { return ff_set_code_mode(FF_CODE_8BIT); }, 0},
  };
  int code = run(img, {{30, [&] {
                          // EXPECT lets the walk go on after a mismatch. As later steps build on
                          // earlier ones, the first failure reported is the one to look at.
                          for (const auto &s : steps)
                            EXPECT_EQ(s.op(), s.expect) << s.what;
                          EXPECT_EQ(pf_unmount('a', 1), 0);
                        }}});
  ASSERT_EQ(code, 0);
  expect_clean();
  // What the chain leaves: a.txt is now ren.txt, b.txt sits in DIR, and sync.txt has its long
  // name. tail.txt went into the combine, and the .tmp and .rm files and E are deleted. The order
  // is by byte value, so capitals come before ren.txt.
  EXPECT_EQ(mdir_tree(img), (std::vector<std::string>{"::/DIR/", "::/DIR/b.txt", "::/Synced file.txt",
                                                      "::/Wide dir/", "::/ren.txt"}));
  EXPECT_EQ(tool_read("::/ren.txt"), body);
  EXPECT_EQ(tool_read("::/DIR/b.txt"), small);
  std::string out;
  imgdisk::sh("mattrib -i " + img + " ::/DIR/b.txt ::/DIR", &out);
  EXPECT_NE(out.find("R"), std::string::npos) << out;
  imgdisk::sh("mlabel -i " + img + " -s ::", &out);
  EXPECT_NE(out.find("CAMVOL"), std::string::npos) << out;
}

}  // namespace
