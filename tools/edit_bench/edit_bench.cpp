// Benchmark of the ISO editor. A 1080p30 15 Mbit/s H.264 clip with AAC
// (ffmpeg's libx264 and AAC encoder) is recorded through the MP4 muxer on
// the board and doubled by the editor's own merges of copies of it until
// the recording lasts about 30 minutes (the merges copy no media byte, the
// copies are made with mtools). A divide at the middle and a partial delete
// of the middle third then run on copies of that card under callgrind,
// counted while the edit command runs (the board's other tasks, the file
// system and the card model included), with the bytes the card model took.
// Beside them callgrind counts ffmpeg -ss/-t -c copy making the same cuts
// (the two kept parts of each edit; joining a partial delete's parts would
// cost ffmpeg more) and the bytes it writes. Goal: at most 5 % of ffmpeg's
// instructions and at most 1 MB written. Run by hand:
//   edit_bench [--minutes=N]   (EDIT_BENCH_KEEP=1 keeps callgrind's profiles and the card)
// The driver runs itself as "edit_bench --edit=divide|delete IMG FRAMES" under
// valgrind for the two edits.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <sstream>
#include <string>

#include <valgrind/callgrind.h>

#include "mw/cmd/mw_cmd_edt.h"
#include "mw/edtmgr/edtmgr.h"
#include "mw/fmt/iso/iso_fixture.h"
#include "platform/bus/dram.h"
#include "sim/models/sdcard.h"
#include "sim/models/uart_model.h"

