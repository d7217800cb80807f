// Instructions per second of the webcam path, counted by callgrind, against
// the 216 M instructions a second of the ARM926EJ-S core: 640x480 MJPEG at
// 30 frames a second (pictures made once by ffmpeg) and 48 kHz stereo PCM
// in 20 ms frames go through the PC-camera stream (payload headers, the
// frame's packets), the video class's transmit and the device stack to the
// controller model, while the in-process host has committed the stream and
// gathers the frames. Instructions count while the stream handles a write:
// the stream, the transmit, the stack and whatever runs while the write
// waits for its transfer (the stack's task, the interrupt service and the
// controller model's and the host's work in that window), so the figure is
// an upper bound of the firmware's share. The sound frames are refused by
// the UVC set's stream (it carries pictures only) and cost their check.
//   webcam_bench [--seconds=N]     (10 by default)
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <valgrind/callgrind.h>

#include <string>
#include <vector>

#include "mw/cmd/mw_cmd_stream.h"
#include "mw/mw_stream.h"
#include "mw/usbstream/usbstream.h"
#include "platform/bus/dram.h"
#include "platform/fat/image_disk.h"
#include "sim/usb/host/usbh.h"
#include "sim/usb/host/usbh_uvc.h"
#include "sim/usb/usb_bus.h"
#include "tests/usb/stack/usb_fixture.h"
#include "tools/common/callgrind_count.h"
#include "usb/class/udf_class.h"
#include "usb/stack/usb_stack.h"
#include "usb/usb_class.h"
#include "usb/video/uavc.h"

