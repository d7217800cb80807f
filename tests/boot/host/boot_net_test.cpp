// The boot loader on a network: ping and the TFTP network boot over the
// user-mode network in the process (its gateway answers ICMP echo and
// serves a directory by TFTP), and over a TAP device in a network
// namespace with tftpd-hpa where the test may make one. tshark decodes the
// capture of every frame.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "boot/host/handover_file.h"

namespace {

const std::string BIN = TEST_BINARY_DIR;

struct result {
  int status = -1;
  std::string out;
};

// Standard output only: the programs' diagnostics stay apart.
result sh(const std::string &cmd)
{
  result r;
  FILE *p = popen(cmd.c_str(), "r");
  if (!p)
    return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
    r.out.append(buf, n);
  int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

std::vector<uint8_t> random_bytes(size_t n, uint32_t seed)
{
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto &b : v)
    b = uint8_t(rng());
  return v;
}

void write_file(const std::string &path, const std::vector<uint8_t> &b)
{
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char *>(b.data()), std::streamsize(b.size()));
}

size_t count(const std::string &s, const std::string &what)
{
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1))
    n++;
  return n;
}

// Four little-endian words in a row somewhere in b.
bool has_words(const std::vector<uint8_t> &b, std::initializer_list<uint32_t> words)
{
  std::vector<uint8_t> pat;
  for (uint32_t w : words)
    for (int i = 0; i < 4; i++)
      pat.push_back(uint8_t(w >> (8 * i)));
  return std::search(b.begin(), b.end(), pat.begin(), pat.end()) != b.end();
}

class BootNet : public ::testing::Test {
protected:
  std::string dir, tftp;
  std::vector<uint8_t> dsp, rmd, pri;
  void SetUp() override
  {
    char tmpl[] = "/tmp/boot_net_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    tftp = dir + "/tftp";
    ASSERT_EQ(sh("mkdir " + tftp).status, 0);
    // The DSP file an odd length, the RAM disk exactly 8 blocks of 512
    // bytes (it ends only at the empty block after them), the main
    // application an identity image with data behind it, gzip-compressed.
    dsp = random_bytes(3001, 1);
    rmd = random_bytes(8 * 512, 2);
    write_file(tftp + "/dsp.bin", dsp);
    write_file(tftp + "/rmd.bin", rmd);
    write_file(tftp + "/big.bin", random_bytes(6000, 3));
    ASSERT_EQ(sh(BIN + "/tools/mkhostimg/mkhostimg --name camsim --length 64 " + dir + "/id.img").status, 0);
    pri = read_whole(dir + "/id.img");
    std::vector<uint8_t> tail = random_bytes(150000, 4);
    pri.insert(pri.end(), tail.begin(), tail.end());
    pri.resize(pri.size() + 100000, 0x5a);
    write_file(dir + "/pri.img", pri);
    ASSERT_EQ(sh("gzip -9 -c " + dir + "/pri.img > " + tftp + "/pri.gz").status, 0);
  }
  void TearDown() override
  {
    if (!dir.empty())
      (void)sh("rm -rf " + dir);
  }

  std::string vexboot()
  {
    return BIN + "/boot/vexboot --nand " + dir + "/nand.bin --handover-out " + dir + "/ho.bin";
  }

  // The address settings and the files, stored at the prompt.
  void configure(const std::string &me, const std::string &server)
  {
    std::string lines = "\\r";
    const std::vector<std::string> settings = {
        "eth_mac 02:51:00:00:00:01", "lan_ip " + me,        "lan_mask 255.255.255.0",
        "tftpd " + server,           "dsp_addr 0xc3500000", "dsp_file dsp.bin",
        "rmd_addr 0xc2000000",       "rmd_file rmd.bin",    "pri_addr 0xc0100000",
        "pri_file pri.gz",           "pri_comp 1",          "auto_boot 0"};
    for (const std::string &l : settings)
      lines += "setenv " + l + "\\r";
    result r = sh("printf '" + lines + "' | " + vexboot() + " --no-realtime");
    ASSERT_EQ(r.status, 0) << r.out;
  }

  // What a network boot handed over: the three files where they belong,
  // the RAM disk's tag in the ATAG list.
  void expect_handed_over()
  {
    EXPECT_TRUE(handover_region(dir + "/ho.bin", 0xc3500000) == dsp);
    EXPECT_TRUE(handover_region(dir + "/ho.bin", 0xc2000000) == rmd);
    EXPECT_TRUE(handover_region(dir + "/ho.bin", 0xc0100000) == pri);
    EXPECT_TRUE(has_words(handover_region(dir + "/ho.bin", 0xc0000100), {4, 0x54420005, 0xc2000000, 4096}));
  }
};

}  // namespace

