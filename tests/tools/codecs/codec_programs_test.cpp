// The codec programs' handling of what they are given and where they
// write: device outputs, a full file system, extensible and broken WAV
// files, empty input and bad numbers for the encoders; data that is not
// the stream asked for and configurations not decoded for the decoders.
// A failed run leaves no partial file of its own and never removes
// anything it did not create.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "base/byteorder.h"
#include "support/shell.h"

namespace {

// A directory of the running test's own (the tests run side by side).
std::string dir()
{
  static std::string d = [] {
    std::string p = std::string(TEST_BINARY_DIR) + "/tests/encoder_programs/" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name();
    (void)shell::run("rm -rf " + p + " && mkdir -p " + p);
    return p;
  }();
  return d;
}

// A 16-bit WAV of n stereo frames at 48 kHz (a square tone); extensible
// writes WAVE_FORMAT_EXTENSIBLE with the PCM sub-format, odd makes the data
// chunk's length odd, long_size claims more data than the file holds.
std::string make_wav(const std::string &name, uint32_t frames, bool extensible = false, bool odd = false,
                     bool long_size = false)
{
  std::vector<uint8_t> d;
  auto put = [&](const void *p, size_t n) { d.insert(d.end(), (const uint8_t *)p, (const uint8_t *)p + n); };
  auto u32 = [&](uint32_t v) {
    uint8_t b[4];
    put_le32(b, v);
    put(b, 4);
  };
  auto u16 = [&](uint16_t v) {
    uint8_t b[2];
    put_le16(b, v);
    put(b, 2);
  };
  uint32_t data = frames * 4 + (odd ? 1 : 0);
  put("RIFF", 4);
  u32(0);
  put("WAVE", 4);
  put("fmt ", 4);
  u32(extensible ? 40 : 16);
  u16(extensible ? 0xfffe : 1);
  u16(2);
  u32(48000);
  u32(48000 * 4);
  u16(4);
  u16(16);
  if (extensible) {
    u16(22);
    u16(16);
    u32(3);  // front left and right
    static const uint8_t pcm_guid[16] = {1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xaa, 0, 0x38, 0x9b, 0x71};
    put(pcm_guid, 16);
  }
  put("data", 4);
  u32(long_size ? data + 100000 : data);
  for (uint32_t i = 0; i < frames; i++) {
    int16_t v = int16_t(8000 * ((i / 24) % 2 ? 1 : -1));
    u16(uint16_t(v));
    u16(uint16_t(v));
  }
  if (odd)
    d.push_back(0);
  put_le32(d.data() + 4, uint32_t(d.size() - 8));
  std::string path = dir() + "/" + name;
  std::ofstream(path, std::ios::binary).write((const char *)d.data(), std::streamsize(d.size()));
  return path;
}

struct run_result {
  int status;
  std::string out;  // standard error and output together
};

run_result run(const std::string &cmd)
{
  run_result r;
  r.status = shell::run(cmd + " 2>&1", &r.out);
  return r;
}

const std::string ac3enc = std::string(TEST_BINARY_DIR) + "/tools/ac3enc/ac3enc";
const std::string aacenc = std::string(TEST_BINARY_DIR) + "/tools/aacenc/aacenc";
const std::string aacdec = std::string(TEST_BINARY_DIR) + "/tools/aacdec/aacdec";
const std::string ac3dec = std::string(TEST_BINARY_DIR) + "/tools/ac3dec/ac3dec";

// Runs cmd with a named pipe at out as its output, read for 100 bytes
// only.
std::string pipe_writer(const std::string &cmd, const std::string &out)
{
  return "rm -f " + out + " && mkfifo " + out + " && (head -c 100 " + out +
         " > /dev/null &) && trap '' PIPE && " + cmd + " " + out;
}

bool exists(const std::string &p)
{
  struct stat st;
  return lstat(p.c_str(), &st) == 0;
}

off_t size_of(const std::string &p)
{
  struct stat st;
  return lstat(p.c_str(), &st) == 0 ? st.st_size : -1;
}

}  // namespace

