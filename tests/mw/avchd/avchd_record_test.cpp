// Recordings into the AVCHD tree, read by the outside tools: the clip named
// by the media files, muxed by the AVCHD muxer and added to its real
// playlist as the recorder adds it. ffprobe resolves the playlist through
// the Blu-ray protocol to the clip's streams and duration, libbluray's
// bd_info and bd_list_titles find the title and its clips, mediainfo parses
// the index, movie object, playlist and clip information files; a second
// boot finds the playlist again, and a second recording and the deletion
// of the first leave a tree the tools still read.
#include <gtest/gtest.h>

#include <string.h>

#include "avchd_fixture.h"
#include "mw/fmt/ts/fmt_avchd_cpi.h"
#include "mw/fmt/ts/fmt_tsmux.h"
#include "mw/fmt/ts/ts_fixture.h"

namespace {

using namespace avchdtest;

struct clip_times {
  uint32_t in = 0, out = 0;
};

// One recording of the AVCHD muxer into the file the media files named,
// then its addition to the real playlist: the clip's IN and OUT time.
clip_times record_clip(const std::string &name, const isotest::video_es &v, const isotest::audio_es &a,
                       int mark, int *add_rc)
{
  auto t = record_m2ts(name, v, a, [](ctx_format_t &ctx) { ctx.no_lead = 0; });
  *add_rc = add_recorded(name, clip_format(480), t.first, t.second, 1, mark);
  return {t.first, t.second};
}

// The playlist as ffprobe's Blu-ray protocol resolves it: the titles it
// lists and the streams it finds.
std::string probe_playlist(const std::string &dir, int playlist)
{
  std::string out;
  (void)imgdisk::sh("ffprobe -v verbose -playlist " + std::to_string(playlist) +
                        " -show_entries stream=codec_name -of compact bluray:" + dir + " 2>&1",
                    &out);
  return out;
}

// A playlist's duration in seconds as mediainfo reads it from the file.
double mediainfo_duration(const std::string &file)
{
  std::string out;
  (void)imgdisk::sh("mediainfo --Inform='General;%Duration%' " + file, &out);
  return atof(out.c_str()) / 1000;
}

// mediainfo's format of a file and its warnings (none expected).
std::string mediainfo_format(const std::string &file)
{
  std::string out;
  (void)imgdisk::sh("mediainfo " + file + " 2>&1", &out);
  return out;
}

std::string copy_tree(const std::string &img)
{
  static const std::string dir = imgdisk::tmp_name("avchd_tree");
  std::string out;
  EXPECT_EQ(imgdisk::sh("rm -rf " + dir + " && mkdir -p " + dir + " && mcopy -s -n -i " + img +
                            " ::/PRIVATE/AVCHD " + dir + "/",
                        &out),
            0)
      << out;
  return dir + "/AVCHD";
}

// ffmpeg's Blu-ray protocol lists only playlists of three minutes or more:
// two recordings of 116 s make one.
TEST(AvchdRecord, RecordedClipsFormAPlaylistThatTheOutsideToolsResolve)
{
  const uint32_t long_frames = 3480;
  isotest::video_es v = isotest::make_video("720x480", 180000, 6006, long_frames, 30,
                                            "-preset ultrafast -b:v 200k");
  isotest::video_es vs = v;
  vs.path.clear();
  isotest::audio_es a, as;
  a.frames = tstest::make_ac3(long_frames * 6006 / 180000.0 + 0.5);
  as.frames = a.frames;
  a.type = as.type = TS_AUDIO_AC3;
  a.spf = as.spf = 1536;
  std::string img = sdsys::make_card("256M", "-F 32");
  clip_times first;
  int add_rc = -9;
  std::string name0;
  aiotest::boot(img, [&] {
    configure();
    name0 = create(3u << 16);
    ASSERT_EQ(name0, clip_path(0));
    first = record_clip(name0, v, a, 0, &add_rc);
  });
  EXPECT_EQ(add_rc, 0);
  ASSERT_GT(first.out, first.in);
  std::string out;
  EXPECT_EQ(imgdisk::fsck(img, &out), 0) << out;

  std::string dir = copy_tree(img);
  EXPECT_NEAR(mediainfo_duration(dir + "/BDMV/PLAYLIST/00000.MPL"), (first.out - first.in) / 45000.0,
              1001.0 / 30000);
  struct tool_case {
    const char *file, *format;
  };
  const tool_case files[] = {{"BDMV/INDEX.BDM", "Blu-ray"},
                             {"BDMV/MOVIEOBJ.BDM", "Blu-ray"},
                             {"BDMV/PLAYLIST/00000.MPL", "Blu-ray"},
                             {"BDMV/CLIPINF/00000.CPI", "Blu-ray"}};
  for (const tool_case &t : files) {
    std::string info = mediainfo_format(dir + "/" + t.file);
    EXPECT_NE(info.find(t.format), std::string::npos) << t.file << ": " << info;
    EXPECT_EQ(info.find("arning"), std::string::npos) << t.file << ": " << info;
  }

  // The next boot finds the playlist; a second recording joins it with a
  // mark.
  std::string found;
  clip_times second;
  int second_rc = -9;
  aiotest::boot(img, [&] {
    configure();
    found = browse(MW_DMF_GET_FIRST_FILE).path;
    std::string name1 = create(3u << 16);
    ASSERT_EQ(name1, clip_path(1));
    second = record_clip(name1, vs, as, 1, &second_rc);
  });
  EXPECT_EQ(found, clip_path(0));
  EXPECT_EQ(second_rc, 0);
  EXPECT_EQ(imgdisk::fsck(img, &out), 0) << out;
  dir = copy_tree(img);
  std::string probe = probe_playlist(dir, 0);
  EXPECT_NE(probe.find("1 usable playlists"), std::string::npos) << probe;
  EXPECT_NE(probe.find("codec_name=h264"), std::string::npos) << probe;
  EXPECT_NE(probe.find("codec_name=ac3"), std::string::npos) << probe;
  // libbluray's tools find the title and resolve the playlist to both clips.
  std::string bd;
  (void)imgdisk::sh("bd_info " + dir + " 2>&1", &bd);
  EXPECT_NE(bd.find("HDMV titles         : 1"), std::string::npos) << bd;
  (void)imgdisk::sh("bd_list_titles " + dir + " 2>&1", &bd);
  EXPECT_NE(bd.find("clips:   2 (playlist: 00000.mpls) V:1 A:1"), std::string::npos) << bd;
  double both = (first.out - first.in + second.out - second.in) / 45000.0;
  EXPECT_NEAR(mediainfo_duration(dir + "/BDMV/PLAYLIST/00000.MPL"), both, 2 * 1001.0 / 30000);

  // Deleting the first scene leaves the second alone.
  std::string after_delete;
  int del_rc = -9, clips = -9;
  aiotest::boot(img, [&] {
    configure();
    int done = count(MW_EVENT_ASYNC_DONE);
    auto p0 = w(name0.c_str());
    del_rc = VXP_dmf_del_file(2, word(p0.data()));
    ASSERT_TRUE(sdsys::wait_until([&] { return count(MW_EVENT_ASYNC_DONE) >= done + 2; }, 20000));
    clips = mw_dmf_cmd(MW_DMF_GET_TOTAL_FILES, DMF_ID_AVCHD, 2);
    after_delete = browse(MW_DMF_GET_FIRST_FILE).path;
  });
  EXPECT_EQ(del_rc, 0);
  EXPECT_EQ(clips, 1);
  EXPECT_EQ(after_delete, clip_path(1));
  EXPECT_EQ(imgdisk::fsck(img, &out), 0) << out;
  dir = copy_tree(img);
  std::string listing;
  (void)imgdisk::sh("cd " + dir + " && find BDMV -type f | sort", &listing);
  EXPECT_EQ(listing.find("00000.MTS"), std::string::npos) << listing;
  EXPECT_NE(listing.find("00001.MTS"), std::string::npos) << listing;
  for (const tool_case &t : {files[0], files[1], files[2]}) {
    std::string info = mediainfo_format(dir + "/" + t.file);
    EXPECT_NE(info.find(t.format), std::string::npos) << t.file << ": " << info;
    EXPECT_EQ(info.find("arning"), std::string::npos) << t.file << ": " << info;
  }
  if (!::testing::Test::HasFailure())
    (void)imgdisk::sh("rm -rf " + dir.substr(0, dir.size() - 6), &out);
  unlink(img.c_str());
  unlink(v.path.c_str());
}

// The clip information of a clip on the card, as bytes.
std::vector<uint8_t> cpi_bytes(const std::string &img, uint32_t clip)
{
  char rel[64];
  snprintf(rel, sizeof rel, "::/PRIVATE/AVCHD/BDMV/CLIPINF/%05u.CPI", clip);
  std::string host = imgdisk::tmp_name("avchd_cpi"), out;
  EXPECT_EQ(imgdisk::sh("mcopy -n -o -i " + img + " " + rel + " " + host, &out), 0) << out;
  std::vector<uint8_t> d = isotest::slurp(host);
  unlink(host.c_str());
  return d;
}

// A continuation (connection condition 5) names itself in the clip
// information of the play item before it, the segment it continues, even
// where the numbers have a gap: the clip numbered one less belongs to
// another recording and keeps its bytes.
TEST(AvchdRecord, AContinuationRewritesTheClipInformationOfThePlayItemBeforeIt)
{
  isotest::video_es v = isotest::make_video("720x480", 180000, 6006, 30, 15, "-preset ultrafast -b:v 200k");
  isotest::audio_es a;
  a.frames = tstest::make_ac3(30 * 6006 / 180000.0 + 0.5);
  a.type = TS_AUDIO_AC3;
  a.spf = 1536;
  std::string img = sdsys::make_card("128M", "-F 32");
  int rc[3] = {-9, -9, -9};
  // Clip 1 is one recording; clip 0 heads another, which clip 2 continues.
  const uint32_t order[3] = {1, 0, 2};
  const int cc[3] = {1, 1, 5};
  std::vector<uint8_t> before[2];
  aiotest::boot(img, [&] {
    configure();
    EXPECT_EQ(create(3u << 16), clip_path(0));  // the recordings' playlist
    for (int k = 0; k < 3; k++) {
      std::string name = clip_path(order[k]);
      auto t = record_m2ts(name, v, a, [](ctx_format_t &ctx) { ctx.no_lead = 0; });
      rc[k] = add_recorded(name, clip_format(480), t.first, t.second, cc[k], cc[k] == 1);
    }
  });
  EXPECT_EQ(rc[0], 0);
  EXPECT_EQ(rc[1], 0);
  EXPECT_EQ(rc[2], 0);
  std::vector<uint8_t> other = cpi_bytes(img, 1), continued = cpi_bytes(img, 0), last = cpi_bytes(img, 2);
  ASSERT_GT(last.size(), 300u);
  // The recording's own first segment grew by its 16-byte connection entry
  // naming clip 00002; the other recording's is as its muxer wrote it.
  EXPECT_EQ(continued.size(), last.size() + 16);
  EXPECT_EQ(other.size(), last.size());
  EXPECT_EQ(continued.size() > 252 ? std::string(continued.begin() + 226, continued.begin() + 231) : "",
            "00002");
  EXPECT_EQ(other.size() > 60 ? other[51] & 1 : 9, 0);  // no ATC-delta flag
  EXPECT_EQ(continued.size() > 60 ? continued[51] & 1 : 9, 1);
  std::string out;
  EXPECT_EQ(imgdisk::fsck(img, &out), 0) << out;
  unlink(img.c_str());
  unlink(v.path.c_str());
}

}  // namespace
