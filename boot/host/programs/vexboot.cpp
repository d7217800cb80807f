// vexboot: the boot loader on the host, over the simulated board's DRAM and
// NAND model, with its console on standard input and output. A jump into
// the main application writes the hand-over file and ends (status 0), or
// with --then-camsim runs camsim on it; reboot and reset end with status 4.
#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "boot/bld/bld.h"
#include "boot/bst/bst.h"
#include "boot/hal/hal.h"
#include "boot/hal/boot_map.h"
#include "boot/host/host_hal.h"
#include "boot/host/host_image.h"
#include "boot/host/programs/host_mon.h"
#include "boot/host/programs/host_net.h"
#include "boot/host/programs/host_prog.h"
#include "boot/host/programs/host_usb.h"
#include "sim/models/eth_mac.h"
#include "sim/models/nand_ctrl.h"

namespace {

// Status 1 also covers a boot loader that returns and a bootstrap that stops, not just failed
// setup.
constexpr int EXIT_SETUP = 1, EXIT_USAGE = 2, EXIT_REBOOT = 4;

// Kept at file scope because the jump callback receives only the entry address and three register
// values, yet needs the paths, the open chip and card, and camsim's arguments.
struct {
  std::string nand = "nand.bin";
  std::string handover;
  std::string sd;  // the card image, handed on to camsim
  sdcard_t *card = nullptr;
  bool then_camsim = false;
  bool pty = false;
  bool timing = false;
  std::vector<std::string> camsim_args;
  nand_chip_t *chip = nullptr;
} opt;

void usage(FILE *f)
{
  fprintf(
      f,
      "usage: vexboot [options] [-- camsim options]\n"
      "  --nand IMAGE          the NAND image (default nand.bin; made from the factory image when missing)\n"
      "  --strap HEX           the system-configuration straps (default 0: NAND boot; bits 4-7: sector media)\n"
      "  --sd IMAGE            the card in the SD slot\n"
      "  --nand-bad BLOCK      a factory-marked bad block (repeatable)\n"
      "  --pty                 UART 0 on a new pseudo-terminal (its name is printed)\n"
      "  --realtime            pace virtual time to the wall clock (the default on a terminal or the pty)\n"
      "  --no-realtime         let virtual time run free (the default for piped input)\n"
      "  --monitor PATH        board monitor on a UNIX socket (or an existing FIFO) at PATH\n"
      "  --monitor-script FILE monitor commands from FILE (one a line, # comments) before power-on\n"
      "  --net tap:IFNAME      Ethernet (sets the strap) on a TAP device\n"
      "  --net slirp[,tftp=DIR] Ethernet on a user-mode network: gateway 10.0.2.2, TFTP from DIR\n"
      "  --net-pcap FILE       every Ethernet frame into a pcap file\n"
      "  --usb                 the USB cable and a host in from power-on\n"
      "  --usbdl FILE[,ADDR][,exec] a file the host sends once the loader is in USB download mode\n"
      "                        (ADDR in hex; exec: then the host starts it; repeatable; implies --usb)\n"
      "  --usb-pcap FILE       every USB request into a pcap file (usbmon form)\n"
      "  --usb-speed full|high the host port's speed (default high)\n"
      "  --timing              at the jump: the virtual time since power-on, NAND reads and inflate\n"
      "  --handover-out FILE   the hand-over file (default handover.bin beside the NAND image)\n"
      "  --then-camsim         boot the main application in camsim after the hand-over\n");
}

// The board's jump into the main application. It returns only to refuse an address (-1), and then
// the loader carries on; otherwise the process ends here or becomes camsim.
int on_jump(uint32_t entry, uint32_t r0, uint32_t r1, uint32_t r2)
{
  const uint8_t *m = reinterpret_cast<const uint8_t *>(uintptr_t(entry));
  host_image_t id;
  // The range test must come first: the entry address is used directly as a host pointer, and
  // host_image_parse reads through it. Subtracting HOST_IMAGE_RECORD keeps the whole record inside
  // DRAM.
  if (entry < BOOT_DRAM_BASE || entry > BOOT_DRAM_END - HOST_IMAGE_RECORD || host_image_parse(m, &id) != 0 ||
      strcmp(id.name, HOST_IMAGE_MAIN) != 0) {
    // The refusal goes out on the board's console, so it also appears on the pty, unlike the
    // stderr messages in this function.
    char msg[64];
    snprintf(msg, sizeof(msg), "jump: not a host image at 0x%08x\r\n", entry);
    for (char *p = msg; *p; p++)
      host_prog_putc(*p);
    return -1;
  }
  if (opt.timing) {
    // boot_host_times counts more finely than boot_host_time_us: its two values are divided by
    // 1000 to print microseconds.
    uint64_t nand = 0, inflated = 0;
    boot_host_times(&nand, &inflated);
    fprintf(stderr, "vexboot: jump after %llu us of virtual time: NAND reads %llu us, inflate %llu us\n",
            static_cast<unsigned long long>(boot_host_time_us()),
            static_cast<unsigned long long>(nand / 1000), static_cast<unsigned long long>(inflated / 1000));
  }
  if (boot_host_write_handover(opt.handover.c_str(), entry, r0, r1, r2) != 0)
    exit(EXIT_SETUP);
  // camsim is given the same NAND and card images, so both models are closed and the image's lock
  // is released before it starts. An open lock descriptor would otherwise survive the exec and
  // keep the lock held.
  host_prog_close_nand(opt.chip);
  if (opt.card)
    sdcard_close(opt.card);
  if (!opt.then_camsim)
    exit(0);
  std::vector<std::string> args = {FW_CAMSIM, "--nand", opt.nand, "--handover", opt.handover};
  if (!opt.sd.empty())
    args.insert(args.end(), {"--sd", opt.sd});
  args.insert(args.end(), opt.camsim_args.begin(), opt.camsim_args.end());
  if (opt.pty)  // the same console: camsim's standard input and output are the pty
    host_prog_console_to_stdio();
  // The pointers lead into the strings of args, so args must not change from here until execv. The
  // array has to end with a null pointer.
  std::vector<char *> av;
  for (auto &a : args)
    av.push_back(a.data());
  av.push_back(nullptr);
  // execv comes back only when it fails, so the lines after it are the error path.
  execv(FW_CAMSIM, av.data());
  fprintf(stderr, "vexboot: cannot run %s\n", FW_CAMSIM);
  exit(EXIT_SETUP);
}

// exit() runs the registered handlers, which put the terminal back out of raw mode and close the
// USB capture.
void on_reboot(void) { exit(EXIT_REBOOT); }

// The console, with the board monitor's commands taken at every poll.
int console_in(void)
{
  // Polled before the console is read, so monitor commands are taken even while no key is pressed.
  host_mon_poll();
  return host_prog_getc();
}

// The bootstrap's jump to 0xc0000000: the boot loader's image, its CRC-32
// as the partition table gives it, then the built-in boot loader.
int on_bootstrap_jump(uint32_t entry, uint32_t, uint32_t, uint32_t)
{
  uint32_t crc = 0, len = 0;
  bst_bld_entry(&crc, &len);
  const uint8_t *m = reinterpret_cast<const uint8_t *>(uintptr_t(entry));
  host_image_t id;
  // The length is compared first so that the CRC does not run over bytes the bootstrap never
  // loaded.
  if (len > bst_loaded() || boot_crc32(m, len) != crc) {
    fprintf(stderr,
            "vexboot: bootstrap: the boot loader's CRC-32 does not match its partition table entry\n");
    exit(EXIT_SETUP);
  }
  if (host_image_parse(m, &id) != 0 || strcmp(id.name, HOST_IMAGE_LOADER) != 0) {
    fprintf(stderr, "vexboot: bootstrap: block 0x11 holds no host boot loader image\n");
    exit(EXIT_SETUP);
  }
  // The next jump will be the loader's own, into the main application. With this handler still
  // installed, that image would be checked as a boot loader and refused.
  boot_host_cfg()->on_jump = on_jump;
  bld_main();
  // Reached only when the loader returns without a jump. This callback therefore never returns to
  // the bootstrap.
  exit(EXIT_SETUP);
}

}  // namespace

