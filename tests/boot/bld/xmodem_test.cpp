// XMODEM download through the shell's xmdl with a sender in the test that
// answers the receiver's requests: CRC and 1K blocks mixed, the checksum
// fallback, a damaged and a repeated block, CAN, a file longer than its
// region, and a package programmed with "xmdl firmware".
#include <string.h>

#include <deque>
#include <string>
#include <vector>

#include "boot/bld/bld.h"
#include "boot/boot_fixture.h"
#include "boot/boot_images.h"
#include "boot/fwfmt/ptb.h"
#include "boot/hal/boot_map.h"
#include "boot/ld/ld.h"

namespace {

constexpr uint8_t SOH = 1, STX = 2, EOT = 4, ACK = 6, NAK = 0x15, CAN = 0x18;

uint8_t *mem(uint32_t addr) { return reinterpret_cast<uint8_t *>(uintptr_t(addr)); }

uint16_t crc16(const uint8_t *p, size_t n)
{
  // Starts from 0 and takes the most significant bit first, one bit at a time, so the test's check
  // bytes do not depend on the loader's own CRC code.
  uint16_t c = 0;
  for (size_t i = 0; i < n; i++) {
    c ^= uint16_t(p[i] << 8);
    for (int k = 0; k < 8; k++)
      c = (c & 0x8000) ? uint16_t(c << 1 ^ 0x1021) : uint16_t(c << 1);
  }
  return c;
}

struct Sender {
  std::vector<uint8_t> file;
  bool answers_c = true;  // false: starts only on NAK (checksum)
  bool mix_1k = false;    // 1024-byte blocks and 128-byte ones alternate
  int damage = -1;        // block number sent damaged once
  int repeat = -1;        // block number sent twice
  bool cancel = false;    // answers every request with CAN
  // Bytes on their way to the receiver; the console input hook takes them from the front, one per
  // read.
  std::deque<uint8_t> q;
  // pos is the file offset of the block in flight and cur its length. Only an ACK moves pos on, so
  // a block can be rebuilt from the two at any time.
  size_t pos = 0, cur = 0;
  int blk = 1;
  bool started = false, crc = false, eot = false, done = false, repeated = false;
  int requests_c = 0;

  void send_block()
  {
    // The empty file tail is reported with EOT. With eot set, the next ACK ends the transfer,
    // while a NAK comes back here and queues EOT again.
    if (pos >= file.size()) {
      q.push_back(EOT);
      eot = true;
      return;
    }
    // Odd blocks carry 1024 bytes while that much is left. For 5000 bytes, blocks 1, 3, 5 and 7
    // are long; block 9 finds only 392 bytes and falls back to 128. The total is 5120, the same as
    // with short blocks alone.
    cur = (mix_1k && blk % 2 == 1 && file.size() - pos >= 1024) ? 1024 : 128;
    std::vector<uint8_t> data(cur, 0x1a);
    memcpy(data.data(), file.data() + pos, std::min(cur, file.size() - pos));
    std::vector<uint8_t> sent = data;
    // Only the copy is damaged; the check value below comes from the intact data, so the two
    // disagree. Clearing damage lets the resend through unharmed.
    if (blk == damage) {
      sent[5] ^= 0x40;
      damage = -1;
    }
    q.push_back(cur == 1024 ? STX : SOH);
    q.push_back(uint8_t(blk));
    // The complement of the block number, which the receiver can hold against the number itself:
    // block 3 goes out as 3, 252.
    q.push_back(uint8_t(255 - blk));
    q.insert(q.end(), sent.begin(), sent.end());
    if (crc) {
      uint16_t c = crc16(data.data(), cur);
      q.push_back(uint8_t(c >> 8));
      q.push_back(uint8_t(c));
    } else {
      uint8_t s = 0;
      for (uint8_t b : data)
        s = uint8_t(s + b);
      q.push_back(s);
    }
  }

  // Gets each character the loader prints, text included, so anything that is not a protocol byte
  // must fall through without effect.
  void on_rx(uint8_t c)
  {
    if (done)
      return;
    if (cancel && (c == 'C' || c == NAK)) {
      q.push_back(CAN);
      return;
    }
    if (!started) {
      if (c == 'C')
        requests_c++;
      if ((c == 'C' && answers_c) || c == NAK) {
        started = true;
        // The request that starts the transfer also picks the check for all its blocks: 'C' gives
        // a CRC, NAK a one-byte sum.
        crc = c == 'C';
        send_block();
      }
      return;
    }
    if (c == ACK) {
      if (eot) {
        done = true;
        return;
      }
      // The first ACK of this block leaves pos and blk alone, so the same number and data go out
      // again. The second ACK then moves on.
      if (blk == repeat && !repeated) {
        repeated = true;
        send_block();  // the same block again
        return;
      }
      pos += cur;
      blk++;
      send_block();
    } else if (c == NAK || c == 'C') {
      // Nothing has advanced since the last send, so this repeats the refused block.
      send_block();
    } else if (c == CAN) {
      done = true;
    }
  }
};

// The console hooks capture nothing and reach the current sender through this pointer; null means
// no one is on the line.
Sender *sender;

}  // namespace

