// The decoder-side buffer model of the transport-stream muxers and the
// packet scheduler.
#include "mw/fmt/ts/fmt_ts_model.h"

#include "comsvc/print/printk.h"

namespace {

// Models how full a decoder's buffers would be while a transport stream is written, and picks what
// goes into a packet slot. Access units enter a stream's ring with their removal time;
// ts_model_step() then moves the clock on by one packet period, takes out due units, reports
// excursions and drains the leaking buffers. ts_model_next_send() turns the fills into the
// earliest time for a stream's next packet, and ts_schedule() weighs those times against the
// clock. Period and leak rates must be set before the first step, and whoever sends a packet has
// to raise the fills, as nothing here does.
uint32_t drain(uint32_t fill, uint32_t leak_bits)
{
  uint32_t bytes = (leak_bits + 7) / 8;
  return fill > bytes ? fill - bytes : 0;
}

// Removes the access unit at the read index once its removal time has come
// (video at T, audio strictly before T); at most one per step.
void remove_due(ts_model_t *m, ts_es_model_t *s, bool strict)
{
  if (!s->present || s->state == TS_STATE_END)
    return;
  ts_dts_queue_t &q = s->q;
  uint64_t t = q.time[q.rd];
  if (strict ? !(t < m->clock) : !(t <= m->clock))
    return;
  if (q.rd == q.wr)
    return;  // nothing queued: the fill is checked below
  // The fill is signed so that removing a unit whose bytes were not all written takes it below
  // zero, which check() then sees as an underflow.
  s->eb_fill -= int32_t(q.size[q.rd]);
  q.rd = uint16_t((q.rd + 1) % TS_QUEUE_LEN);
}

// Whether an excursion of a kind is new: true once when it begins, again
// only after it ended.
bool begins(ts_es_model_t *s, uint16_t kind, bool now)
{
  bool was = (s->reported & kind) != 0;
  s->reported = uint16_t(now ? s->reported | kind : s->reported & ~kind);
  return now && !was;
}

void check(ts_es_model_t *s, const char *kind)
{
  // Underflow is tested first because a negative fill cast to unsigned would also look like an
  // overflow.
  bool under = s->eb_fill < 0, over = !under && uint32_t(s->eb_fill) > s->eb_size;
  if (begins(s, TS_REPORT_UNDER, under))
    printk("%s buffer underflow, %x > %x", kind, unsigned(s->eb_fill), unsigned(s->eb_size));
  if (begins(s, TS_REPORT_OVER, over))
    printk("%s buffer overflow, %x > %x", kind, unsigned(s->eb_fill), unsigned(s->eb_size));
}

}  // namespace

void ts_model_period(ts_model_t *m, uint32_t rate, uint32_t frame_tick, uint32_t height)
{
  m->period = uint32_t(27000000ull * 1504 / (rate ? rate : 18000000u));
  m->frac = 0;
  bool ntsc_hd = (frame_tick == 6006 && (height == 1080 || height == 1088)) ||
                 (frame_tick == 3003 && height == 720);
  if (ntsc_hd) {
    m->period += 1;
    m->frac = 504;
  }
  m->acc = 0;
}

void ts_model_leaks(ts_model_t *m, uint32_t rate, uint32_t video_rate, uint32_t audio_rate, uint32_t height)
{
  uint64_t r = rate ? rate : 18000000u;
  uint64_t rv = height >= 720 ? video_rate : 12000000u;
  m->video.mb_leak = uint32_t(rv * 1504 / r);
  m->video.tb_leak = m->video.mb_leak * 12 / 10;
  m->audio.tb_leak = uint32_t(uint64_t(audio_rate) * 1536 / r);
}

