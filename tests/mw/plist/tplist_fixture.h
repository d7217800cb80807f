// Text playlist files checked on the host: the UTF-16LE bytes through
// iconv to the format checker, whose summary (JSON) the tests compare.
#pragma once

#include <string>

#include "platform/fat/image_disk.h"

namespace tplisttest {

// The checker's summary of the playlist file raw (host path), or
// "fault: ..." with the checker's complaint.
inline std::string check(const std::string &raw)
{
  std::string utf8 = imgdisk::tmp_name("pls.txt"), err = imgdisk::tmp_name("check.err"), out, why;
  if (imgdisk::sh("iconv -f UTF-16LE -t UTF-8 " + raw + " > " + utf8, &out) != 0)
    return "fault: iconv " + out;
  int st = imgdisk::sh("(python3 " TEST_SOURCE_DIR "/tests/mw/plist/tplist_check.py " + raw + " " + utf8 +
                           " 2>" + err + ")",
                       &out);
  (void)imgdisk::sh("cat " + err, &why);
  (void)imgdisk::sh("rm -f " + utf8 + " " + err);
  return st == 0 ? out : "fault: " + why;
}

}  // namespace tplisttest
