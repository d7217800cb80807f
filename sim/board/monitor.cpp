// The board monitor: command parsing, the actions on the board, the
// terminal's switch between console and monitor, and the socket or FIFO
// that scripts use.
#define _FILE_OFFSET_BITS 64

#include "sim/board/monitor.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <math.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <string>

#include "sim/board/audio_in.h"
#include "sim/board/audio_out.h"
#include "sim/board/board.h"
#include "sim/board/gps_feed.h"
#include "sim/board/monitor_avin.h"
#include "sim/board/monitor_hdmi.h"
#include "sim/board/monitor_storage.h"
#include "sim/dsp/dsp_model.h"
#include "platform/kernel/vcpu.h"
#include "sim/models/ir_model.h"
#include "sim/models/jack_model.h"
#include "sim/models/cma3000_model.h"
#include "sim/models/gyro_model.h"
#include "sim/models/keys_model.h"
#include "sim/usb/host/usbh.h"
#include "sim/usb/host/usbh_bitstream.h"
#include "sim/usb/host/usbh_webcam.h"
#include "sim/usb/host/usbh_nbd.h"
#include "sim/usb/udc_model.h"
#include "sim/usb/usb_bus.h"
#include "sim/models/sdcard.h"

namespace {

constexpr int SD_SOCKET = 0;                     // the card model's slot of the SD card socket
constexpr uint64_t SDSC_MAX_BYTES = 2ull << 30;  // larger images become high-capacity cards
constexpr char PROMPT[] = "(camsim) ";

void reply_to(monitor_reply_fn reply, void *ctx, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
// A null reply makes the call do nothing, so callers may pass one to run a command silently. The
// text is formatted once into a local buffer, and vsnprintf cuts whatever does not fit.
void reply_to(monitor_reply_fn reply, void *ctx, const char *fmt, ...)
{
  if (!reply)
    return;
  char line[PATH_MAX + 128];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  reply(ctx, line);
}

// ---- The card in the slot ----------------------------------------------------------------
// The image path lives as long as the card: the model keeps the pointer.
char sd_image[PATH_MAX];

// A script's connection: its replies come from the board after the command
// returns; it is closed once the script has ended its side and every posted
// command has answered.
void conn_reply(void *ctx, const char *line);
// This raises the connection's count of outstanding answers. Each call must be matched by exactly
// one conn_answered(), since the count decides when a connection whose script has ended its side
// may be closed.
void conn_posted(void *ctx);
void conn_answered(void *ctx);
struct hold_queue;
int monitor_feed_line(hold_queue *h, const char *line);

// ---- Actions posted into the board ----------------------------------------------------------
enum action_kind {
  ACT_SD_INSERT,
  ACT_SD_REMOVE,
  ACT_DSP,
  ACT_INPUT,
  ACT_WAIT,
  // ACT_MIC and ACT_SPDIF share audio_action(), which tells them apart by this kind.
  ACT_MIC,
  ACT_SPDIF,
  ACT_GPS,
  ACT_SPEAKER,
  ACT_STORAGE,
  ACT_HDMI,
  ACT_AVIN,
};

// One slot of the fixed pool that carries a command from the thread that read it into hardware
// context. post() claims and fills a slot, and run_action() runs it and gives it back; nothing is
// allocated on the way.
struct action {
  // Ownership flag of the slot. It is claimed by compare-and-swap because several threads post,
  // and it is cleared only after run_action() has finished with the other fields.
  std::atomic<bool> used{false};
  action_kind kind;
  // The argument text of whichever kind is posted, not just a card image: a file name, a whole
  // command line, or the coded GPS arguments. The handlers that split it into words write into
  // this copy.
  char image[PATH_MAX];
  monitor_reply_fn reply;
  void *ctx;
  struct hold_queue *hold;  // ACT_WAIT: the source whose lines wait
  vtime_t delay;
};
// This bounds the actions in flight at one time. With 16 slots taken, the next post() answers with
// an error instead of waiting for one to come free.
constexpr int MAX_ACTIONS = 16;

// ---- Scripts in virtual time ---------------------------------------------------------------
// The lines of one source (a connection, the FIFO, a script file) that
// arrived while a "wait" runs; they are run in order once it has passed.
struct hold_queue {
  // Guards waiting and lines, which the feeding thread and the board both use. It is released
  // before a command runs, so a command's reply or post never happens under it from hold_resume().
  std::mutex mtx;
  // This stays true from the moment a wait is accepted until the held lines have been drained, not
  // just while the timer runs. Lines that arrive during the drain therefore still join the end of
  // the queue and cannot overtake older ones.
  bool waiting = false;
  std::deque<std::string> lines;
  monitor_reply_fn reply = nullptr;
  void *ctx = nullptr;
  vcpu_event_t ev;
  // The event is set up on the first wait and then reused, as the queues are static objects that
  // live through many waits.
  bool ev_ready = false;
};

// "wait SECONDS" (fractions allowed): the delay, or false when malformed.
bool parse_wait(const char *line, vtime_t *delay)
{
  // The trailing %c detects leftovers: "wait 1.5" converts one item and passes, while "wait 1.5s"
  // converts two and fails. Writing the test as !(secs >= 0) also turns away NaN, for which every
  // comparison is false. The upper limit of 1e7 seconds keeps the conversion to virtual time
  // bounded.
  double secs = 0;
  char tail = 0;
  if (sscanf(line, " wait %lf %c", &secs, &tail) != 1 || !(secs >= 0) || secs > 1e7)
    return false;
  *delay = vtime_t(secs * double(VTIME_S) + 0.5);
  return true;
}

// This only asks whether the first word is "wait", so "wait" alone or "wait abc" still counts and
// gets the usage error from the caller, while "waiting" does not. Keeping it apart from
// parse_wait() lets a malformed wait be told from an ordinary command.
bool is_wait(const std::string &line)
{
  size_t at = line.find_first_not_of(" \t");
  return at != std::string::npos && line.compare(at, 4, "wait") == 0 &&
         (line.size() == at + 4 || line[at + 4] == ' ' || line[at + 4] == '\t');
}

void hold_resume(void *arg);

// Hardware context: the wait starts now.
void hold_start(hold_queue *h, vtime_t delay)
{
  if (!h->ev_ready) {
    vcpu_event_init(&h->ev, hold_resume, h);
    h->ev_ready = true;
  }
  vcpu_event_after(&h->ev, delay);
}

// Drops the count that monitor_feed_line() took on the connection for the whole wait. Only
// connections are counted, and they are recognised by their reply function, so the terminal, FIFO
// and script queues need nothing here.
void hold_finished(hold_queue *h)
{
  if (h->reply == conn_reply)
    conn_answered(h->ctx);
}

// Hardware context: the wait has passed; the held lines run until the next
// wait.
void hold_resume(void *arg)
{
  auto *h = static_cast<hold_queue *>(arg);
  for (;;) {
    std::string line;
    {
      // The lock covers only taking one line out. The command below runs without it, because the
      // source's own thread must be able to append lines meanwhile.
      std::lock_guard<std::mutex> g(h->mtx);
      if (h->lines.empty()) {
        // Clearing waiting under the same lock that found the queue empty leaves no gap: a line
        // fed at this moment is either seen by this loop or runs directly, never left behind in
        // the queue.
        h->waiting = false;
        break;
      }
      line = h->lines.front();
      h->lines.pop_front();
    }
    // A further wait restarts the timer and returns with waiting still true, so the remaining
    // lines stay queued and the connection stays counted. A malformed one falls through to
    // monitor_command(), which answers it with an error, and the drain goes on.
    if (is_wait(line)) {
      vtime_t d;
      if (parse_wait(line.c_str(), &d)) {
        hold_start(h, d);
        return;
      }
    }
    (void)monitor_command(line.c_str(), h->reply, h->ctx);
  }
  hold_finished(h);
}
action actions[MAX_ACTIONS];

int split(char *line, char **words, int max);

// `dsp ...` in hardware context: the stand-in's snapshot, source, faults
// and status. args holds everything after "dsp ".
// `dsp scene ev N`, `dsp scene light R G B`, `dsp scene mains 50|60|off`,
// `dsp scene off`: true when args was a scene command (answered).
bool dsp_scene_action(const char *args, monitor_reply_fn reply, void *ctx)
{
  // Each sscanf pattern ends in a %c that must stay unmatched, so extra text after the numbers
  // makes the count differ and the command falls through to the usage line. A prefix match on
  // "scene" is enough to claim the command, hence true is returned even after an error.
  double a = 0, b = 0, c = 0;
  char tail = 0;
  if (strncmp(args, "scene", 5) != 0)
    return false;
  if (sscanf(args, "scene ev %lf %c", &a, &tail) == 1 && a >= -16 && a <= 16) {
    // The brightness goes to the model in 1/256 EV, rounded to nearest on both sides of zero since
    // the cast truncates: 1.5 gives 384.5, cut to 384, and -1.5 gives -384.5, cut to -384.
    dsp_model_scene_ev(int(a * 256.0 + (a < 0 ? -0.5 : 0.5)));
    reply_to(reply, ctx, "dsp: scene ev %g", a);
  } else if (sscanf(args, "scene light %lf %lf %lf %c", &a, &b, &c, &tail) == 3 && a > 0 && b > 0 && c > 0 &&
             a <= 16 && b <= 16 && c <= 16) {
    // The three gains are passed with 1024 standing for 1.0, so the upper limit of 16 becomes
    // 16384.
    dsp_model_scene_light(uint32_t(a * 1024 + 0.5), uint32_t(b * 1024 + 0.5), uint32_t(c * 1024 + 0.5));
    reply_to(reply, ctx, "dsp: scene light %g %g %g", a, b, c);
  } else if (!strcmp(args, "scene mains 50") || !strcmp(args, "scene mains 60") ||
             !strcmp(args, "scene mains off")) {
    // The prefix "scene mains " is 12 characters long, so args[12] is the '5', '6' or 'o' of the
    // last word. "off" is passed to the model as 0.
    dsp_model_scene_mains(args[12] == 'o' ? 0 : atoi(args + 12));
    reply_to(reply, ctx, "dsp: %s", args);
  } else if (sscanf(args, "scene focus %lf %c", &a, &tail) == 1 && a >= 0 && a <= 65535) {
    dsp_model_scene_focus(int(a));
    reply_to(reply, ctx, "dsp: scene focus %d", int(a));
  } else if (!strcmp(args, "scene off")) {
    dsp_model_scene_off();
    reply_to(reply, ctx, "dsp: scene off");
  } else {
    reply_to(reply, ctx,
             "error: dsp scene ev N (-16..16) | dsp scene light R G B (0..16) | dsp scene mains 50|60|off | "
             "dsp scene off");
  }
  return true;
}

void dsp_action(char *args, monitor_reply_fn reply, void *ctx)
{
  // Scene commands must be tried first, on the untouched text, because split() below cuts args
  // into words in place.
  if (dsp_scene_action(args, reply, ctx))
    return;
  char *w[3] = {};
  // At most three words are taken, so a snapshot's file name cannot hold blanks: what follows the
  // first blank is read as the picture kind. A source file named after "sensor" is likewise just
  // the second word.
  int n = split(args, w, 3);
  char err[256] = "";
  if (n >= 2 && !strcmp(w[0], "snap")) {
    // Without a third word the picture is the video output. An unknown kind is refused before the
    // model is called, so no file is written for it.
    dsp_snap_t what = DSP_SNAP_VOUT;
    char *file = w[1];
    if (n == 3) {
      static const struct {
        const char *name;
        dsp_snap_t what;
      } kinds[] = {{"vout", DSP_SNAP_VOUT},
                   {"preview", DSP_SNAP_PREVIEW},
                   {"encode", DSP_SNAP_ENCODE},
                   {"decoded", DSP_SNAP_DECODED}};
      bool found = false;
      for (auto &k : kinds)
        if (!strcmp(w[2], k.name))
          what = k.what, found = true;
      if (!found) {
        reply_to(reply, ctx, "error: dsp snap FILE.png [vout|preview|encode|decoded]");
        return;
      }
    }
    if (dsp_model_snap(file, what, err, sizeof err) == 0)
      reply_to(reply, ctx, "dsp: snapshot written to %s", file);
    else
      reply_to(reply, ctx, "error: %s", err);
  } else if (n >= 1 && !strcmp(w[0], "sensor")) {
    // A null name selects the built-in pattern, which is why the reply says "pattern" when no file
    // was given.
    if (dsp_model_set_sensor(n >= 2 ? w[1] : nullptr) == 0)
      reply_to(reply, ctx, "dsp: source %s", n >= 2 ? w[1] : "pattern");
    else
      reply_to(reply, ctx, "error: the source cannot be used (see the log)");
  } else if (n >= 2 && !strcmp(w[0], "fault")) {
    if (dsp_model_fault(w[1], n == 3 ? w[2] : nullptr, err, sizeof err) == 0)
      reply_to(reply, ctx, "dsp: fault %s %s", w[1], n == 3 ? w[2] : "");
    else
      reply_to(reply, ctx, "error: %s", err);
  } else if (n == 3 && !strcmp(w[0], "defects")) {
    if (dsp_model_sensor_defects(uint32_t(strtoul(w[1], nullptr, 0)), uint32_t(strtoul(w[2], nullptr, 0))) ==
        0)
      reply_to(reply, ctx, "sensor: %s defects (seed %s)", w[1], w[2]);
    else
      reply_to(reply, ctx, "error: sensor defects COUNT SEED (COUNT up to 65536)");
  } else if (n == 2 && !strcmp(w[0], "shading") && (!strcmp(w[1], "on") || !strcmp(w[1], "off"))) {
    dsp_model_set_shading(!strcmp(w[1], "on"));
    reply_to(reply, ctx, "dsp: shading %s", w[1]);
  } else if (n == 1 && !strcmp(w[0], "status")) {
    dsp_model_status(err, sizeof err);
    reply_to(reply, ctx, "%s", err);
  } else {
    reply_to(
        reply, ctx,
        "error: dsp snap FILE.png [WHAT] | dsp sensor [FILE] | dsp fault KIND [ARG] | dsp shading on|off | "
        "dsp status");
  }
}

void input_action(char *args, monitor_reply_fn reply, void *ctx);
// `mic FILE.wav`, `mic off` and `spdif FILE` in hardware context.
void audio_action(action_kind kind, const char *file, monitor_reply_fn reply, void *ctx)
{
  // The buffer leaves room for a full path plus the words around it, as the error text may quote
  // the file name.
  char err[PATH_MAX + 64] = "";
  if (kind == ACT_MIC && !strcmp(file, "off")) {
    audio_in_off();
    reply_to(reply, ctx, "mic: off");
  } else if ((kind == ACT_MIC ? audio_in_mic(file, err, sizeof err)
                              : audio_in_spdif(file, err, sizeof err)) == 0) {
    reply_to(reply, ctx, "%s: %s", kind == ACT_MIC ? "mic" : "spdif", file);
  } else {
    reply_to(reply, ctx, "error: %s", err);
  }
}

// `gps stop`, `gps FILE [loop]` in hardware context: args is "stop", or
// "0 FILE" / "1 FILE" (looped).
void gps_action(const char *args, monitor_reply_fn reply, void *ctx)
{
  if (!strcmp(args, "stop")) {
    gps_feed_stop();
    reply_to(reply, ctx, "gps: stopped");
    return;
  }
  char err[PATH_MAX + 64] = "";
  // The text was built as a digit, a blank and the name, so the name starts at offset 2: "1
  // /tmp/track.nmea" is looped and plays /tmp/track.nmea. On success the call returns the number
  // of cycles, and a negative value means err was filled.
  const char *file = args + 2;
  int n = gps_feed_start(file, args[0] == '1', err, sizeof err);
  if (n < 0)
    reply_to(reply, ctx, "error: %s", err);
  else
    reply_to(reply, ctx, "gps: %s, %d cycles one a second%s", file, n, args[0] == '1' ? ", looped" : "");
}

// `speaker FILE.wav` and `speaker off` in hardware context.
void speaker_action(const char *file, monitor_reply_fn reply, void *ctx)
{
  char err[PATH_MAX + 64] = "";
  if (!strcmp(file, "off")) {
    // The frame count and the file name are fetched before audio_out_off(), so that the reply
    // describes the recording that is being ended. An empty name means nothing was being recorded.
    uint32_t frames = audio_out_frames();
    std::string name = audio_out_file();
    audio_out_off();
    if (name.empty())
      reply_to(reply, ctx, "speaker: off");
    else
      reply_to(reply, ctx, "speaker: off (%s, %u frames)", name.c_str(), unsigned(frames));
  } else if (audio_out_speaker(file, err, sizeof err) == 0) {
    reply_to(reply, ctx, "speaker: %s", file);
  } else {
    reply_to(reply, ctx, "error: %s", err);
  }
}

// Entry point of every posted action, called in hardware context with the slot as its argument. It
// dispatches on the kind; the final else is ACT_SD_REMOVE, the one kind not tested by name, so a
// new kind needs its own branch above it.
void run_action(void *arg)
{
  auto *a = static_cast<action *>(arg);
  if (a->kind == ACT_WAIT)
    hold_start(a->hold, a->delay);
  else if (a->kind == ACT_INPUT)
    input_action(a->image, a->reply, a->ctx);
  else if (a->kind == ACT_SPEAKER)
    speaker_action(a->image, a->reply, a->ctx);
  else if (a->kind == ACT_MIC || a->kind == ACT_SPDIF)
    audio_action(a->kind, a->image, a->reply, a->ctx);
  else if (a->kind == ACT_GPS)
    gps_action(a->image, a->reply, a->ctx);
  else if (a->kind == ACT_SD_INSERT)
    (void)monitor_sd_insert_now(a->image, a->reply, a->ctx);
  else if (a->kind == ACT_DSP)
    dsp_action(a->image, a->reply, a->ctx);
  else if (a->kind == ACT_STORAGE)
    monitor_storage_action(a->image, a->reply, a->ctx);
  else if (a->kind == ACT_HDMI)
    monitor_hdmi_action(a->image, a->reply, a->ctx);
  else if (a->kind == ACT_AVIN)
    monitor_avin_action(a->image, a->reply, a->ctx);
  else
    (void)monitor_sd_remove_now(a->reply, a->ctx);
  // The reply function and context are copied out before the slot is released. Once used is false,
  // another thread may claim the slot and overwrite these fields at once.
  monitor_reply_fn reply = a->reply;
  void *ctx = a->ctx;
  a->used = false;
  // The answer is counted only after the handler has sent its replies, because this call may close
  // the connection.
  if (reply == conn_reply)
    conn_answered(ctx);
}

// Hands a command to the board and returns without waiting for it: 0 means it was queued, not that
// it worked. The outcome arrives later through reply. The strings are copied into the slot, but
// ctx and hold are kept as pointers and must outlive the action.
int post(action_kind kind, const char *image, monitor_reply_fn reply, void *ctx, hold_queue *hold = nullptr,
         vtime_t delay = 0)
{
  for (auto &a : actions) {
    bool expect = false;
    // Terminal, listener and script threads post, and so does the board itself when held lines
    // run. The exchange lets exactly one of them win a free slot, and the losers move on to the
    // next.
    if (!a.used.compare_exchange_strong(expect, true))
      continue;
    a.kind = kind;
    snprintf(a.image, sizeof a.image, "%s", image ? image : "");
    a.reply = reply;
    a.ctx = ctx;
    a.hold = hold;
    a.delay = delay;
    // The count goes up before the action is handed over. In the other order the board could
    // answer first and bring the count down before it had been raised.
    if (reply == conn_reply)
      conn_posted(ctx);
    vcpu_post_input(run_action, &a);
    return 0;
  }
  reply_to(reply, ctx, "error: too many commands waiting");
  return -1;
}

// Each line is a separate reply, since a reply function adds its own prefix or line end to what it
// gets.
void help(monitor_reply_fn reply, void *ctx)
{
  reply_to(reply, ctx, "help               this list");
  reply_to(reply, ctx, "sd insert IMAGE    put a card backed by IMAGE into the SD card slot");
  reply_to(reply, ctx, "sd remove          take the card out of the SD card slot");
  reply_to(reply, ctx, "sd speed KBPS      the card's sustained data rate (KB of 1000 bytes a second)");
  reply_to(reply, ctx, "sd wp on|off       the card's write protect switch");
  reply_to(reply, ctx, "nand bad BLOCK     factory bad-block markers in the block");
  reply_to(reply, ctx, "nand fault program|erase BLOCK  programs (erases) of the block fail");
  reply_to(reply, ctx, "nand fault read PAGE uncorrectable|BITS  flipped bits in the page");
  reply_to(reply, ctx, "nand faults        the NAND faults injected");
  reply_to(reply, ctx, "dsp snap FILE.png [vout|preview|encode|decoded]  the DSP's picture as PNG");
  reply_to(reply, ctx,
           "dsp scene ev N | light R G B | off  the sensor's scene: brightness in EV, illuminant");
  reply_to(reply, ctx, "dsp scene focus POS  with a motor lens: the focus position that is sharp");
  reply_to(reply, ctx, "dsp sensor [FILE]  a .y4m file as the sensor (none: the pattern)");
  reply_to(reply, ctx, "dsp fault KIND [ARG]  a DSP fault (vin-loss, boot-silent, hang, ...)");
  reply_to(reply, ctx, "dsp status         the DSP's mode and state");
  reply_to(reply, ctx, "dsp shading on|off  lens shading on the sensor's scene");
  reply_to(reply, ctx, "sensor defects COUNT SEED  hot and dead pixels in the raw picture");
  reply_to(reply, ctx, "key NAME [press|release|tap|hold MS]  power, mute, record, set, up, down, left,");
  reply_to(reply, ctx, "                   right, mode or menu (tap: its debounce plus 100 ms)");
  reply_to(reply, ctx, "key display|playback  the remote's display (playback) key");
  reply_to(reply, ctx, "ir CODE | ir repeat  a NEC remote frame (such as 0xfd807f), or its repeat frame");
  reply_to(reply, ctx, "battery COUNTS     the battery voltage on ADC channel 1");
  reply_to(reply, ctx, "panel open|close   the panel switch");
  reply_to(reply, ctx,
           "usb plug [host|charger]  USB power (VBUS and the USB-power line), with a host or not");
  reply_to(reply, ctx, "usb unplug|suspend|resume|reset  the cable out, the bus states");
  reply_to(reply, ctx, "usb status         the link: host, speed, address, configuration");
  reply_to(reply, ctx, "usb lsusb          the descriptors the host read, decoded");
  reply_to(reply, ctx, "usb nbd SOCKET [LUN]  serve the mass-storage LUNs on a UNIX socket (NBD)");
  reply_to(reply, ctx, "usb bitstream DIR  serve DIR's files to the bit-stream class");
  reply_to(
      reply, ctx,
      "usb webcam start FORMAT WxH FPS DIR  commit mjpeg or yuy2 (h264, pcm) and write the frames into DIR");
  reply_to(reply, ctx, "usb webcam stop    end the webcam session");
  reply_to(reply, ctx,
           "usb fault KIND ARG  nak-in N, stall-next EP, crc-error EP, babble EP, reset-in MS, detach-in MS");
  reply_to(reply, ctx, "gps FILE.nmea [loop]  NMEA sentences into UART 0's GPS route, a cycle a second");
  reply_to(reply, ctx, "gps stop           no more sentences");
  reply_to(reply, ctx, "gsensor X Y Z      the G-sensor's steady acceleration in mg (rest: 833 0 0)");
  reply_to(reply, ctx, "gsensor shock MG MS  a knock of MG mg across the three axes for MS ms");
  reply_to(reply, ctx, "gyro shake DPS_X DPS_Y HZ  with camsim --gyro: a sine shake of the rates");
  reply_to(reply, ctx, "gyro still         the gyro held still (its zero-rate level)");
  reply_to(reply, ctx, "jack av|hdmi|charger in|out  the A/V cable (GPIO 41, the panel switch's line),");
  reply_to(reply, ctx, "                   the HDMI sink's hot plug, the charger's charge-complete line");
  reply_to(reply, ctx, "hdmi plug EDID.bin  an HDMI sink with this EDID: E-DDC, hot plug, receiver sense");
  reply_to(reply, ctx, "hdmi unplug|status  the cable out; what the cable shows");
  reply_to(reply, ctx, "hdmi rxsense on|off  the sink's receiver powered or not");
  reply_to(reply, ctx, "wait SECONDS       hold the commands that follow for this much virtual time");
  reply_to(reply, ctx, "mic FILE.wav       a 16-bit PCM WAV as the microphone; mic off: silence");
  reply_to(reply, ctx, "speaker FILE.wav   record what the I2S transmitter sends; speaker off: stop");
  reply_to(reply, ctx, "spdif FILE         IEC 61937 frames into the audio receive path");
  reply_to(reply, ctx, "quit               power the board off");
  reply_to(reply, ctx, "terminal: Ctrl-A c console/monitor, Ctrl-A x quit, Ctrl-A Ctrl-A a Ctrl-A");
}

// Splits a line into at most max words; the last one takes the rest of the
// line (an image path may hold blanks).
int split(char *line, char **words, int max)
{
  int n = 0;
  char *p = line;
  while (n < max) {
    while (*p == ' ' || *p == '\t')
      p++;
    if (!*p)
      break;
    words[n++] = p;
    // Leaving the loop before the word's end is searched is what lets the last word keep its inner
    // blanks.
    if (n == max)
      break;
    while (*p && *p != ' ' && *p != '\t')
      p++;
    if (*p)
      *p++ = '\0';
  }
  // Only the last word can still carry trailing blanks or a carriage return, as the earlier ones
  // were ended at their first blank.
  if (n) {
    char *last = words[n - 1];
    size_t len = strlen(last);
    while (len && (last[len - 1] == ' ' || last[len - 1] == '\t' || last[len - 1] == '\r'))
      last[--len] = '\0';
  }
  return n;
}

// `key`, `battery`, `panel` and `usb` in hardware context; the words were
// checked when the command was parsed.
// The remote's key 0x1c: "display" in the key table, the playback key of
// the application (between the capture applications and PLAY); the IR map
// gives it one frame.
constexpr uint32_t IR_DISPLAY_CODE = 0xfd906f;
// These two names do not go through the key model but are sent as an infrared frame, so
// input_usage() and input_action() both ask here before treating a name as a board key.
bool is_remote_key(const char *name) { return !strcmp(name, "display") || !strcmp(name, "playback"); }

// "FORMAT WxH FPS DIR" of a webcam start: false when it is not that.
bool webcam_args(const char *text, char *format, uint16_t *w, uint16_t *h, uint32_t *fps, char *dir)
{
  // The %n stores how many characters were read but does not add to the result, so four
  // conversions are expected. For "mjpeg 640x480 30 /tmp/out" used becomes 17, where the directory
  // begins; everything from there on is the directory, blanks included. If nothing follows the
  // rate, text[used] is the terminator and the text is refused.
  unsigned ww = 0, hh = 0, f = 0;
  int used = 0;
  if (!text || sscanf(text, "%15s %ux%u %u %n", format, &ww, &hh, &f, &used) != 4 || used <= 0 ||
      !text[used] || ww == 0 || hh == 0 || ww > 4096 || hh > 4096 || f == 0 || f > 60)
    return false;
  // The caller's dir must hold PATH_MAX bytes and its format 16, the latter matching the %15s
  // above.
  snprintf(dir, PATH_MAX, "%s", text + used);
  *w = uint16_t(ww), *h = uint16_t(hh), *fps = f;
  return true;
}

// The host's webcam session: start FORMAT WxH FPS DIR, or stop.
void webcam_action(const char *how, const char *rest, monitor_reply_fn reply, void *ctx)
{
  if (!strcmp(how, "stop")) {
    // A negative result means no session was running; otherwise it is the number of frames
    // reported to the user.
    int n = usbh_webcam_stop();
    if (n < 0)
      reply_to(reply, ctx, "error: usb webcam: no session runs");
    else
      reply_to(reply, ctx, "usb: webcam stopped, %d frames", n);
    return;
  }
  char format[16] = {}, dir[PATH_MAX] = {}, err[96] = {};
  uint16_t w = 0, h = 0;
  uint32_t fps = 0;
  // The session is started only if the arguments parse. If they do not, err is still empty, and
  // that is how the reply below chooses the usage text over the host's own message.
  if (!webcam_args(rest, format, &w, &h, &fps, dir) ||
      usbh_webcam_start(format, w, h, fps, dir, err, sizeof err) != 0)
    reply_to(reply, ctx, "error: usb webcam: %s", err[0] ? err : "start FORMAT WxH FPS DIR");
  else
    reply_to(reply, ctx, "usb: webcam %s %ux%u at %u fps into %s", format, unsigned(w), unsigned(h),
             unsigned(fps), dir);
}

// The cable and the bus, in hardware context.
void usb_action(const char *what, const char *arg, const char *arg2, monitor_reply_fn reply, void *ctx)
{
  char line[128];
  if (!strcmp(what, "plug")) {
    // A plug without a further word means a host, so "usb plug" and "usb plug host" do the same.
    bool host = !arg || !strcmp(arg, "host");
    usb_bus_plug(host ? 1 : 0);
    reply_to(reply, ctx, "usb: plugged%s", host ? "" : " (charger)");
  } else if (!strcmp(what, "unplug")) {
    usb_bus_unplug();
    reply_to(reply, ctx, "usb: unplugged");
  } else if (!strcmp(what, "suspend") || !strcmp(what, "resume")) {
    usb_bus_suspend(!strcmp(what, "suspend"));
    reply_to(reply, ctx, "usb: %s", what);
  } else if (!strcmp(what, "reset")) {
    usb_bus_reset();
    reply_to(reply, ctx, "usb: reset");
  } else if (!strcmp(what, "nbd")) {
    int lun = arg2 ? atoi(arg2) : 0;
    if (usbh_nbd_start(arg, lun) == 0)
      reply_to(reply, ctx, "usb: nbd on %s, LUN %d", arg, lun);
    else
      reply_to(reply, ctx, "error: usb nbd %s failed", arg);
  } else if (!strcmp(what, "bitstream")) {
    if (usbh_bitstream_serve(arg) == 0)
      reply_to(reply, ctx, "usb: bitstream serves %s", arg);
    else
      reply_to(reply, ctx, "error: usb bitstream %s: not a directory", arg);
  } else if (!strcmp(what, "webcam")) {
    webcam_action(arg, arg2, reply, ctx);
  } else if (!strcmp(what, "lsusb")) {
    // Without a device descriptor the host has enumerated nothing, and there is nothing to decode.
    if (!usbh_device_desc()) {
      reply_to(reply, ctx, "usb: no device enumerated");
      return;
    }
    // usbh_lsusb() takes a plain function and one pointer, so the lambda cannot capture. This
    // struct carries both the reply function and its context through that pointer, and lives on
    // the stack for the length of the call.
    struct sink {
      monitor_reply_fn reply;
      void *ctx;
    } k = {reply, ctx};
    usbh_lsusb(
        [](void *c, const char *l) {
          reply_to(static_cast<sink *>(c)->reply, static_cast<sink *>(c)->ctx, "%s", l);
        },
        &k);
  } else if (!strcmp(what, "fault")) {
    if (udc_model_fault(arg, uint32_t(strtoul(arg2, nullptr, 0))) == 0)
      reply_to(reply, ctx, "usb: fault %s %s", arg, arg2);
    else
      reply_to(
          reply, ctx,
          "error: usb fault nak-in N | stall-next EP | crc-error EP | babble EP | reset-in MS | detach-in MS");
  } else {
    usb_bus_status(line, sizeof line);
    reply_to(reply, ctx, "%s", line);
  }
}

// `gyro shake X Y HZ` split in four words: x the third, "Y HZ" the fourth.
// True when the numbers are whole and in the gyro model's ranges.
bool gyro_args(const char *xs, const char *rest, double *x, double *y, double *hz)
{
  // For "gyro shake 20 10 5" xs is "20" and rest is "10 5". The first number must use up its whole
  // word, and rest must hold exactly two numbers, with %c catching anything more.
  char tail = 0;
  char *end = nullptr;
  *x = strtod(xs, &end);
  if (end == xs || *end || sscanf(rest, "%lf %lf %c", y, hz, &tail) != 2)
    return false;
  // Both rates may be negative, so their size is what is limited, to 200; the frequency must lie
  // between 0.1 and 50. The outputs may have been written even when the result is false.
  return fabs(*x) <= 200 && fabs(*y) <= 200 && *hz >= 0.1 && *hz <= 50;
}

void input_action(char *args, monitor_reply_fn reply, void *ctx)
{
  // The split must use four words, the same number as the check in monitor_command(), or the words
  // would differ from those that input_usage() approved. The fourth takes the rest of the line,
  // such as "Y HZ" of a gyro shake or "FORMAT WxH FPS DIR" of a webcam start.
  char *w[4] = {};
  int n = split(args, w, 4);
  if (n >= 2 && !strcmp(w[0], "key") && !is_remote_key(w[1])) {
    // A key without an action is a tap, and a tap is passed on as a hold of 0 ms. That value
    // cannot come from the user, since input_usage() accepts a hold only with a time above 0.
    const char *how = n >= 3 ? w[2] : "tap";
    int rc;
    if (!strcmp(how, "press"))
      rc = keys_model_press(w[1]);
    else if (!strcmp(how, "release"))
      rc = keys_model_release(w[1]);
    else if (!strcmp(how, "hold"))
      rc = keys_model_hold(w[1], uint32_t(strtoul(w[3], nullptr, 10)));
    else
      rc = keys_model_hold(w[1], 0);
    if (rc == 0)
      reply_to(reply, ctx, "key: %s %s%s%s", w[1], how, n == 4 ? " " : "", n == 4 ? w[3] : "");
    else
      reply_to(reply, ctx, "error: no key %s", w[1]);
  } else if (n == 2 && !strcmp(w[0], "ir")) {
    int rc = !strcmp(w[1], "repeat") ? ir_model_send_nec_repeat()
                                     : ir_model_send_nec(uint32_t(strtoul(w[1], nullptr, 0)));
    if (rc == 0)
      reply_to(reply, ctx, "ir: %s sent", w[1]);
    else
      reply_to(reply, ctx, "error: the remote's frames are still being sent");
  } else if (n >= 2 && !strcmp(w[0], "key") && is_remote_key(w[1])) {
    (void)ir_model_send_nec(IR_DISPLAY_CODE);
    reply_to(reply, ctx, "key: %s sent by the remote", w[1]);
  } else if (n == 2 && !strcmp(w[0], "battery")) {
    keys_model_battery(uint32_t(strtoul(w[1], nullptr, 0)));
    reply_to(reply, ctx, "battery: %s counts", w[1]);
  } else if (n == 2 && !strcmp(w[0], "panel")) {
    keys_model_panel(!strcmp(w[1], "close"));
    reply_to(reply, ctx, "panel: %s", w[1]);
  } else if (n == 4 && !strcmp(w[0], "gsensor") && !strcmp(w[1], "shock")) {
    cma3000_model_shock(int32_t(strtol(w[2], nullptr, 10)), uint32_t(strtoul(w[3], nullptr, 10)));
    reply_to(reply, ctx, "gsensor: shock %s mg for %s ms", w[2], w[3]);
  } else if (n == 4 && !strcmp(w[0], "gsensor")) {
    cma3000_model_set(int32_t(strtol(w[1], nullptr, 10)), int32_t(strtol(w[2], nullptr, 10)),
                      int32_t(strtol(w[3], nullptr, 10)));
    reply_to(reply, ctx, "gsensor: X %s Y %s Z %s mg", w[1], w[2], w[3]);
  } else if (n >= 2 && !strcmp(w[0], "gyro")) {
    double x = 0, y = 0, hz = 0;
    if (n == 4 && gyro_args(w[2], w[3], &x, &y, &hz) && gyro_model_shake(x, y, hz) == 0) {
      reply_to(reply, ctx, "gyro: shake %g %g dps at %g Hz%s", x, y, hz,
               gyro_model_fitted() ? "" : " (no gyro fitted: camsim --gyro)");
    } else {
      gyro_model_still();
      reply_to(reply, ctx, "gyro: still");
    }
  } else if (n == 3 && !strcmp(w[0], "jack")) {
    (void)jack_model_set(w[1], !strcmp(w[2], "in"));
    reply_to(reply, ctx, "jack: %s %s", w[1], w[2]);
  } else if (n >= 2 && !strcmp(w[0], "usb")) {
    usb_action(w[1], n >= 3 ? w[2] : nullptr, n >= 4 ? w[3] : nullptr, reply, ctx);
  }
}

// A whole decimal number (a sign allowed when negative is true).
bool decimal(const char *s, bool negative)
{
  // A number too large for long is clamped by strtol to its limit, so the range check refuses it
  // too. An empty string fails because end has not moved, and "12x" fails because end does not
  // reach the terminator.
  char *end = nullptr;
  if (!negative && *s == '-')
    return false;
  long v = strtol(s, &end, 10);
  return end != s && !*end && v >= -100000 && v <= 100000;
}

// Checks an input command where it arrives: NULL when it is well-formed,
// else its usage.
const char *input_usage(char **w, int n)
{
  if (!strcmp(w[0], "key")) {
    static const char usage[] = "error: key NAME [press|release|tap|hold MS]";
    // The remote can only send a frame, so press, release and hold are not offered for its keys:
    // "key display hold 500" goes on to the ordinary key checks.
    if ((n == 2 || (n == 3 && !strcmp(w[2], "tap"))) && is_remote_key(w[1]))
      return nullptr;  // the remote's key: one frame, a tap
    if (n < 2 || !keys_model_known(w[1]))
      return usage;
    if (n == 2)
      return nullptr;
    if (n == 3 && (!strcmp(w[2], "press") || !strcmp(w[2], "release") || !strcmp(w[2], "tap")))
      return nullptr;
    char *end = nullptr;
    // The conversion has to stand first, as it sets the end pointer that the later terms look at.
    if (n == 4 && !strcmp(w[2], "hold") && strtoul(w[3], &end, 10) > 0 && end && !*end)
      return nullptr;
    return usage;
  }
  if (!strcmp(w[0], "battery")) {
    char *end = nullptr;
    // Base 0 accepts decimal, 0x hexadecimal and leading-zero octal. The minus sign is refused by
    // hand because strtoul accepts one and wraps the value to a positive number.
    if (n == 2 && strtoul(w[1], &end, 0) <= 1023 && end && !*end && *w[1] != '-')
      return nullptr;
    return "error: battery COUNTS (0-1023)";
  }
  if (!strcmp(w[0], "ir")) {
    char *end = nullptr;
    // The code is parsed in 64 bits and then limited to 32, so a value such as 0x1fd807f00 is
    // refused rather than cut down.
    if (n == 2 && (!strcmp(w[1], "repeat") || (strtoull(w[1], &end, 0) <= 0xffffffffULL && end && !*end)))
      return nullptr;
    return "error: ir CODE | ir repeat";
  }
  if (!strcmp(w[0], "panel"))
    return n == 2 && (!strcmp(w[1], "open") || !strcmp(w[1], "close")) ? nullptr : "error: panel open|close";
  if (!strcmp(w[0], "usb")) {
    // With "usb" alone there is no second word, so w[0] is compared instead. It cannot equal
    // "plug", and the checks below then end in the usage line.
    bool plug = !strcmp(w[1 < n ? 1 : 0], "plug");
    if ((n == 2 && (plug || !strcmp(w[1], "unplug") || !strcmp(w[1], "suspend") || !strcmp(w[1], "resume") ||
                    !strcmp(w[1], "reset") || !strcmp(w[1], "status") || !strcmp(w[1], "lsusb"))) ||
        (n == 3 && plug && (!strcmp(w[2], "host") || !strcmp(w[2], "charger"))))
      return nullptr;
    char *end = nullptr;
    if (n == 3 && !strcmp(w[1], "bitstream"))
      return nullptr;
    if (n == 3 && !strcmp(w[1], "webcam") && !strcmp(w[2], "stop"))
      return nullptr;
    if (n == 4 && !strcmp(w[1], "webcam") && !strcmp(w[2], "start")) {
      char format[16] = {}, dir[PATH_MAX] = {};
      uint16_t ww = 0, hh = 0;
      uint32_t fps = 0;
      // The results are thrown away here: the same text is parsed again by webcam_action() when
      // the board runs it. Sharing webcam_args() keeps the two from disagreeing.
      if (webcam_args(w[3], format, &ww, &hh, &fps, dir))
        return nullptr;
      return "error: usb webcam start FORMAT WxH FPS DIR (FORMAT mjpeg, yuy2, h264 or pcm, FPS 1-60) | usb webcam stop";
    }
    // The LUN is optional and runs from 0 to 15; decimal() with no sign allowed rules out negative
    // ones before atoi is used.
    if (n >= 3 && n <= 4 && !strcmp(w[1], "nbd") && (n == 3 || (decimal(w[3], false) && atoi(w[3]) <= 15)))
      return nullptr;
    if (n == 4 && !strcmp(w[1], "fault") &&
        (!strcmp(w[2], "nak-in") || !strcmp(w[2], "stall-next") || !strcmp(w[2], "reset-in") ||
         !strcmp(w[2], "detach-in") || !strcmp(w[2], "crc-error") || !strcmp(w[2], "babble")) &&
        strtoul(w[3], &end, 0) <= 0xffffffffUL && end && !*end && *w[3] != '-')
      return nullptr;
    return "error: usb plug [host|charger] | unplug | suspend | resume | reset | status | lsusb | nbd SOCKET [LUN] | bitstream DIR | webcam start FORMAT WxH FPS DIR | webcam stop | fault KIND ARG";
  }
  if (!strcmp(w[0], "gsensor")) {
    if (n == 4 && strcmp(w[1], "shock") != 0 && decimal(w[1], true) && decimal(w[2], true) &&
        decimal(w[3], true))
      return nullptr;
    if (n == 4 && !strcmp(w[1], "shock") && decimal(w[2], true) && decimal(w[3], false))
      return nullptr;
    return "error: gsensor X Y Z (mg) | gsensor shock MG MS";
  }
  if (!strcmp(w[0], "gyro")) {
    double x = 0, y = 0, hz = 0;
    if ((n == 2 && !strcmp(w[1], "still")) ||
        (n == 4 && !strcmp(w[1], "shake") && gyro_args(w[2], w[3], &x, &y, &hz)))
      return nullptr;
    return "error: gyro shake DPS_X DPS_Y HZ (|DPS| up to 200, HZ 0.1-50) | gyro still";
  }
  if (!strcmp(w[0], "jack")) {
    if (n == 3 && (!strcmp(w[1], "av") || !strcmp(w[1], "hdmi") || !strcmp(w[1], "charger")) &&
        (!strcmp(w[2], "in") || !strcmp(w[2], "out")))
      return nullptr;
    return "error: jack av|hdmi|charger in|out";
  }
  return "";
}

// Must list the same first words that input_usage() and input_action() know. A word added in one
// of them is not reached until it is added here as well.
bool is_input_command(const char *w0)
{
  return !strcmp(w0, "key") || !strcmp(w0, "ir") || !strcmp(w0, "battery") || !strcmp(w0, "panel") ||
         !strcmp(w0, "usb") || !strcmp(w0, "gsensor") || !strcmp(w0, "jack") || !strcmp(w0, "gyro");
}

// ---- Terminal --------------------------------------------------------------------------------
constexpr uint8_t CTRL_A = 0x01;

struct term_state {
  // Recursive because a typed command is parsed with the lock held, and its immediate reply comes
  // back through term_reply() on the same thread, which takes the lock again.
  std::recursive_mutex mtx;  // the reader thread types, the board replies
  bool monitor = false;
  // Ctrl-A was the last byte seen. It is kept here rather than in the filter because the byte that
  // completes the sequence may arrive in a later call.
  bool escape = false;
  // Set and cleared with the lock held, so the board's thread never sees it true; only a reply
  // sent from within the parse does.
  bool running = false;  // a typed command is being parsed
  std::string line;
  // The sink for text to the terminal. Until monitor_set_term_output() provides one, everything
  // written is dropped.
  void (*put)(void *, const char *, size_t) = nullptr;
  void *ctx = nullptr;
};
term_state term;
hold_queue term_hold;

void term_write(const char *s, size_t n)
{
  if (term.put)
    term.put(term.ctx, s, n);
}
void term_write(const char *s) { term_write(s, strlen(s)); }

// A reply while the command is parsed goes under it; one that comes later
// from the board replaces the prompt line, which is drawn again below it.
void term_reply(void *, const char *line)
{
  std::lock_guard<std::recursive_mutex> g(term.mtx);
  // Replies from the board arrive at any time while a line may be half typed. The carriage return
  // and the erase sequence clear that line, the reply takes its place, and the prompt and the
  // typed text are drawn again. In console mode there is no prompt to restore.
  bool redraw = !term.running && term.monitor;
  if (!term.running)
    term_write("\r\x1b[K");
  term_write(line);
  term_write("\r\n");
  if (redraw) {
    term_write(PROMPT);
    term_write(term.line.data(), term.line.size());
  }
}

// The caller holds the lock. A half-typed line is thrown away on each switch, in both directions,
// so the monitor starts with an empty one.
void term_switch()
{
  term.monitor = !term.monitor;
  term.line.clear();
  if (term.monitor) {
    term_write("\r\ncamsim monitor (Ctrl-A c returns to the console, \"help\" lists commands)\r\n");
    term_write(PROMPT);
  } else {
    term_write("\r\n");
  }
}

void term_monitor_byte(uint8_t b)
{
  // Either character ends a line, so a pasted CR LF pair runs the command once and then shows one
  // more prompt for the empty second line.
  if (b == '\r' || b == '\n') {
    term_write("\r\n");
    term.running = true;
    if (!term.line.empty()) {
      term_hold.reply = term_reply;
      (void)monitor_feed_line(&term_hold, term.line.c_str());
    }
    term.running = false;
    term.line.clear();
    term_write(PROMPT);
  } else if (b == 0x7f || b == 0x08) {
    // The sequence steps back, overwrites with a blank and steps back again. At an empty line
    // nothing is sent, which keeps the prompt from being rubbed out.
    if (!term.line.empty()) {
      term.line.pop_back();
      term_write("\b \b");
    }
  } else if (b >= 0x20 && b < 0x7f && term.line.size() < PATH_MAX + 32) {
    term.line.push_back(char(b));
    char c = char(b);
    term_write(&c, 1);
  }
}

// ---- Socket or FIFO ----------------------------------------------------------------------------
constexpr int MAX_CONNS = 8;

// One slot of the listener's table. Its address is the ctx of the replies and posted actions, so
// the slot stays in use until its pending count has run out, even after the script has gone.
struct conn {
  // Each connection has its own queue, so a wait in one script does not hold the commands of
  // another.
  hold_queue hold;
  int fd = -1;
  std::string in;
  bool eof = false;  // the script ended its side: only replies still go out
  // Counts posted actions and, in addition, one for a running wait. It is guarded by the
  // listener's lock, as the feeding thread raises it and the board lowers it.
  int pending = 0;   // posted commands not answered yet
};

struct listener {
  std::mutex mtx;      // guards the connections' fds against replies from the board
  int listen_fd = -1;  // socket
  int fifo_fd = -1;    // FIFO
  std::string fifo_in;
  conn conns[MAX_CONNS];
  std::string path;
  // True only when this process bound the socket, so that monitor_stop() removes its own file and
  // leaves a FIFO the user made alone.
  bool own_socket = false;
  int wake[2] = {-1, -1};  // a 0 byte stops the thread, 1 rebuilds its poll set
  pthread_t thread;
  bool running = false;
};
listener lsn;
char socket_path[sizeof(sockaddr_un::sun_path)];  // the socket to remove on a fatal signal

void conn_reply(void *ctx, const char *line)
{
  auto *c = static_cast<conn *>(ctx);
  std::lock_guard<std::mutex> g(lsn.mtx);
  if (c->fd < 0)
    return;  // the script went away
  std::string s = std::string(line) + "\n";
  // MSG_NOSIGNAL keeps a vanished reader from raising SIGPIPE. MSG_DONTWAIT keeps the board from
  // stalling on a script that does not read, at the price that a reply which finds the buffer full
  // is lost.
  ssize_t r = send(c->fd, s.data(), s.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  (void)r;
}

// The caller holds lsn.mtx. An fd of -1 is what marks the slot as free, and the other fields are
// reset so that the next connection starts from nothing.
void conn_close_locked(conn &c)
{
  if (c.fd >= 0)
    close(c.fd);
  c.fd = -1;
  c.in.clear();
  c.eof = false;
  c.pending = 0;
}

void conn_posted(void *ctx)
{
  std::lock_guard<std::mutex> g(lsn.mtx);
  static_cast<conn *>(ctx)->pending++;
}

void conn_answered(void *ctx)
{
  auto *c = static_cast<conn *>(ctx);
  std::lock_guard<std::mutex> g(lsn.mtx);
  // Suppose a script sends "wait 1" and "sd remove" and ends its side. The wait counts 2, one for
  // the hold and one for its action. Starting the timer leaves 1, the resumed "sd remove" raises
  // it to 2, the end of the hold leaves 1, and the removal's answer reaches 0. Only then is the
  // connection closed.
  if (--c->pending > 0 || !c->eof)
    return;
  conn_close_locked(*c);
  char b = 1;  // the slot is free again
  ssize_t r = write(lsn.wake[1], &b, 1);
  (void)r;
}

// End of the script's input: close now, or once the posted commands answered.
void conn_input_ended(conn &c)
{
  // Replies given during parsing have already been sent, because the same thread parsed the lines
  // before it saw the end of input. Only posted commands can still owe an answer.
  std::lock_guard<std::mutex> g(lsn.mtx);
  if (c.pending > 0)
    c.eof = true;
  else
    conn_close_locked(c);
}

// A FIFO has no way back to its writer, so the answers go to the simulator's own standard error.
void fifo_reply(void *, const char *line) { fprintf(stderr, "monitor: %s\n", line); }

hold_queue fifo_hold;

// Runs every whole line of buf; keeps the rest.
void take_lines(std::string &buf, hold_queue &h)
{
  size_t at;
  // A read may end anywhere in a line. With "sd remove\nhel" in the buffer, "sd remove" is run and
  // "hel" waits for the next read. Each line is erased from the buffer before it is fed, and empty
  // ones are skipped.
  while ((at = buf.find('\n')) != std::string::npos) {
    std::string line = buf.substr(0, at);
    buf.erase(0, at + 1);
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    if (!line.empty())
      (void)monitor_feed_line(&h, line.c_str());
  }
  if (buf.size() > PATH_MAX + 64)
    buf.clear();  // no line end in sight: not a command
}

hold_queue script_hold;

void close_conn(conn &c)
{
  std::lock_guard<std::mutex> g(lsn.mtx);
  conn_close_locked(c);
}

void *listener_main(void *)
{
  for (;;) {
    // The set is built afresh on every pass: the wake pipe first, then the socket or FIFO, then
    // the open connections. Slots accepted or closed in the meantime are so taken into account.
    pollfd fds[2 + MAX_CONNS];
    int n = 0;
    fds[n++] = {lsn.wake[0], POLLIN, 0};
    int src = lsn.listen_fd >= 0 ? lsn.listen_fd : lsn.fifo_fd;
    fds[n++] = {src, POLLIN, 0};
    int idx[MAX_CONNS];
    {
      std::lock_guard<std::mutex> g(lsn.mtx);
      for (int i = 0; i < MAX_CONNS; i++) {
        // A connection whose input has ended is left out: its socket would be reported readable at
        // every poll and the loop would spin until the last answer.
        if (lsn.conns[i].fd >= 0 && !lsn.conns[i].eof) {
          // Poll entries are packed while connection slots are not, so idx maps them back. If only
          // slots 0 and 3 are open, entries 2 and 3 of fds belong to slots idx[0] = 0 and idx[1] =
          // 3.
          idx[n - 2] = i;
          fds[n++] = {lsn.conns[i].fd, POLLIN, 0};
        }
      }
    }
    int r = poll(fds, nfds_t(n), -1);
    if (r < 0 && errno != EINTR)
      break;
    // An interrupted poll leaves the revents without meaning, so the set is rebuilt and polled
    // again.
    if (r <= 0)
      continue;
    if (fds[0].revents) {
      char b = 0;
      if (read(lsn.wake[0], &b, 1) != 1 || b == 0)
        break;  // monitor_stop
      // Any other byte only asks for a new poll set. Events pending on the other descriptors are
      // not lost, as poll reports them again on the next pass.
      continue;
    }
    if (fds[1].revents & POLLIN) {
      if (lsn.listen_fd >= 0) {
        int fd = accept(lsn.listen_fd, nullptr, nullptr);
        if (fd >= 0) {
          std::lock_guard<std::mutex> g(lsn.mtx);
          // The search and the claim happen under the lock because the board may be closing a slot
          // at the same time. When all eight are in use, the new connection is closed at once and
          // the script sees the end of its stream.
          conn *free_c = nullptr;
          for (auto &c : lsn.conns)
            if (c.fd < 0) {
              free_c = &c;
              break;
            }
          if (free_c) {
            free_c->fd = fd;
            free_c->in.clear();
          } else {
            close(fd);
          }
        }
      } else {
        char buf[512];
        ssize_t got = read(lsn.fifo_fd, buf, sizeof buf);
        if (got > 0) {
          lsn.fifo_in.append(buf, size_t(got));
          fifo_hold.reply = fifo_reply;
          take_lines(lsn.fifo_in, fifo_hold);
        }
      }
    }
    for (int k = 2; k < n; k++) {
      if (!fds[k].revents)
        continue;
      conn &c = lsn.conns[idx[k - 2]];
      char buf[512];
      // This reads without the lock. That works because the board closes a connection only once
      // eof is set, and only this thread sets it, after which the slot is no longer polled.
      ssize_t got = read(c.fd, buf, sizeof buf);
      if (got <= 0) {
        conn_input_ended(c);
        continue;
      }
      c.in.append(buf, size_t(got));
      // The reply and context are set before any line is fed, as the queue passes them on to each
      // command. conn_reply is also the mark by which answers are counted.
      c.hold.reply = conn_reply;
      c.hold.ctx = &c;
      take_lines(c.in, c.hold);
    }
  }
  return nullptr;
}

}  // namespace

extern "C" {

void monitor_reply_stderr(void *, const char *line) { fprintf(stderr, "camsim: %s\n", line); }

int monitor_sd_insert_now(const char *image, monitor_reply_fn reply, void *ctx)
{
  // This test must come before the path is copied: the card in the slot still points at sd_image,
  // and overwriting it would change the path under that card.
  if (sdcard_in_slot(SD_SOCKET)) {
    reply_to(reply, ctx, "error: the SD card slot is occupied");
    return -1;
  }
  struct stat sb;
  if (!image || !*image || stat(image, &sb) != 0 || !S_ISREG(sb.st_mode)) {
    reply_to(reply, ctx, "error: %s is not a card image", image && *image ? image : "(none)");
    return -1;
  }
  snprintf(sd_image, sizeof sd_image, "%s", image);
  sdcard_config_t cfg{};
  // The limit belongs to the smaller kind: an image of exactly 2147483648 bytes becomes an SDSC
  // card, and one byte more makes it SDHC.
  cfg.kind = uint64_t(sb.st_size) <= SDSC_MAX_BYTES ? SDCARD_SDSC : SDCARD_SDHC;
  cfg.image = sd_image;
  sdcard_t *card = sdcard_open(&cfg);
  if (!card) {
    reply_to(reply, ctx, "error: cannot use %s as a card: %s", image, sdcard_open_error());
    return -1;
  }
  if (sdcard_insert(SD_SOCKET, card) != 0) {
    // The card belongs to this function until the slot has taken it, so a refused insert has to
    // close it here.
    sdcard_close(card);
    reply_to(reply, ctx, "error: the card does not go into the slot");
    return -1;
  }
  reply_to(reply, ctx, "sd: %s card %s inserted", cfg.kind == SDCARD_SDHC ? "SDHC" : "SDSC", image);
  return 0;
}

int monitor_sd_remove_now(monitor_reply_fn reply, void *ctx)
{
  // Removal hands the card back to the caller, which then has to close it. A null result means the
  // slot was empty.
  sdcard_t *card = sdcard_remove(SD_SOCKET);
  if (!card) {
    reply_to(reply, ctx, "error: the SD card slot is empty");
    return -1;
  }
  sdcard_close(card);
  reply_to(reply, ctx, "sd: card removed");
  return 0;
}

// Parses one command on the caller's thread. Help, quit and usage errors are answered here;
// everything that touches a device is posted and answered later from hardware context. A return of
// 0 thus means accepted, and -1 refused. Commands that must respect a wait go through
// monitor_feed_line() instead.
int monitor_command(const char *text, monitor_reply_fn reply, void *ctx)
{
  char line[PATH_MAX + 64];
  if (!text || strlen(text) >= sizeof line) {
    reply_to(reply, ctx, "error: command too long");
    return -1;
  }
  strcpy(line, text);
  char *w[3] = {};
  // The split works on a copy, so text stays whole for the branches that post the entire line or
  // split it in another way.
  int n = split(line, w, 3);
  if (n == 0)
    return 0;
  if (!strcmp(w[0], "help") && n == 1) {
    help(reply, ctx);
    return 0;
  }
  if (!strcmp(w[0], "quit") && n == 1) {
    reply_to(reply, ctx, "powering off");
    board_request_power_off();
    return 0;
  }
  // Asked before the "sd" branch below, which knows only insert and remove and answers any other
  // sd command with its usage. Storage commands are posted unchecked, so their errors come from
  // the action.
  if (monitor_storage_is_command(text))
    return post(ACT_STORAGE, text, reply, ctx);
  if (monitor_hdmi_is_command(text)) {
    if (const char *usage = monitor_hdmi_usage(text)) {
      reply_to(reply, ctx, "%s", usage);
      return -1;
    }
    return post(ACT_HDMI, text, reply, ctx);
  }
  if (monitor_avin_is_command(text)) {
    if (const char *usage = monitor_avin_usage(text)) {
      reply_to(reply, ctx, "%s", usage);
      return -1;
    }
    return post(ACT_AVIN, text, reply, ctx);
  }
  if (!strcmp(w[0], "sd")) {
    if (n == 3 && !strcmp(w[1], "insert"))
      return post(ACT_SD_INSERT, w[2], reply, ctx);
    if (n == 2 && !strcmp(w[1], "remove"))
      return post(ACT_SD_REMOVE, nullptr, reply, ctx);
    reply_to(reply, ctx, "error: sd insert IMAGE | sd remove");
    return -1;
  }
  // monitor_feed_line() takes a valid wait out before it gets this far. What arrives here is a
  // wait given directly to this function, or a malformed one found among held lines.
  if (!strcmp(w[0], "wait")) {
    reply_to(reply, ctx, "error: wait holds the commands of a connection, FIFO or script");
    return -1;
  }
  if (is_input_command(w[0])) {
    char all[PATH_MAX + 64];
    strcpy(all, text);
    // These commands need four words where the general split makes three, hence the second copy.
    // It is as large as line, whose length check above covers this strcpy too.
    char *iw[4] = {};
    int in = split(all, iw, 4);
    if (const char *usage = input_usage(iw, in)) {
      reply_to(reply, ctx, "%s", usage);
      return -1;
    }
    return post(ACT_INPUT, text, reply, ctx);
  }
  if (!strcmp(w[0], "speaker")) {
    if (n == 2)
      return post(ACT_SPEAKER, w[1], reply, ctx);
    reply_to(reply, ctx, "error: speaker FILE.wav | speaker off");
    return -1;
  }
  if (!strcmp(w[0], "mic") || !strcmp(w[0], "spdif")) {
    if (n == 2)
      return post(!strcmp(w[0], "mic") ? ACT_MIC : ACT_SPDIF, w[1], reply, ctx);
    reply_to(reply, ctx, "error: mic FILE.wav | mic off | spdif FILE");
    return -1;
  }
  if (!strcmp(w[0], "gps")) {
    if (n == 2 && !strcmp(w[1], "stop"))
      return post(ACT_GPS, "stop", reply, ctx);
    if (n == 2 || (n == 3 && !strcmp(w[2], "loop"))) {
      char args[PATH_MAX + 4];
      // The loop flag is coded as the first character so that one string carries both values: "gps
      // a.nmea loop" is posted as "1 a.nmea". A plain "stop" has no such prefix, which is how
      // gps_action() knows it.
      snprintf(args, sizeof args, "%d %s", n == 3 ? 1 : 0, w[1]);
      return post(ACT_GPS, args, reply, ctx);
    }
    reply_to(reply, ctx, "error: gps FILE.nmea [loop] | gps stop");
    return -1;
  }
  if (!strcmp(w[0], "dsp") && n >= 2) {
    // split() ended the words of the copy but moved nothing, so the offset of w[1] in line is also
    // its offset in text. For "dsp snap a.png" that is 4, and the action gets "snap a.png" uncut.
    const char *rest = text + (w[1] - line);
    return post(ACT_DSP, rest, reply, ctx);
  }
  if (!strcmp(w[0], "sensor") && n == 3 && !strcmp(w[1], "defects")) {
    const char *rest = text + (w[1] - line);  // "defects COUNT SEED", taken by the DSP's action
    return post(ACT_DSP, rest, reply, ctx);
  }
  reply_to(reply, ctx, "error: unknown command \"%s\" (help lists the commands)", w[0]);
  return -1;
}

}  // extern "C"

namespace {

// The way in for every source that may use "wait". While a wait is in force the line is only
// queued, and 0 then says nothing about whether the command is valid; its errors come when it is
// run.
int monitor_feed_line(hold_queue *h, const char *line)
{
  std::string l = line;
  {
    std::lock_guard<std::mutex> g(h->mtx);
    if (h->waiting) {
      h->lines.push_back(l);
      return 0;
    }
    if (!is_wait(l))
      goto run;
    vtime_t d;
    if (!parse_wait(line, &d)) {
      reply_to(h->reply, h->ctx, "error: wait SECONDS");
      return -1;
    }
    // Set before the action is posted, so that the very next line from this source is held even
    // though the board has not started the timer yet.
    h->waiting = true;
    if (h->reply == conn_reply)
      conn_posted(h->ctx);  // the connection stays until the held lines ran
    if (post(ACT_WAIT, nullptr, h->reply, h->ctx, h, d) != 0) {
      // No timer will run, so the flag must be taken back, or every later line of this source
      // would be held for good. hold_finished() undoes the count taken just above.
      h->waiting = false;
      hold_finished(h);
      return -1;
    }
    return 0;
  }
run:
  return monitor_command(line, h->reply, h->ctx);
}

}  // namespace

extern "C" {

// Reads the whole file at once: lines up to the first wait are handed over right away, and the
// rest are queued and run in virtual time after this has returned. Blank lines and those starting
// with # are skipped. Only an unreadable file gives -1; a failing command does not stop the
// script.
int monitor_run_script(const char *path)
{
  FILE *f = fopen(path, "r");
  if (!f) {
    fprintf(stderr, "camsim: cannot read the monitor script %s: %s\n", path, strerror(errno));
    return -1;
  }
  script_hold.reply = monitor_reply_stderr;
  char line[PATH_MAX + 64];
  while (fgets(line, sizeof line, f)) {
    line[strcspn(line, "\r\n")] = '\0';
    char *p = line + strspn(line, " \t");
    if (!*p || *p == '#')
      continue;
    (void)monitor_feed_line(&script_hold, p);
  }
  fclose(f);
  return 0;
}

void monitor_set_term_output(void (*put)(void *ctx, const char *text, size_t n), void *ctx)
{
  std::lock_guard<std::recursive_mutex> g(term.mtx);
  term.put = put;
  term.ctx = ctx;
}

// Separates the monitor's keystrokes from the console's. Bytes for the console are written to out
// and counted in the result; the rest are consumed here. Each input byte yields at most one output
// byte, so out needs room for n.
size_t monitor_term_filter(const uint8_t *in, size_t n, uint8_t *out)
{
  std::lock_guard<std::recursive_mutex> g(term.mtx);
  size_t k = 0;
  for (size_t i = 0; i < n; i++) {
    uint8_t b = in[i];
    if (term.escape) {
      term.escape = false;
      if (b == 'c') {
        term_switch();
        continue;
      }
      if (b == 'x') {
        term_write("\r\ncamsim: powering off\r\n");
        board_request_power_off();
        continue;
      }
      if (b != CTRL_A)
        continue;  // an unknown escape is dropped
      if (!term.monitor)
        out[k++] = CTRL_A;
      continue;
    }
    if (b == CTRL_A) {
      term.escape = true;
      continue;
    }
    if (term.monitor)
      term_monitor_byte(b);
    else
      out[k++] = b;
  }
  return k;
}

// Works from the plain char array instead of lsn.path and calls only unlink(), which POSIX permits
// inside a signal handler.
void monitor_unlink_socket(void)
{
  if (socket_path[0])
    unlink(socket_path);
}

int monitor_term_active(void) { return term.monitor ? 1 : 0; }

// Returns the keyboard to the console and forgets a pending Ctrl-A and a half-typed line. The
// output function stays as it was set.
void monitor_term_reset(void)
{
  std::lock_guard<std::recursive_mutex> g(term.mtx);
  term.monitor = false;
  term.escape = false;
  term.line.clear();
}

// The path decides the transport: an existing FIFO is read, and anything else is served as a UNIX
// stream socket. A second call while the thread runs is refused. Once the descriptors are open,
// failures go through monitor_stop(), which copes with a half-built state.
int monitor_listen(const char *path)
{
  if (lsn.running || !path || !*path)
    return -1;
  lsn.path = path;
  struct stat sb;
  if (stat(path, &sb) == 0 && S_ISFIFO(sb.st_mode)) {
    // Read-write, so that the FIFO stays open between writers.
    lsn.fifo_fd = open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (lsn.fifo_fd < 0) {
      fprintf(stderr, "camsim: cannot open the monitor FIFO %s: %s\n", path, strerror(errno));
      return -1;
    }
  } else {
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    if (strlen(path) >= sizeof sa.sun_path) {
      fprintf(stderr, "camsim: the monitor socket path %s is too long\n", path);
      return -1;
    }
    strcpy(sa.sun_path, path);
    if (stat(path, &sb) == 0) {
      // Anything that is not a socket is left untouched, so a mistyped path cannot delete an
      // ordinary file.
      if (!S_ISSOCK(sb.st_mode)) {
        fprintf(stderr, "camsim: %s is neither a FIFO nor a socket\n", path);
        return -1;
      }
      // A socket that answers is another camsim's; one nobody serves was
      // left behind by an earlier run and is replaced.
      int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      bool served = probe >= 0 && connect(probe, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0;
      if (probe >= 0)
        close(probe);
      if (served) {
        fprintf(stderr, "camsim: another camsim serves the monitor on %s\n", path);
        return -1;
      }
      unlink(path);
    }
    lsn.listen_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (lsn.listen_fd < 0 || bind(lsn.listen_fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 ||
        listen(lsn.listen_fd, 4) != 0) {
      fprintf(stderr, "camsim: cannot serve the monitor on %s: %s\n", path, strerror(errno));
      if (lsn.listen_fd >= 0)
        close(lsn.listen_fd);
      lsn.listen_fd = -1;
      return -1;
    }
    lsn.own_socket = true;
    // Recorded only after bind and listen have worked, so the signal path does not remove a socket
    // this process does not serve.
    snprintf(socket_path, sizeof socket_path, "%s", path);
  }
  if (pipe(lsn.wake) != 0) {
    monitor_stop();
    return -1;
  }
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256 * 1024);
  sigset_t all, old;
  sigfillset(&all);
  // A new thread inherits the signal mask of its creator. Blocking everything around
  // pthread_create() keeps signals away from the listener, and the caller's own mask is restored
  // right after.
  pthread_sigmask(SIG_BLOCK, &all, &old);
  int rc = pthread_create(&lsn.thread, &attr, listener_main, nullptr);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    fprintf(stderr, "camsim: cannot start the monitor thread\n");
    monitor_stop();
    return -1;
  }
  lsn.running = true;
  return 0;
}

// Can be called in any state, including after a partly failed monitor_listen(): descriptors at -1
// are skipped and the thread is joined only if it was started.
void monitor_stop(void)
{
  if (lsn.running) {
    char c = 0;
    ssize_t r = write(lsn.wake[1], &c, 1);
    (void)r;
    // The join has to come before the closing below, because the thread polls and reads these
    // descriptors until it ends.
    pthread_join(lsn.thread, nullptr);
    lsn.running = false;
  }
  for (auto &c : lsn.conns)
    close_conn(c);
  for (int *fd : {&lsn.listen_fd, &lsn.fifo_fd, &lsn.wake[0], &lsn.wake[1]}) {
    if (*fd >= 0)
      close(*fd);
    *fd = -1;
  }
  if (lsn.own_socket)
    unlink(lsn.path.c_str());
  lsn.own_socket = false;
  socket_path[0] = '\0';
  lsn.fifo_in.clear();
}

}  // extern "C"
