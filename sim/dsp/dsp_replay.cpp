// The encoder's replay control: the access units of a pre-encoded Annex B
// file (closed groups of pictures, one access unit per delimiter) are
// handed out in their decode order, one a frame, looping, instead of
// encoding the picture source. Benchmarks use it to keep the encoder
// library out of the count. In field coding (0x1002 mode 2) the file holds
// field pictures, each unit one field, top field first: a frame hands out
// a pair, the first field marked as the top one, both with the pair's
// display index.
#include <stdio.h>

#include <string>
#include <vector>

#include "sim/dsp/dsp_internal.h"
#include "sim/dsp/dsp_model.h"

namespace dspsim {

namespace {

struct replay_au {
  std::vector<uint8_t> bytes;
  uint8_t type;
  uint32_t display;
};

std::vector<replay_au> aus;
size_t next_au;

// ue(v) of a NAL payload from bit pos.
uint32_t read_ue(const std::vector<uint8_t> &b, size_t start, size_t &pos)
{
  auto bit = [&]() {
    size_t at = start + pos / 8;
    uint32_t v = at < b.size() ? (b[at] >> (7 - pos % 8)) & 1u : 1u;
    pos++;
    return v;
  };
  int zeros = 0;
  while (bit() == 0 && zeros < 31)
    zeros++;
  uint32_t v = 0;
  for (int i = 0; i < zeros; i++)
    v = v << 1 | bit();
  return (1u << zeros) - 1 + v;
}

// Splits the stream at its delimiters; the frame type from the first slice.
bool split(const std::vector<uint8_t> &es)
{
  std::vector<replay_au> out;
  for (size_t i = 0; i + 4 < es.size(); i++) {
    if (!(es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1))
      continue;
    size_t nal = i + 3;
    uint8_t t = es[nal] & 0x1f;
    if (t == 9)
      out.push_back({{}, 0, 0});
    if (!out.empty() && out.back().type == 0 && (t == 5 || t == 1)) {
      size_t pos = 8;
      (void)read_ue(es, nal, pos);  // first_mb_in_slice
      uint32_t st = read_ue(es, nal, pos) % 5;
      out.back().type = t == 5 ? DSP_FT_IDR : st == 2 ? DSP_FT_I : st == 0 ? DSP_FT_P : DSP_FT_B;
    }
    i += 2;
  }
  // The bytes of each unit, with 4-byte start codes.
  size_t k = 0;
  for (size_t i = 0; i + 4 < es.size(); i++) {
    if (!(es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1))
      continue;
    size_t nal = i + 3;
    size_t end = nal;
    while (end + 2 < es.size() && !(es[end] == 0 && es[end + 1] == 0 && es[end + 2] == 1))
      end++;
    if (end + 2 >= es.size())
      end = es.size();
    while (end > nal && es[end - 1] == 0)
      end--;
    if ((es[nal] & 0x1f) == 9 && !out[k].bytes.empty())
      k++;
    if (k < out.size()) {
      static const uint8_t sc[4] = {0, 0, 0, 1};
      out[k].bytes.insert(out[k].bytes.end(), sc, sc + 4);
      out[k].bytes.insert(out[k].bytes.end(), es.begin() + long(nal), es.begin() + long(end));
    }
    i = end - 1;
  }
  // Display order of closed groups: a reference shows after the B
  // pictures that follow it in decode order.
  uint32_t shown = 0;
  for (size_t i = 0; i < out.size(); i++) {
    if (out[i].type == 0)
      return false;
    if (out[i].type == DSP_FT_B)
      continue;
    size_t b = 0;
    while (i + 1 + b < out.size() && out[i + 1 + b].type == DSP_FT_B)
      b++;
    for (size_t j = 0; j < b; j++)
      out[i + 1 + j].display = shown + uint32_t(j);
    out[i].display = shown + uint32_t(b);
    shown += uint32_t(b) + 1;
  }
  if (out.empty() || out[0].type != DSP_FT_IDR)
    return false;
  aus = std::move(out);
  next_au = 0;
  return true;
}

}  // namespace

bool replay_on() { return !aus.empty(); }

void replay_next(std::vector<coded_pic> &out, bool fields)
{
  if (aus.empty())
    return;
  size_t n = aus.size();
  for (int k = 0; k < (fields ? 2 : 1); k++) {
    const replay_au &a = aus[next_au % n];
    uint32_t display = a.display + uint32_t(next_au / n * n);
    uint8_t type = a.type;
    if (fields) {
      display /= 2;
      if (k == 0)
        type |= DSP_FT_TOP_FIELD;
    }
    out.push_back({a.bytes, type, display});
    next_au++;
  }
}

void replay_restart() { next_au = 0; }

}  // namespace dspsim

int dsp_model_set_replay(const char *path)
{
  dspsim::aus.clear();
  dspsim::next_au = 0;
  if (path == nullptr)
    return 0;
  FILE *f = fopen(path, "rb");
  if (f == nullptr)
    return -1;
  std::vector<uint8_t> es;
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0)
    es.insert(es.end(), buf, buf + n);
  fclose(f);
  return dspsim::split(es) ? 0 : -1;
}
