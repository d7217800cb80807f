// A small reader of ISO base-media files for the tests, written from the
// box layouts and sharing no code with the muxer or the demuxer: the box
// tree, each track's header and media durations, its sample sizes and
// positions, the dependency bytes and the AVC configuration.
#pragma once

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

namespace isobox {

inline uint32_t be32(const std::vector<uint8_t> &f, size_t at)
{
  return at + 4 <= f.size()
             ? uint32_t(f[at]) << 24 | uint32_t(f[at + 1]) << 16 | uint32_t(f[at + 2]) << 8 | f[at + 3]
             : 0;
}
inline uint32_t be16(const std::vector<uint8_t> &f, size_t at)
{
  return at + 2 <= f.size() ? uint32_t(f[at]) << 8 | f[at + 1] : 0;
}

struct box {
  std::string type;
  size_t at = 0, size = 0, body = 0;  // start, whole size, start of the payload
  size_t end() const { return at + size; }
};

// The boxes one after another in [from, to).
inline std::vector<box> children(const std::vector<uint8_t> &f, size_t from, size_t to)
{
  std::vector<box> v;
  for (size_t at = from; at + 8 <= to;) {
    box b;
    b.at = at;
    b.size = be32(f, at);
    b.type.assign(reinterpret_cast<const char *>(&f[at + 4]), 4);
    b.body = at + 8;
    if (b.size == 1) {
      b.size = size_t(uint64_t(be32(f, at + 8)) << 32 | be32(f, at + 12));
      b.body = at + 16;
    } else if (b.size == 0) {
      b.size = to - at;
    }
    if (b.size < 8 || at + b.size > to)
      break;
    v.push_back(b);
    at += b.size;
  }
  return v;
}

inline const box *find(const std::vector<box> &v, const char *type)
{
  for (const box &b : v)
    if (b.type == type)
      return &b;
  return nullptr;
}

// The first box at the path ("mdia/minf/stbl/stsz") below the box in.
inline bool path(const std::vector<uint8_t> &f, const box &in, const std::string &p, box *out)
{
  box cur = in;
  size_t from = 0;
  while (from <= p.size()) {
    size_t slash = p.find('/', from);
    std::string name = p.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
    std::vector<box> kids = children(f, cur.body, cur.end());
    const box *b = find(kids, name.c_str());
    if (b == nullptr)
      return false;
    cur = *b;
    if (slash == std::string::npos)
      break;
    from = slash + 1;
  }
  *out = cur;
  return true;
}

struct track {
  std::string handler;  // 'vide', 'soun', 'text', ...
  uint64_t tkhd_duration = 0, mdhd_duration = 0;
  uint32_t mdhd_scale = 0;
  uint32_t fixed_size = 0;        // stsz: one size for every sample (0: a table)
  std::vector<uint32_t> sizes;    // per sample, when the table has them
  std::vector<uint64_t> offsets;  // per sample, when the table has sizes
  std::vector<uint8_t> sdtp;      // dependency byte per sample
  bool has_sdtp = false;
  std::vector<std::vector<uint8_t>> sps, pps;  // from avcC
};

struct movie {
  uint32_t mvhd_scale = 0;
  std::vector<track> tracks;
  box mdat;
  bool ok = false;
};

inline uint64_t version_field(const std::vector<uint8_t> &f, size_t at, bool v1)
{
  return v1 ? uint64_t(be32(f, at)) << 32 | be32(f, at + 4) : be32(f, at);
}

inline void read_avcc(const std::vector<uint8_t> &f, const box &stsd, track *t)
{
  // The configuration box sits inside the sample entry: found by its name.
  for (size_t i = stsd.body; i + 8 <= stsd.end(); i++) {
    if (memcmp(&f[i + 4], "avcC", 4) != 0)
      continue;
    size_t p = i + 8 + 5;
    uint32_t nsps = f[p++] & 0x1f;
    for (uint32_t k = 0; k < nsps; k++) {
      uint32_t n = be16(f, p);
      t->sps.emplace_back(f.begin() + long(p + 2), f.begin() + long(p + 2 + n));
      p += 2 + n;
    }
    uint32_t npps = f[p++];
    for (uint32_t k = 0; k < npps; k++) {
      uint32_t n = be16(f, p);
      t->pps.emplace_back(f.begin() + long(p + 2), f.begin() + long(p + 2 + n));
      p += 2 + n;
    }
    return;
  }
}

inline track read_trak(const std::vector<uint8_t> &f, const box &trak)
{
  track t;
  box b;
  if (path(f, trak, "tkhd", &b)) {
    bool v1 = f[b.body] == 1;
    t.tkhd_duration = version_field(f, b.body + (v1 ? 28 : 20), v1);
  }
  if (path(f, trak, "mdia/mdhd", &b)) {
    bool v1 = f[b.body] == 1;
    t.mdhd_scale = be32(f, b.body + (v1 ? 20 : 12));
    t.mdhd_duration = version_field(f, b.body + (v1 ? 24 : 16), v1);
  }
  if (path(f, trak, "mdia/hdlr", &b))
    t.handler.assign(reinterpret_cast<const char *>(&f[b.body + 8]), 4);
  box stbl;
  if (!path(f, trak, "mdia/minf/stbl", &stbl))
    return t;
  if (path(f, stbl, "stsd", &b))
    read_avcc(f, b, &t);
  if (path(f, stbl, "sdtp", &b)) {
    t.has_sdtp = true;
    t.sdtp.assign(f.begin() + long(b.body + 4), f.begin() + long(b.end()));
  }
  if (path(f, stbl, "stsz", &b)) {
    t.fixed_size = be32(f, b.body + 4);
    uint32_t n = be32(f, b.body + 8);
    if (t.fixed_size == 0)
      for (uint32_t i = 0; i < n && b.body + 12 + 4 * i + 4 <= b.end(); i++)
        t.sizes.push_back(be32(f, b.body + 12 + 4 * i));
  }
  std::vector<uint64_t> chunks;
  if (path(f, stbl, "stco", &b)) {
    uint32_t n = be32(f, b.body + 4);
    for (uint32_t i = 0; i < n && b.body + 8 + 4 * i + 4 <= b.end(); i++)
      chunks.push_back(be32(f, b.body + 8 + 4 * i));
  }
  if (t.sizes.empty() || !path(f, stbl, "stsc", &b))
    return t;
  // Samples of each chunk from the sample-to-chunk runs.
  struct run {
    uint32_t first, per;
  };
  std::vector<run> runs;
  uint32_t n = be32(f, b.body + 4);
  for (uint32_t i = 0; i < n && b.body + 8 + 12 * i + 12 <= b.end(); i++)
    runs.push_back({be32(f, b.body + 8 + 12 * i), be32(f, b.body + 12 + 12 * i)});
  size_t s = 0;
  for (size_t c = 0; c < chunks.size() && s < t.sizes.size(); c++) {
    uint32_t per = 0;
    for (const run &r : runs)
      if (r.first <= c + 1)
        per = r.per;
    uint64_t at = chunks[c];
    for (uint32_t k = 0; k < per && s < t.sizes.size(); k++, s++) {
      t.offsets.push_back(at);
      at += t.sizes[s];
    }
  }
  return t;
}

inline movie read(const std::vector<uint8_t> &f)
{
  movie m;
  std::vector<box> top = children(f, 0, f.size());
  const box *moov = find(top, "moov"), *mdat = find(top, "mdat");
  if (moov == nullptr || mdat == nullptr)
    return m;
  m.mdat = *mdat;
  box b;
  if (path(f, *moov, "mvhd", &b))
    m.mvhd_scale = be32(f, b.body + (f[b.body] == 1 ? 20 : 12));
  for (const box &c : children(f, moov->body, moov->end()))
    if (c.type == "trak")
      m.tracks.push_back(read_trak(f, c));
  m.ok = true;
  return m;
}

inline const track *handler(const movie &m, const char *h)
{
  for (const track &t : m.tracks)
    if (t.handler == h)
      return &t;
  return nullptr;
}

}  // namespace isobox
