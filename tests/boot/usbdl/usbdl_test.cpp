// USB download sessions over the board's flash: command blocks and their
// responses, a receive that matches its CRC-32 and one that does not, the
// bounds of every address a command names, memory and partition gets.
#include <zlib.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "base/byteorder.h"
#include "boot/bld/bld.h"
#include "boot/boot_fixture.h"
#include "boot/boot_images.h"
#include "boot/fwfmt/part_id.h"
#include "boot/hal/boot_map.h"
#include "boot/prog/prog.h"
#include "boot/usbdl/usbdl.h"

namespace {

std::vector<uint8_t> cmd(uint32_t code, uint32_t p1 = 0, uint32_t p2 = 0, uint32_t p3 = 0, uint32_t p4 = 0)
{
  std::vector<uint8_t> b(USBDL_CMD_SIZE);
  uint32_t w[6] = {USBDL_CMD_SIG, code, p1, p2, p3, p4};
  for (int i = 0; i < 6; i++)
    put_le32(b.data() + 4 * i, w[i]);
  return b;
}

struct rsp_t {
  int len = 0;
  uint32_t sig = 0, status = 0, value = 0, crc = 0;
};

}  // namespace

class UsbDownload : public BootFixture {
protected:
  usbdl_session_t s;
  void SetUp() override
  {
    BootFixture::SetUp();
    usbdl_session_init(&s, BOOT_PRI_ADDR, 512);
  }
  rsp_t out(const std::vector<uint8_t> &pkt, int rc = 0)
  {
    uint8_t r[USBDL_RSP_SIZE];
    rsp_t x;
    EXPECT_EQ(usbdl_out(&s, pkt.data(), uint32_t(pkt.size()), r, &x.len), rc);
    if (x.len == USBDL_RSP_SIZE)
      x.sig = get_le32(r), x.status = get_le32(r + 4), x.value = get_le32(r + 8), x.crc = get_le32(r + 12);
    return x;
  }
  // A whole receive: the command, then packets of 512 bytes and the short
  // (possibly empty) one that ends it.
  rsp_t receive(const std::vector<uint8_t> &data, uint32_t crc)
  {
    EXPECT_EQ(out(cmd(USBDL_RECV, crc)).len, 0);
    rsp_t r;
    for (size_t off = 0;; off += 512) {
      size_t n = std::min<size_t>(512, data.size() - off);
      r = out(std::vector<uint8_t>(data.begin() + long(off), data.begin() + long(off + n)));
      if (n < 512)
        break;
    }
    return r;
  }
};

// Data with a matching CRC-32 land at the download address and answer
// status 0; one flipped byte answers 1 with the computed CRC and may not be
// started. A file of whole packets ends with the empty one.
TEST_F(UsbDownload, AReceiveAnswersItsCrcAndNeverStartsAMismatch)
{
  EXPECT_EQ(out(cmd(USBDL_SET, USBDL_F_DL_ADDR, 0xc0200000)).status, 0u);
  std::vector<uint8_t> data = boot_pattern(3 * 512, 5);
  uint32_t crc = uint32_t(crc32(0, data.data(), uInt(data.size())));
  rsp_t r = receive(data, crc);
  EXPECT_EQ(r.sig, USBDL_RSP_SIG);
  EXPECT_EQ(r.status, 0u);
  EXPECT_EQ(r.value, data.size());
  EXPECT_EQ(r.crc, crc);
  EXPECT_EQ(memcmp(boot_mem(0xc0200000, 1536), data.data(), data.size()), 0);
  EXPECT_TRUE(usbdl_may_execute(&s));
  EXPECT_NE(boot_out.find("start to recv data, crc=0x"), std::string::npos);
  EXPECT_NE(boot_out.find("totoal rcv data length = 1536 bytes, crc32 = 0x"), std::string::npos);

  usbdl_session_init(&s, 0xc0200000, 512);
  data[700] ^= 1;
  r = receive(data, crc);
  EXPECT_EQ(r.status, 1u);
  EXPECT_EQ(r.crc, uint32_t(crc32(0, data.data(), uInt(data.size()))));
  EXPECT_FALSE(usbdl_may_execute(&s));
  EXPECT_TRUE(s.ended);
}

