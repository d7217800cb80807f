// The FAT library against the real tools: volumes made by mkfs.fat and
// filled by mcopy read back exactly; volumes written by the library pass
// fsck.fat and read back with mtools.
#include "platform/fat/fat_fixture.h"

namespace fs = std::filesystem;
using namespace fattest;

namespace {

// One volume shape to test. kb counts units of 1024 bytes, so 2048 gives an image of 4096 sectors
// of 512 bytes.
struct layout {
  int fat_bits;
  uint32_t kb;
  // Pasted unquoted into the mkfs.fat command line. An empty string leaves the cluster size to
  // mkfs.fat.
  const char *opts;
};

class Tools : public Volume, public ::testing::WithParamInterface<layout> {
protected:
  void SetUp() override
  {
    const layout &l = GetParam();
    attach(imgdisk::mkfs(l.fat_bits, l.kb, l.opts));
    pfl_getdev('a', &dev);
  }
  // The tests take spc from here and multiply it by 512 for the cluster size in bytes; "-s 4"
  // gives 2048.
  pf_dev_inf_t dev{};
};

// The library's recursive listing in mdir's form.
void list_tree(const u16s &dir, const std::string &shown, std::vector<std::string> *out)
{
  pf_dta_t *dta = new pf_dta_t;
  // Subfolders are collected first and visited after the search has ended and dta is freed, so no
  // two searches are open at once however deep the tree is.
  std::vector<std::pair<u16s, std::string>> subdirs;
  int r = pfl_w_fsfirst(P(dir + u"\\*"), PF_ATTR_ALL, dta);
  for (; r == 0; r = pfl_w_fsnext(dta)) {
    std::string name = U8(dta->long_name_w);
    // Following "." or ".." would make the recursion run in circles, and a volume label is neither
    // file nor folder.
    if (name == "." || name == ".." || (dta->attr & PF_ATTR_VOLUME))
      continue;
    if (dta->attr & PF_ATTR_DIR) {
      out->push_back(shown + name + "/");
      // Each folder is kept in two spellings: the UTF-16 path with backslashes to search next, and
      // the UTF-8 one with slashes to compare with mdir.
      subdirs.push_back(
          {dir + u"\\" + reinterpret_cast<const char16_t *>(dta->long_name_w), shown + name + "/"});
    } else {
      out->push_back(shown + name);
    }
  }
  // The loop stops on any nonzero result; this tells the normal end of a folder from a read error
  // that would cut the list short.
  EXPECT_EQ(pfl_errnum(), PF_ERR_ENOENT);
  delete dta;
  for (auto &s : subdirs)
    list_tree(s.first, s.second, out);
}

// Sorting removes the order of the directory entries, so the comparison depends on names and
// folder structure alone.
std::vector<std::string> library_tree()
{
  std::vector<std::string> v;
  list_tree(u"A:", "::/", &v);
  std::sort(v.begin(), v.end());
  return v;
}

// Host tree: nested folders, long, mixed-case and non-ASCII names, sizes
// around sector and cluster boundaries.
std::vector<std::pair<std::string, size_t>> host_files(uint32_t clus)
{
  // With clusters of 2048 bytes the last three sizes built from clus are 2048, 2049 and 6137,
  // which take 1, 2 and 3 clusters. The empty file needs none.
  return {
      {"short.txt", 0},
      {"README", 1},
      {"A long file name with spaces.data", 511},
      {"MixedCase.Txt", 512},
      {"sub/deep/Ünïcode_näme.txt", 513},
      {"sub/deep/日本語のファイル.bin", clus},
      {"sub/deep/even deeper/x", clus + 1},
      {"sub/many.dots.in.name.tar.gz", 3 * clus - 7},
      {"sub/big.raw", 100000},
      {"Ελληνικά/αρχείο.txt", 4000},
  };
}

TEST_P(Tools, MtoolsTreeReadsBackIdenticalAndListsAsMdir)
{
  std::string host = imgdisk::tmp_name("tree");
  uint32_t clus = dev.spc * 512;
  auto files = host_files(clus);
  for (size_t i = 0; i < files.size(); i++) {
    fs::path p = fs::path(host) / files[i].first;
    fs::create_directories(p.parent_path());
    // The index is the second argument of pattern() here and in the comparison below, so both
    // sides build the same bytes.
    spit(p.string(), pattern(files[i].second, uint32_t(i)));
  }
  // Many entries in one folder make the folder span clusters.
  for (int i = 0; i < 40; i++)
    spit(host + "/sub/entry number " + std::to_string(i) + ".dat", pattern(i * 37, 1000 + i));
  // mcopy changes the image behind the library's back, so the volume is unmounted first and
  // mounted again afterwards to read its structures afresh.
  unmount();
  std::string out;
  // The shell expands the asterisk, so the entries of the host folder land in the root of the
  // volume and not in a folder of their own.
  ASSERT_EQ(imgdisk::sh("mcopy -s -i " + img + " " + host + "/* ::", &out), 0) << out;
  ASSERT_EQ(pfl_mount('a'), 0);

  for (size_t i = 0; i < files.size(); i++) {
    std::string rel = files[i].first;
    std::replace(rel.begin(), rel.end(), '/', '\\');
    std::vector<uint8_t> got;
    ASSERT_TRUE(read_file(u"A:\\" + U16(rel), &got)) << files[i].first << " " << pfl_errnum();
    EXPECT_EQ(got, pattern(files[i].second, uint32_t(i))) << files[i].first;
  }
  std::vector<uint8_t> got;
  ASSERT_TRUE(read_file(u"a:/SUB/Entry Number 39.DAT", &got));  // any case, either separator
  // Entry 39 was written with 39 * 37 = 1443 bytes and second argument 1000 + 39.
  EXPECT_EQ(got, pattern(39 * 37, 1039));
  EXPECT_EQ(library_tree(), mdir_tree(img));
  imgdisk::sh("rm -rf " + host);
}

TEST_P(Tools, LibraryTreePassesFsckAndReadsBackWithMtools)
{
  uint32_t clus = dev.spc * 512;
  ASSERT_EQ(pfl_w_mkdir(P(u"A:\\Folder One")), 0);
  ASSERT_EQ(pfl_mkdir("a:\\Folder One\\caf\xe9"), 0);  // 8-bit path, Latin-1 name
  // The parent was created through the 8-bit call; this succeeds only if its Latin-1 name and the
  // UTF-16 name here mean the same folder.
  ASSERT_EQ(pfl_w_mkdir(P(u"A:\\Folder One\\café\\Ωμέγα")), 0);
  ASSERT_EQ(pfl_mkdir("A:\\UPPER"), 0);
  // path is the library's spelling and tool the one for mtools. The position in the array picks
  // the contents, 50 + index.
  struct f {
    u16s path;
    std::string tool;
    size_t size;
  } files[] = {
      {u"A:\\plain.txt", "::/plain.txt", 10},
      {u"A:\\UPPER\\CAPS.TXT", "::/UPPER/CAPS.TXT", 512},
      {u"A:\\lower.txt", "::/lower.txt", 513},
      {u"A:\\Folder One\\Long name of a file.data", "::/Folder One/Long name of a file.data", clus * 3 + 5},
      {u"A:\\Folder One\\café\\Ωμέγα\\файл.bin", "::/Folder One/café/Ωμέγα/файл.bin", 70000},
      {u"A:\\Folder One\\café\\empty", "::/Folder One/café/empty", 0},
  };
  for (size_t i = 0; i < std::size(files); i++)
    ASSERT_TRUE(write_file(files[i].path, pattern(files[i].size, 50 + uint32_t(i)))) << pfl_errnum();
  // Enough entries with similar long names to need numbered short names and a second cluster.
  for (int i = 0; i < 60; i++)
    ASSERT_TRUE(
        write_file(u"A:\\UPPER\\similar long name " + U16(std::to_string(i)) + u".txt", pattern(i, 7)));
  // Rewriting, appending and removing leave a consistent volume too.
  ASSERT_TRUE(write_file(u"A:\\plain.txt", pattern(3000, 99)));
  // The append takes the file from 3000 to 3100 bytes. With clusters of 512 bytes that passes the
  // end of the sixth at 3072, so the chain has to grow.
  pf_file_t *a = pfl_fopen("A:\\plain.txt", "a");
  ASSERT_NE(a, nullptr);
  auto tail = pattern(100, 98);
  EXPECT_EQ(pfl_fwrite(tail.data(), 1, 100, a), 100u);
  EXPECT_EQ(pfl_fclose(a), 0);
  // Two clusters are allocated and then given back, so the check below also covers a freed chain.
  ASSERT_TRUE(write_file(u"A:\\gone.txt", pattern(clus * 2, 1)));
  ASSERT_EQ(pfl_remove("A:\\gone.txt"), 0);
  // The outside tools read the image file directly, so the library has to let go of the volume
  // before they run.
  unmount();
  expect_clean();

  // plain.txt, entry 0, was rewritten and appended to after the loop, so its contents no longer
  // follow from the table.
  auto expect_plain = pattern(3000, 99);
  expect_plain.insert(expect_plain.end(), tail.begin(), tail.end());
  for (size_t i = 0; i < std::size(files); i++) {
    std::string host = imgdisk::tmp_name("out");
    std::string out;
    ASSERT_EQ(imgdisk::sh("mcopy -n -i " + img + " '" + files[i].tool + "' " + host, &out), 0) << out;
    EXPECT_EQ(slurp(host), i == 0 ? expect_plain : pattern(files[i].size, 50 + uint32_t(i))) << files[i].tool;
    unlink(host.c_str());
  }
  ASSERT_EQ(pfl_mount('a'), 0);
  EXPECT_EQ(library_tree(), mdir_tree(img));
  // Short names: exact 8.3 names stay as they are, lower case by the case bits.
  std::string out;
  // mdir pads the name to 8 columns and the extension to 3, with a space after the name: "plain"
  // is followed by 3 + 1 spaces, "UPPER" by 3 + 1 + 3 + 1 before <DIR>.
  imgdisk::sh("mdir -i " + img + " ::/", &out);
  EXPECT_NE(out.find("plain    txt"), std::string::npos) << out;
  EXPECT_NE(out.find("UPPER        <DIR>"), std::string::npos) << out;
}

// The sizes must suit the FAT width: 16384 KB in 2048-byte clusters is about 8192 clusters, within
// FAT16's range, and 40000 KB in 512-byte clusters stays above the 65525 that FAT32 needs.
INSTANTIATE_TEST_SUITE_P(Fat, Tools,
                         ::testing::Values(layout{12, 2048, ""}, layout{16, 16384, "-s 4"},
                                           layout{32, 40000, "-s 1"}),
                         [](const auto &info) { return "FAT" + std::to_string(info.param.fat_bits); });

}  // namespace
