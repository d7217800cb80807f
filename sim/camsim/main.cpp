// camsim: boots the firmware on the simulated board.
#include <errno.h>
#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "host_io.h"
#include "nand_image.h"
#ifdef FW_WINDOW
#include "sim/camsim/window.h"
#endif
#include "sim/board/audio_in.h"
#include "sim/board/audio_out.h"
#include "sim/board/board.h"
#include "sim/board/gps_feed.h"
#include "sim/board/handover.h"
#include "sim/board/monitor.h"
#include "sim/board/monitor_avin.h"
#include "sim/board/monitor_hdmi.h"
#include "sim/models/hdmi_model.h"
#include "platform/bus/dram.h"
#include "sim/dsp/dsp_model.h"
#include "sim/models/adc_model.h"
#include "chip/gpio.h"
#include "sim/models/gpio_model.h"
#include "sim/models/gyro_model.h"
#include "sim/models/lens_model.h"
#include "sim/usb/host/usbh.h"
#include "sim/usb/host/usbh_nbd.h"
#include "sim/usb/usb_bus.h"
#include "platform/kernel/kernel_host.h"
#include "platform/kernel/vcpu.h"

namespace {

// Exit statuses (README, "camsim options").
constexpr int EXIT_POWER_OFF = 0;
// Also the status when board_boot returns a code main has no case for, and when the power cycle
// after a soft reset fails.
constexpr int EXIT_SETUP = 1;
constexpr int EXIT_USAGE = 2;
constexpr int EXIT_HALT = 3;
constexpr int EXIT_RESET = 4;  // a soft reset with --reset-to-boot

// main picks the stream: stdout when --help asked for the text, stderr when it follows a bad
// option.
void usage(FILE *f)
{
  fprintf(f, "usage: camsim [options]\n"
             "Boots the camcorder firmware on the simulated board.\n"
             "\n"
             "  --cmdline TEXT   boot command line handed to the firmware (at most 1023 characters)\n"
             "  --sd IMAGE       SD card image in the slot at power-on (slot empty without)\n"
             "  --monitor PATH   board monitor on a UNIX socket (or an existing FIFO) at PATH;\n"
             "                   on the terminal Ctrl-A c switches console and monitor\n"
             "  --monitor-script FILE  monitor commands from FILE (one a line, # comments) from\n"
             "                   power-on; \"wait SECONDS\" holds the rest for virtual time\n"
             "  --rtc FILE       the battery-backed seconds counter and its valid flag kept in\n"
             "                   FILE across runs (without it: 0, not valid)\n"
             "  --nand IMAGE     NAND flash image (made as a factory-programmed board's when\n"
             "                   missing; without it a temporary copy of that flash)\n"
             "  --console-on     console messages on from the first line\n"
             "  --for SECONDS    power off after SECONDS of virtual time\n"
             "  --realtime       pace virtual time to the wall clock (the default when the\n"
             "                   console is a terminal or the pty)\n"
             "  --no-realtime    let virtual time run free (the default for piped input)\n"
             "  --raw-del        send a terminal's Backspace (DEL, 0x7f) to the console as\n"
             "                   it is (by default it goes as Ctrl-H, 0x08)\n"
             "  --pty            UART 0 on a new pseudo-terminal (its name is printed)\n"
             "  --sensor FILE    a .y4m file stands for the image sensor (looping)\n"
             "  --mic FILE.wav   a 16-bit PCM WAV is the microphone (silence without)\n"
             "  --gps FILE.nmea  the GPS receiver sends FILE's sentences into UART 0 at 9600\n"
             "                   baud, one reporting cycle (RMC to RMC) a virtual second\n"
             "  --speaker FILE.wav  what the I2S transmitter sends, into a 16-bit stereo WAV\n"
             "  --usb            the USB cable and a host attached at power-on\n"
             "  --usb-speed full|high  the host port's speed (default high)\n"
             "  --usb-pcap FILE  every USB request of the host into FILE (pcap, usbmon\n"
             "                   records: tshark -r FILE reads it)\n"
             "  --nbd SOCKET     the host serves the device's mass-storage LUNs on the UNIX\n"
             "                   socket SOCKET (NBD, export name the LUN number; with --usb)\n"
             "  --vout-dump FILE every video output picture into FILE (.y4m)\n"
             "  --hdmi EDID.bin  an HDMI sink with this EDID on the cable at power-on\n"
             "  --avin \"SIGNAL [FILE.y4m]\"  the video decoder's input signal at power-on (as the\n"
             "                   monitor's avin): ntsc, pal, \"component 720p60\", ...; FILE is the\n"
             "                   picture source while the decoder drives the video input\n"
             "  --cec-log FILE   every CEC frame as pin changes into FILE (cec-ctl\n"
             "                   --analyze-pin FILE decodes it)\n"
             "  --window         the video output in a window (a build with -DFW_SDL=ON)\n"
             "  --dsp-strict     the DSP never reports idle without microcode version words\n"
             "  --dsp-shading    the DSP's scene gets lens shading (a radial falloff)\n"
             "  --sensor-defects FILE  \"x y value\" lines: raw pixels that read a fixed value\n"
             "  --lens motor:KIND  a motor lens of kind KIND (5-63, 64, 65; 0x.. too) in place\n"
             "                   of the fixed lens: focus and zoom motors\n"
             "  --gyro           a two-axis rate gyro on ADC channels 4 and 5 (monitor: gyro\n"
             "                   shake DPS_X DPS_Y HZ, gyro still)\n"
             "  --gyro-lines     the gyro of --gyro switched by power and enable lines\n"
             "                   (GPIO 92, 93; its strap, GPIO 91, high)\n"
             "  --dis            a board built for the DSP's motion stabiliser (its strap\n"
             "                   high; without --gyro; the shake still moves the scene)\n"
             "  --x264-preset P  encoder speed preset of the DSP (default superfast)\n"
             "  --dsp-threads N  encoder threads (default 1; min(4, cores) in real time)\n"
             "  --handover FILE  boot from the boot loader's hand-over file (vexboot): its\n"
             "                   images in DRAM and its ATAG list (not with --cmdline)\n"
             "  --reset-to-boot  a soft reset ends camsim with status 4 (back to the loader)\n"
             "  --help           this text\n"
             "\n"
             "Exit status: 0 power off (also after --for), 1 set-up failure,\n"
             "2 bad options, 3 firmware halted, 4 reset with --reset-to-boot.\n");
}

// What parse collects for main. The strings point into argv and are not copied; a null one means
// the option was not given. A few options have no field here because parse hands them straight to
// their model: --usb-speed, --lens, --gyro, --gyro-lines, --dis and --x264-preset.
struct options {
  const char *cmdline = "";
  const char *handover = nullptr;  // the boot loader's hand-over file
  // Kept apart from the text because --cmdline "" leaves the same empty string as no option at
  // all, and parse has to refuse either form next to --handover.
  bool cmdline_given = false;
  bool reset_to_boot = false;
  const char *sd = nullptr;
  const char *monitor = nullptr;
  const char *monitor_script = nullptr;
  const char *gps = nullptr;
  const char *rtc = nullptr;
  const char *nand = nullptr;
  bool console_on = false;
  // 0 means no --for, which is why parse refuses a given 0. main also derives end_on_eof from it:
  // without --for the end of piped input powers the board off, with --for the input may end early
  // and the board runs on to its limit.
  double seconds = 0;
  int realtime = -1;  // -1: by the console (a terminal or the pty), else 0 or 1
  bool raw_del = false;
  bool pty = false;
  const char *sensor = nullptr;
  const char *mic = nullptr;
  const char *speaker = nullptr;
  const char *usb_pcap = nullptr;
  const char *nbd = nullptr;
  bool usb = false;
  const char *vout_dump = nullptr;
  const char *hdmi = nullptr;
  const char *avin = nullptr;
  const char *cec_log = nullptr;
  bool dsp_strict = false;
  bool dsp_shading = false;
  const char *sensor_defects = nullptr;
  const char *x264_preset = nullptr;
  // 0 means not given; parse lets in only 1 to 16, so the marker cannot clash with a real count.
  // main then chooses the count itself in real time and leaves the model's own setting otherwise.
  int dsp_threads = 0;
  bool window = false;
};

// 0, 1 for --help, or -1 for bad options (reported).
int parse(int argc, char **argv, options &o)
{
  // These are the values getopt_long returns. They start at 1 and end at 37 (OPT_NBD), clear of -1
  // for the end of the options and of '?' (63) for an error; additions must stay clear of both.
  enum {
    OPT_CMDLINE = 1,
    OPT_SD,
    OPT_NAND,
    OPT_CONSOLE,
    OPT_FOR,
    OPT_REALTIME,
    OPT_PTY,
    OPT_HANDOVER,
    OPT_RESET_TO_BOOT,
    OPT_HELP,
    OPT_MONITOR,
    OPT_SENSOR,
    OPT_AVIN,
    OPT_VOUT_DUMP,
    OPT_HDMI,
    OPT_CEC_LOG,
    OPT_DSP_STRICT,
    OPT_DSP_SHADING,
    OPT_SENSOR_DEFECTS,
    OPT_LENS,
    OPT_GYRO,
    OPT_DIS,
    OPT_GYRO_LINES,
    OPT_X264_PRESET,
    OPT_DSP_THREADS,
    OPT_NO_REALTIME,
    OPT_RAW_DEL,
    OPT_WINDOW,
    OPT_MONITOR_SCRIPT,
    OPT_RTC,
    OPT_MIC,
    OPT_GPS,
    OPT_SPEAKER,
    OPT_USB,
    OPT_USB_SPEED,
    OPT_USB_PCAP,
    OPT_NBD,
  };
  // A null flag pointer makes getopt_long return the last column, and the row of zeros ends the
  // table. Unique prefixes of a name are accepted too, so a new name can make a short form in
  // somebody's script ambiguous.
  static const option longopts[] = {
      {"cmdline", required_argument, nullptr, OPT_CMDLINE},
      {"sd", required_argument, nullptr, OPT_SD},
      {"nand", required_argument, nullptr, OPT_NAND},
      {"console-on", no_argument, nullptr, OPT_CONSOLE},
      {"for", required_argument, nullptr, OPT_FOR},
      {"realtime", no_argument, nullptr, OPT_REALTIME},
      {"no-realtime", no_argument, nullptr, OPT_NO_REALTIME},
      {"raw-del", no_argument, nullptr, OPT_RAW_DEL},
      {"pty", no_argument, nullptr, OPT_PTY},
      {"handover", required_argument, nullptr, OPT_HANDOVER},
      {"reset-to-boot", no_argument, nullptr, OPT_RESET_TO_BOOT},
      {"help", no_argument, nullptr, OPT_HELP},
      {"monitor", required_argument, nullptr, OPT_MONITOR},
      {"monitor-script", required_argument, nullptr, OPT_MONITOR_SCRIPT},
      {"rtc", required_argument, nullptr, OPT_RTC},
      {"sensor", required_argument, nullptr, OPT_SENSOR},
      {"mic", required_argument, nullptr, OPT_MIC},
      {"gps", required_argument, nullptr, OPT_GPS},
      {"speaker", required_argument, nullptr, OPT_SPEAKER},
      {"usb", no_argument, nullptr, OPT_USB},
      {"usb-speed", required_argument, nullptr, OPT_USB_SPEED},
      {"usb-pcap", required_argument, nullptr, OPT_USB_PCAP},
      {"nbd", required_argument, nullptr, OPT_NBD},
      {"vout-dump", required_argument, nullptr, OPT_VOUT_DUMP},
      {"hdmi", required_argument, nullptr, OPT_HDMI},
      {"avin", required_argument, nullptr, OPT_AVIN},
      {"cec-log", required_argument, nullptr, OPT_CEC_LOG},
      {"dsp-strict", no_argument, nullptr, OPT_DSP_STRICT},
      {"dsp-shading", no_argument, nullptr, OPT_DSP_SHADING},
      {"sensor-defects", required_argument, nullptr, OPT_SENSOR_DEFECTS},
      {"lens", required_argument, nullptr, OPT_LENS},
      {"gyro", no_argument, nullptr, OPT_GYRO},
      {"dis", no_argument, nullptr, OPT_DIS},
      {"gyro-lines", no_argument, nullptr, OPT_GYRO_LINES},
      {"x264-preset", required_argument, nullptr, OPT_X264_PRESET},
      {"dsp-threads", required_argument, nullptr, OPT_DSP_THREADS},
      {"window", no_argument, nullptr, OPT_WINDOW},
      {nullptr, 0, nullptr, 0},
  };
  // getopt_long's own messages are switched off; the default case below reports errors in camsim's
  // form.
  opterr = 0;
  int c;
  // The short option string is empty, so a single-letter option such as -x ends in the default
  // case. When an option is repeated the last one wins, also between --realtime and --no-realtime.
  while ((c = getopt_long(argc, argv, "", longopts, nullptr)) != -1) {
    switch (c) {
    case OPT_CMDLINE:
      o.cmdline = optarg;
      o.cmdline_given = true;
      break;
    case OPT_HANDOVER: o.handover = optarg; break;
    case OPT_RESET_TO_BOOT: o.reset_to_boot = true; break;
    case OPT_SD: o.sd = optarg; break;
    case OPT_NAND: o.nand = optarg; break;
    case OPT_CONSOLE: o.console_on = true; break;
    case OPT_FOR: {
      char *end = nullptr;
      // "2.5" is taken whole, while "10s" leaves end at the "s" and is refused. Writing the test
      // as !(seconds > 0) also catches "nan", which compares false with everything; "inf" is
      // stopped by the upper bound.
      o.seconds = strtod(optarg, &end);
      // At most about 500 years of virtual nanoseconds.
      if (end == optarg || *end || !(o.seconds > 0) || o.seconds > 1.5e10) {
        fprintf(stderr, "camsim: --for needs a positive number of seconds, not \"%s\"\n", optarg);
        return -1;
      }
      break;
    }
    case OPT_REALTIME: o.realtime = 1; break;
    case OPT_NO_REALTIME: o.realtime = 0; break;
    case OPT_RAW_DEL: o.raw_del = true; break;
    case OPT_PTY: o.pty = true; break;
    // Parsing ends at once: a bad option after --help goes unreported, one before it has already
    // returned -1.
    case OPT_HELP: return 1;
    case OPT_MONITOR: o.monitor = optarg; break;
    case OPT_MONITOR_SCRIPT: o.monitor_script = optarg; break;
    case OPT_RTC: o.rtc = optarg; break;
    case OPT_SENSOR: o.sensor = optarg; break;
    case OPT_MIC: o.mic = optarg; break;
    case OPT_GPS: o.gps = optarg; break;
    case OPT_SPEAKER: o.speaker = optarg; break;
    case OPT_USB: o.usb = true; break;
    case OPT_USB_SPEED:
      if (strcmp(optarg, "full") && strcmp(optarg, "high")) {
        fprintf(stderr, "camsim: --usb-speed takes full or high, not \"%s\"\n", optarg);
        return -1;
      }
      // Set during parsing, so it is in force before main sends "usb plug", whichever of --usb and
      // --usb-speed comes first on the command line.
      usb_bus_set_speed(!strcmp(optarg, "high"));
      break;
    case OPT_USB_PCAP: o.usb_pcap = optarg; break;
    case OPT_NBD: o.nbd = optarg; break;
    case OPT_VOUT_DUMP: o.vout_dump = optarg; break;
    case OPT_HDMI: o.hdmi = optarg; break;
    case OPT_AVIN: o.avin = optarg; break;
    case OPT_CEC_LOG: o.cec_log = optarg; break;
    case OPT_DSP_STRICT: o.dsp_strict = true; break;
    case OPT_DSP_SHADING: o.dsp_shading = true; break;
    case OPT_SENSOR_DEFECTS: o.sensor_defects = optarg; break;
    case OPT_LENS: {
      char *end = nullptr;
      // Without the "motor:" prefix end stays null and the test below refuses the text; "motor:"
      // alone leaves end at the start of the number and is refused too. Base 0 reads "64", "0x40"
      // and "0100" all as 64. The upper limit of 255 is what the cast to uint8_t can hold.
      long kind = strncmp(optarg, "motor:", 6) ? 0 : strtol(optarg + 6, &end, 0);
      if (!end || end == optarg + 6 || *end || kind < 1 || kind > 255) {
        fprintf(stderr, "camsim: --lens takes motor:KIND (1-255), not \"%s\"\n", optarg);
        return -1;
      }
      lens_model_set_kind(uint8_t(kind));
      break;
    }
    // This and the next two cases change their models while the line is still being parsed, before
    // main sets up DRAM or the board.
    case OPT_GYRO: gyro_model_set_fitted(1); break;
    case OPT_DIS: gpio_model_set_input(GPIO_STRAP_DIS, 1); break;
    case OPT_GYRO_LINES: gyro_model_set_lines(1); break;
    // The option is in the table in either build, so that a build without the window says what it
    // lacks instead of calling the option unknown.
    case OPT_WINDOW:
#ifdef FW_WINDOW
      o.window = true;
      break;
#else
      fprintf(stderr, "camsim: --window needs a build with -DFW_SDL=ON\n");
      return -1;
#endif
    case OPT_X264_PRESET:
      // The model knows the preset names and checks this one now, so a wrong name counts as a bad
      // option (status 2) and not as a set-up failure (status 1).
      if (dsp_model_set_x264_preset(optarg) != 0) {
        fprintf(stderr, "camsim: unknown --x264-preset \"%s\"\n", optarg);
        return -1;
      }
      break;
    case OPT_DSP_THREADS: {
      char *end = nullptr;
      long n = strtol(optarg, &end, 10);
      if (end == optarg || *end || n < 1 || n > 16) {
        fprintf(stderr, "camsim: --dsp-threads needs 1 to 16, not \"%s\"\n", optarg);
        return -1;
      }
      o.dsp_threads = int(n);
      break;
    }
    default:
      // optopt holds the option's value when its argument is missing, or the letter of an unknown
      // short option; it is 0 after an unknown long one. The text to print is the argument just
      // scanned, one before optind.
      if (optopt)
        fprintf(stderr, "camsim: option needs a value or is unknown: %s\n", argv[optind - 1]);
      else
        fprintf(stderr, "camsim: unknown option %s\n", argv[optind - 1]);
      return -1;
    }
  }
  if (optind < argc) {
    fprintf(stderr, "camsim: unexpected argument \"%s\"\n", argv[optind]);
    return -1;
  }
  // Checked after the loop, so only the --cmdline that won counts: a long one replaced by a later
  // short one passes.
  if (strlen(o.cmdline) > 1023) {
    fprintf(stderr, "camsim: --cmdline takes at most 1023 characters\n");
    return -1;
  }
  if (o.handover && o.cmdline_given) {
    fprintf(stderr, "camsim: --cmdline and --handover exclude each other (the loader's list has the line)\n");
    return -1;
  }
  return 0;
}

// The battery-backed counter as "COUNTER VALID PHASE_NS" in a text file
// (the phase: virtual nanoseconds since the counter's last step); a missing
// file is a counter that never ran. 0, or -1 for a file that cannot be used.
int rtc_load(const char *path)
{
  // A missing file returns 0 without touching the ADC model, which keeps its own starting state;
  // the first rtc_save then creates the file.
  FILE *f = fopen(path, "r");
  if (!f)
    return errno == ENOENT ? 0 : -1;
  // phase starts at 0 because the file may leave it out.
  unsigned long counter = 0, phase = 0;
  int valid = 0;
  int n = fscanf(f, "%lu %d %lu", &counter, &valid, &phase);
  fclose(f);
  // Two fields are enough. "1000 1 250000000" restores counter 1000, valid, a quarter of a second
  // into its step; "1000 1" restores the same with phase 0. The counter must fit the 32 bits it is
  // cast to, and a phase of a whole second or more would belong to the next step.
  if (n < 2 || counter > 0xffffffffUL || phase >= 1000000000UL) {
    fprintf(stderr, "camsim: %s does not hold a clock counter\n", path);
    return -1;
  }
  adc_model_pwc_set(uint32_t(counter), valid, uint32_t(phase));
  return 0;
}

// Writes a file beside the real one and renames it over the old, so that a run cut short in the
// middle leaves the previous counter intact. The temporary name is in the same directory because
// rename cannot cross file systems. A failure is only reported; the exit status stays that of the
// run.
void rtc_save(const char *path)
{
  std::string tmp = std::string(path) + ".tmp";
  FILE *f = fopen(tmp.c_str(), "w");
  // The result of fclose counts as well: the text sits in the stdio buffer until then, so a full
  // disk may first show there. The rename must come last, when the new file is complete.
  if (!f ||
      fprintf(f, "%u %d %u\n", unsigned(adc_model_pwc_counter()), adc_model_pwc_valid(),
              unsigned(adc_model_pwc_phase())) < 0 ||
      fclose(f) != 0 || rename(tmp.c_str(), path) != 0)
    fprintf(stderr, "camsim: cannot keep the clock in %s: %s\n", path, strerror(errno));
}

}  // namespace

