// Shared pieces of the CAVLC library tests: x264-made Baseline streams,
// their NAL units and access units, and the decoder library's buffers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "iav/cavlc/cavld.h"
#include "tools/common/annexb.h"

namespace cavlc_test {

using bytes = std::vector<uint8_t>;

struct nal_unit {
  uint32_t type;
  bytes data;  // from the NAL header byte on
};

// The NAL units of an Annex B stream (3- and 4-byte start codes).
std::vector<nal_unit> split_nals(const bytes &s);
// Access units of a stream with one slice per picture: the NAL units up to
// and including each slice.
std::vector<std::vector<nal_unit>> access_units(const std::vector<nal_unit> &nals);
// NAL units with 4-byte start codes; only the given types (none: all).
bytes join(const std::vector<nal_unit> &nals, std::initializer_list<uint32_t> types = {});

bytes read_file(const std::string &path);
void write_file(const std::string &path, const bytes &b);
// Runs a shell command; its standard output.
std::string run(const std::string &cmd, int *status = nullptr);
bool have_x264();
// A Baseline stream made by ffmpeg's libx264 (cached in the build tree);
// empty when ffmpeg cannot make it.
bytes x264_stream(const std::string &name, int w, int h, int frames, int qp, int refs,
                  const std::string &partitions = "i4x4", const std::string &source = "testsrc2",
                  const std::string &extra = "");
// ffmpeg's framemd5 lines of a raw H.264 file, without the comments.
std::string framemd5(const std::string &path);

// The decoder library with its buffers, a run open.
struct decoder {
  bytes work, linear, in;
  std::vector<uint32_t> out;
  decoder();
  ~decoder();
  // Transcodes one picture (copied, the library works in place): the result
  // of cavld_decode_slice; the output as the DSP reads it in `priv`.
  int decode(const bytes &pic, bytes *priv);
};

std::string tmp_dir();

// A bit writer for streams made by the tests.
using annexb::bitw;

}  // namespace cavlc_test
