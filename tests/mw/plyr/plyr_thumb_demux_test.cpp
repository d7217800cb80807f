// The thumbnail demultiplexer on the board over JPEGs on the card: the EXIF
// thumbnail it feeds is the one exiftool extracts, the main picture is the
// file without its application segments; without a registered format, and for a file that is not a JPEG,
// the record's error flag is set and the request still answers; an unknown
// request is not answered.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "iav/obj/iavobj.h"
#include "mw/aio/aio_fixture.h"
#include "mw/cmd/mw_cmd_fmt.h"
#include "mw/fmt/fmt_context.h"
#include "mw/fmt/iso/fmt_iso.h"
#include "mw/fmt/iso/fmt_isodemux.h"
#include "mw/fmt/still/fmt_still.h"
#include "mw/plyr/plyr.h"
#include "mw/plyr/plyr_evt.h"
#include "mw/plyr/plyr_board.h"
#include "mw/plyr/plyr_thumb_demux.h"
#include "support/audio_ref.h"
#include "support/shell.h"

namespace {

using namespace aiotest;

struct read_result {
  bool answered = false;
  uint32_t error = 9;
  std::vector<uint8_t> fed;
};

// One still request for the name, the picture fed into a fresh object on
// the record.
read_result read(plyr_thumb_demux_t &d, const fmt_ops_t *const *tables, const char *name,
                 uint32_t main_picture)
{
  read_result out;
  auto n = w(name);
  auto r = static_cast<fmt_photo_rec_t *>(mw_fmt_cache_lookup(MW_FMT_CACHE_PHOTO, n.data()));
  EXPECT_NE(r, nullptr);
  if (r == nullptr)
    return out;
  uint32_t obj = iavobj_create(2u << 20, 16 * 16);
  EXPECT_NE(obj, 0u);
  EXPECT_EQ(iav_set_stream_obj(IAV_SLOT_JDEC, obj), 0);  // the JPEG decoder's object, as the pipe binds it
  r->bits = obj;
  r->ring_base = reinterpret_cast<uint8_t *>(uintptr_t(iavobj_get_bits_base(obj)));
  r->ring_limit = reinterpret_cast<uint8_t *>(uintptr_t(iavobj_get_bits_limit(obj)) + 1);
  r->error = 0;
  auto *b = static_cast<uint32_t *>(mw_plyr_mpl_hdlr(8));
  EXPECT_NE(b, nullptr);
  b[0] = uint32_t(uintptr_t(n.data()));
  b[1] = main_picture;
  plyr_evt_clear(PLYR_EVT_DEMUX_DONE);
  uintptr_t start = iavobj_get_bits_wp(obj);
  (void)plyr_thumb_demux_handler(&d, tables, PT_DMX_STILL, mw_cmd_arg(b));
  out.answered = plyr_evt_wait(PLYR_EVT_DEMUX_DONE, 0) != 0;
  out.error = r->error;
  uintptr_t end = iavobj_get_bits_wp(obj);
  // The feed starts on a 32-byte boundary behind the write position.
  auto *p = reinterpret_cast<const uint8_t *>(start);
  while (p < reinterpret_cast<const uint8_t *>(end) && !(p[0] == 0xff && p[1] == 0xd8))
    p++;
  out.fed.assign(p, reinterpret_cast<const uint8_t *>(end));
  while (!out.fed.empty() && out.fed.back() == 0)  // the alignment behind the picture
    out.fed.pop_back();
  (void)iav_set_stream_obj(IAV_SLOT_JDEC, 0);
  (void)iavobj_delete(obj);
  return out;
}

// A fresh video object for a movie's record, bound as the pipe binds it.
uint32_t movie_object(ctx_format_t *c)
{
  uint32_t obj = iavobj_create(4u << 20, 16 * 64);
  if (obj == 0 || iav_set_stream_obj(IAV_SLOT_VDEC, obj) != 0)
    return 0;
  c->video_bits = obj;
  c->video_ring_base = reinterpret_cast<uint8_t *>(uintptr_t(iavobj_get_bits_base(obj)));
  c->video_ring_limit = reinterpret_cast<uint8_t *>(uintptr_t(iavobj_get_bits_limit(obj)) + 1);
  return obj;
}

}  // namespace