// Every address is bounded: the loader's own megabyte and anything past
// 0xc7ffffff are refused (status 1, nothing changed); data that would run
// past the end of memory are dropped and never started.
TEST_F(UsbDownload, AddressesOutsideMemoryOrInTheLoaderAreRefused)
{
  uint32_t loader_word = get_le32(boot_mem(0xc0080000, 4));
  struct {
    std::vector<uint8_t> c;
    uint32_t status;
  } cases[] = {
      {cmd(USBDL_SET, USBDL_F_DL_ADDR, 0xc0000000), 1},
      {cmd(USBDL_SET, USBDL_F_DL_ADDR, 0xc8000000), 1},
      {cmd(USBDL_SET, USBDL_F_EXEC_ADDR, 0, 0xc00ffffc), 1},
      {cmd(USBDL_SET, USBDL_F_MEM, 2, 0xc0080000, 0xdeadbeef), 1},
      {cmd(USBDL_SET, USBDL_F_MEM, 2, 0x60000000, 1), 1},
      {cmd(USBDL_SET, USBDL_F_MEM, 1, 0xd0000000), 1},
      {cmd(USBDL_SET, USBDL_F_MEM, 2, 0xc0300002, 1), 1},  // not a word
      {cmd(USBDL_GET, 0, USBDL_GET_MEM, 0xc7fffff0, 0x20), 1},
      {cmd(USBDL_SET, USBDL_F_MEM, 2, 0xc0300000, 0x12345678), 0},
  };
  for (auto &c : cases)
    EXPECT_EQ(out(c.c).status, c.status) << boot_out;
  EXPECT_EQ(get_le32(boot_mem(0xc0080000, 4)), loader_word);
  EXPECT_EQ(s.dl_addr, BOOT_PRI_ADDR);
  EXPECT_EQ(s.exec_addr, 0u);
  rsp_t rd = out(cmd(USBDL_SET, USBDL_F_MEM, 1, 0xc0300000));
  EXPECT_EQ(rd.status, 0u);
  EXPECT_EQ(rd.value, 0x12345678u);
  EXPECT_NE(boot_out.find("Invalid hex address 0xc0000000\r\n"), std::string::npos);

  // 1 KB into the last 512 bytes of memory.
  usbdl_session_init(&s, 0xc7fffe00, 512);
  std::vector<uint8_t> data = boot_pattern(1024 + 10, 9);
  rsp_t r = receive(data, uint32_t(crc32(0, data.data(), uInt(data.size()))));
  EXPECT_EQ(r.status, 1u);
  EXPECT_FALSE(usbdl_may_execute(&s));
  EXPECT_NE(boot_out.find("data past the end of memory dropped!"), std::string::npos);
}

