// camsim's screen in REC: once the preview runs, the video output shows the
// sensor's picture (read back from --vout-dump with ffmpeg's signalstats).
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include "support/camsim_runner.h"

namespace {

// The mean luma of the last dumped picture within the crop (ffmpeg crop
// arguments); -1 when ffmpeg reads nothing.
double last_yavg(const std::string &dump, const std::string &crop)
{
  std::string out;
  if (imgdisk::sh("ffmpeg -v error -i " + dump + " -vf \"crop=" + crop +
                      ",signalstats,metadata=print:key=lavfi.signalstats.YAVG:file=-\" -f null - 2>&1",
                  &out) != 0)
    return -1;
  size_t at = out.rfind("YAVG=");
  return at == std::string::npos ? -1 : atof(out.c_str() + at + 5);
}

TEST(CamsimScreen, RecsPreviewShowsTheSensorPictureOnTheVideoOutput)
{
  // The scene: its left half white, its right half black.
  std::string sensor = imgdisk::tmp_name("scene.y4m"), dump = imgdisk::tmp_name("vout.y4m"), out;
  ASSERT_EQ(
      imgdisk::sh("ffmpeg -v error -y -f lavfi -i color=white:size=1920x1080:rate=30000/1001 -vf "
                  "\"drawbox=x=960:y=0:w=960:h=1080:color=black:t=fill\" -frames:v 2 -pix_fmt yuv420p " +
                      sensor + " 2>&1",
                  &out),
      0)
      << out;
  camsim::result r = camsim::run("--sensor " + sensor + " --vout-dump " + dump +
                                 " --console-on --for 8 2>&1");
  ASSERT_EQ(r.status, 0) << r.out.substr(r.out.size() > 4000 ? r.out.size() - 4000 : 0);
  ASSERT_NE(r.out.find("rec_app.preview end."), std::string::npos) << "REC reached its preview";
  // Strips in the middle of each half, clear of any letterbox bars.
  double left = last_yavg(dump, "iw/4:ih/2:iw/8:ih/4"), right = last_yavg(dump, "iw/4:ih/2:5*iw/8:ih/4");
  EXPECT_GT(left, 150) << "the white half on the screen";
  EXPECT_GE(right, 0) << "ffmpeg read the dump";
  EXPECT_LT(right, 40) << "the black half on the screen";
}

}  // namespace
