// Benchmark of the ISO muxer. A 1080p30 15 Mbit/s H.264 stream with AAC
// (made by ffmpeg's libx264 and AAC encoder) is recorded through the MP4
// muxer on the board onto a card image. Google Benchmark reports the CPU
// time of the muxer's own work (its open, process and close calls on the
// recording task; the file system's server task and the card model are
// not counted) per second of media, and the CPU time of ffmpeg -c copy
// writing the same streams to MP4; the ratio is printed, the goal being at
// most half of ffmpeg's. The AVI muxer records the same streams beside it
// (goal: at most 1.2 times the MP4 muxer's time), and ffmpeg -c copy to AVI
// is timed for comparison. The AVCHD and TS muxers record 1080p30 18 Mbit/s
// with AC-3 beside ffmpeg -c copy writing the same streams to M2TS, the
// goal being at most ffmpeg's time. Run by hand:
//   iso_bench [--seconds=N] [benchmark options]
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include <string>

#include "mw/fmt/avi/fmt_avimux.h"
#include "mw/fmt/iso/iso_fixture.h"
#include "mw/fmt/ts/ts_fixture.h"
#include "platform/bus/dram.h"

namespace {

unsigned seconds = 10;
isotest::video_es video;
isotest::audio_es audio;
std::string audio_path;
double mux_s, ffmpeg_s, avi_s, ffmpeg_avi_s;
double msmp4_s;
isotest::video_es video_eos;  // the same with the encoder's end-of-stream unit at the stop
isotest::video_es video18;    // the transport streams' video
isotest::audio_es ac3;
std::string ac3_path, mp4_src;
double avchd_s, ts_s, ffmpeg_m2ts_s;

void prepare()
{
  video = isotest::make_video("1920x1080", 30000, 1001, seconds * 30, 15,
                              "-preset ultrafast -b:v 15M -maxrate 15M -bufsize 15M");
  audio = isotest::make_audio(seconds + 0.5);
  video_eos = video;
  static const uint8_t EOS[] = {0, 0, 0, 1, 0x0b};
  video_eos.aus.back().bytes.insert(video_eos.aus.back().bytes.end(), EOS, EOS + 5);
  audio_path = std::string(TEST_BINARY_DIR) + "/iso_bench.aac";
  std::string out;
  (void)imgdisk::sh("ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=48000:duration=" +
                        std::to_string(seconds + 0.5) + " -ac 2 -c:a aac -b:a 128k -f adts " + audio_path,
                    &out);
  video18 = isotest::make_video("1920x1080", 30000, 1001, seconds * 30, 15,
                                "-preset ultrafast -b:v 18M -maxrate 18M -bufsize 18M");
  ac3.frames = tstest::make_ac3(seconds + 0.5);
  ac3.type = 0x2000;
  ac3.spf = 1536;
  ac3_path = std::string(TEST_BINARY_DIR) + "/iso_bench.ac3";
  FILE *f = fopen(ac3_path.c_str(), "wb");
  for (const auto &fr : ac3.frames)
    fwrite(fr.data(), 1, fr.size(), f);
  fclose(f);
  // ffmpeg's M2TS copy starts from an MP4 of the streams: their raw forms
  // carry no time stamps for it.
  mp4_src = std::string(TEST_BINARY_DIR) + "/iso_bench_src.mp4";
  (void)imgdisk::sh("ffmpeg -v error -y -i " + video18.path + " -i " + ac3_path + " -c copy " + mp4_src,
                    &out);
}

// One recording of the 18 Mbit/s streams through the muxer of that index.
double record_ts(benchmark::State &state, int mux, const char *name)
{
  std::string img = sdsys::make_card("1G", "-F 32");
  isotest::rec_result r;
  aiotest::boot(
      img,
      [&r, mux, name] {
        isotest::rec_opts o;
        o.mux = mux;
        o.name = name;
        o.video = &video18;
        o.audio = &ac3;
        o.budget = 8;
        r = isotest::record(o);
      },
      3000);
  unlink(img.c_str());
  if (r.close_rc != 0 || r.frames != video18.aus.size())
    state.SkipWithError(("the recording failed: open " + std::to_string(r.open_rc) + " last " +
                         std::to_string(r.last_rc) + " close " + std::to_string(r.close_rc))
                            .c_str());
  return r.mux_cpu_s / seconds;
}

void BM_AvchdMuxerCpuPerMediaSecond(benchmark::State &state)
{
  for (auto _ : state) {
    avchd_s = record_ts(state, 1, "D:\\BENCH.MTS");
    state.SetIterationTime(avchd_s);
  }
}
BENCHMARK(BM_AvchdMuxerCpuPerMediaSecond)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_TsMuxerCpuPerMediaSecond(benchmark::State &state)
{
  for (auto _ : state) {
    ts_s = record_ts(state, 3, "D:\\BENCH.TS");
    state.SetIterationTime(ts_s);
  }
}
BENCHMARK(BM_TsMuxerCpuPerMediaSecond)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Mp4MuxerCpuPerMediaSecond(benchmark::State &state)
{
  for (auto _ : state) {
    std::string img = sdsys::make_card("1G", "-F 32");
    isotest::rec_result r;
    aiotest::boot(
        img,
        [&r] {
          isotest::rec_opts o;
          o.video = &video;
          o.audio = &audio;
          o.budget = 8;
          r = isotest::record(o);
        },
        3000);
    unlink(img.c_str());
    if (r.close_rc != 0 || r.frames != video.aus.size())
      state.SkipWithError(("the recording failed: open " + std::to_string(r.open_rc) + " last " +
                           std::to_string(r.last_rc) + " close " + std::to_string(r.close_rc) + " frames " +
                           std::to_string(r.frames))
                              .c_str());
    mux_s = r.mux_cpu_s / seconds;
    state.SetIterationTime(mux_s);
  }
  state.counters["media_s"] = seconds;
}
BENCHMARK(BM_Mp4MuxerCpuPerMediaSecond)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The MSMP4 muxer on the same streams (goal: at most 1.2 times the MP4
// muxer's time). The stream's GOPs are closed and whole, one chunk each.
void BM_Msmp4MuxerCpuPerMediaSecond(benchmark::State &state)
{
  for (auto _ : state) {
    std::string img = sdsys::make_card("1G", "-F 32");
    isotest::rec_result r;
    aiotest::boot(
        img,
        [&r] {
          isotest::rec_opts o;
          o.mux = MW_MUX_MSMP4;
          o.video = &video_eos;
          o.audio = &audio;
          o.budget = 8;
          o.tune = [](ctx_format_t &c) {
            c.no_lead = 0;
            c.start_offset_off = 1;
            c.start_offset = 0;
          };
          r = isotest::record(o);
        },
        3000);
    unlink(img.c_str());
    if (r.close_rc != 0 || r.frames != video.aus.size())
      state.SkipWithError(("the recording failed: open " + std::to_string(r.open_rc) + " last " +
                           std::to_string(r.last_rc) + " close " + std::to_string(r.close_rc) + " frames " +
                           std::to_string(r.frames))
                              .c_str());
    msmp4_s = r.mux_cpu_s / seconds;
    state.SetIterationTime(msmp4_s);
  }
  state.counters["media_s"] = seconds;
}
BENCHMARK(BM_Msmp4MuxerCpuPerMediaSecond)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_AviMuxerCpuPerMediaSecond(benchmark::State &state)
{
  for (auto _ : state) {
    std::string img = sdsys::make_card("1G", "-F 32");
    isotest::rec_result r;
    aiotest::boot(
        img,
        [&r] {
          isotest::rec_opts o;
          o.mux = MW_MUX_AVI;
          o.iso = false;
          o.name = "D:\\REC.AVI";
          o.video = &video;
          o.audio = &audio;
          o.budget = 8;
          r = isotest::record(o);
        },
        3000);
    unlink(img.c_str());
    if (r.close_rc != 0 || r.frames != video.aus.size())
      state.SkipWithError(("the recording failed: open " + std::to_string(r.open_rc) + " last " +
                           std::to_string(r.last_rc) + " close " + std::to_string(r.close_rc) + " frames " +
                           std::to_string(r.frames))
                              .c_str());
    avi_s = r.mux_cpu_s / seconds;
    state.SetIterationTime(avi_s);
  }
  state.counters["media_s"] = seconds;
}
BENCHMARK(BM_AviMuxerCpuPerMediaSecond)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

double children_cpu_s()
{
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

void BM_FfmpegCopyCpuPerMediaSecond(benchmark::State &state)
{
  std::string out = std::string(TEST_BINARY_DIR) + "/iso_bench_copy.mp4";
  for (auto _ : state) {
    double t0 = children_cpu_s();
    if (system(("ffmpeg -v error -y -i " + video.path + " -i " + audio_path + " -c copy " + out).c_str()) !=
        0)
      state.SkipWithError("ffmpeg failed");
    ffmpeg_s = (children_cpu_s() - t0) / seconds;
    state.SetIterationTime(ffmpeg_s);
  }
  unlink(out.c_str());
}
BENCHMARK(BM_FfmpegCopyCpuPerMediaSecond)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FfmpegCopyToAviCpuPerMediaSecond(benchmark::State &state)
{
  std::string out = std::string(TEST_BINARY_DIR) + "/iso_bench_copy.avi";
  for (auto _ : state) {
    double t0 = children_cpu_s();
    if (system(("ffmpeg -v error -y -i " + video.path + " -i " + audio_path + " -c copy " + out).c_str()) !=
        0)
      state.SkipWithError("ffmpeg failed");
    ffmpeg_avi_s = (children_cpu_s() - t0) / seconds;
    state.SetIterationTime(ffmpeg_avi_s);
  }
  unlink(out.c_str());
}
BENCHMARK(BM_FfmpegCopyToAviCpuPerMediaSecond)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
void BM_FfmpegM2tsCopyCpuPerMediaSecond(benchmark::State &state)
{
  std::string out = std::string(TEST_BINARY_DIR) + "/iso_bench_copy.m2ts";
  for (auto _ : state) {
    double t0 = children_cpu_s();
    if (system(
            ("ffmpeg -v error -y -i " + mp4_src + " -c copy -f mpegts -mpegts_m2ts_mode 1 " + out).c_str()) !=
        0)
      state.SkipWithError("ffmpeg failed");
    ffmpeg_m2ts_s = (children_cpu_s() - t0) / seconds;
    state.SetIterationTime(ffmpeg_m2ts_s);
  }
  unlink(out.c_str());
}
BENCHMARK(BM_FfmpegM2tsCopyCpuPerMediaSecond)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char **argv)
{
  if (dram_init() != 0)
    return 2;
  for (int i = 1; i < argc; i++)
    if (strncmp(argv[i], "--seconds=", 10) == 0)
      seconds = unsigned(atoi(argv[i] + 10));
  prepare();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  printf("CPU per second of 1080p30 15 Mbit/s with AAC: muxer %.2f ms, ffmpeg -c copy %.2f ms, ratio %.3f "
         "(goal <= 0.5)\n",
         mux_s * 1e3, ffmpeg_s * 1e3, ffmpeg_s > 0 ? mux_s / ffmpeg_s : 0.0);
  printf("AVI muxer %.2f ms (%.3f of the MP4 muxer's, goal <= 1.2), ffmpeg -c copy to AVI %.2f ms\n",
         avi_s * 1e3, mux_s > 0 ? avi_s / mux_s : 0.0, ffmpeg_avi_s * 1e3);
  printf("MSMP4 muxer %.2f ms (%.3f of the MP4 muxer's, goal <= 1.2)\n", msmp4_s * 1e3,
         mux_s > 0 ? msmp4_s / mux_s : 0.0);
  double f = ffmpeg_m2ts_s > 0 ? ffmpeg_m2ts_s : 1;
  printf(
      "CPU per second of 1080p30 18 Mbit/s with AC-3: AVCHD muxer %.2f ms, TS muxer %.2f ms, ffmpeg -c copy "
      "to M2TS %.2f ms, ratios %.3f and %.3f (goal <= 1)\n",
      avchd_s * 1e3, ts_s * 1e3, ffmpeg_m2ts_s * 1e3, avchd_s / f, ts_s / f);
  unlink(video.path.c_str());
  unlink(audio_path.c_str());
  unlink(video18.path.c_str());
  unlink(ac3_path.c_str());
  unlink(mp4_src.c_str());
  return 0;
}
