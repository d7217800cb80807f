// The boot programs as a person runs them: fwprog programs a package of
// identity images into a fresh NAND image with a factory-bad block in pri;
// a reader written from the package format finds every image past it;
// vexboot boots it through the loader and writes the hand-over; camsim
// boots the main application from it, which reads the command line set
// with setenv; a reset there returns to the loader.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <string>

#include "boot/host/handover_file.h"

namespace {

const std::string BIN = TEST_BINARY_DIR;
const std::string SRC = TEST_SOURCE_DIR;

struct result {
  int status = -1;
  std::string out;
};

result sh(const std::string &cmd)
{
  result r;
  FILE *p = popen(("(" + cmd + ") 2>&1").c_str(), "r");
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

class BootPrograms : public ::testing::Test {
protected:
  std::string dir;
  void SetUp() override
  {
    char tmpl[] = "/tmp/boot_programs_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override { (void)sh("rm -rf " + dir); }
};

}  // namespace

TEST_F(BootPrograms, PackageToMainApplicationThroughTheLoader)
{
  std::string mk = BIN + "/tools/mkhostimg/mkhostimg ";
  ASSERT_EQ(sh(mk + "--name bootstrap " + dir + "/bst.img").status, 0);
  ASSERT_EQ(sh(mk + "--name vexboot " + dir + "/bld.img").status, 0);
  ASSERT_EQ(sh(mk + "--name camsim --length 4194304 " + dir + "/pri.img").status, 0);
  ASSERT_EQ(sh(BIN + "/tools/mkfwpkg/mkfwpkg --bst " + dir + "/bst.img --bld " + dir + "/bld.img --pri " +
               dir + "/pri.img " + dir + "/pkg.bin")
                .status,
            0);
  // A fresh (erased) flash.
  ASSERT_EQ(sh("python3 -c \"open('" + dir + "/nand.bin','wb').write(b'\\xff' * (528 * 32 * 2048))\"").status,
            0);
  result p = sh(BIN + "/boot/fwprog --nand " + dir + "/nand.bin --nand-bad 40 --report " + dir + "/rep.bin " +
                dir + "/pkg.bin");
  EXPECT_EQ(p.status, 0) << p.out;
  EXPECT_NE(p.out.find("BST:\tsuccess\r\nBLD:\tsuccess\r\nPRI:\tsuccess\r\n"), std::string::npos) << p.out;
  EXPECT_NE(p.out.find("initial bad block. <block 40>"), std::string::npos);
  result rep = sh("od -An -tx4 -v " + dir + "/rep.bin | tr -s ' \\n' ' '");
  EXPECT_NE(rep.out.find("00000900 0002399c 00000000 00400100 00000000 00000000 00000000 00000000"),
            std::string::npos)
      << rep.out;
  EXPECT_NE(rep.out.find("b0329ac3"), std::string::npos);
  result rd = sh("python3 " + SRC + "/tests/boot/host/nand_reader.py " + dir + "/nand.bin bst=" + dir +
                 "/bst.img bld=" + dir + "/bld.img pri=" + dir + "/pri.img");
  EXPECT_EQ(rd.status, 0) << rd.out;
  EXPECT_NE(rd.out.find("pri 4194304"), std::string::npos) << rd.out;
  EXPECT_NE(rd.out.find("cmdline mmc8=disable"), std::string::npos) << rd.out;

  // The loader at its prompt sets the command line; then it boots by
  // itself, writes the hand-over and starts camsim on it.
  std::string vb = BIN + "/boot/vexboot --nand " + dir + "/nand.bin";
  result s = sh("printf '\\rsetenv cmdline demoapp=0 hello=boot\\rshow ptb\\r' | " + vb);
  EXPECT_EQ(s.status, 0) << s.out;
  EXPECT_NE(s.out.find("vexboot> "), std::string::npos);
  EXPECT_NE(s.out.find("cmdline: \"demoapp=0 hello=boot\""), std::string::npos) << s.out;
  // The main application's input comes once the loader's key window has
  // passed (a key in it would stop the automatic boot): once the main
  // application's shell has shown its banner, however long the start takes.
  // The bootstrap loads the boot loader from blocks 0x11 on first.
  std::string out = dir + "/boot.out", fifo = dir + "/boot.in";
  result b = sh("rm -f " + fifo + " && mkfifo " + fifo + " && ((for i in $(seq 1 600); do grep -q vexsh " +
                out + " 2>/dev/null && break; sleep 0.1; done; printf 'bp\\r') > " + fifo + " &) && " + vb +
                " --bootstrap --then-camsim < " + fifo + " > " + out + " 2>&1; st=$?; cat " + out +
                "; exit $st");
  EXPECT_EQ(b.status, 0) << b.out;
  EXPECT_EQ(b.out.find("vexboot> "), std::string::npos) << b.out;  // booted without the prompt
  EXPECT_NE(b.out.find("a:\\> bp"), std::string::npos) << b.out;
  EXPECT_NE(b.out.find("\ndemoapp=0 hello=boot\r\n"), std::string::npos) << b.out;
  // With a strap that is no NAND boot the bootstrap never reaches the loader.
  result nb = sh(vb + " --bootstrap --strap 1 </dev/null");
  EXPECT_EQ(nb.status, 1) << nb.out;
  EXPECT_NE(nb.out.find("the bootstrap stopped"), std::string::npos) << nb.out;
  // A reset in the main application returns to the loader.
  result r = sh("printf 'reboot yes\\r' | " + BIN + "/sim/camsim/camsim --nand " + dir +
                "/nand.bin --handover " + dir + "/handover.bin --reset-to-boot");
  EXPECT_EQ(r.status, 4) << r.out;
  // A damaged hand-over file is a set-up failure.
  ASSERT_EQ(sh("printf 'x' | dd of=" + dir + "/handover.bin bs=1 seek=100 conv=notrunc").status, 0);
  result d = sh(BIN + "/sim/camsim/camsim --nand " + dir + "/nand.bin --handover " + dir +
                "/handover.bin --for 1");
  EXPECT_EQ(d.status, 1) << d.out;
  EXPECT_NE(d.out.find("CRC-32 mismatch"), std::string::npos) << d.out;
}

// A gzip-compressed pri in a package made by mkfwpkg: fwprog programs it
// past a bad block, the flash holds the compressed stream (Python's zlib
// inflates it to the image), and the loader's automatic boot inflates it to
// 0xc0100000: the hand-over carries the image as it was before compression.
TEST_F(BootPrograms, GzipPriFromThePackageIsInflatedByTheBoot)
{
  std::string mk = BIN + "/tools/mkhostimg/mkhostimg ";
  ASSERT_EQ(sh(mk + "--name bootstrap " + dir + "/bst.img").status, 0);
  ASSERT_EQ(sh(mk + "--name vexboot " + dir + "/bld.img").status, 0);
  ASSERT_EQ(sh(mk + "--name camsim --length 64 " + dir + "/id.img").status, 0);
  // 4 MB: the identity record, a pattern that compresses, 64 KB that does not.
  ASSERT_EQ(
      sh("python3 -c \"import random; r = random.Random(51); d = open('" + dir +
         "/id.img','rb').read() + bytes(r.getrandbits(8) for _ in range(65536)); d += bytes((i * 7 + i // 4096) "
         "% 251 for i in range(4194304 - len(d))); open('" +
         dir + "/pri.img','wb').write(d)\"")
          .status,
      0);
  ASSERT_EQ(sh(BIN + "/tools/mkfwpkg/mkfwpkg --gzip pri --bst " + dir + "/bst.img --bld " + dir +
               "/bld.img --pri " + dir + "/pri.img " + dir + "/pkg.bin")
                .status,
            0);
  ASSERT_EQ(sh("python3 -c \"open('" + dir + "/nand.bin','wb').write(b'\\xff' * (528 * 32 * 2048))\"").status,
            0);
  result p = sh(BIN + "/boot/fwprog --nand " + dir + "/nand.bin --nand-bad 33 --report " + dir + "/rep.bin " +
                dir + "/pkg.bin");
  EXPECT_EQ(p.status, 0) << p.out;
  EXPECT_NE(p.out.find("PRI:\tsuccess"), std::string::npos) << p.out;
  result rd = sh("python3 " + SRC + "/tests/boot/host/nand_reader.py " + dir + "/nand.bin pri=" + dir +
                 "/pri.img");
  EXPECT_EQ(rd.status, 0) << rd.out;
  EXPECT_NE(rd.out.find(" crc ok gzip same as"), std::string::npos) << rd.out;

  result b = sh(BIN + "/boot/vexboot --nand " + dir + "/nand.bin </dev/null");
  EXPECT_EQ(b.status, 0) << b.out;
  EXPECT_NE(b.out.find("decompressing PRI"), std::string::npos) << b.out;
  std::vector<uint8_t> got = handover_region(dir + "/handover.bin", 0xc0100000);
  EXPECT_TRUE(got == read_whole(dir + "/pri.img")) << got.size();
}

// A boot card: the board's storage partition (stg, from sector 40960 to
// the card's end less 1536 sectors) holds a FAT volume that mkfs.fat made
// and mtools filled. fwprog with the sector-media strap programs the
// package onto the card: a reader written from the package format finds
// the boot record, the table with its CRCs and every image, and fsck.fat
// finds the volume intact with its file. vexboot boots from the card into
// the hand-over. The loader's "erase all" clears the boot partitions and
// keeps the volume.
TEST_F(BootPrograms, SdCardBootKeepsTheStorageVolume)
{
  std::string mk = BIN + "/tools/mkhostimg/mkhostimg ";
  ASSERT_EQ(sh(mk + "--name bootstrap " + dir + "/bst.img").status, 0);
  ASSERT_EQ(sh(mk + "--name vexboot " + dir + "/bld.img").status, 0);
  ASSERT_EQ(sh(mk + "--name camsim --length 1048576 " + dir + "/pri.img").status, 0);
  ASSERT_EQ(sh(BIN + "/tools/mkfwpkg/mkfwpkg --bst " + dir + "/bst.img --bld " + dir + "/bld.img --pri " +
               dir + "/pri.img " + dir + "/pkg.bin")
                .status,
            0);
  // 64 MB: 131072 sectors, stg 40960 ... 129535.
  std::string card = dir + "/card.img", stg = dir + "/stg.img";
  std::string put_stg = "dd if=" + stg + " of=" + card + " bs=512 seek=40960 conv=notrunc status=none";
  std::string get_stg = "dd if=" + card + " of=" + stg + " bs=512 skip=40960 count=88576 status=none";
  result mkfs = sh("truncate -s 64M " + card + " && mkfs.fat -C " + stg +
                   " 44288 >/dev/null && printf 'kept' > " + dir + "/hello.txt && mcopy -i " + stg + " " +
                   dir + "/hello.txt ::HELLO.TXT && " + put_stg);
  ASSERT_EQ(mkfs.status, 0) << mkfs.out;
  auto volume_kept = [&](const char *when) {
    result f = sh(get_stg + " && fsck.fat -n " + stg + " && mtype -i " + stg + " ::HELLO.TXT");
    EXPECT_EQ(f.status, 0) << when << f.out;
    EXPECT_NE(f.out.find("kept"), std::string::npos) << when << f.out;
  };

  std::string sd = " --strap f0 --sd " + card + " --nand " + dir + "/nand.bin ";
  result p = sh(BIN + "/boot/fwprog" + sd + "--report " + dir + "/rep.bin " + dir + "/pkg.bin");
  EXPECT_EQ(p.status, 0) << p.out;
  EXPECT_NE(p.out.find("program sm boot parameters\r\ndone\r\n"), std::string::npos) << p.out;
  EXPECT_NE(p.out.find("program pri to SDMMC ...\r\n"), std::string::npos) << p.out;
  EXPECT_NE(p.out.find("BST:\tsuccess\r\nBLD:\tsuccess\r\nPRI:\tsuccess\r\n"), std::string::npos) << p.out;
  result rd = sh("python3 " + SRC + "/tests/boot/host/sd_reader.py " + card + " bld=" + dir +
                 "/bld.img pri=" + dir + "/pri.img");
  EXPECT_EQ(rd.status, 0) << rd.out;
  EXPECT_NE(rd.out.find("sdboot start 516 blocks 512 target 0xc0000000"), std::string::npos) << rd.out;
  EXPECT_NE(rd.out.find("pri len 1048576 crc ok"), std::string::npos) << rd.out;
  volume_kept("after programming: ");

  result b = sh("printf '\\rboot\\r' | " + BIN + "/boot/vexboot" + sd);
  EXPECT_EQ(b.status, 0) << b.out;
  EXPECT_NE(b.out.find("PRI:1028/12288\r\n"), std::string::npos) << b.out;
  EXPECT_NE(b.out.find("loading PRI to 0xc0100000\r\njumping to 0xc0100000"), std::string::npos) << b.out;
  std::vector<uint8_t> got = handover_region(dir + "/handover.bin", 0xc0100000);
  EXPECT_TRUE(got == read_whole(dir + "/pri.img")) << got.size();

  result e = sh("printf '\\rshow sm\\rerase all\\r' | " + BIN + "/boot/vexboot" + sd);
  EXPECT_EQ(e.status, 0) << e.out;
  EXPECT_NE(e.out.find("PRI partition sectors: 1028 - 13316"), std::string::npos) << e.out;
  EXPECT_NE(e.out.find("erase all partitions in sector-media except STG partition"), std::string::npos)
      << e.out;
  EXPECT_EQ(e.out.find("failed"), std::string::npos) << e.out;
  // The bootstrap's and the images' sectors are zero (the table's hold the
  // rewritten empty table).
  result z = sh("cmp -n 2048 " + card + " /dev/zero && cmp -i " + std::to_string(8 * 512) + ":0 -n " +
                std::to_string((35892 - 8) * 512) + " " + card + " /dev/zero");
  EXPECT_EQ(z.status, 0) << z.out;
  volume_kept("after erase all: ");
}

// A stuck DRAM bit set through the board monitor: "diag mem" at the prompt
// reports the region that holds it.
TEST_F(BootPrograms, TheMemoryDiagnosticReportsABitStuckThroughTheMonitor)
{
  ASSERT_EQ(sh("printf 'mem stuck 0xc1234560 17 0\\n' > " + dir + "/mon.txt").status, 0);
  result r = sh("printf '\\rdiag mem\\r' | " + BIN + "/boot/vexboot --nand " + dir +
                "/nand.bin --monitor-script " + dir + "/mon.txt");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("mem: stuck bit set"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("testing 0xc1200000 - 0xc12fffff ... \r\nmemory failure at 0xc1200000!\r\n"),
            std::string::npos)
      << r.out;
  ASSERT_EQ(sh("printf 'mem stuck 0x10 1 1\\n' > " + dir + "/bad.txt").status, 0);  // not DRAM
  result bad = sh(BIN + "/boot/vexboot --nand " + dir + "/nand.bin --monitor-script " + dir + "/bad.txt");
  EXPECT_EQ(bad.status, 1) << bad.out;
}

// On a terminal (script(1) gives vexboot one) Ctrl-A c switches to the
// board monitor and back: a stuck bit set there is what "diag mem" at the
// prompt then reports; Ctrl-A x powers off.
TEST_F(BootPrograms, CtrlACOnTheTerminalReachesTheMonitor)
{
  if (sh("command -v script").status != 0)
    GTEST_SKIP() << "script(1) is not installed";
  std::string out = dir + "/term.out", fifo = dir + "/term.in";
  auto wait_for = [&](const std::string &text) {
    return "for i in $(seq 1 300); do grep -q '" + text + "' " + out +
           " 2>/dev/null && break; sleep 0.1; done; ";
  };
  result r = sh("mkfifo " + fifo + " && ((printf '\\r'; " + wait_for("vexboot> ") +
                "printf '\\001cmem stuck 0xc1234560 1 1\\r'; " + wait_for("stuck bit set") +
                "printf '\\001cdiag mem\\r'; " + wait_for("memory failure") + "printf '\\001x') > " + fifo +
                " &) && timeout 120 script -qfec '" + BIN + "/boot/vexboot --nand " + dir +
                "/nand.bin' /dev/null < " + fifo + " > " + out + "; st=$?; cat " + out + "; exit $st");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("vexboot monitor (Ctrl-A c returns to the console)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("memory failure at 0xc1200000!"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("board: power off"), std::string::npos) << r.out;
}
