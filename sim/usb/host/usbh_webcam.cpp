// The monitor's webcam session: the frame of the wanted format and size is
// found in the configuration the host read, committed at the wanted rate,
// and the stream's frames are written into the session's directory.
#include "sim/usb/host/usbh_webcam.h"

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "sim/usb/host/usbh.h"
#include "sim/usb/host/usbh_uac.h"
#include "sim/usb/host/usbh_uvc.h"
#include "sim/usb/host/usbh_wav.h"

namespace {

// Records one session at a time into a directory, with all of its state in ws. The start call
// picks a path by format and by what the configuration descriptor holds: microphone PCM, the
// vendor bulk endpoint, or a video-class commit whose completion starts the stream. Each path sets
// running before it starts its driver, because the frame, sound and commit callbacks do nothing
// while running is false; a failed start clears it again and closes the files. Stopping clears
// running, stops the stream that the sound and bulk flags select, and then closes the files.
struct session {
  bool running = false;
  bool yuy2 = false;
  bool bulk = false;   // the vendor webcam: pictures on the bulk endpoint
  bool h264 = false;   // its H.264 stream into stream.h264
  bool sound = false;  // the microphone: PCM into audio.wav
  std::string wav;
  usbh_uac_stream_t mic{};
  FILE *vendor_wav = nullptr;  // the vendor webcam's sound (0x82): 48 kHz stereo
  uint32_t vendor_wav_bytes = 0;
  std::string dir;
  FILE *csv = nullptr, *yuv = nullptr, *h264_file = nullptr;
  uint32_t written = 0;
  int status = 1;
  usbh_uvc_info_t info{};
  usbh_uvc_commit_t commit{};
  usbh_uvc_stream_t stream{};
  usbh_uvc_bulk_t vendor{};
} ws;

void on_frame(void *, const uint8_t *data, uint32_t len, uint32_t pts)
{
  if (!ws.running)
    return;
  // Raw video goes back to back into one file, so the bytes column of frames.csv gives the
  // boundaries: after frames of 100 and 250 bytes, the third begins at offset 350.
  if (ws.yuy2 || ws.h264) {
    FILE *out = ws.yuy2 ? ws.yuv : ws.h264_file;
    if (out)
      (void)fwrite(data, 1, len, out);
  } else {
    char name[32];
    snprintf(name, sizeof name, "/%06u.jpg", unsigned(ws.written));
    FILE *f = fopen((ws.dir + name).c_str(), "wb");
    if (f) {
      (void)fwrite(data, 1, len, f);
      fclose(f);
    }
  }
  if (ws.csv)
    fprintf(ws.csv, "%u,%u,%u,%u,%u,0\n", unsigned(ws.written), unsigned(ws.stream.fid), unsigned(len),
            unsigned(pts), unsigned(ws.stream.scr));
  // Advanced last, so that a picture's file name and its CSV row carry the same number: the first
  // is 000000.jpg and row 0.
  ws.written++;
}

void on_vendor_pcm(void *, const uint8_t *data, uint32_t len)
{
  if (!ws.running || !ws.vendor_wav)
    return;
  // With an item size of 1, fwrite returns bytes, so the count holds what the file took, and the
  // WAV header gets that size at the close.
  ws.vendor_wav_bytes += uint32_t(fwrite(data, 1, len, ws.vendor_wav));
}

void committed(usbh_uvc_commit_t *c)
{
  // A stop during the negotiation has already closed the files; its late result must not start the
  // stream.
  if (!ws.running)
    return;
  // The session stays running after a failed commit, with the status kept for usbh_webcam_status,
  // until usbh_webcam_stop ends it.
  if (c->status != 0) {
    fprintf(stderr, "usb host: webcam: the commit failed at request %d (%d)\n", c->step, c->status);
    ws.status = c->status;
    return;
  }
  ws.stream = {};
  ws.stream.ep = ws.info.ep;
  // The packet size belongs to the alternate setting the commit arrived at, so it is known only
  // now.
  ws.stream.packet = ws.info.alt_packet[c->alt];
  ws.stream.frame = on_frame;
  ws.status = usbh_uvc_stream_start(&ws.stream);
}

// Also serves starts that failed halfway: files not opened are null and skipped, and the pointers
// are cleared so that a second call closes nothing twice.
void close_files()
{
  usbh_wav_close(ws.vendor_wav, 48000, 2, ws.vendor_wav_bytes);
  ws.vendor_wav = nullptr;
  if (ws.csv)
    fclose(ws.csv);
  if (ws.yuv)
    fclose(ws.yuv);
  if (ws.h264_file)
    fclose(ws.h264_file);
  ws.csv = ws.yuv = ws.h264_file = nullptr;
}

// The directory must exist already; it is not created. On success the frame count is back at 0 and
// frames.csv holds its heading row.
bool open_dir(const char *dir)
{
  struct stat sb {};
  if (stat(dir, &sb) != 0 || !S_ISDIR(sb.st_mode))
    return false;
  ws.dir = dir;
  ws.written = 0;
  ws.csv = fopen((ws.dir + "/frames.csv").c_str(), "w");
  if (!ws.csv)
    return false;
  fprintf(ws.csv, "frame,fid,bytes,pts,scr,error\n");
  return true;
}

// The microphone set's streaming interface (audio class, streaming
// sub-class) and its isochronous endpoint: the interface number, or -1.
int audio_stream_interface(const uint8_t *cfg, size_t len, uint8_t *ep)
{
  int iface = -1, cur = -1;
  bool in_audio = false;
  *ep = 0;
  // Each descriptor begins with its own length. A length below 2 ends the walk, since a zero would
  // never advance.
  for (size_t off = 0; off + 2 <= len && cfg[off] >= 2; off += cfg[off]) {
    const uint8_t *d = cfg + off;
    if (d[1] == 4 && d[0] >= 9) {
      in_audio = d[5] == 0x01 && d[6] == 0x02;
      cur = d[2];
    } else if (in_audio && d[1] == 5 && d[0] >= 7 && (d[3] & 3) == 1 && (d[2] & 0x80)) {
      *ep = d[2];
      // The endpoint belongs to the interface descriptor last seen. If interface 3 has an empty
      // setting 0 and a setting 1 with IN endpoint 0x83, the result is 3 with ep 0x83. The walk
      // goes on, so a later match replaces an earlier one.
      iface = cur;
    }
  }
  return iface;
}

int start_sound(const uint8_t *cfg, size_t len, const char *dir, char *err, size_t err_len)
{
  uint8_t ep = 0;
  const int iface = audio_stream_interface(cfg, len, &ep);
  if (iface < 0) {
    snprintf(err, err_len, "no microphone enumerated");
    return -1;
  }
  if (!open_dir(dir)) {
    snprintf(err, err_len, "the directory cannot be written");
    return -1;
  }
  // The microphone's wav_path points into this string, so it lives in the session and must stay
  // unchanged while the stream runs.
  ws.wav = ws.dir + "/audio.wav";
  ws.mic = {};
  ws.mic.ep = ep;
  ws.mic.iface = uint8_t(iface);
  ws.mic.packet = uint16_t(usbh_max_packet(ep));
  ws.mic.rate = 48000;
  ws.mic.channels = 1;
  ws.mic.wav_path = ws.wav.c_str();
  ws.sound = true;
  ws.running = true;
  if (usbh_uac_start(&ws.mic) != 0) {
    ws.running = ws.sound = false;
    close_files();
    snprintf(err, err_len, "the stream did not start");
    return -1;
  }
  return 0;
}

// The vendor webcam's picture endpoint: bulk IN 0x81 in a vendor interface.
bool vendor_picture_endpoint(const uint8_t *cfg, size_t len)
{
  bool vendor = false;
  // Every interface descriptor sets the vendor flag anew, so endpoint 0x81 counts only when it
  // follows a vendor-class interface.
  for (size_t off = 0; off + 2 <= len && cfg[off] >= 2; off += cfg[off]) {
    const uint8_t *d = cfg + off;
    if (d[1] == 4 && d[0] >= 9)
      vendor = d[5] == 0xff;
    else if (vendor && d[1] == 5 && d[0] >= 7 && d[2] == 0x81 && (d[3] & 3) == 2)
      return true;
  }
  return false;
}

int start_vendor(const char *dir, bool h264, char *err, size_t err_len)
{
  // The order matters: open_dir sets ws.dir, which the H.264 path is built from.
  if (!open_dir(dir) ||
      (h264 && (ws.h264_file = fopen((ws.dir + "/stream.h264").c_str(), "wb")) == nullptr)) {
    close_files();
    snprintf(err, err_len, "the directory cannot be written");
    return -1;
  }
  ws.yuy2 = false;
  ws.h264 = h264;
  ws.bulk = true;
  ws.vendor = {};
  ws.vendor.ep = 0x81;
  ws.vendor.frame = on_frame;
  ws.vendor.raw = h264 ? 1 : 0;
  ws.wav = ws.dir + "/audio.wav";
  ws.vendor_wav = usbh_wav_open(ws.wav.c_str(), 48000, 2);
  ws.vendor_wav_bytes = 0;
  // Sound is optional here: if the WAV file cannot be opened, audio_ep stays 0 and the pictures
  // are still recorded.
  if (ws.vendor_wav) {
    ws.vendor.audio_ep = 0x82;
    ws.vendor.pcm = on_vendor_pcm;
  }
  ws.status = 1;
  ws.running = true;
  if (usbh_uvc_bulk_start(&ws.vendor) != 0) {
    ws.running = false;
    close_files();
    snprintf(err, err_len, "the stream did not start");
    return -1;
  }
  return 0;
}

}  // namespace