namespace {

constexpr uint32_t TICK = 3003;  // 90 kHz ticks of a 30000/1001 frame
const char *const NAME = "D:\\MOV00001.MP4";

std::string self;

// The edit command on the board, waited for; its result event.
uint32_t edit_on_board(mw_cmd_t cmd, const std::vector<std::string> &names, uint64_t a, uint64_t b,
                       uint32_t *written)
{
  static uint32_t event;
  event = 0;
  (void)isotest::storage_setup();
  (void)mw_set_event_cb([](uint32_t e) {
    event = e;
    return 0;
  });
  int32_t inst = mw_impl_ids.editor_iso;
  (void)mw_edit_cmd(MW_EDITOR_CLEAN_LIST, inst, 0);
  for (const std::string &n : names) {
    auto p = isotest::w(n.c_str());
    edtmgr_add_t add = {p.data(), {uint32_t(mw_impl_ids.stream_file), 0}};
    if (mw_edit_cmd(MW_EDITOR_ADD_FILE, inst, mw_cmd_arg(&add)) != 0)
      return 0;
  }
  (void)mw_edit_cmd(MW_EDITOR_MARK_A, inst, int32_t(a / 90));
  (void)mw_edit_cmd(MW_EDITOR_MARK_B, inst, int32_t(b / 90));
  // The shell prints its banner and prompt while the board starts, a byte
  // at a time: the count starts once the console has been quiet for 200 ms,
  // so that it holds the edit and what runs beside it, not the start-up.
  for (int i = 0; i < 1000 && (uart_model_console_tx_end() == 0 ||
                               vcpu_now() < uart_model_console_tx_end() + 200 * VTIME_MS);
       i++)
    (void)dly_tsk(10);
  sdcard_stats_t st0{}, st1{};
  sdcard_get_stats(sdcard_in_slot(0), &st0);
  CALLGRIND_START_INSTRUMENTATION;
  (void)mw_edit_cmd(cmd | MW_EDITOR_WAIT, inst, 0);
  CALLGRIND_STOP_INSTRUMENTATION;
  sdcard_get_stats(sdcard_in_slot(0), &st1);
  if (written)
    *written = st1.blocks_written - st0.blocks_written;
  return event;
}

// Frames of the recording on the card.
uint32_t frames_of(const std::string &img)
{
  std::string f = isotest::pull(img, NAME + 3);
  std::string n = isotest::run_out("ffprobe -v error -select_streams v:0 -count_packets -show_entries "
                                   "stream=nb_read_packets -of csv=p=0 " +
                                   f);
  unlink(f.c_str());
  return uint32_t(atoi(n.c_str()));
}

// What callgrind counted for a command run under it: the instructions
// collected and the command's own output.
struct counted {
  uint64_t total = 0;
  std::string log;
};

counted callgrind(const std::string &cmd)
{
  counted c;
  std::string out = imgdisk::tmp_name("callgrind.out"), log = out + ".log";
  (void)imgdisk::sh("valgrind --tool=callgrind --callgrind-out-file=" + out + " " + cmd + " > " + log +
                    " 2>&1");
  c.log = isotest::run_out("cat " + log);
  size_t at = c.log.find("Collected :");
  if (at == std::string::npos)
    fprintf(stderr, "callgrind gave no count for %s:\n%s\n", cmd.c_str(), c.log.c_str());
  else
    c.total = strtoull(c.log.c_str() + at + 11, nullptr, 10);
  // EDIT_BENCH_KEEP=1 keeps the profiles for callgrind_annotate.
  if (getenv("EDIT_BENCH_KEEP"))
    fprintf(stderr, "profile of %s: %s\n", cmd.c_str(), out.c_str());
  else
    unlink(out.c_str());
  unlink(log.c_str());
  return c;
}

// The size of a host file (beyond 2 GB too).
uint64_t size_of(const std::string &f)
{
  return strtoull(isotest::run_out("stat -c %s " + f + " 2>/dev/null").c_str(), nullptr, 10);
}

// One edit on a copy of the card under callgrind, then ffmpeg cutting the
// parts it keeps from the same source.
void run(const char *what, const std::string &img, uint32_t frames, const std::string &src, double a_s,
         double b_s)
{
  std::string copy = img + "." + what;
  (void)imgdisk::sh("cp --sparse=always " + img + " " + copy);
  counted ours = callgrind("--instr-atstart=no " + self + " --edit=" + what + " " + copy + " " +
                           std::to_string(frames));
  size_t at = ours.log.find("written=");
  uint64_t written = at == std::string::npos ? 0 : strtoull(ours.log.c_str() + at + 8, nullptr, 10) * 512;
  unlink(copy.c_str());
  std::string left = imgdisk::tmp_name("left.mp4"), right = imgdisk::tmp_name("right.mp4");
  char a[32], b[32];
  snprintf(a, sizeof a, "%.3f", a_s);
  snprintf(b, sizeof b, "%.3f", b_s);
  uint64_t ffmpeg =
      callgrind("ffmpeg -v error -y -i " + src + " -map 0 -t " + a + " -c copy " + left).total +
      callgrind("ffmpeg -v error -y -ss " + std::string(b) + " -i " + src + " -map 0 -c copy " + right).total;
  uint64_t ffmpeg_written = size_of(left) + size_of(right);
  unlink(left.c_str());
  unlink(right.c_str());
  double ff = ffmpeg ? double(ffmpeg) : 1.0;
  printf("%s: the board during the edit %llu instructions, ffmpeg -c copy %llu: ratio %.4f (goal <= 0.05); "
         "%llu bytes written (%s 1 MB), ffmpeg %llu\n",
         what, static_cast<unsigned long long>(ours.total), static_cast<unsigned long long>(ffmpeg),
         double(ours.total) / ff, static_cast<unsigned long long>(written),
         written <= (1u << 20) ? "<=" : ">", static_cast<unsigned long long>(ffmpeg_written));
  fflush(stdout);
}

// The edit of the recording on the card (run under callgrind): prints the
// blocks the card took.
int edit_mode(const char *what, const std::string &img, uint32_t frames)
{
  uint32_t written = 0, ev = 0;
  aiotest::boot(
      img,
      [&] {
        if (strcmp(what, "divide") == 0)
          ev = edit_on_board(MW_EDITOR_DIVIDE, {NAME}, uint64_t(frames / 2) * TICK + TICK / 2, 0, &written);
        else
          ev = edit_on_board(MW_EDITOR_PARTIAL_DELETE, {NAME}, uint64_t(frames / 3) * TICK + TICK / 2,
                             uint64_t(2 * frames / 3) * TICK + TICK / 2, &written);
      },
      7200);
  fprintf(stderr, "written=%u\n", written);
  if (ev != MW_EDITOR_EVT_DONE) {
    fprintf(stderr, "the %s ended in event 0x%x\n", what, ev);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv)
{
  if (dram_init() != 0)
    return 2;
  self = argv[0];
  unsigned minutes = 30;
  for (int i = 1; i < argc; i++) {
    if (strncmp(argv[i], "--minutes=", 10) == 0)
      minutes = unsigned(atoi(argv[i] + 10));
    if (strncmp(argv[i], "--edit=", 7) == 0 && i + 2 < argc)
      return edit_mode(argv[i] + 7, argv[i + 1], uint32_t(atoi(argv[i + 2])));
  }
  // The clip: 1/128 of the recording, doubled seven times.
  uint32_t clip = minutes * 60 * 30 / 128;
  isotest::video_es video = isotest::make_video("1920x1080", 30000, 1001, clip, 15,
                                                "-preset ultrafast -b:v 15M -maxrate 15M -bufsize 15M");
  isotest::audio_es audio = isotest::make_audio(clip * 1001 / 30000.0 + 0.2);
  std::string img = sdsys::make_card("8G", "-F 32 -s 64");
  aiotest::boot(img, [&] {
    (void)isotest::storage_setup();
    isotest::rec_opts o;
    o.name = NAME;
    o.video = &video;
    o.audio = &audio;
    o.budget = 8;
    if (isotest::record(o).close_rc != 0)
      fprintf(stderr, "the recording failed\n");
  });
  unlink(video.path.c_str());
  for (int i = 0; i < 7; i++) {
    std::string part = imgdisk::tmp_name("part.mp4");
    (void)imgdisk::sh("mcopy -n -i " + img + " ::MOV00001.MP4 " + part + " && mcopy -o -i " + img + " " +
                      part + " ::MOV00002.MP4");
    unlink(part.c_str());
    uint32_t ev = 0;
    aiotest::boot(img, [&] {
      ev = edit_on_board(MW_EDITOR_MERGE, {NAME, "D:\\MOV00002.MP4"}, 0, 0, nullptr);
    });
    if (ev != MW_EDITOR_EVT_DONE) {
      fprintf(stderr, "merge %d ended in event 0x%x\n", i, ev);
      unlink(img.c_str());
      return 1;
    }
  }
  uint32_t frames = frames_of(img);
  std::string src = isotest::pull(img, "MOV00001.MP4");
  printf("recording: %u frames (%.1f min), %llu bytes\n", frames, frames * 1001 / 30000.0 / 60,
         static_cast<unsigned long long>(size_of(src)));
  double s = 1001 / 30000.0;
  // The cuts fall on the key frames at or before the marks (groups of 15).
  double mid = frames / 2 / 15 * 15 * s, third = frames / 3 / 15 * 15 * s, two = 2 * frames / 3 / 15 * 15 * s;
  run("divide", img, frames, src, mid, mid);
  run("delete", img, frames, src, third, two);
  unlink(src.c_str());
  // EDIT_BENCH_KEEP=1 keeps the card too, for runs of --edit on it.
  if (getenv("EDIT_BENCH_KEEP"))
    fprintf(stderr, "card: %s (%u frames)\n", img.c_str(), frames);
  else
    unlink(img.c_str());
  return 0;
}