TEST(ThumbDemux, StillReadsGiveTheExifThumbnailOrTheFileAndFailuresAnswerWithTheErrorFlag)
{
  std::string img = sdsys::make_card("64M", "-F 32"), out;
  std::string big = imgdisk::tmp_name("big.jpg"), thumb = imgdisk::tmp_name("thm.jpg"),
              ppm = imgdisk::tmp_name("src.ppm"), junk = imgdisk::tmp_name("junk.jpg");
  ASSERT_EQ(imgdisk::sh("ffmpeg -v error -y -f lavfi -i testsrc2=size=640x480 -frames:v 1 " + ppm +
                            " && cjpeg -quality 85 " + ppm + " > " + big +
                            " && ffmpeg -v error -y -f lavfi -i testsrc2=size=160x120 -frames:v 1 " + ppm +
                            " && cjpeg -quality 80 " + ppm + " > " + thumb +
                            " && exiftool -q -overwrite_original " + "\"-ThumbnailImage<=" + thumb + "\" " +
                            big,
                        &out),
            0)
      << out;
  std::vector<uint8_t> want_thumb;
  ASSERT_EQ(imgdisk::sh("exiftool -b -ThumbnailImage " + big + " > " + thumb, &out), 0) << out;
  want_thumb = read_file(thumb);
  ASSERT_GT(want_thumb.size(), 1000u);
  // The main picture as the decoder takes it: SOI, then the file from its
  // first segment after the application segments (JFIF, EXIF).
  std::vector<uint8_t> file = read_file(big);
  size_t at = 2;
  while (at + 4 <= file.size() && file[at] == 0xff && file[at + 1] >= 0xe0 && file[at + 1] <= 0xef)
    at += 2 + (size_t(file[at + 2]) << 8 | file[at + 3]);
  ASSERT_LT(at, file.size());
  std::vector<uint8_t> want_file(file.begin() + long(at) - 2, file.end());
  want_file[0] = 0xff;
  want_file[1] = 0xd8;
  ASSERT_TRUE(write_file(junk, std::vector<uint8_t>(5000, 0x33)));
  for (const auto &[host, card] : {std::pair{big, "P.JPG"}, std::pair{junk, "JUNK.JPG"}})
    ASSERT_EQ(imgdisk::sh("mcopy -i " + img + " " + host + " ::/" + card, &out), 0) << out;

  read_result thumb_read, main_read, no_format, not_jpeg;
  bool unknown_answered = true;
  const sdsys::result &b = aiotest::boot(
      img,
      [&] {
        static plyr_thumb_demux_t d;
        ASSERT_EQ(plyr_thumb_dmgr_init(&d), 0);
        const fmt_ops_t *tables[PLYR_THUMB_FORMATS] = {};
        ASSERT_EQ(mw_fmt_get_table(mw_impl_ids.demux[4], &tables[3]), 0);  // EXIF
        thumb_read = read(d, tables, "D:\\P.JPG", 0);
        main_read = read(d, tables, "D:\\P.JPG", 1);
        not_jpeg = read(d, tables, "D:\\JUNK.JPG", 0);
        const fmt_ops_t *none[PLYR_THUMB_FORMATS] = {};
        no_format = read(d, none, "D:\\P.JPG", 0);
        plyr_evt_clear(PLYR_EVT_DEMUX_DONE);
        (void)plyr_thumb_demux_handler(&d, tables, 0xc0000899u, 0);
        unknown_answered = plyr_evt_wait(PLYR_EVT_DEMUX_DONE, 0) != 0;
        (void)mw_fmt_release_table(&tables[3]);
      },
      600, nullptr, "sdspeed=high app=disable");
  EXPECT_TRUE(thumb_read.answered);
  EXPECT_EQ(thumb_read.error, 0u);
  EXPECT_TRUE(thumb_read.fed == want_thumb) << thumb_read.fed.size() << " for " << want_thumb.size();
  EXPECT_TRUE(main_read.answered);
  EXPECT_EQ(main_read.error, 0u);
  EXPECT_TRUE(main_read.fed == want_file) << main_read.fed.size() << " for " << want_file.size();
  for (const read_result *r : {&no_format, &not_jpeg}) {
    EXPECT_TRUE(r->answered);
    EXPECT_EQ(r->error, 1u);
  }
  EXPECT_FALSE(unknown_answered);
  if (::testing::Test::HasFailure())
    fprintf(stderr, "%s\n", b.ring.c_str());
  for (const std::string &f : {big, thumb, ppm, junk, img})
    unlink(f.c_str());
}