int ts_model_queue(ts_es_model_t *s, uint64_t removal, uint32_t size)
{
  ts_dts_queue_t &q = s->q;
  // One slot stays free so that wr == rd can only mean empty; the ring therefore holds 127 units.
  uint16_t next = uint16_t((q.wr + 1) % TS_QUEUE_LEN);
  if (next == q.rd) {
    printk("ERR: ts decoding-time queue full");
    return -1;
  }
  q.time[q.wr] = removal;
  q.size[q.wr] = size;
  q.wr = next;
  return 0;
}

void ts_model_step(ts_model_t *m)
{
  m->clock += m->period;
  m->acc += int32_t(m->frac);
  // Carries the fraction into whole ticks and keeps acc within -500..499. With frac 504, acc goes
  // 504, so one tick is added and -496 remains; the next step gives 8 and adds none.
  if (m->acc > 499) {
    m->clock += 1;
    m->acc -= 1000;
  }
  remove_due(m, &m->video, false);
  remove_due(m, &m->audio, true);
  if (m->video.present) {
    check(&m->video, "Video");
    m->video.tb_fill = drain(m->video.tb_fill, m->video.tb_leak);
    m->video.mb_fill = drain(m->video.mb_fill, m->video.mb_leak);
    if (begins(&m->video, TS_REPORT_LIMIT, m->video.tb_fill > TS_TB_SIZE || m->video.mb_fill > TS_MB_LIMIT))
      printk("!!!");
  }
  if (m->audio.present) {
    check(&m->audio, "Audio");
    m->audio.tb_fill = drain(m->audio.tb_fill, m->audio.tb_leak);
  }
}

void ts_model_next_send(ts_model_t *m, ts_es_model_t *s, uint64_t dts27)
{
  uint64_t a = dts27 > m->max_lead ? dts27 - m->max_lead : dts27;
  uint64_t b = m->clock;
  // Without room for a full payload the packet waits for the next removal. The sum is signed, as
  // the fill may be negative; a fill of 816 in a buffer of 1000 still fits exactly.
  if (int64_t(s->eb_size) < int64_t(s->eb_fill) + int64_t(TS_PAYLOAD_BYTES))
    b = s->q.time[s->q.rd];
  uint64_t c = m->clock;
  uint32_t room = TS_TB_SIZE - m->pkt_size;
  if (s->tb_fill >= room && s->tb_leak) {
    uint32_t step = m->period * 1001 / 1000;
    // Time for the excess to leak out: with 188-byte packets room is 324, so a fill of 424, a leak
    // of 1202 bits and a step of 2258 ticks wait 1502 ticks. A leak of zero skips this and avoids
    // the division.
    double wait = double(s->tb_fill - room) * 8.0 / double(s->tb_leak) * double(step);
    c = m->clock + uint64_t(wait);
  }
  uint64_t t = a > b ? a : b;
  s->next_send = t > c ? t : c;
}

int ts_schedule(const ts_model_t *m, const ts_sched_in_t *in)
{
  uint64_t t = m->clock;
  if (in->pcr <= t)
    return TS_SLOT_PCR;
  if (in->pat <= t)
    return TS_SLOT_PAT;
  if (in->pmt <= t)
    return TS_SLOT_PMT;
  if (in->sit <= t)
    return TS_SLOT_SIT;
  const ts_es_model_t &v = m->video, &a = m->audio;
  auto runs = [](const ts_es_model_t &s) {
    return s.present && s.state != TS_STATE_END && s.state != TS_STATE_NO_FRAME;
  };
  // On a tie audio goes first. The other stream's next_send counts even when that stream has ended
  // or is absent, so it must then be late, such as TS_NEVER, or it holds this one back.
  if (runs(a) && a.next_send <= t && v.next_send >= a.next_send)
    return TS_SLOT_AUDIO;
  if (runs(v) && v.next_send <= t && a.next_send >= v.next_send)
    return TS_SLOT_VIDEO;
  for (uint32_t i = 0; i < in->gps_count && i < 4; i++)
    if (in->gps[i] <= t)
      return TS_SLOT_GPS + int(i);
  return TS_SLOT_NONE;
}