// Set-up goes from the parts the board needs (DRAM, clock, NAND) over the models' settings to
// board_init, then host input, and last whatever is plugged in at power-on. The boot loop follows,
// then the tear-down and the mapping of the stop code to an exit status.
int main(int argc, char **argv)
{
  options o;
  int p = parse(argc, argv, o);
  // --help gives 1 and ends with status 0; a bad option gives -1, has already printed its reason,
  // and ends with status 2.
  if (p != 0) {
    usage(p > 0 ? stdout : stderr);
    return p > 0 ? EXIT_POWER_OFF : EXIT_USAGE;
  }
  if (dram_init() != 0)
    return EXIT_SETUP;
  if (o.rtc && rtc_load(o.rtc) != 0)
    return EXIT_SETUP;
  // The returns up to here have no image to close. Each failure return below closes it first, and
  // from board_init on stops host I/O before that; a new set-up step has to do the same.
  if (nand_image_open(o.nand) != 0)
    return EXIT_SETUP;

  // With --handover this passes the empty default, since parse refuses the two options together.
  board_set_cmdline(o.cmdline);
  board_set_console_on(o.console_on);
  board_set_run_limit(vtime_t(o.seconds * double(VTIME_S)));
  board_set_host_input(1);
  // The pty has to exist before the choice of pace below, because host_io_interactive looks for
  // it, and before host_io_start, which picks the console's sink by it.
  if (o.pty && host_io_open_pty() != 0) {
    nand_image_close();
    return EXIT_SETUP;
  }
  // Keys at a terminal meet a board on the wall clock (a "sleep 10" takes
  // ten seconds); a script runs as fast as the host can.
  bool realtime = o.realtime >= 0 ? o.realtime != 0 : host_io_interactive() != 0;
  vcpu_set_realtime(realtime);
  dsp_model_set_strict(o.dsp_strict);
  if (o.dsp_shading)
    dsp_model_set_shading(1);
  // An explicit count wins. In real time the encoder otherwise gets a thread per core up to four:
  // 2 on a two-core host, 4 on an eight-core one. A free-running board can wait for its encoder,
  // so nothing is set.
  if (o.dsp_threads)
    dsp_model_set_threads(o.dsp_threads);
  else if (realtime)
    dsp_model_set_threads(int(std::min(4L, sysconf(_SC_NPROCESSORS_ONLN))));
  // An option that was not given skips its call, and the first call that fails keeps the later
  // ones from running. The other chains of this kind below work the same way.
  if ((o.sensor && dsp_model_set_sensor(o.sensor) != 0) ||
      (o.sensor_defects && dsp_model_set_sensor_defects(o.sensor_defects) != 0) ||
      (o.vout_dump && dsp_model_set_vout_dump(o.vout_dump) != 0)) {
    nand_image_close();
    return EXIT_SETUP;
  }
#ifdef FW_WINDOW
  if (o.window && window_start() != 0) {
    nand_image_close();
    return EXIT_SETUP;
  }
#endif
  if (o.mic) {
    // Sized so that a message quoting a path of the greatest length still fits.
    char err[PATH_MAX + 64];
    if (audio_in_mic(o.mic, err, sizeof err) != 0) {
      fprintf(stderr, "camsim: --mic: %s\n", err);
      nand_image_close();
      return EXIT_SETUP;
    }
  }
  if (o.speaker) {
    char err[PATH_MAX + 64];
    if (audio_out_speaker(o.speaker, err, sizeof err) != 0) {
      fprintf(stderr, "camsim: --speaker: %s\n", err);
      nand_image_close();
      return EXIT_SETUP;
    }
  }
  // The board is powered before host input starts to flow into its UART.
  if (board_init() != 0 || (o.handover && board_handover_load(o.handover) != 0) ||
      host_io_start(o.seconds == 0, o.raw_del) != 0) {
    // Also reached when board_init or the hand-over file failed and host_io_start never ran.
    // host_io_stop copes with that: with no reader started it skips the join, and it restores the
    // terminal only if it was made raw.
    host_io_stop();
    nand_image_close();
    return EXIT_SETUP;
  }
  // The reader thread runs from here on and the terminal may be raw, so returning without
  // host_io_stop would leave the thread reading input during the exit.
  if (o.cec_log && hdmi_model_cec_log(o.cec_log) != 0) {
    fprintf(stderr, "camsim: --cec-log: cannot write %s\n", o.cec_log);
    host_io_stop();
    nand_image_close();
    return EXIT_SETUP;
  }
  if (o.hdmi && monitor_hdmi_plug(o.hdmi) != 0) {
    fprintf(stderr, "camsim: --hdmi: cannot read %s\n", o.hdmi);
    host_io_stop();
    nand_image_close();
    return EXIT_SETUP;
  }
  if (o.avin) {
    // --avin takes the same path as the monitor's command: "pal" becomes "avin pal". The callback
    // overwrites reply with each text, so the last one is what gets tested.
    std::string cmd = std::string("avin ") + o.avin, reply;
    monitor_avin_action(
        cmd.c_str(), [](void *ctx, const char *text) { *static_cast<std::string *>(ctx) = text; }, &reply);
    // Success is known only by the reply starting with "avin:"; any other text, or no reply at
    // all, is a failure. A change to the wording of the monitor's reply must keep this prefix.
    if (reply.rfind("avin:", 0) != 0) {
      fprintf(stderr, "camsim: --avin: %s\n", reply.c_str());
      host_io_stop();
      nand_image_close();
      return EXIT_SETUP;
    }
  }
  // Board monitor: the card in the slot at power-on, and the monitor's socket.
  if ((o.sd && monitor_sd_insert_now(o.sd, monitor_reply_stderr, nullptr) != 0) ||
      (o.monitor && monitor_listen(o.monitor) != 0) ||
      (o.monitor_script && monitor_run_script(o.monitor_script) != 0)) {
    host_io_stop();
    nand_image_close();
    return EXIT_SETUP;
  }
  // The GPS receiver sends from power-on.
  if (o.gps) {
    // Starts with the text for a file that passes gps_feed_check but whose command the monitor
    // then turns down; the check gets the buffer for a reason of its own.
    char err[PATH_MAX + 64] = "the monitor refused it";
    std::string cmd = std::string("gps ") + o.gps;
    if (gps_feed_check(o.gps, err, sizeof err) < 0 ||
        monitor_command(cmd.c_str(), monitor_reply_stderr, nullptr)) {
      fprintf(stderr, "camsim: --gps: %s\n", err);
      host_io_stop();
      nand_image_close();
      return EXIT_SETUP;
    }
  }

  // The cable and a host from power-on.
  if ((o.usb_pcap && usbh_capture_open(o.usb_pcap) != 0) ||
      (o.usb && monitor_command("usb plug", monitor_reply_stderr, nullptr) != 0) ||
      (o.nbd && usbh_nbd_start(o.nbd, 0) != 0)) {
    // The capture is opened ahead of the plug so that it can record the host's requests from the
    // first one.
    host_io_stop();
    nand_image_close();
    return EXIT_SETUP;
  }

  int code;
  // A soft reset normally power-cycles the board and boots again in the same process, with the
  // monitor, the reader thread and the models' files left as they are. Any other stop code ends
  // the loop.
  while ((code = board_boot(&fw_kernel_config)) == BOARD_STOP_RESET) {
    if (o.reset_to_boot)  // the reset runs through the boot loader again
      break;
    // When the power cycle fails, code is still BOARD_STOP_RESET; without --reset-to-boot that
    // ends in the message and status 1 at the bottom.
    if (board_power_cycle() != 0)
      break;
  }
  // Commands and keys stop first. After host_io_stop the terminal has its own modes back, so the
  // last message prints normally. The NBD service ends before the capture closes, since its
  // traffic consists of host requests.
  monitor_stop();
  host_io_stop();
  usbh_nbd_stop();
  usbh_capture_close();
#ifdef FW_WINDOW
  window_stop();
#endif
  // Only runs that got as far as booting save the clock, whatever code they stopped with; a set-up
  // failure returns earlier and leaves the file as it was.
  if (o.rtc)
    rtc_save(o.rtc);
  (void)dsp_model_set_vout_dump(nullptr);
  nand_image_close();
  if (code == BOARD_STOP_POWER_OFF)
    return EXIT_POWER_OFF;
  // The second half of the test keeps status 4 for a reset the caller asked to see; a reset whose
  // power cycle failed goes on to the message below.
  if (code == BOARD_STOP_RESET && o.reset_to_boot)
    return EXIT_RESET;
  if (code == KERNEL_HALT_CODE)
    return EXIT_HALT;
  fprintf(stderr, "camsim: the board stopped with code %d\n", code);
  return EXIT_SETUP;
}