// A movie's picture at 1.5 s (ffmpeg's movie of 30 pictures a second, a
// key picture every 12, two B pictures between): what the demultiplexer
// feeds decodes to the key picture before it (1.2 s) as ffmpeg decodes it,
// read from the only part; without a format the request answers with the
// error flag.
TEST(ThumbDemux, MoviePictureAtAPositionDecodesAsFfmpegsPictureThere)
{
  std::string img = sdsys::make_card("64M", "-F 32"), out;
  std::string movie = imgdisk::tmp_name("thm_movie.mp4"), fed_file = imgdisk::tmp_name("fed.h264");
  ASSERT_EQ(imgdisk::sh(
                "ffmpeg -v error -y -f lavfi -i testsrc2=size=640x480:rate=30000/1001 -frames:v 90 -pix_fmt "
                "yuv420p -c:v libx264 -preset veryfast -x264-params keyint=12:min-keyint=12:scenecut=0:"
                "bframes=2:b-adapt=0:b-pyramid=none:open-gop=1 " +
                    movie,
                &out),
            0)
      << out;
  std::vector<std::string> want = shell::framemd5(movie);
  ASSERT_EQ(want.size(), 90u);
  // The GOP facts of a movie without a maker box, for the ISO demuxer.
  unsigned one = 0, scale = 0;
  (void)sscanf(shell::output(
                   "ffprobe -v error -select_streams v:0 -show_entries stream=time_base -of csv=p=0 " + movie)
                   .c_str(),
               "%u/%u", &one, &scale);
  ASSERT_GT(scale, 0u);
  iso_udta_rec_t gop{0xffff, 0xffff, scale * 1001 / 30000, scale, 3, 12, 0, 1};
  ASSERT_EQ(imgdisk::sh("mcopy -i " + img + " " + movie + " ::/M.MP4", &out), 0) << out;
  std::vector<uint8_t> fed;
  bool answered = false, no_format_answered = false;
  int invalid = -1, no_format_invalid = -1, part = -1;
  const sdsys::result &b = aiotest::boot(
      img,
      [&] {
        static plyr_thumb_demux_t d;
        ASSERT_EQ(plyr_thumb_dmgr_init(&d), 0);
        ASSERT_EQ(fmt_isodemux_ops.set(nullptr, MW_FMT_SET_ISO_UDTA_INFO_PARAM, uint32_t(uintptr_t(&gop))),
                  0);
        const fmt_ops_t *tables[PLYR_THUMB_FORMATS] = {};
        ASSERT_EQ(mw_fmt_get_table(mw_impl_ids.demux[0], &tables[0]), 0);  // ISO
        auto n = w("D:\\M.MP4");
        auto c = static_cast<ctx_format_t *>(mw_fmt_cache_lookup(MW_FMT_CACHE_MOVIE, n.data()));
        ASSERT_NE(c, nullptr);
        uint32_t obj = movie_object(c);
        ASSERT_NE(obj, 0u);
        auto *t = static_cast<uint32_t *>(mw_plyr_mpl_hdlr(8));
        ASSERT_NE(t, nullptr);
        t[0] = 0;
        t[1] = 135000;
        (void)plyr_thumb_demux_handler(&d, tables, PT_DMX_TIME, mw_cmd_arg(t));
        uintptr_t start = iavobj_get_bits_wp(obj);
        plyr_evt_clear(PLYR_EVT_DEMUX_DONE);
        (void)plyr_thumb_demux_handler(&d, tables, PT_DMX_MOVIE, mw_cmd_arg(n.data()));
        answered = plyr_evt_wait(PLYR_EVT_DEMUX_DONE, 0) != 0;
        invalid = c->invalid;
        part = d.segs.cur;
        fed.assign(reinterpret_cast<const uint8_t *>(start),
                   reinterpret_cast<const uint8_t *>(iavobj_get_bits_wp(obj)));
        const fmt_ops_t *none[PLYR_THUMB_FORMATS] = {};
        c->invalid = 0;
        plyr_evt_clear(PLYR_EVT_DEMUX_DONE);
        (void)plyr_thumb_demux_handler(&d, none, PT_DMX_MOVIE, mw_cmd_arg(n.data()));
        no_format_answered = plyr_evt_wait(PLYR_EVT_DEMUX_DONE, 0) != 0;
        no_format_invalid = c->invalid;
        (void)iav_set_stream_obj(IAV_SLOT_VDEC, 0);
        (void)iavobj_delete(obj);
        (void)mw_fmt_release_table(&tables[0]);
      },
      600, nullptr, "sdspeed=high app=disable");
  EXPECT_TRUE(answered);
  EXPECT_EQ(invalid, 0);
  EXPECT_EQ(part, 1);
  ASSERT_TRUE(write_file(fed_file, fed));
  std::vector<std::string> got = shell::framemd5(fed_file);
  ASSERT_FALSE(got.empty()) << fed.size() << " bytes fed";
  EXPECT_EQ(got[0], want[36]);
  EXPECT_TRUE(no_format_answered);
  EXPECT_EQ(no_format_invalid, 1);
  if (::testing::Test::HasFailure())
    fprintf(stderr, "%s\n", b.ring.c_str());
  for (const std::string &f : {movie, fed_file, img})
    unlink(f.c_str());
}