// Over the user-mode network: ping of the gateway and of a silent address,
// the network boot of all three files into the hand-over, and then a
// missing file (ended by the server's error packet, with its message) and
// a file longer than the memory left to it; the capture decodes cleanly.
TEST_F(BootNet, SlirpPingAndNetboot)
{
  configure("10.0.2.15", "10.0.2.2");
  std::string net = " --no-realtime --net slirp,tftp=" + tftp + " --net-pcap " + dir + "/net.pcap";
  result r = sh("printf '\\rping 10.0.2.2\\rping 10.0.2.9\\rnetboot\\r' | " + vexboot() + net);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("ping 10.0.2.2\r\nalive!\r\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("ping 10.0.2.9\r\nno echo reply! ...\r\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("downloading dsp ... got 3001 bytes\r\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("downloading ramdisk ... got 4096 bytes\r\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("decompressing rtos to 0xc0100000 ... done"), std::string::npos) << r.out;
  expect_handed_over();

  result t = sh("tshark -r " + dir + "/net.pcap -T fields -e frame.protocols 2>/dev/null | sort | uniq -c");
  EXPECT_NE(t.out.find("eth:ethertype:arp"), std::string::npos) << t.out;
  EXPECT_NE(t.out.find("eth:ethertype:ip:icmp:data"), std::string::npos) << t.out;
  EXPECT_NE(t.out.find("eth:ethertype:ip:udp:tftp"), std::string::npos) << t.out;
  result bad = sh("tshark -r " + dir +
                  "/net.pcap -Y '_ws.malformed || _ws.expert.severity >= warning' 2>/dev/null");
  EXPECT_EQ(bad.out, "") << bad.out;

  // A missing DSP file and a RAM disk that passes the end of memory: both
  // fail, the main application still boots.
  (void)sh(
      "printf '\\rsetenv dsp_file missing.bin\\rsetenv rmd_file big.bin\\rsetenv rmd_addr 0xc7dff000\\r' | " +
      vexboot() + " --no-realtime");
  result m = sh("printf '\\rnetboot\\r' | " + vexboot() + net);
  EXPECT_EQ(m.status, 0) << m.out;
  EXPECT_NE(m.out.find("downloading dsp ...\r\nTFTP error: File not found failed!\r\n"), std::string::npos)
      << m.out;
  EXPECT_NE(m.out.find("downloading ramdisk ... failed!\r\n"), std::string::npos) << m.out;
  EXPECT_EQ(count(m.out, "failed!"), 2u) << m.out;
  EXPECT_TRUE(handover_region(dir + "/ho.bin", 0xc0100000) == pri);
  EXPECT_TRUE(handover_region(dir + "/ho.bin", 0xc7dff000).empty());
}

// Over a TAP device in a network namespace the test makes, with tftpd-hpa
// serving the files: the namespace's ping reaches the loader at its
// prompt, the loader's ping reaches the host, and the network boot hands
// the three files over. Skipped where no namespace can be made.
TEST_F(BootNet, TapInANamespaceWithTftpdHpa)
{
  if (sh("command -v in.tftpd >/dev/null && command -v ping >/dev/null").status != 0)
    GTEST_SKIP() << "tftpd-hpa or ping is not installed";
  std::string ns = "vexboot_" + std::to_string(getpid());
  if (sh("ip netns add " + ns + " 2>/dev/null").status != 0)
    GTEST_SKIP() << "no network namespace can be made here (needs root)";
  std::string in = "ip netns exec " + ns + " ";
  struct cleanup {
    std::string ns, pidfile;
    ~cleanup()
    {
      (void)sh("[ -s " + pidfile + " ] && kill $(cat " + pidfile + ") 2>/dev/null; ip netns del " + ns);
    }
  } c{ns, dir + "/tftpd.pid"};
  ASSERT_EQ(sh(in + "ip link set lo up && " + in + "ip tuntap add dev vxtap mode tap && " + in +
               "ip addr add 192.168.51.1/24 dev vxtap && " + in + "ip link set vxtap up")
                .status,
            0);
  // tftpd-hpa drops its rights: the files must be readable by anybody.
  ASSERT_EQ(sh("chmod 755 " + dir + " " + tftp + " && chmod 644 " + tftp + "/*").status, 0);
  ASSERT_EQ(sh(in + "in.tftpd -L -s " + tftp + " -a 192.168.51.1:69 >/dev/null 2>&1 & echo $! > " + c.pidfile)
                .status,
            0);
  configure("192.168.51.2", "192.168.51.1");

  // The loader's input comes from a FIFO, each step once the one before
  // has shown its answer.
  std::string out = dir + "/boot.out", fifo = dir + "/boot.in";
  auto wait_for = [&](const std::string &text) {
    return "for i in $(seq 1 300); do grep -q '" + text + "' " + out +
           " 2>/dev/null && break; sleep 0.1; done; ";
  };
  std::string script = "(printf '\\r'; " + wait_for("vexboot> ") + in + "ping -c 1 -W 10 192.168.51.2 > " +
                       dir + "/ping.out 2>&1; echo rc=$? >> " + dir +
                       "/ping.out; printf 'ping 192.168.51.1\\r'; " + wait_for("alive!\\|no echo") +
                       "printf 'netboot\\r') > " + fifo + " &";
  result r = sh("mkfifo " + fifo + " && { " + script + " " + in + vexboot() + " --net tap:vxtap --net-pcap " +
                dir + "/net.pcap < " + fifo + " > " + out + "; st=$?; cat " + out + "; exit $st; }");
  EXPECT_EQ(r.status, 0) << r.out;
  std::string ping = sh("cat " + dir + "/ping.out").out;
  EXPECT_NE(ping.find("rc=0"), std::string::npos) << ping;
  EXPECT_NE(r.out.find("ping 192.168.51.1\r\nalive!\r\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("downloading ramdisk ... got 4096 bytes\r\n"), std::string::npos) << r.out;
  expect_handed_over();
  result bad = sh("tshark -r " + dir + "/net.pcap -Y '_ws.malformed' 2>/dev/null");
  EXPECT_EQ(bad.out, "") << bad.out;
}