TEST(EncoderPrograms, InputsOutputsAndNumbersAsOneTable)
{
  std::string tone = make_wav("tone.wav", 48000);
  std::string ext = make_wav("ext.wav", 48000, true);
  std::string odd = make_wav("odd.wav", 4800, false, true);
  std::string longer = make_wav("long.wav", 4800, false, false, true);
  std::string empty = make_wav("empty.wav", 0);
  std::string d = dir();

  struct program_case {
    const char *what;
    std::string cmd;     // run through sh
    int status;          // exit status
    const char *says;    // in the messages, or nullptr
    std::string output;  // the output file
    int output_kept;     // 1 it exists afterwards, 0 it does not, -1 not checked
    off_t size;          // its size when >= 0
  };
  const program_case cases[] = {
      // A named pipe whose reader goes away stands for a device: the write
      // fails, and the node must stay (a program that removed it would
      // remove a real device node as well).
      {"ac3 device output", pipe_writer(ac3enc + " -b 192 " + tone, d + "/pipe1"), 1, "write error on",
       d + "/pipe1", 1, -1},
      {"aac device output", pipe_writer(aacenc + " -b 128000 " + tone, d + "/pipe2"), 1, "write error on",
       d + "/pipe2", 1, -1},
      // A file-size limit stands for a full disk: the write fails half way.
      {"ac3 full disk", "trap '' XFSZ; ulimit -f 4; " + ac3enc + " -b 192 " + tone + " " + d + "/full.ac3", 1,
       "write error", d + "/full.ac3", 0, -1},
      {"aac full disk", "trap '' XFSZ; ulimit -f 4; " + aacenc + " -b 128000 " + tone + " " + d + "/full.aac",
       1, "write error", d + "/full.aac", 0, -1},
      {"ac3 extensible", ac3enc + " -b 192 " + ext + " " + d + "/ext.ac3", 0, nullptr, d + "/ext.ac3", 1, -1},
      {"aac extensible", aacenc + " -b 128000 " + ext + " " + d + "/ext.aac", 0, nullptr, d + "/ext.aac", 1,
       -1},
      {"ac3 odd data", ac3enc + " -b 192 " + odd + " " + d + "/odd.ac3", 0, "ends inside a sample frame",
       d + "/odd.ac3", 1, -1},
      {"aac data longer than the file", aacenc + " -b 128000 " + longer + " " + d + "/long.aac", 0,
       "longer than the file", d + "/long.aac", 1, -1},
      {"ac3 no samples", ac3enc + " -b 192 " + empty + " " + d + "/empty.ac3", 0, "holds no samples",
       d + "/empty.ac3", 1, 0},
      {"aac no samples", aacenc + " -b 128000 " + empty + " " + d + "/empty.aac", 0, "holds no samples",
       d + "/empty.aac", 1, 0},
      {"ac3 rate past 32 bits", ac3enc + " -b 4294967488 " + tone + " " + d + "/big.ac3", 1, "is no bit rate",
       d + "/big.ac3", 0, -1},
      {"ac3 trailing characters", ac3enc + " -b 192x " + tone + " " + d + "/x.ac3", 1, "is no bit rate",
       d + "/x.ac3", 0, -1},
      {"aac trailing characters", aacenc + " -b 12x " + tone + " " + d + "/x.aac", 1, "is no bit rate",
       d + "/x.aac", 0, -1},
      {"aac quality out of range", aacenc + " -q 4 -b 128000 " + tone + " " + d + "/q.aac", 2, "-q",
       d + "/q.aac", 0, -1},
  };
  for (const program_case &c : cases) {
    SCOPED_TRACE(c.what);
    unlink(c.output.c_str());
    run_result r = run(c.cmd);
    EXPECT_EQ(r.status, c.status) << r.out;
    if (c.says) {
      EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    }
    if (c.output_kept >= 0) {
      EXPECT_EQ(exists(c.output), c.output_kept == 1);
    }
    if (c.size >= 0) {
      EXPECT_EQ(size_of(c.output), c.size);
    }
  }
  // The extensible file codes as the plain one does.
  ASSERT_EQ(run(ac3enc + " -b 192 " + tone + " " + d + "/plain.ac3").status, 0);
  EXPECT_EQ(run("cmp " + d + "/ext.ac3 " + d + "/plain.ac3").status, 0);
  // ffmpeg reads what came of the broken WAV files.
  if (run("command -v ffprobe").status == 0) {
    EXPECT_EQ(run("ffprobe -v error " + d + "/odd.ac3").status, 0);
    EXPECT_EQ(run("ffprobe -v error " + d + "/long.aac").status, 0);
  }
}