namespace {

constexpr double BUDGET = 216e6;                          // instructions a second
constexpr uint32_t FPS = 30, PCM_FRAME = 48000 / 50 * 4;  // 20 ms of 48 kHz stereo 16-bit

std::string build_file(const char *name) { return std::string(TEST_BINARY_DIR) + "/tools/usb_bench/" + name; }

std::vector<std::vector<uint8_t>> pictures;
volatile int writer_done;
uint32_t written, frames_seen;

void on_frame(void *, const uint8_t *, uint32_t, uint32_t) { frames_seen++; }

int32_t timed_write(ctx_stream_t *h, uint32_t kind, uint32_t pts, const uint8_t *data, uint32_t len)
{
  uint32_t desc[7] = {kind, 0, pts, 0, 0, 0, 0};
  str_pccam_ops.set(h, MW_STREAM_IO_DESC, uint32_t(reinterpret_cast<uintptr_t>(desc)));
  CALLGRIND_TOGGLE_COLLECT;
  int32_t r = str_pccam_ops.write(h, int32_t(len), data);
  CALLGRIND_TOGGLE_COLLECT;
  return r;
}

// The muxer's task: a picture every 1/30 s and a sound frame every 20 ms,
// in virtual time.
void writer_task(intptr_t)
{
  static uint8_t pcm[PCM_FRAME];
  for (uint32_t i = 0; i < PCM_FRAME; i++)
    pcm[i] = uint8_t(i * 37);
  ctx_stream_t h{};
  if (str_pccam_ops.open(&h, nullptr, nullptr) == 0) {
    const uint32_t ms_total = uint32_t(pictures.size()) * 1000 / FPS;
    uint32_t next_pic = 0, next_pcm = 0;
    for (uint32_t ms = 0; ms < ms_total; ms++) {
      if (ms * FPS >= next_pic * 1000 && next_pic < pictures.size()) {
        const auto &p = pictures[next_pic];
        if (timed_write(&h, 2, next_pic * 3003, p.data(), uint32_t(p.size())) == 0)
          written++;
        next_pic++;
      }
      if (ms >= next_pcm * 20) {
        (void)timed_write(&h, 0, next_pcm * 1800, pcm, PCM_FRAME);
        next_pcm++;
      }
      dly_tsk(1);
    }
    str_pccam_ops.close(&h);
  }
  writer_done = 1;
  ext_tsk();
}

// The firmware run, in the child under callgrind.
int run(unsigned seconds)
{
  const std::string dir = imgdisk::tmp_name("webcam_bench");
  std::string out;
  if (imgdisk::sh("rm -rf " + dir + " && mkdir -p " + dir +
                      " && ffmpeg -v error -f lavfi -i testsrc=size=640x480:rate=30 -t " +
                      std::to_string(seconds) + " -c:v mjpeg -q:v 4 " + dir + "/%06d.jpg",
                  &out) != 0) {
    fprintf(stderr, "webcam_bench: ffmpeg made no pictures: %s\n", out.c_str());
    return 1;
  }
  for (unsigned i = 1;; i++) {
    char name[32];
    snprintf(name, sizeof name, "/%06u.jpg", i);
    FILE *f = fopen((dir + name).c_str(), "rb");
    if (!f)
      break;
    std::vector<uint8_t> b(200000);
    b.resize(fread(b.data(), 1, b.size(), f));
    fclose(f);
    pictures.push_back(std::move(b));
  }
  (void)imgdisk::sh("rm -rf " + dir, &out);
  bool ok = false;
  usbfix::run([&] {
    uvc_select_vendor_desc();
    if (usb_class_init(USB_CLASS_VIDEO) != 0)
      return;
    usb_bus_plug(1);
    for (int i = 0; i < 400 && usbh_enum_state() != 2; i++)
      dly_tsk(5);
    for (int i = 0; i < 200 && udf_class_state(0) != 3; i++)
      dly_tsk(5);
    static usbh_uvc_info_t info;
    static usbh_uvc_commit_t commit;
    size_t len = 0;
    const uint8_t *cfg = usbh_config_desc(&len);
    if (!cfg || usbh_uvc_parse(cfg, len, &info) != 0)
      return;
    commit = {};
    commit.format = 1;
    commit.frame = 2;  // 640x480
    commit.interval = 333333;
    if (usbh_uvc_start_commit(&commit) != 0)
      return;
    for (int i = 0; i < 400 && !commit.done; i++)
      dly_tsk(5);
    if (commit.status != 0)
      return;
    static usbh_uvc_stream_t stream;
    stream = {};
    stream.ep = info.ep;
    stream.packet = info.alt_packet[commit.alt];
    stream.frame = on_frame;
    if (usbh_uvc_stream_start(&stream) != 0 || str_pccam_ops.init() != 0)
      return;
    writer_done = 0;
    T_CTSK ct = {TA_HLNG | TA_ACT, 0, reinterpret_cast<FP>(writer_task), 10, 8192, nullptr};
    if (acre_tsk(&ct) <= 0)
      return;
    for (unsigned i = 0; i < seconds * 400 + 2000 && !writer_done; i++)
      dly_tsk(5);
    dly_tsk(50);
    usbh_uvc_stream_stop();
    ok = writer_done && stream.bad_headers == 0;
    usb_bus_unplug();
    usb_device_release();
  });
  fprintf(stderr, "webcam_bench: %u pictures written, %u gathered by the host\n", unsigned(written),
          unsigned(frames_seen));
  ok = ok && written == pictures.size() && frames_seen + 1 >= written;
  if (!ok)
    fprintf(stderr, "webcam_bench: the stream failed\n");
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv)
{
  unsigned seconds = 10;
  for (int i = 1; i < argc; i++)
    if (!strncmp(argv[i], "--seconds=", 10))
      seconds = unsigned(atoi(argv[i] + 10));
  if (argc > 2 && !strcmp(argv[1], "run")) {
    if (dram_init() != 0) {
      fprintf(stderr, "webcam_bench: DRAM cannot be mapped\n");
      return 1;
    }
    return run(unsigned(atoi(argv[2])));
  }
  if (seconds == 0)
    return 2;
  std::string prof = build_file("webcam_bench.callgrind");
  printf(
      "Webcam path, 640x480 MJPEG at 30 fps with 48 kHz stereo PCM, %u s: instructions per second, budget %.0f M/s\n",
      seconds, BUDGET / 1e6);
  double n = callgrind_count(std::string(argv[0]) + " run " + std::to_string(seconds), prof, false);
  if (n < 0) {
    printf("no measurement (valgrind and ffmpeg are needed; the stream must succeed)\n");
    return 1;
  }
  double fw = n / seconds;
  printf(
      "firmware (PC-camera stream, transmit, stack; an upper bound): %8.2f M/s, %5.2f %% of the budget (goal 20 %%)%s\n",
      fw / 1e6, 100 * fw / BUDGET, fw / BUDGET <= 0.20 ? "" : "  OVER");
  return 0;
}