int main(int argc, char **argv)
{
  uint32_t strap = 0;
  bool bootstrap = false;
  int realtime = -1;  // -1: by the console
  const char *monitor = nullptr, *monitor_script = nullptr, *net = nullptr, *net_pcap = nullptr,
             *sd = nullptr, *usb_pcap = nullptr;
  bool usb = false, usb_high = true;
  std::vector<std::string> usbdl;
  std::vector<uint32_t> bad;
  // The letters are only case labels for the switch. The empty short-option string in the
  // getopt_long call means that typing -n ends in the usage text.
  static const option opts[] = {{"nand", required_argument, nullptr, 'n'},
                                {"strap", required_argument, nullptr, 's'},
                                {"nand-bad", required_argument, nullptr, 'b'},
                                {"handover-out", required_argument, nullptr, 'o'},
                                {"then-camsim", no_argument, nullptr, 't'},
                                {"bootstrap", no_argument, nullptr, 'B'},
                                {"pty", no_argument, nullptr, 'p'},
                                {"realtime", no_argument, nullptr, 'r'},
                                {"no-realtime", no_argument, nullptr, 'R'},
                                {"monitor", required_argument, nullptr, 'm'},
                                {"monitor-script", required_argument, nullptr, 'M'},
                                {"timing", no_argument, nullptr, 'T'},
                                {"net", required_argument, nullptr, 'N'},
                                {"net-pcap", required_argument, nullptr, 'P'},
                                {"sd", required_argument, nullptr, 'd'},
                                {"usb", no_argument, nullptr, 'u'},
                                {"usbdl", required_argument, nullptr, 'U'},
                                {"usb-pcap", required_argument, nullptr, 'C'},
                                {"usb-speed", required_argument, nullptr, 'S'},
                                {"help", no_argument, nullptr, 'h'},
                                {nullptr, 0, nullptr, 0}};
  int c;
  while ((c = getopt_long(argc, argv, "", opts, nullptr)) != -1) {
    switch (c) {
    case 'n': opt.nand = optarg; break;
    case 's': strap = uint32_t(strtoul(optarg, nullptr, 16)); break;
    // Base 0 accepts decimal as well as 0x hex, so 17 and 0x11 mark the same block; --strap is hex
    // even without a prefix.
    case 'b': bad.push_back(uint32_t(strtoul(optarg, nullptr, 0))); break;
    case 'o': opt.handover = optarg; break;
    case 't': opt.then_camsim = true; break;
    case 'B': bootstrap = true; break;
    case 'p': opt.pty = true; break;
    case 'r': realtime = 1; break;
    case 'R': realtime = 0; break;
    case 'm': monitor = optarg; break;
    case 'M': monitor_script = optarg; break;
    case 'N': net = optarg; break;
    case 'T': opt.timing = true; break;
    case 'P': net_pcap = optarg; break;
    case 'd': sd = optarg; break;
    case 'u': usb = true; break;
    case 'U': usbdl.push_back(optarg); break;
    case 'C': usb_pcap = optarg; break;
    case 'S':
      if (strcmp(optarg, "full") != 0 && strcmp(optarg, "high") != 0) {
        usage(stderr);
        return EXIT_USAGE;
      }
      usb_high = !strcmp(optarg, "high");
      break;
    case 'h': usage(stdout); return 0;
    default: usage(stderr); return EXIT_USAGE;
    }
  }
  // getopt_long moves operands behind the options, so whatever remains goes to camsim, in the
  // order given.
  for (int i = optind; i < argc; i++)
    opt.camsim_args.push_back(argv[i]);
  // The slash is kept with the directory: "out/nand.bin" gives "out/handover.bin", and plain
  // "nand.bin" gives "handover.bin".
  if (opt.handover.empty()) {
    size_t slash = opt.nand.rfind('/');
    opt.handover = (slash == std::string::npos ? std::string() : opt.nand.substr(0, slash + 1)) +
                   "handover.bin";
  }
  // Opened first because it takes the lock: a second program on the same image stops here, before
  // any other device is set up.
  opt.chip = host_prog_open_nand("vexboot", opt.nand.c_str());
  if (!opt.chip)
    return EXIT_SETUP;
  // The marks go in before the loader runs, so its first look at the chip already finds these
  // blocks bad.
  for (uint32_t b : bad)
    nand_chip_mark_factory_bad(opt.chip, b);
  nand_ctrl_model_set_chip(opt.chip);  // the monitor's NAND faults act on it
  // A null card is normal without --sd, so the failure test below needs both sd and card.
  sdcard_t *card = sd ? host_prog_open_sd("vexboot", sd) : nullptr;
  opt.card = card;
  if (sd)
    opt.sd = sd;
  if (sd && !card) {
    host_prog_close_nand(opt.chip);
    return EXIT_SETUP;
  }
  // The USB cable and host before the monitor script, whose usb commands
  // act on them.
  if (host_usb_open("vexboot", usb || !usbdl.empty(), usb_high, usb_pcap) != 0) {
    host_prog_close_nand(opt.chip);
    return EXIT_SETUP;
  }
  // A malformed argument and an unreadable file both end with the usage status, since either comes
  // from the command line.
  for (const std::string &f : usbdl)
    if (host_usb_queue("vexboot", f) != 0) {
      host_prog_close_nand(opt.chip);
      return EXIT_USAGE;
    }
  // Evaluated left to right, stopping at the first failure: the script has run before the monitor
  // starts listening, and the pty is open before host_prog_console. An option that was not given
  // is skipped.
  if ((monitor_script && host_mon_script("vexboot", monitor_script) != 0) ||
      (monitor && host_mon_listen("vexboot", monitor) != 0) ||
      (opt.pty && host_prog_open_pty("vexboot") != 0) || (net && host_net_open("vexboot", net) != 0)) {
    host_prog_close_nand(opt.chip);
    return EXIT_SETUP;
  }
  if (net_pcap && eth_mac_model_pcap(net_pcap) != 0) {
    fprintf(stderr, "vexboot: cannot write %s\n", net_pcap);
    return EXIT_SETUP;
  }
  // Follows the setup steps above so that their error messages reach a terminal still in its
  // normal mode. It leaves the terminal alone when the pty has taken over the console.
  host_prog_console();
  boot_host_cfg_t cfg = {};
  cfg.chip = opt.chip;
  cfg.card = card;
  cfg.strap = strap;
  cfg.out = host_prog_putc;
  cfg.in = console_in;
  // An explicit option wins. Otherwise a terminal, the pty or a network selects the wall clock,
  // since their peers live in real time; piped input without --net runs free.
  cfg.realtime = realtime >= 0 ? realtime : (host_prog_interactive() || net);
  cfg.ethernet = net != nullptr;
  // ORed in, so the bits from --strap stay: --strap 10 with --net gives 0x8010.
  if (net)
    cfg.strap |= 1u << 15;  // Ethernet present
  cfg.on_jump = on_jump;
  cfg.on_reboot = on_reboot;
  cfg.fail_read_page = 0xffffffffu;
  cfg.idle_ns = 10000;  // an idle poll of the console: 10 us
  // With the bootstrap there are two jumps: this handler takes the first, then puts on_jump back
  // for the second.
  if (bootstrap)
    cfg.on_jump = on_bootstrap_jump;
  if (boot_host_install(&cfg) != 0)
    return EXIT_SETUP;
  // A successful bootstrap does not come back: on_bootstrap_jump runs the loader from inside
  // bst_main and exits. Any return is therefore a failure.
  if (bootstrap) {
    (void)bst_main();
    fprintf(stderr, "vexboot: the bootstrap stopped (no NAND boot, or no partition table)\n");
    return EXIT_SETUP;
  }
  bld_main();
  host_prog_close_nand(opt.chip);
  return EXIT_SETUP;  // unknown boot device
}