// A recording split into three files (ffmpeg's segment muxer cuts a movie
// of 90 pictures, a key every 12, at pictures 36 and 72; each file's times
// from zero): the picture at 2.6 s of the recording is read from the third
// file, and what is fed decodes to the key picture before it (picture 72,
// the third file's first) as ffmpeg decodes the joined files.
TEST(ThumbDemux, APositionInTheThirdPartOfASplitRecordingOrPlayListIsReadFromThatPart)
{
  std::string img = sdsys::make_card("64M", "-F 32"), out;
  std::string movie = imgdisk::tmp_name("thm_split.mp4"), fed_file = imgdisk::tmp_name("fed_split.h264");
  ASSERT_EQ(imgdisk::sh(
                "ffmpeg -v error -y -f lavfi -i testsrc2=size=640x480:rate=30000/1001 -frames:v 90 -pix_fmt "
                "yuv420p -c:v libx264 -preset veryfast -x264-params keyint=12:min-keyint=12:scenecut=0:"
                "bframes=0 " +
                    movie,
                &out),
            0)
      << out;
  const std::vector<std::string> cards = {"D:\\SP.MP4", "D:\\SP01.MP4", "D:\\SP02.MP4"};
  std::vector<std::string> parts;
  ASSERT_EQ(
      imgdisk::sh("ffmpeg -v error -y -i " + movie +
                      " -c copy -f segment -segment_format mp4 -segment_frames 36,72 -reset_timestamps 1 " +
                      movie + ".part%d.mp4",
                  &out),
      0)
      << out;
  for (size_t i = 0; i < cards.size(); i++) {
    parts.push_back(movie + ".part" + std::to_string(i) + ".mp4");
    ASSERT_EQ(imgdisk::sh("mcopy -i " + img + " " + parts.back() + " ::/" + (cards[i].c_str() + 3), &out), 0)
        << out;
  }
  std::vector<std::string> want = shell::framemd5(movie);
  ASSERT_EQ(want.size(), 90u);
  unsigned one = 0, scale = 0;
  (void)sscanf(
      shell::output("ffprobe -v error -select_streams v:0 -show_entries stream=time_base -of csv=p=0 " +
                    parts[0])
          .c_str(),
      "%u/%u", &one, &scale);
  ASSERT_GT(scale, 0u);
  iso_udta_rec_t gop{0xffff, 0xffff, scale * 1001 / 30000, scale, 1, 12, 0, 1};
  // The three files as the split parts of one recording, and as the
  // three entries of a play list.
  for (bool list : {false, true}) {
    SCOPED_TRACE(list ? "play list" : "split recording");
    std::vector<uint8_t> fed;
    bool answered = false;
    int invalid = -1, part = -1, items = -1;
    const sdsys::result &b = aiotest::boot(
        img,
        [&] {
          static plyr_thumb_demux_t d;
          ASSERT_EQ(plyr_thumb_dmgr_init(&d), 0);
          ASSERT_EQ(fmt_isodemux_ops.set(nullptr, MW_FMT_SET_ISO_UDTA_INFO_PARAM, uint32_t(uintptr_t(&gop))),
                    0);
          const void *real_list = mw_ctx.playlist;
          if (list) {
            mw_ctx.playlist = &plyrtest::list_ops;
            plyrtest::list_entries = cards;
          } else {
            plyrtest::split_parts = cards;
            plyrtest::split_count = 3;
            ASSERT_NO_FATAL_FAILURE(plyrtest::use_split_dmf());
          }
          const fmt_ops_t *tables[PLYR_THUMB_FORMATS] = {};
          ASSERT_EQ(mw_fmt_get_table(mw_impl_ids.demux[0], &tables[0]), 0);  // ISO
          auto n = w(cards[0].c_str()), l = w("D:\\MISC\\L3.PLS");
          auto c = static_cast<ctx_format_t *>(mw_fmt_cache_lookup(MW_FMT_CACHE_MOVIE, n.data()));
          ASSERT_NE(c, nullptr);
          uint32_t obj = movie_object(c);
          ASSERT_NE(obj, 0u);
          auto *t = static_cast<uint32_t *>(mw_plyr_mpl_hdlr(8));
          ASSERT_NE(t, nullptr);
          t[0] = 0;
          t[1] = 234000;  // 2.6 s
          (void)plyr_thumb_demux_handler(&d, tables, PT_DMX_TIME, mw_cmd_arg(t));
          uintptr_t start = iavobj_get_bits_wp(obj);
          plyr_evt_clear(PLYR_EVT_DEMUX_DONE);
          (void)plyr_thumb_demux_handler(&d, tables, PT_DMX_MOVIE, mw_cmd_arg(list ? l.data() : n.data()));
          answered = plyr_evt_wait(PLYR_EVT_DEMUX_DONE, 0) != 0;
          invalid = c->invalid;
          part = d.segs.cur;
          items = int(d.segs.items);
          fed.assign(reinterpret_cast<const uint8_t *>(start),
                     reinterpret_cast<const uint8_t *>(iavobj_get_bits_wp(obj)));
          (void)iav_set_stream_obj(IAV_SLOT_VDEC, 0);
          (void)iavobj_delete(obj);
          (void)mw_fmt_release_table(&tables[0]);
          plyrtest::split_parts.clear();
          plyrtest::list_entries.clear();
          mw_ctx.playlist = real_list;
        },
        600, nullptr, "sdspeed=high app=disable");
    EXPECT_TRUE(answered);
    EXPECT_EQ(invalid, 0);
    EXPECT_EQ(part, 3);
    EXPECT_EQ(items, list ? 3 : 1);
    ASSERT_TRUE(write_file(fed_file, fed));
    std::vector<std::string> got = shell::framemd5(fed_file);
    ASSERT_FALSE(got.empty()) << fed.size() << " bytes fed";
    EXPECT_EQ(got[0], want[72]);
    if (::testing::Test::HasFailure())
      fprintf(stderr, "%s\n", b.ring.c_str());
  }
  for (const std::string &f : parts)
    unlink(f.c_str());
  for (const std::string &f : {movie, fed_file, img})
    unlink(f.c_str());
}