class BootXmodem : public BootFixture {
protected:
  void SetUp() override
  {
    BootFixture::SetUp();
    boot_host_cfg_t *c = boot_host_cfg();
    c->out = [](char ch) {
      boot_out += ch;
      if (sender)
        sender->on_rx(uint8_t(ch));
    };
    c->in = []() -> int {
      // -1 tells the loader that no byte is waiting, which is how its requests come to time out.
      if (!sender || sender->q.empty())
        return -1;
      int b = sender->q.front();
      sender->q.pop_front();
      return b;
    };
    bld_cmd_link();
  }
  void TearDown() override
  {
    // The Sender was a local of the test body and is gone by now, so the pointer is cleared before
    // the base class can print anything.
    sender = nullptr;
    BootFixture::TearDown();
  }
  int xmdl(Sender &s, const char *line)
  {
    sender = &s;
    // bld_run_line takes a writable buffer, which a string literal cannot provide.
    std::string l = line;
    boot_out.clear();
    return bld_run_line(l.data());
  }
};

TEST_F(BootXmodem, FilesArriveWhateverTheSenderDoesWithinTheProtocol)
{
  struct {
    const char *what;
    void (*set)(Sender &);
  } cases[] = {
      {"crc, 128-byte blocks", [](Sender &) {}},
      {"1K blocks mixed with 128-byte ones", [](Sender &s) { s.mix_1k = true; }},
      {"checksum after four C requests", [](Sender &s) { s.answers_c = false; }},
      {"a damaged block is sent again", [](Sender &s) { s.damage = 3; }},
      {"a repeated block is dropped", [](Sender &s) { s.repeat = 2; }},
  };
  for (auto &c : cases) {
    Sender s;
    s.file = boot_pattern(5000, 4);
    c.set(s);
    // Wipes the previous case's bytes; the file is the same in each case, and leftovers would
    // otherwise pass the comparison.
    memset(mem(0xc0200000), 0, 8192);
    EXPECT_EQ(xmdl(s, "xmdl 0xc0200000"), 0) << c.what;
    EXPECT_TRUE(s.done) << c.what;
    EXPECT_EQ(memcmp(mem(0xc0200000), s.file.data(), s.file.size()), 0) << c.what;
    EXPECT_EQ(mem(0xc0200000)[5000], 0x1a) << c.what;  // the padding of the last block
    // The count includes padding, since XMODEM carries no file length: 5000 bytes fill 39 blocks
    // and 8 bytes of a 40th, giving 5120.
    EXPECT_NE(boot_out.find("successfully received " + std::to_string((5000 + 127) / 128 * 128) + " bytes."),
              std::string::npos)
        << c.what << boot_out;
    if (!s.answers_c) {
      EXPECT_EQ(s.requests_c, 4) << c.what;
    }
  }
}

TEST_F(BootXmodem, CancelAndAFileLongerThanItsRegionFailTheDownload)
{
  Sender can;
  can.file = boot_pattern(1000, 5);
  can.cancel = true;
  EXPECT_EQ(xmdl(can, "xmdl 0xc0200000"), -1);
  EXPECT_NE(boot_out.find("\x18\x18\x18\x18\x18\b\b\b\b\b"), std::string::npos);
  EXPECT_NE(boot_out.find("\r\ndownload failed!\r\n"), std::string::npos);
  // 256 bytes of room below the end of memory: the third block is refused
  // until the receiver gives up, and nothing lands past the end.
  Sender big;
  // Four blocks, of which the first two exactly fill 0xc7ffff00 to 0xc7ffffff.
  big.file = boot_pattern(512, 6);
  EXPECT_EQ(xmdl(big, "xmdl 0xc7ffff00"), -1);
  EXPECT_EQ(memcmp(mem(0xc7ffff00), big.file.data(), 256), 0);
  EXPECT_EQ(boot_jump.count, 0);
}

TEST_F(BootXmodem, AReceivedPackageIsProgrammedAndAnExecDownloadIsStarted)
{
  auto bld = boot_image(boot_pattern(6000, 7), 0xc0000000);
  const std::vector<uint8_t> *images[7] = {nullptr, &bld, nullptr, nullptr, nullptr, nullptr, nullptr};
  Sender s;
  s.file = boot_package(images);
  s.mix_1k = true;
  EXPECT_EQ(xmdl(s, "xmdl firmware"), 0);
  EXPECT_NE(boot_out.find("BLD:\tsuccess\r\n"), std::string::npos) << boot_out;
  ptb_t t;
  ASSERT_EQ(ptb_read(&t), 0);
  // The length is that of the image inside the package, untouched by the padding of the last
  // XMODEM block.
  EXPECT_EQ(t.part[PTB_SLOT_BLD].img_len, 6000u);
  Sender e;
  e.file = boot_pattern(300, 8);
  EXPECT_EQ(xmdl(e, "xmdl 0xc0300000 exec"), 0);
  // One jump after both downloads: the firmware download programs without starting anything.
  EXPECT_EQ(boot_jump.count, 1);
  EXPECT_EQ(boot_jump.entry, 0xc0300000u);
}