// Gets: a memory region with its CRC-32 and the send of it; the PTB; a
// partition as its entry block and image; an empty slot, an unknown kind,
// the end flag and command 4.
TEST_F(UsbDownload, GetsOfMemoryTheTableAndAPartition)
{
  auto pri = boot_pattern(5000, 21);
  auto img = boot_image(pri, BOOT_PRI_ADDR);
  ASSERT_EQ(program_image(FLPART_PRI, img.data(), uint32_t(pri.size())), 0);
  std::vector<uint8_t> m = boot_pattern(100, 3);
  memcpy(boot_mem(0xc0400000, 100), m.data(), 100);
  rsp_t r = out(cmd(USBDL_GET, 0, USBDL_GET_MEM, 0xc0400000, 100));
  EXPECT_EQ(r.status, 0u);
  EXPECT_EQ(r.value, 100u);
  EXPECT_EQ(r.crc, uint32_t(crc32(0, m.data(), 100)));
  EXPECT_EQ(out(cmd(USBDL_SEND)).len, 0);
  EXPECT_NE(boot_out.find("Start to send data 100 bytes..."), std::string::npos);
  uint8_t done[USBDL_RSP_SIZE];
  usbdl_send_done(&s, done);
  EXPECT_EQ(get_le32(done + 4), 0u);
  EXPECT_TRUE(s.ended);

  usbdl_session_init(&s, BOOT_PRI_ADDR, 512);
  r = out(cmd(USBDL_GET, 0, USBDL_GET_PART_FIRST + 2));  // pri
  EXPECT_EQ(r.status, 0u);
  EXPECT_EQ(r.value, 256u + 5000);
  const uint8_t *up = boot_mem(BOOT_UPLOAD_ADDR, 256 + 5000);
  EXPECT_EQ(get_le32(up), get_le32(img.data()));     // the entry's CRC-32 first
  EXPECT_EQ(get_le32(up + 24), 0x8732dfe6u);         // and its magic
  EXPECT_EQ(memcmp(up + 256, pri.data(), 5000), 0);  // then the image
  EXPECT_EQ(r.crc, uint32_t(crc32(0, up, 256 + 5000)));
  r = out(cmd(USBDL_GET, 0, USBDL_GET_PTB));
  EXPECT_EQ(r.value, 2048u);
  EXPECT_EQ(out(cmd(USBDL_GET, 0, USBDL_GET_PART_FIRST + 3)).status, 1u);  // rmd: empty
  EXPECT_EQ(out(cmd(USBDL_GET, 0, 7)).status, 1u);
  EXPECT_NE(boot_out.find("Unknown Get CMD=7"), std::string::npos);
  EXPECT_EQ(out(cmd(USBDL_NOP)).status, 2u);
  out(cmd(9), -1);
  std::vector<uint8_t> bad = cmd(USBDL_SET);
  bad[0] ^= 0xff;
  out(bad, -1);
  EXPECT_NE(boot_out.find("Wrong signature 0x"), std::string::npos);
  EXPECT_FALSE(s.ended);
  EXPECT_EQ(out(cmd(USBDL_SET, USBDL_F_END)).status, 0u);
  EXPECT_TRUE(s.ended);
}

namespace {

// A host on a fake transport: the packets it will send, the responses it
// got.
std::deque<std::vector<uint8_t>> host_out;
std::vector<std::vector<uint8_t>> host_in;
int reboots;

const usbdl_transport_t FAKE = {
    []() { return 0; },
    [](uint8_t *buf, uint32_t room) -> int {
      if (host_out.empty())
        return -1;
      std::vector<uint8_t> p = host_out.front();
      host_out.pop_front();
      memcpy(buf, p.data(), std::min<size_t>(room, p.size()));
      return int(p.size());
    },
    [](const uint8_t *buf, uint32_t len) {
      host_in.emplace_back(buf, buf + len);
      return 0;
    },
    []() {},
    nullptr,
};

void queue_file(const std::vector<uint8_t> &data, uint32_t crc)
{
  host_out.push_back(cmd(USBDL_RECV, crc));
  for (size_t off = 0;; off += 512) {
    size_t n = std::min<size_t>(512, data.size() - off);
    host_out.emplace_back(data.begin() + long(off), data.begin() + long(off + n));
    if (n < 512)
      break;
  }
}

}  // namespace

class UsbDownloadShell : public BootFixture {
protected:
  void SetUp() override
  {
    BootFixture::SetUp();
    host_out.clear();
    host_in.clear();
    reboots = 0;
    boot_host_cfg()->on_reboot = []() { reboots++; };
    usbdl_set_transport(&FAKE);
  }
  void TearDown() override
  {
    usbdl_set_transport(nullptr);
    BootFixture::TearDown();
  }
  int run(const std::string &line)
  {
    boot_out.clear();
    std::vector<char> buf(line.begin(), line.end());
    buf.push_back(0);
    return bld_run_line(buf.data());
  }
};

