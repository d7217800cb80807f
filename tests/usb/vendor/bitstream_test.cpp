// The bit-stream class on the stack and the controller model: a task on
// the camcorder opens, sizes, reads and writes a file the test's host
// serves; a failed data phase fails the call; a name that does not fit is
// refused; a pending request survives the parameter and 0xf000 commands;
// the command fuzz target's seeds replay through the class on the model.
#include <gtest/gtest.h>
#include <dirent.h>

#include <fstream>
#include <functional>

#include "tests/usb/msc/msc_host.h"
#include "usb/vendor/bitstream.h"

namespace {

using namespace mschost;

void start_bitstream()
{
  ASSERT_EQ(usb_class_init(USB_CLASS_BITSTREAM), 0);
  udc_model_bus_reset(1);
  dly_tsk(25);
  const uint8_t s[8] = {0x00, 9, 1, 0, 0, 0, 0, 0};
  udc_model_setup(s);
  dly_tsk(20);
}

bytes in_bytes(uint32_t want, int ms = 200)
{
  bytes got;
  std::vector<uint8_t> buf(65536);
  for (int t = 0; t < ms && got.size() < want; t++) {
    int n = udc_model_in(1, buf.data(), uint32_t(buf.size()));
    if (n > 0)
      got.insert(got.end(), buf.begin(), buf.begin() + n);
    else
      settle(1);
  }
  return got;
}

void out_bytes(const bytes &b)
{
  bool stalled = false;
  out_all(b.data(), uint32_t(b.size()), &stalled);
  settle();
}

// A command and its reply (empty: none within a while).
bytes command(uint32_t code, size_t size = 32, uint32_t sig = BITSTREAM_CMD_SIG)
{
  bytes c(size, 0);
  put_le32(c.data(), sig);
  if (size >= 8)
    put_le32(c.data() + 4, code);
  out_bytes(c);
  return in_bytes(16, 40);
}

uint32_t word(const bytes &b, int i)
{
  return b.size() >= size_t(4 * i + 4) ? get_le32(b.data() + 4 * i) : 0xdeadbeef;
}

// The camcorder's side runs in a task of its own.
std::function<void()> caller_body;
bool caller_done;
void caller(intptr_t)
{
  caller_body();
  caller_done = true;
  ext_tsk();
}
void start_caller(std::function<void()> body)
{
  caller_body = std::move(body);
  caller_done = false;
  T_CTSK ct = {TA_HLNG | TA_ACT, 0, reinterpret_cast<FP>(caller), 20, 8192, nullptr};
  ASSERT_GT(acre_tsk(&ct), 0);
  settle(5);
}

TEST(UsbBitstream, ATaskOpensSizesReadsAndWritesAHostFile)
{
  usbfix::run([] {
    start_bitstream();
    // Nothing pending: reply code 0; bad commands get nothing.
    bytes r = command(BITSTREAM_POLL);
    EXPECT_EQ(word(r, 0), BITSTREAM_REPLY_SIG);
    EXPECT_EQ(word(r, 1), 0u);
    EXPECT_TRUE(command(BITSTREAM_POLL, 31).empty());
    EXPECT_TRUE(command(BITSTREAM_POLL, 32, 0x12345678).empty());
    EXPECT_TRUE(command(0x4444).empty());
    bytes file(3000);
    for (size_t i = 0; i < file.size(); i++)
      file[i] = uint8_t(i * 5 + 1);
    static uint8_t got[3000];
    static int fid, rd, wr, cl;
    static int32_t size;
    start_caller([] {
      fid = usbfile_open("clip.bin", "rb");
      size = usbfile_size(fid);
      rd = usbfile_read(got, uint32_t(size), fid);
      for (auto &b : got)
        b = uint8_t(b ^ 0xff);
      wr = usbfile_write(got, 3000, fid);
      cl = usbfile_close(fid);
    });
    r = command(BITSTREAM_POLL);
    ASSERT_EQ(word(r, 1), uint32_t(BITSTREAM_REQ_OPEN));
    EXPECT_EQ(word(r, 2), uint32_t('r'));
    bytes name = in_bytes(16);
    ASSERT_EQ(name.size(), 16u);
    EXPECT_STREQ(reinterpret_cast<const char *>(name.data()), "clip.bin");
    out_bytes(bytes(32, 0xac));
    bytes id(4);
    put_le32(id.data(), 0x77);
    out_bytes(id);
    out_bytes(bytes(32, 0xac));
    r = command(BITSTREAM_POLL);
    ASSERT_EQ(word(r, 1), uint32_t(BITSTREAM_REQ_SIZE));
    EXPECT_EQ(word(r, 2), 0x77u);
    bytes sz(8, 0);
    put_le32(sz.data(), uint32_t(file.size()));
    out_bytes(sz);
    r = command(BITSTREAM_POLL);
    ASSERT_EQ(word(r, 1), uint32_t(BITSTREAM_REQ_READ));
    EXPECT_EQ(word(r, 3), 3000u);
    out_bytes(file);
    r = command(BITSTREAM_POLL);
    ASSERT_EQ(word(r, 1), uint32_t(BITSTREAM_REQ_WRITE));
    bytes back = in_bytes(3000);
    r = command(BITSTREAM_POLL);
    EXPECT_EQ(word(r, 1), uint32_t(BITSTREAM_REQ_CLOSE));
    settle(20);
    EXPECT_TRUE(caller_done);
    EXPECT_EQ(fid, 0x77);
    EXPECT_EQ(size, 3000);
    EXPECT_EQ(rd, 0);
    EXPECT_EQ(wr, 0);
    EXPECT_EQ(cl, 0);
    ASSERT_EQ(back.size(), file.size());
    for (size_t i = 0; i < file.size(); i++)
      ASSERT_EQ(back[i], uint8_t(file[i] ^ 0xff)) << i;
    usb_device_release();
  });
}

TEST(UsbBitstream, FailedDataPhasesLongNamesAndCommandsBetweenAPollAndItsRequest)
{
  usbfix::run([] {
    start_bitstream();
    static int long_name, rd;
    static uint8_t buf[1000];
    start_caller([] {
      long_name = usbfile_open("a_name_of_twenty_ch", "r");
      rd = usbfile_read(buf, 1000, 5);
    });
    // The long name was refused at once: the pending request is the read.
    // The parameter and 0xf000 commands are answered and leave it pending.
    bytes r = command(BITSTREAM_PARAMS);
    EXPECT_EQ(word(r, 1), 0x1001u);
    r = command(BITSTREAM_F000);
    EXPECT_EQ(word(r, 1), 0xf001u);
    r = command(BITSTREAM_POLL);
    ASSERT_EQ(word(r, 1), uint32_t(BITSTREAM_REQ_READ));
    EXPECT_EQ(word(r, 2), 5u);
    // The host sends ten bytes of the thousand: the read fails.
    out_bytes(bytes(10, 1));
    settle(20);
    EXPECT_TRUE(caller_done);
    EXPECT_EQ(long_name, -1);
    EXPECT_EQ(rd, -1);
    EXPECT_TRUE(usbfix::printed("fread failed"));
    EXPECT_EQ(word(command(BITSTREAM_POLL), 1), 0u);
    usb_device_release();
  });
}

// The fuzz target's seeds, replayed through the class on the model. A seed
// is rounds of a pending file request (kind, mode, file id, length) and
// the host's side: a command, and the data phases its reply starts (a
// receive chunk: status, 16-bit length, bytes; a send: one status byte).
// The camcorder's call runs in a task; the host sends the chunks and reads
// what the class sends. Each round's request ends with its result, or,
// when the command did not announce it, stays pending and is announced by
// the next poll; the class serves a clean poll after every seed.
struct seed_reader {
  bytes b;
  size_t at = 0;
  bool more() const { return at < b.size(); }
  uint8_t take() { return at < b.size() ? b[at++] : 0; }
  // A receive chunk; the length the class asks when the seed has ended.
  bytes chunk(uint32_t asked)
  {
    if (!more())
      return bytes(asked, 0);
    uint8_t how = take();
    uint32_t n = (how & 0x80) ? asked : uint32_t(take() | take() << 8);
    if (n > asked)
      n = asked;
    bytes p;
    for (uint32_t i = 0; i < n; i++)
      p.push_back(take());
    return p;
  }
};

constexpr uint32_t CHUNK = 16384;
uint32_t round_req, round_len;
int32_t round_fid, round_result;
uint8_t round_mode;
uint8_t app_buf[3 * CHUNK + 100];

void request_body()
{
  const char mode[2] = {char(round_mode), 0};
  switch (round_req) {
  case BITSTREAM_REQ_OPEN: round_result = usbfile_open("clip.bin", mode); break;
  case BITSTREAM_REQ_WRITE: round_result = usbfile_write(app_buf, round_len, round_fid); break;
  case BITSTREAM_REQ_READ: round_result = usbfile_read(app_buf, round_len, round_fid); break;
  case BITSTREAM_REQ_CLOSE: round_result = usbfile_close(round_fid); break;
  case BITSTREAM_REQ_SIZE: round_result = usbfile_size(round_fid); break;
  case BITSTREAM_REQ_SEEK: round_result = usbfile_seek(round_fid); break;
  case BITSTREAM_REQ_READ_EX: round_result = usbfile_read_ex(app_buf, round_len, round_fid); break;
  default: break;
  }
}

// The data phases of an announced request, the host's side from the seed
// (chunks the seed lacks are sent whole).
void serve_action(uint32_t req, uint32_t len, seed_reader &s)
{
  switch (req) {
  case BITSTREAM_REQ_OPEN:
    s.take();
    EXPECT_EQ(in_bytes(16).size(), 16u);
    out_bytes(s.chunk(32));
    out_bytes(s.chunk(4));
    out_bytes(s.chunk(32));
    break;
  case BITSTREAM_REQ_SIZE: out_bytes(s.chunk(8)); break;
  case BITSTREAM_REQ_WRITE:
    for (uint32_t done = 0; done < len; done += CHUNK) {
      s.take();
      uint32_t n = std::min(CHUNK, len - done);
      EXPECT_EQ(in_bytes(n).size(), n);
    }
    break;
  case BITSTREAM_REQ_READ:
  case BITSTREAM_REQ_READ_EX:
    for (uint32_t done = 0; done < len; done += CHUNK) {
      uint32_t n = std::min(CHUNK, len - done);
      bytes p = s.chunk(n);
      out_bytes(p);
      if (p.size() < n)
        break;  // a short chunk ends the read
    }
    break;
  default: break;
  }
}

TEST(UsbBitstream, TheCommandFuzzSeedsReplayThroughTheModel)
{
  const std::string dir = std::string(TEST_BINARY_DIR) + "/usb_bitstream_seeds";
  ASSERT_EQ(system(("rm -rf " + dir + " && mkdir -p " + dir + " && sh " + std::string(TEST_SOURCE_DIR) +
                    "/usb/vendor/fuzz/seed_corpus.sh " + dir)
                       .c_str()),
            0);
  std::vector<bytes> corpus;
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d)) {
      if (e->d_name[0] == '.')
        continue;
      std::ifstream f(dir + "/" + e->d_name, std::ios::binary);
      corpus.emplace_back((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    }
    closedir(d);
  }
  ASSERT_GE(corpus.size(), 6u);
  usbfix::run([&] {
    start_bitstream();
    int rounds = 0, kept = 0;
    for (const bytes &seed : corpus) {
      seed_reader s{seed};
      while (s.more()) {
        SCOPED_TRACE("round " + std::to_string(rounds));
        rounds++;
        round_req = s.take() % 9;
        round_mode = s.take();
        round_fid = int32_t(s.take());
        round_len = uint32_t(s.take() | s.take() << 8) % sizeof app_buf;
        const bool calls = round_req >= 1 && round_req <= 7;
        round_result = -2;
        if (calls)
          start_caller(request_body);
        bytes c = s.chunk(512);
        ASSERT_GE(c.size(), 8u);
        const uint32_t code = get_le32(c.data() + 4);
        ASSERT_NE(code, BITSTREAM_REBOOT);  // the replay keeps the board running
        out_bytes(c);
        const bool valid = c.size() == 32 && get_le32(c.data()) == BITSTREAM_CMD_SIG &&
                           (code == BITSTREAM_POLL || code == BITSTREAM_PARAMS || code == BITSTREAM_SET_KEY ||
                            code == BITSTREAM_F000);
        bytes r = in_bytes(16, 40);
        if (!valid) {
          EXPECT_TRUE(r.empty());
        } else {
          s.take();
          ASSERT_EQ(r.size(), 16u);
          EXPECT_EQ(word(r, 0), BITSTREAM_REPLY_SIG);
          const bool announces = code == BITSTREAM_POLL || code == BITSTREAM_SET_KEY;
          EXPECT_EQ(word(r, 1), announces                  ? (calls ? round_req : 0u)
                                : code == BITSTREAM_PARAMS ? 0x1001u
                                                           : 0xf001u);
          if (announces && calls)
            serve_action(round_req, round_len, s);
        }
        settle(20);
        if (!calls)
          continue;
        if (!caller_done) {
          // Not announced: the next poll announces it, and it is served.
          kept++;
          r = command(BITSTREAM_POLL);
          ASSERT_EQ(word(r, 1), round_req);
          seed_reader none;
          serve_action(round_req, round_len, none);
          settle(20);
        }
        ASSERT_TRUE(caller_done);
        if (round_req == BITSTREAM_REQ_OPEN || round_req == BITSTREAM_REQ_SIZE)
          EXPECT_NE(round_result, -2);
        else
          EXPECT_TRUE(round_result == 0 || round_result == -1) << round_result;
      }
      // Nothing is left pending, and the class still serves.
      bytes r = command(BITSTREAM_POLL);
      ASSERT_EQ(word(r, 0), BITSTREAM_REPLY_SIG);
      EXPECT_EQ(word(r, 1), 0u);
    }
    EXPECT_GE(rounds, 7);
    EXPECT_GE(kept, 2);  // the parameter and 0xf000 commands kept their requests
    usb_device_release();
  });
  system(("rm -rf " + dir).c_str());
}

}  // namespace
