// The temporary index on a FAT card: the index file beside the movie, its
// reserved size as mdir shows it, its removal on close, and the recovery
// check over planted recordings, each result checked with mtools.
#include <string.h>

#include "base/byteorder.h"
#include "mw/aio/aio_fixture.h"
#include "mw/cmd/mw_cmd_dmf.h"
#include "mw/cmd/mw_cmd_idx.h"
#include "mw/cmd/mw_cmd_sys.h"
#include "mw/dmf/dcf_v2/dcf.h"
#include "mw/idxtemp/idx_temp.h"
#include "mw/mw_dmf.h"
#include "mw/mw_sys.h"

namespace {

using aiotest::w;

// Keeps only the low byte of each 16-bit unit, so the result is exact for ASCII paths alone. The
// input must end in a zero unit, which is what stops the loop.
std::string narrow(const uint16_t *s)
{
  std::string r;
  for (; *s; s++)
    r += char(*s);
  return r;
}

// The replaced character becomes 'U'. MOV_0001 has exactly eight characters before its dot, so its
// first one changes; LONGCLIP01 has ten, so the third one does. A name shorter than eight changes
// at its first character, as CLIP becomes ULIP, and the search never crosses back over a
// backslash.
TEST(IdxTempName, ReplacesTheExtensionAndTheEighthCharacterBeforeItWithinTheFileName)
{
  struct {
    const char *movie, *index;
  } cases[] = {
      {"D:\\MOV_0001.MP4", "D:\\UOV_0001.IDX"},
      {"D:\\DCIM\\100MEDIA\\A.MP4", "D:\\DCIM\\100MEDIA\\U.IDX"},  // not the folder's letter
      {"D:\\CLIP.IDX", "D:\\ULIP.IDX"},
      {"D:\\A.B\\MOVIE", "D:\\A.B\\UOVIE.IDX"},  // the folder's dot is no extension
      {"MOV_0002.MOV", "UOV_0002.IDX"},
      {"D:\\LONGCLIP01.MP4", "D:\\LOUGCLIP01.IDX"},  // eight before the dot
  };
  for (auto &c : cases) {
    uint16_t out[64];
    ASSERT_EQ(idx_temp_name(out, w(c.movie).data()), 0) << c.movie;
    EXPECT_EQ(narrow(out), c.index) << c.movie;
  }
  uint16_t out[64];
  // Neither path has a character that could be replaced: one has nothing before the dot, the other
  // has no file name at all.
  EXPECT_EQ(idx_temp_name(out, w("D:\\.MP4").data()), -1);
  EXPECT_EQ(idx_temp_name(out, w("D:\\").data()), -1);
  // 3 + 60 + 4 gives 67 characters, which with the terminator is more than the 64 units of out, so
  // the name must be refused.
  std::string longer = "D:\\" + std::string(60, 'M') + ".MP4";
  EXPECT_EQ(idx_temp_name(out, w(longer.c_str()).data()), -1);
}

// The size mdir lists for a file of the card's root, -1 when it is not there.
int mdir_size(const std::string &img, const std::string &name)
{
  std::string out;
  if (imgdisk::sh("mdir -i " + img + " ::/" + name, &out) != 0)
    return -1;
  // "UOV_0001 IDX      1024 2026-12-19  9:33"
  std::string base = name.substr(0, name.find('.'));
  // mdir prints the name and the extension in separate columns, so the search is for the base name
  // followed by a space, not for the dotted name. The widths 15 and 7 in the scan leave room for
  // the terminators of b and ext.
  size_t at = out.find(base + " ");
  char b[16] = {}, ext[8] = {};
  int size = -1;
  if (at == std::string::npos || sscanf(out.c_str() + at, "%15s %7s %d", b, ext, &size) != 3)
    return -1;
  return size;
}

// Relies on the exit status of mdir alone, so any failure of the command also reads as absent.
bool exists(const std::string &img, const std::string &name)
{
  return imgdisk::sh("mdir -b -i " + img + " ::/" + name) == 0;
}

// The index implementation ready on the active drive D:.
const mw_index_ops_t &ready()
{
  // Call this inside a booted firmware and once per boot: a second init answers -1, as the first
  // test below checks. The drive has to be up and slot 3 (D:) active before the index is used.
  EXPECT_TRUE(sdsys::wait_until([] { return mw_ctx.dpof != nullptr; }, 20000));
  int32_t slot = 3;
  EXPECT_EQ(mw_sys_cmd_set_active_slot(&slot), 0);
  EXPECT_EQ(idx_temp_ops.init(), 0);
  return idx_temp_ops;
}

TEST(IdxTemp, OpenReservesTheIndexFileBesideTheMovieAndCloseDeletesIt)
{
  std::string img = sdsys::make_card("64M", "-F 32");
  const auto movie = w("D:\\MOV_0001.MP4");
  std::string log;
  aiotest::boot(img, [&] {
    const mw_index_ops_t &o = ready();
    EXPECT_EQ(o.init(), -1);
    ctx_index_t c{}, none{};
    // A null movie or a size of zero is no error: open answers 0 and leaves inst null. The size
    // 1000 further down is rounded up to whole sectors, 2 * 512 = 1024.
    EXPECT_EQ(o.open(&c, nullptr, 1000), 0);
    EXPECT_EQ(o.open(&c, movie.data(), 0), 0);
    EXPECT_EQ(c.inst, nullptr);
    EXPECT_EQ(o.open(&c, movie.data(), 1000), 1024);
    uint8_t head[20] = {};
    put_le32(head, IDX_TEMP_RECORDING);
    head[IDX_TEMP_SLOT_OFFSET] = 'D';
    EXPECT_EQ(o.write(&c, 0, sizeof head, head), int32_t(sizeof head));
    EXPECT_EQ(o.write(&c, 100, 4, head), -1);  // not a sector's start
    uint8_t back[20] = {};
    EXPECT_EQ(o.read(&c, 0, sizeof back, back), int32_t(sizeof back));
    EXPECT_EQ(memcmp(back, head, sizeof head), 0);
    EXPECT_EQ(o.read(&c, 0, 0, back), 0);
    EXPECT_EQ(o.flush(&c), 0);
    EXPECT_EQ(o.flush(&none), -1);
    EXPECT_EQ(o.close(&none), -1);
    uint32_t v = 0;
    EXPECT_EQ(o.get(&c, 1, &v), 0);
    EXPECT_EQ(v, IDX_TEMP_MAX_SIZE);
    EXPECT_EQ(o.get(&c, 2, &v), 0);
    EXPECT_EQ(v, IDX_TEMP_MAX_SIZE / 2);
    EXPECT_EQ(o.get(&c, 3, &v), -1);
    EXPECT_EQ(o.set(&c, 7, 1), -1);
    log = sdsys::last.ring;
  });
  // The context was left open when the boot ended, so the file stays behind as after an
  // interrupted recording. It has its full reserved size although the test wrote only a 20-byte
  // header.
  EXPECT_EQ(mdir_size(img, "UOV_0001.IDX"), 1024);
  // The next start finds the leftover, reopens it as it is and, closed,
  // it goes.
  aiotest::boot(img, [&] {
    const mw_index_ops_t &o = ready();
    ctx_index_t c{};
    // An existing index answers 0 instead of a reserved size. A refused open answers 0 as well, so
    // only the non-null inst tells that this one succeeded.
    EXPECT_EQ(o.open(&c, movie.data(), 1000), 0);
    ASSERT_NE(c.inst, nullptr);
    uint8_t back[4] = {};
    EXPECT_EQ(o.read(&c, 0, 4, back), 4);
    EXPECT_EQ(get_le32(back), IDX_TEMP_RECORDING);
    EXPECT_EQ(o.close(&c), 0);
    EXPECT_EQ(c.inst, nullptr);
  });
  EXPECT_FALSE(exists(img, "UOV_0001.IDX"));
  std::string out;
  EXPECT_EQ(imgdisk::fsck(img, &out), 0) << out;
  unlink(img.c_str());
}

// ---- Recovery --------------------------------------------------------------------------

// The media files' answer to "the last movie": the name the test plants.
std::string last_movie;
// The parameter is a 32-bit address of a record whose word 1 is in turn the address of the name
// buffer, so both must lie in the low 4 GB. An empty last_movie plays the card without any movie;
// other commands go on to the real implementation.
int fake_func(mw_cmd_t cmd, int32_t param)
{
  if (cmd == MW_DMF_GET_LAST_FILE) {
    auto rec = reinterpret_cast<const int32_t *>(uintptr_t(uint32_t(param)));
    auto name = reinterpret_cast<uint16_t *>(uintptr_t(uint32_t(rec[1])));
    if (last_movie.empty())
      return -1;
    auto v = w(last_movie.c_str());
    memcpy(name, v.data(), v.size() * 2);
    return 0;
  }
  return dmf_dcf_ops.func(cmd, param);
}

// The data goes through a temporary host file because mcopy copies from files. A failed ASSERT
// here returns from this helper only; the calling test runs on.
void plant(const std::string &img, const std::string &name, const std::vector<uint8_t> &data)
{
  std::string host = imgdisk::tmp_name("plant"), out;
  FILE *f = fopen(host.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  if (!data.empty()) {
    ASSERT_EQ(fwrite(data.data(), 1, data.size(), f), data.size());
  }
  fclose(f);
  EXPECT_EQ(imgdisk::sh("mcopy -i " + img + " " + host + " ::/" + name, &out), 0) << out;
  unlink(host.c_str());
}

TEST(IdxTemp, RecoveryFindsTheInterruptedRecordingAndNeverDeletesAMovie)
{
  std::string img = sdsys::make_card("64M", "-F 32");
  // Three index contents: one with the recording mark and the drive letter, one filled with 0x5a
  // and so without the mark, and one of only six bytes.
  std::vector<uint8_t> marked(1024, 0), corrupt(1024, 0x5a), short_index(6, 1);
  put_le32(marked.data(), IDX_TEMP_RECORDING);
  marked[IDX_TEMP_SLOT_OFFSET] = 'D';
  struct recovery_case {
    const char *movie, *index;
    const std::vector<uint8_t> *content;  // null: no index file
    int result;
    bool index_kept;
  } cases[] = {
      {"MOV_0001.MP4", "UOV_0001.IDX", &marked, 'D', true},
      {"MOV_0002.MP4", "UOV_0002.IDX", &corrupt, -1, false},  // no mark: the leftover goes
      {"MOV_0003.MP4", "UOV_0003.IDX", nullptr, -1, false},
      {"MOV_0004.MP4", "UOV_0004.IDX", &short_index, -1, true},  // too short to read
  };
  auto movie_bytes = fattest::pattern(3000, 9);
  for (auto &c : cases) {
    plant(img, c.movie, movie_bytes);
    if (c.content)
      plant(img, c.index, *c.content);
  }
  std::vector<int> got;
  int no_slot = 0, no_last = 0;
  aiotest::boot(img, [&] {
    const mw_index_ops_t &o = ready();
    ASSERT_EQ(VXP_config_dmf(DMF_ID_DCF, 2, 0), 0);
    // The fake is a copy of the real table with just func replaced. It lives on this lambda's
    // stack, so the saved pointer must be put back before the lambda returns.
    const mw_dmf_ops_t *saved = mw_ctx.dmf[DMF_ID_DCF];
    mw_dmf_ops_t fake = *saved;
    fake.func = fake_func;
    mw_ctx.dmf[DMF_ID_DCF] = &fake;
    // All cases share one boot. Each has its own movie and index name, so a deletion in one cannot
    // change the result of another.
    for (auto &c : cases) {
      last_movie = std::string("D:\\") + c.movie;
      got.push_back(o.func(MW_INDEX_RECOVERY_CHECK, 0, 0));
    }
    last_movie.clear();
    no_last = o.func(MW_INDEX_RECOVERY_CHECK, 0, 0);
    // The index of MOV_0001 still carries its mark, so the movie that answered 'D' in the loop now
    // has to answer -1 because of the slot alone.
    int32_t slot = -1;
    (void)mw_sys_cmd_set_active_slot(&slot);
    last_movie = "D:\\MOV_0001.MP4";
    no_slot = o.func(MW_INDEX_RECOVERY_CHECK, 0, 0);
    EXPECT_EQ(o.func(MW_INDEX_RESET, 0, 0), -1);
    mw_ctx.dmf[DMF_ID_DCF] = saved;
  });
  EXPECT_NE(sdsys::last.ring.find("abnormal slot = D"), std::string::npos);
  EXPECT_NE(sdsys::last.ring.find("slot=3"), std::string::npos);
  EXPECT_EQ(no_last, -1);
  EXPECT_EQ(no_slot, -1);
  // The loop below indexes got by case, so a boot that ended early must stop the test here.
  ASSERT_EQ(got.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); i++) {
    const recovery_case &c = cases[i];
    SCOPED_TRACE(c.movie);
    EXPECT_EQ(got[i], c.result);
    // Checked on the card image after the boot, byte for byte: removing an index must not touch
    // the movie beside it.
    EXPECT_EQ(aiotest::mtype(img, c.movie), movie_bytes) << "the movie stays whole";
    EXPECT_EQ(exists(img, c.index), c.index_kept);
  }
  std::string out;
  EXPECT_EQ(imgdisk::fsck(img, &out), 0) << out;
  unlink(img.c_str());
}

}  // namespace