// A failing run over a file that was there before leaves that file: only
// what the program created is removed.
TEST(EncoderPrograms, AFailureRemovesOnlyWhatTheProgramCreated)
{
  std::string tone = make_wav("tone2.wav", 48000);
  std::string mine = dir() + "/theirs.ac3";
  std::ofstream(mine) << "not ours";
  run_result r = run("trap '' XFSZ; ulimit -f 4; " + ac3enc + " -b 192 " + tone + " " + mine);
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_TRUE(exists(mine)) << "a file the program did not create is never removed";
}

// Decoders given what they cannot decode: a bounded number of messages,
// an error status, and no output that pretends to hold sound.
TEST(DecoderPrograms, InputsTheyCannotDecodeAreErrorsWithOneClearMessage)
{
  std::string d = dir();
  std::string rnd = d + "/random.bin", fake = d + "/fake.ac3";
  // Noise with no AC-3 or ADTS sync in it.
  std::vector<uint8_t> noise(100000);
  uint32_t x = 12345;
  for (size_t i = 0; i < noise.size(); i++) {
    x = x * 1103515245u + 12345u;
    noise[i] = uint8_t(x >> 16);
    if ((i && noise[i - 1] == 0x0b && noise[i] == 0x77) || noise[i] == 0xff)
      noise[i] = 0x5a;
  }
  std::ofstream(rnd, std::ios::binary).write((const char *)noise.data(), std::streamsize(noise.size()));
  // A false sync: a real frame's header with noise after it, in the noise.
  ASSERT_EQ(run(ac3enc + " -b 192 " + make_wav("dec.wav", 4800) + " " + d + "/real.ac3").status, 0);
  std::ifstream real(d + "/real.ac3", std::ios::binary);
  std::vector<uint8_t> head(8);
  real.read((char *)head.data(), 8);
  std::vector<uint8_t> f(noise.begin(), noise.begin() + 5000);
  f.insert(f.end(), head.begin(), head.end());
  f.insert(f.end(), noise.begin() + 5000, noise.end());
  std::ofstream(fake, std::ios::binary).write((const char *)f.data(), std::streamsize(f.size()));
  struct decode_case {
    const char *what;
    std::string cmd;
    const char *says;
    size_t max_lines;    // of messages
    std::string output;  // the WAV written, if any
    int output_kept;
  };
  const decode_case cases[] = {
      {"adif asked of random data", aacdec + " " + rnd + " " + d + "/a.wav -f adif", "in a row failed", 3,
       d + "/a.wav", 1},
      {"adts of random data", aacdec + " " + rnd + " " + d + "/b.wav", "no decodable frame", 1, d + "/b.wav",
       1},
      {"ac3 of random data", ac3dec + " " + rnd + " " + d + "/d.wav", "no frame decoded", 1, d + "/d.wav", 0},
      {"ac3 false sync", ac3dec + " " + fake + " " + d + "/e.wav", "no valid frame", 1, d + "/e.wav", 0},
  };
  for (const decode_case &c : cases) {
    SCOPED_TRACE(c.what);
    unlink(c.output.c_str());
    run_result r = run(c.cmd);
    EXPECT_NE(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    EXPECT_LE(size_t(std::count(r.out.begin(), r.out.end(), '\n')), c.max_lines) << r.out;
    EXPECT_EQ(exists(c.output), c.output_kept == 1);
    if (c.output_kept == 1) {
      // A header that claims no samples, never a rate of 0 with samples.
      std::ifstream in(c.output, std::ios::binary);
      uint8_t h[44] = {};
      in.read(reinterpret_cast<char *>(h), 44);
      EXPECT_EQ(get_le32(h + 40), 0u) << "samples claimed";
    }
  }
}