int usbh_webcam_start(const char *format, uint16_t width, uint16_t height, uint32_t fps, const char *dir,
                      char *err, size_t err_len)
{
  auto refuse = [&](const char *why) {
    snprintf(err, err_len, "%s", why);
    return -1;
  };
  if (ws.running)
    return refuse("a webcam session runs: usb webcam stop first");
  const bool yuy2 = !strcmp(format, "yuy2"), h264 = !strcmp(format, "h264");
  // Handled before the rate check: for sound, the size and rate arguments are not looked at.
  if (!strcmp(format, "pcm")) {
    size_t len = 0;
    const uint8_t *cfg = usbh_config_desc(&len);
    if (usbh_enum_state() != 2 || !cfg)
      return refuse("no microphone enumerated");
    return start_sound(cfg, len, dir, err, err_len);
  }
  if (!yuy2 && !h264 && strcmp(format, "mjpeg") != 0)
    return refuse("format: mjpeg, yuy2, h264 or pcm");
  if (fps == 0 || fps > 60)
    return refuse("frame rate: 1 to 60");
  size_t len = 0;
  const uint8_t *cfg = usbh_config_desc(&len);
  if (usbh_enum_state() != 2 || !cfg || usbh_uvc_parse(cfg, len, &ws.info) != 0)
    return refuse("no video-class device enumerated");
  // No video streaming interface was found, so only the vendor endpoint can serve.
  if (ws.info.vs_interface < 0) {
    // The vendor webcam: its MJPEG pictures (or the H.264 stream of a
    // recording) come at the rate and size the camera streams; nothing is
    // negotiated.
    if (yuy2 || !vendor_picture_endpoint(cfg, len))
      return refuse("no video-class device enumerated");
    return start_vendor(dir, h264, err, err_len);
  }
  if (h264)
    return refuse("the H.264 stream comes on the vendor set's bulk endpoint");
  const usbh_uvc_frame_t *pick = nullptr;
  // The first match wins. Comparing the uncompressed flag with yuy2 keeps an MJPEG request from
  // taking a YUY2 frame of the same size, and the reverse.
  for (int i = 0; i < ws.info.n_frames && !pick; i++) {
    const usbh_uvc_frame_t &f = ws.info.frames[i];
    if (f.width == width && f.height == height && (f.uncompressed != 0) == yuy2)
      pick = &f;
  }
  if (!pick)
    return refuse("the device offers no such format and size");
  struct stat sb {};
  if (stat(dir, &sb) != 0 || !S_ISDIR(sb.st_mode))
    return refuse("not a directory");
  ws.dir = dir;
  ws.yuy2 = yuy2;
  ws.written = 0;
  ws.csv = fopen((ws.dir + "/frames.csv").c_str(), "w");
  if (yuy2)
    ws.yuv = fopen((ws.dir + "/stream.yuv").c_str(), "wb");
  if (!ws.csv || (yuy2 && !ws.yuv)) {
    close_files();
    return refuse("the directory cannot be written");
  }
  fprintf(ws.csv, "frame,fid,bytes,pts,scr,error\n");
  ws.commit = {};
  ws.commit.format = pick->format_index;
  ws.commit.frame = pick->frame_index;
  // Video class intervals count 100 ns units: 30 frames a second gives 333333. The check above
  // keeps fps from being 0 here.
  ws.commit.interval = 10000000u / fps;
  ws.commit.on_done = committed;
  ws.status = 1;
  ws.running = true;
  if (usbh_uvc_start_commit(&ws.commit) != 0) {
    ws.running = false;
    close_files();
    return refuse("the negotiation did not start");
  }
  // Success means only that the negotiation began; usbh_webcam_status stays 1 until committed has
  // run.
  return 0;
}

int usbh_webcam_stop(void)
{
  if (!ws.running)
    return -1;
  ws.running = false;
  if (ws.sound)
    usbh_uac_stop(nullptr);
  else if (ws.bulk)
    usbh_uvc_bulk_stop();
  else
    usbh_uvc_stream_stop();
  // Cleared only after the branch above has used them. The video-class path does not set them
  // itself, so a leftover h264 would send its MJPEG frames to the wrong branch of on_frame.
  ws.bulk = ws.sound = ws.h264 = false;
  close_files();
  return int(ws.written);
}

uint32_t usbh_webcam_frames(void) { return ws.written; }

// On the bulk path nothing is negotiated, so the driver's own status is reported.
int usbh_webcam_status(void) { return ws.bulk ? ws.vendor.status : ws.status; }
