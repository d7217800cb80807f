// Cluster-level edits on a ten-cluster file: contents as the movie editor
// expects them, and no lost or cross-linked chains (fsck.fat).
#include <functional>

#include "platform/fat/fat_fixture.h"

using namespace fattest;

namespace {

// Each test starts with a fresh FAT16 volume holding movie.mp4 of 10 * 2048 - 100 = 20380 bytes,
// so cluster 9 holds 1948 bytes. Tests compare contents read through the library, then free
// clusters, then what the external tools see in the image.
class Edit : public Volume {
protected:
  static constexpr uint32_t CS = 2048;  // -s 4
  std::vector<uint8_t> orig;            // cluster k filled with 'A' + k, last one partial

  void SetUp() override
  {
    attach(imgdisk::mkfs(16, 16384, "-s 4"));
    orig.assign(10 * CS - 100, 0);
    // Byte 2047 is still 'A' and byte 2048 is 'B', so a misplaced cluster shows up by its letter.
    for (size_t i = 0; i < orig.size(); i++)
      orig[i] = uint8_t('A' + i / CS);
    ASSERT_TRUE(write_file(u"A:\\movie.mp4", orig));
    pfl_getdev('a', &before);
  }
  std::vector<uint8_t> content(const char *path)
  {
    std::vector<uint8_t> v;
    EXPECT_TRUE(read_file(U16(path), &v)) << path << " " << pfl_errnum();
    return v;
  }
  // Takes the half-open range from..to, so two slices that share a bound join without overlap.
  static std::vector<uint8_t> slice(const std::vector<uint8_t> &v, size_t from, size_t to)
  {
    return std::vector<uint8_t>(v.begin() + long(from), v.begin() + long(to));
  }
  uint32_t free_clusters()
  {
    pf_dev_inf_t d{};
    EXPECT_EQ(pfl_getdev('a', &d), 0);
    return d.ecl;
  }
  // The image must be unmounted before fsck.fat and mcopy read it, so that they see the finished
  // state. The unmount is not forced, so handles have to be closed first. The volume is mounted
  // again at the end and the test can go on editing.
  void check_with_tools(const char *tool_path, const std::vector<uint8_t> &want)
  {
    unmount();
    expect_clean();
    std::string host = imgdisk::tmp_name("mtype");
    std::string out;
    EXPECT_EQ(imgdisk::sh("mcopy -n -i " + img + " '" + tool_path + "' " + host, &out), 0) << out;
    EXPECT_EQ(slurp(host), want) << tool_path;
    unlink(host.c_str());
    ASSERT_EQ(pfl_mount('a'), 0);
  }
  // Taken after movie.mp4 is written, so differences from it count only the clusters an edit takes
  // or frees.
  pf_dev_inf_t before{};
};

TEST_F(Edit, InsertThenDeleteRestoresTheFile)
{
  // The two new clusters become clusters 1 and 2. Their contents are not compared, only the data
  // before and after them.
  EXPECT_EQ(pfl_cinsert("A:\\movie.mp4", 1, 2), 2);
  auto got = content("A:\\movie.mp4");
  ASSERT_EQ(got.size(), orig.size() + 2 * CS);
  EXPECT_EQ(slice(got, 0, CS), slice(orig, 0, CS));                         // cluster 0 in place
  EXPECT_EQ(slice(got, 3 * CS, got.size()), slice(orig, CS, orig.size()));  // the rest moved back
  EXPECT_EQ(free_clusters(), before.ecl - 2);
  check_with_tools("::/movie.mp4", got);

  EXPECT_EQ(pfl_cdelete("A:\\movie.mp4", 1, 2), 2);
  EXPECT_EQ(content("A:\\movie.mp4"), orig);
  EXPECT_EQ(free_clusters(), before.ecl);
  check_with_tools("::/movie.mp4", orig);
}

TEST_F(Edit, InsertAtTheStartAndDeleteTheTail)
{
  // The file now has eleven clusters, so the delete from cluster 8 below removes 8, 9 and 10 and
  // returns 3. One cluster taken and three freed leave two more free than at the start.
  EXPECT_EQ(pfl_w_cinsert(P(u"A:\\movie.mp4"), 0, 1), 1);
  auto got = content("A:\\movie.mp4");
  EXPECT_EQ(slice(got, CS, got.size()), orig);
  // Deleting past the end stops at the end: the tail and its partial cluster go.
  EXPECT_EQ(pfl_cdelete("A:\\movie.mp4", 8, 100), 3);
  got = content("A:\\movie.mp4");
  EXPECT_EQ(got.size(), 8 * CS);
  EXPECT_EQ(slice(got, CS, 8 * CS), slice(orig, 0, 7 * CS));
  check_with_tools("::/movie.mp4", got);
  EXPECT_EQ(free_clusters(), before.ecl + 2);
}

TEST_F(Edit, DivideInsideAClusterCopiesThatClusterOnly)
{
  // Offset 6244 lies 100 bytes into cluster 3. The first file keeps clusters 0 to 3 and the second
  // needs 3 to 9, eleven in all, hence one free cluster less.
  uint32_t off = 3 * CS + 100;
  EXPECT_EQ(pfl_divide("A:\\movie.mp4", "A:\\second.mp4", off), 0);
  EXPECT_EQ(content("A:\\movie.mp4"), slice(orig, 0, off));
  // The second file starts with the whole cluster holding the offset.
  EXPECT_EQ(content("A:\\second.mp4"), slice(orig, 3 * CS, orig.size()));
  EXPECT_EQ(free_clusters(), before.ecl - 1);
  check_with_tools("::/second.mp4", slice(orig, 3 * CS, orig.size()));

  // Combining keeps the first file's last cluster whole, then the second's clusters.
  EXPECT_EQ(pfl_combine("A:\\movie.mp4", "A:\\second.mp4"), 0);
  // Cluster 3 appears twice in the result: once as the first file's last cluster, grown back from
  // 100 to 2048 bytes, and once as the second file's start. The size is 8192 + 14236 = 22428
  // bytes.
  auto want = slice(orig, 0, 4 * CS);
  auto rest = slice(orig, 3 * CS, orig.size());
  want.insert(want.end(), rest.begin(), rest.end());
  EXPECT_EQ(content("A:\\movie.mp4"), want);
  pf_stat_t st;
  EXPECT_EQ(pfl_fstat("A:\\second.mp4", &st), -1);
  EXPECT_EQ(pfl_errnum(), PF_ERR_ENOENT);
  check_with_tools("::/movie.mp4", want);
}

TEST_F(Edit, DivideOnAClusterBoundaryMovesTheChain)
{
  // Offset 8192 is the start of cluster 4, so the chain splits into four and six clusters, and
  // combining gives back the original bytes.
  EXPECT_EQ(pfl_w_divide(P(u"A:\\movie.mp4"), P(u"A:\\Zweiter Teil.mp4"), 4 * CS), 0);
  EXPECT_EQ(content("A:\\movie.mp4"), slice(orig, 0, 4 * CS));
  EXPECT_EQ(content("A:\\Zweiter Teil.mp4"), slice(orig, 4 * CS, orig.size()));
  EXPECT_EQ(free_clusters(), before.ecl);  // nothing copied
  EXPECT_EQ(pfl_combine("A:\\movie.mp4", "A:\\Zweiter Teil.mp4"), 0);
  EXPECT_EQ(content("A:\\movie.mp4"), orig);
  check_with_tools("::/movie.mp4", orig);
}

TEST_F(Edit, RefusedEditsChangeNothing)
{
  // One byte past the size, 20381, though still inside the last cluster: the limit is the size and
  // not the allocated space.
  uint32_t past = uint32_t(orig.size()) + 1;
  struct {
    const char *what;
    std::function<int()> call;
    int err;
  } cases[] = {
      {"insert beyond the end", [] { return pfl_cinsert("A:\\movie.mp4", 11, 1); }, PF_ERR_EINVAL},
      {"delete at the end", [] { return pfl_cdelete("A:\\movie.mp4", 10, 1); }, PF_ERR_EINVAL},
      {"divide beyond the size", [past] { return pfl_divide("A:\\movie.mp4", "A:\\x", past); },
       PF_ERR_EINVAL},
      {"divide onto itself", [] { return pfl_divide("A:\\movie.mp4", "A:\\movie.mp4", 10); }, PF_ERR_EEXIST},
      {"divide to an empty name", [] { return pfl_divide("A:\\movie.mp4", "", 10); }, PF_ERR_EINVAL},
      {"combine with itself", [] { return pfl_combine("A:\\movie.mp4", "A:\\MOVIE.MP4"); }, PF_ERR_EINVAL},
      {"combine a missing file", [] { return pfl_combine("A:\\movie.mp4", "A:\\none"); }, PF_ERR_ENOENT},
      {"insert into a missing file", [] { return pfl_cinsert("A:\\none", 0, 1); }, PF_ERR_ENOENT},
  };
  // The cases share one file, so a refused call that changed it would also disturb the later ones
  // and the comparison at the end.
  for (auto &c : cases) {
    EXPECT_EQ(c.call(), -1) << c.what;
    EXPECT_EQ(pfl_errnum(), c.err) << c.what;
  }
  // A handle opened only for reading is enough to block the edit.
  pf_file_t *f = pfl_fopen("A:\\movie.mp4", "r");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(pfl_cinsert("A:\\movie.mp4", 0, 1), -1);  // not under an open handle
  EXPECT_EQ(pfl_errnum(), PF_ERR_EACCES);
  pfl_fclose(f);
  EXPECT_EQ(content("A:\\movie.mp4"), orig);
  EXPECT_EQ(free_clusters(), before.ecl);
  check_with_tools("::/movie.mp4", orig);
}

TEST_F(Edit, InsertIntoADirectoryKeepsItValid)
{
  ASSERT_EQ(pfl_mkdir("A:\\DIR"), 0);
  EXPECT_EQ(pfl_cinsert("A:\\DIR", 0, 3), 3);
  // The reserved clusters take new entries without growing the directory.
  pf_dev_inf_t d0{};
  pfl_getdev('a', &d0);
  // Each name needs a long-name entry and a short one, so with "." and ".." there are 202 entries
  // of 32 bytes. At 64 entries a cluster that fills more than three of the four clusters. Empty
  // files take no clusters, so any drop in free space would come from the directory growing.
  for (int i = 0; i < 100; i++)
    ASSERT_TRUE(write_file(u"A:\\DIR\\file " + U16(std::to_string(i)), {}));
  pf_dev_inf_t d1{};
  pfl_getdev('a', &d1);
  EXPECT_EQ(d1.ecl, d0.ecl);
  // Clusters put between full ones hide none of the entries behind them.
  EXPECT_EQ(pfl_cinsert("A:\\DIR", 1, 2), 2);
  // A directory scan ends at an entry whose first byte is zero, so zero-filled clusters in the
  // middle would hide the files after them.
  for (int i = 0; i < 100; i++) {
    pf_stat_t st;
    EXPECT_EQ(pfl_w_fstat(P(u"A:\\DIR\\file " + U16(std::to_string(i))), &st), 0) << i;
  }
  ASSERT_TRUE(write_file(u"A:\\DIR\\one more", {}));
  unmount();
  expect_clean();
  EXPECT_EQ(mdir_tree(img).size(), 103u);  // movie.mp4, the folder and its 101 files
}

}  // namespace
