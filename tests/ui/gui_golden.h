// The GUI board tests' comparison with the reviewed golden pictures under
// tests/goldens/gui/: a PNG snapshot against NAME.png, and the OSD bitmap
// that the graphics manager saved on the card (OSD_NNNN.bmp) against
// NAME_osd.png, each by ImageMagick at 0 differing pixels. GUI_GOLDEN_WRITE=1
// writes the goldens that differ (or are missing) anew, for a reviewed
// change.
#pragma once

#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "platform/fat/image_disk.h"

namespace guigold {

inline std::string golden_path(const std::string &name)
{
  return std::string(TEST_SOURCE_DIR) + "/tests/goldens/gui/" + name + ".png";
}

// Writes the picture as the golden when GUI_GOLDEN_WRITE asks for it: "" when
// written (or not asked for), else why.
inline std::string write_golden(const std::string &name, const std::string &picture, std::string *why)
{
  if (!getenv("GUI_GOLDEN_WRITE"))
    return *why;
  std::string out;
  bool png = picture.size() > 4 && picture.compare(picture.size() - 4, 4, ".png") == 0;
  // A PNG is copied as it is; a bitmap is converted without time stamps.
  std::string cmd = png ? "cp " + picture + " " + golden_path(name)
                        : "convert " + picture +
                              " -define png:exclude-chunks=date,time PNG:" + golden_path(name);
  return imgdisk::sh(cmd + " 2>&1", &out) == 0 ? "" : name + ": cannot write the golden: " + out;
}

// "" when the picture equals its golden, else what differs.
inline std::string compare(const std::string &name, const std::string &picture)
{
  std::string out, why;
  if (imgdisk::sh("compare -metric AE " + golden_path(name) + " " + picture + " null: 2>&1", &out) != 0 ||
      out.substr(0, 1) != "0")
    why = name + ": " + out;
  return why.empty() ? why : write_golden(name, picture, &why);
}

// The card's n-th saved OSD bitmap copied to a scratch file; "" when the
// card has none.
inline std::string copy_osd_bmp(const std::string &card, int n, const std::string &name, std::string *why)
{
  char file[32];
  snprintf(file, sizeof file, "OSD_%04d.bmp", n);
  std::string bmp = imgdisk::tmp_name((name + "_osd.bmp").c_str()), out;
  if (imgdisk::sh("mcopy -o -n -i " + card + " ::" + file + " " + bmp + " 2>&1", &out) != 0) {
    *why = name + ": no " + file + ": " + out;
    return "";
  }
  return bmp;
}

// A snapshot whose OSD leaves a live picture visible: equal to its golden
// where the OSD covers the picture (the card's n-th OSD bitmap tells where),
// at least min_covered pixels of it. "" when it is.
inline std::string compare_covered(const std::string &name, const std::string &picture,
                                   const std::string &card, int n, int min_covered)
{
  std::string golden = golden_path(name), why, out;
  std::string bmp = copy_osd_bmp(card, n, name, &why);
  if (bmp.empty())
    return why;
  if (imgdisk::sh("/usr/bin/python3 " + std::string(TEST_SOURCE_DIR) + "/tests/ui/gui_masked_compare.py " +
                      picture + " " + golden + " " + bmp + " " + std::to_string(min_covered) + " 2>&1",
                  &out) != 0)
    why = name + ": differing and covered pixels " + out;
  remove(bmp.c_str());
  return why.empty() ? why : write_golden(name, picture, &why);
}

// The card's n-th saved OSD bitmap: a Windows 3.x BMP of w x h pixels that
// `file` and `identify` read, equal to NAME_osd.png. "" when it is.
inline std::string compare_osd_bmp(const std::string &card, int n, const std::string &name, int w, int h)
{
  std::string why, out;
  std::string bmp = copy_osd_bmp(card, n, name, &why);
  if (bmp.empty())
    return why;
  if (imgdisk::sh("file -b " + bmp, &out) != 0 ||
      out.find("PC bitmap, Windows 3.x format") == std::string::npos)
    why = name + ": file says " + out;
  else if (imgdisk::sh("identify -format '%m %wx%h' " + bmp, &out) != 0 ||
           out != "BMP3 " + std::to_string(w) + "x" + std::to_string(h))
    why = name + ": identify says " + out;
  else
    why = compare(name + "_osd", bmp);
  remove(bmp.c_str());
  return why;
}

}  // namespace guigold
