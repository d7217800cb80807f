// The boot's time to the jump: the build's programs make a package with a
// 4 MB main application (plain, and gzip-compressed), fwprog programs it
// into a fresh flash, and vexboot boots it by itself, printing the virtual
// time from power-on to the jump with its NAND reads and inflate. Then the
// inflater's instructions per MB written, counted by callgrind, against the
// 216 M instructions a second of the core (the host layer charges inflate
// BOOT_HOST_INFLATE_INSN_PER_KB instructions a KB).
//
// "boot_bench inflate FILE" inflates FILE's gzip stream once (what callgrind
// runs).
#include <valgrind/callgrind.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "boot/host/host_hal.h"
#include "tools/common/callgrind_count.h"
#include "tools/common/read_file.h"

namespace {

const std::string BIN = FW_BIN;
constexpr double CORE_HZ = 216e6;

int run(const std::string &cmd) { return system(cmd.c_str()) == 0 ? 0 : -1; }

std::string output(const std::string &cmd)
{
  std::string out;
  FILE *p = popen(cmd.c_str(), "r");
  if (!p)
    return out;
  char buf[512];
  while (fgets(buf, sizeof buf, p))
    out += buf;
  pclose(p);
  return out;
}

int inflate_once(const char *path)
{
  std::vector<uint8_t> in;
  if (!read_whole_file(path, &in))
    return 1;
  std::vector<uint8_t> out(8u << 20);
  z_stream z = {};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK)
    return 1;
  z.next_in = in.data();
  z.avail_in = uInt(in.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  CALLGRIND_TOGGLE_COLLECT;
  int rc = inflate(&z, Z_FINISH);
  CALLGRIND_TOGGLE_COLLECT;
  printf("%lu\n", z.total_out);
  inflateEnd(&z);
  return rc == Z_STREAM_END ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv)
{
  if (argc == 3 && !strcmp(argv[1], "inflate"))
    return inflate_once(argv[2]);
  char tmpl[] = "/tmp/boot_bench_XXXXXX";
  if (!mkdtemp(tmpl))
    return 1;
  std::string dir = tmpl, mk = BIN + "/tools/mkhostimg/mkhostimg ";
  // The main application: its record, then 4 MB of something like code (a
  // pattern with one random byte in 16: gzip makes about a sixth of it).
  if (run(mk + "--name bootstrap " + dir + "/bst.img") || run(mk + "--name vexboot " + dir + "/bld.img") ||
      run(mk + "--name camsim --length 64 " + dir + "/id.img") ||
      run("python3 -c \"import random; r = random.Random(1); d = open('" + dir +
          "/id.img','rb').read(); d += bytes(r.getrandbits(8) if i % 16 == 0 else (i * 13 // 7) % 256 for i in "
          "range(4194304 - len(d))); open('" +
          dir + "/pri.img','wb').write(d)\"") ||
      run("gzip -9 -c " + dir + "/pri.img > " + dir + "/pri.gz")) {
    fprintf(stderr, "boot_bench: cannot make the images\n");
    return 1;
  }
  printf("Boot to the jump, a 4 MB main application, virtual time (goal: under 2 s)\n");
  int res = 0;
  for (const char *gz : {"", "--gzip pri "}) {
    std::string pkg = dir + "/pkg.bin", nand = dir + "/nand.bin";
    if (run(BIN + "/tools/mkfwpkg/mkfwpkg " + gz + "--bst " + dir + "/bst.img --bld " + dir +
            "/bld.img --pri " + dir + "/pri.img " + pkg) ||
        run("python3 -c \"open('" + nand + "','wb').write(b'\\xff' * (528 * 32 * 2048))\"") ||
        run(BIN + "/boot/fwprog --nand " + nand + " " + pkg + " > /dev/null")) {
      fprintf(stderr, "boot_bench: cannot program the package\n");
      return 1;
    }
    std::string t = output(BIN + "/boot/vexboot --nand " + nand +
                           " --no-realtime --timing </dev/null 2>&1 >/dev/null");
    unsigned long long total = 0, reads = 0, infl = 0;
    const char *at = strstr(t.c_str(), "jump after ");
    if (!at || sscanf(at, "jump after %llu us of virtual time: NAND reads %llu us, inflate %llu us", &total,
                      &reads, &infl) != 3) {
      fprintf(stderr, "boot_bench: no jump: %s\n", t.c_str());
      return 1;
    }
    printf("  %-10s %8.3f s  (NAND reads %.3f s, inflate %.3f s)  %s\n", *gz ? "gzip pri" : "plain pri",
           double(total) / 1e6, double(reads) / 1e6, double(infl) / 1e6, total < 2000000 ? "ok" : "OVER");
    res |= total >= 2000000;
  }
  double n = callgrind_count(std::string(argv[0]) + " inflate " + dir + "/pri.gz", dir + "/inflate.callgrind",
                             false);
  if (n < 0) {
    fprintf(stderr, "boot_bench: callgrind did not run\n");
    res = 1;
  } else {
    double per_mb = n / 4.0;
    printf(
        "Inflate: %.1f M instructions per MB written, %.3f s per MB at %.0f MHz (the host layer charges %.1f M)\n",
        per_mb / 1e6, per_mb / CORE_HZ, CORE_HZ / 1e6, double(BOOT_HOST_INFLATE_INSN_PER_KB) * 1024 / 1e6);
  }
  (void)run("rm -rf " + dir);
  return res;
}