// "usbdl ADDRESS exec" starts the image only when its CRC-32 matched;
// addresses in the loader or above 0xc4000000 are refused.
TEST_F(UsbDownloadShell, AnAddressDownloadStartsOnlyAMatchingImage)
{
  std::vector<uint8_t> img = boot_pattern(2000, 4);
  uint32_t crc = uint32_t(crc32(0, img.data(), uInt(img.size())));
  queue_file(img, crc ^ 1);
  EXPECT_EQ(run("usbdl 0xc0200000 exec"), 0);
  EXPECT_EQ(boot_jump.count, 0);
  EXPECT_NE(boot_out.find("CRC32 mismatch: not started"), std::string::npos) << boot_out;
  ASSERT_EQ(host_in.size(), 1u);
  EXPECT_EQ(get_le32(host_in[0].data() + 4), 1u);
  queue_file(img, crc);
  EXPECT_EQ(run("usbdl 0xc0200000 exec"), 0);
  EXPECT_EQ(boot_jump.count, 1);
  EXPECT_EQ(boot_jump.entry, 0xc0200000u);
  EXPECT_EQ(get_le32(boot_mem(BOOT_REENTRY_ADDR, 4)), BOOT_LOADER_BASE);
  EXPECT_NE(boot_out.find("Start to run...\r\n"), std::string::npos);
  EXPECT_NE(boot_out.find("\r\nSuccessfully transferred 2024 bytes.\r\n"), std::string::npos) << boot_out;
  for (const char *bad : {"usbdl 0xc4000001", "usbdl 0xc0000000", "usbdl 0xc00ffffc exec", "usbdl zz"}) {
    EXPECT_EQ(run(bad), -2) << bad;
    EXPECT_EQ(boot_out, "Invalid hex address\r\n");
  }
  EXPECT_EQ(run("usbdl test what"), -1);
  EXPECT_EQ(run("usbdl a b c"), -3);
}

// The firmware form takes a file once more after a mismatch and starts it;
// a second mismatch reboots without starting anything. The host-controlled
// form runs the host's execute address only when no receive failed.
TEST_F(UsbDownloadShell, AFileIsRetriedOnceAndAHostExecuteNeedsAGoodReceive)
{
  std::vector<uint8_t> img = boot_pattern(700, 8);
  uint32_t crc = uint32_t(crc32(0, img.data(), uInt(img.size())));
  queue_file(img, crc + 1);
  queue_file(img, crc);
  EXPECT_EQ(run("usbdl fwprog"), 0);
  EXPECT_EQ(boot_jump.count, 1);
  EXPECT_EQ(boot_jump.entry, BOOT_PRI_ADDR);
  EXPECT_NE(boot_out.find("Download 1 firmware programming file\r\nTarget address: 0xc0100000\r\n"),
            std::string::npos);
  EXPECT_NE(boot_out.find("firmware program is loaded\r\n"), std::string::npos);

  boot_jump = {};
  queue_file(img, crc + 1);
  queue_file(img, crc + 1);
  EXPECT_EQ(run("usbdl fwprog"), -1);
  EXPECT_EQ(reboots, 1);
  EXPECT_EQ(boot_jump.count, 0);
  EXPECT_NE(boot_out.find("Retry failed\r\n"), std::string::npos);

  // Mode 0: a bad receive, then the host's set with execute address and the
  // end of all sessions.
  queue_file(img, crc + 1);
  host_out.push_back(cmd(USBDL_SET, USBDL_F_END_ALL | USBDL_F_EXEC_ADDR | USBDL_F_END, 0, 0xc0200000));
  EXPECT_EQ(run("usbdl"), 0);
  EXPECT_EQ(boot_jump.count, 0);
  queue_file(img, crc);
  host_out.push_back(cmd(USBDL_SET, USBDL_F_END_ALL | USBDL_F_EXEC_ADDR | USBDL_F_END, 0, 0xc0200000));
  EXPECT_EQ(run("usbdl"), 0);
  EXPECT_EQ(boot_jump.count, 1);
  EXPECT_EQ(boot_jump.entry, 0xc0200000u);
}
