// Shared pieces of the CAVLC library tests.
#include "cavlc_fixture.h"

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <sstream>

namespace cavlc_test {

// Bytes before the first start code are dropped, and a stream without one gives an empty list.
std::vector<nal_unit> split_nals(const bytes &s)
{
  std::vector<nal_unit> out;
  size_t i = 0, start = std::string::npos;
  auto finish = [&](size_t end) {
    if (start == std::string::npos)
      return;
    // The zeros cut here include the first byte of a following 4-byte start code, since the scan
    // matches only its last three bytes: in 67 42 00 00 00 01 the match is at offset 3 and the
    // unit ends as 67 42. A NAL unit's own last byte is not zero, so no payload is lost.
    while (end > start && s[end - 1] == 0)
      --end;
    if (end > start)
      out.push_back({uint32_t(s[start] & 31), bytes(s.begin() + long(start), s.begin() + long(end))});
  };
  while (i + 3 <= s.size()) {
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
      finish(i);
      start = i + 3;
      i += 3;
    } else {
      ++i;
    }
  }
  finish(s.size());
  return out;
}

std::vector<std::vector<nal_unit>> access_units(const std::vector<nal_unit> &nals)
{
  std::vector<std::vector<nal_unit>> aus(1);
  for (const nal_unit &n : nals) {
    aus.back().push_back(n);
    if (n.type == 1 || n.type == 5)
      aus.emplace_back();
  }
  // The last group is either the empty one opened after the final slice or units that no slice
  // follows; both are dropped.
  aus.pop_back();
  return aus;
}

bytes join(const std::vector<nal_unit> &nals, std::initializer_list<uint32_t> types)
{
  bytes b;
  for (const nal_unit &n : nals) {
    bool take = types.size() == 0;
    for (uint32_t t : types)
      take = take || t == n.type;
    if (!take)
      continue;
    b.insert(b.end(), {0, 0, 0, 1});
    b.insert(b.end(), n.data.begin(), n.data.end());
  }
  return b;
}

bytes read_file(const std::string &path)
{
  std::ifstream f(path, std::ios::binary);
  return bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void write_file(const std::string &path, const bytes &b)
{
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char *>(b.data()), std::streamsize(b.size()));
}

std::string run(const std::string &cmd, int *status)
{
  std::string out;
  FILE *p = popen(cmd.c_str(), "r");
  if (!p)
    return out;
  char buf[4096];
  size_t n;
  // Reading to the end before pclose keeps a command with much output from blocking on a full
  // pipe. If popen fails, status is left untouched.
  while ((n = fread(buf, 1, sizeof buf, p)) > 0)
    out.append(buf, n);
  int st = pclose(p);
  if (status)
    *status = st;
  return out;
}

bool have_x264()
{
  static int have = -1;
  if (have < 0)
    have = run("ffmpeg -hide_banner -encoders 2>/dev/null").find("libx264") != std::string::npos;
  return have == 1;
}

std::string tmp_dir()
{
  std::string d = std::string(TEST_BINARY_DIR) + "/cavlc_streams";
  mkdir(d.c_str(), 0755);
  return d;
}

// The cache is keyed by name alone, so changed parameters need a new name or the old file comes
// back. bframes=0 and slices=1 give the one slice per picture that access_units relies on.
bytes x264_stream(const std::string &name, int w, int h, int frames, int qp, int refs,
                  const std::string &partitions, const std::string &source, const std::string &extra)
{
  if (!have_x264())
    return {};
  std::string path = tmp_dir() + "/" + name + ".264";
  bytes b = read_file(path);
  if (!b.empty())
    return b;
  std::ostringstream cmd;
  // The size joins the source as its first or a further option: testsrc2 becomes
  // testsrc2=size=320x240, color=c=gray becomes color=c=gray:size=320x240. The encoder writes to a
  // .tmp file, renamed only on success, so a broken run leaves nothing in the cache.
  cmd << "ffmpeg -v error -y -f lavfi -i " << source << (source.find('=') == std::string::npos ? "=" : ":")
      << "size=" << w << "x" << h << ":rate=25 -frames:v " << frames
      << " -pix_fmt yuv420p -c:v libx264 -profile:v baseline -qp " << qp
      << " -x264-params partitions=" << partitions << ":bframes=0:slices=1:ref=" << refs << ":threads=1"
      << extra << " -f h264 " << path << ".tmp && mv " << path << ".tmp " << path;
  int st = 0;
  run(cmd.str(), &st);
  return st == 0 ? read_file(path) : bytes{};
}

std::string framemd5(const std::string &path)
{
  // Error messages are merged into the output, so a decoding error shows up as a difference
  // between two results.
  std::string out = run("ffmpeg -v error -i " + path + " -f framemd5 - 2>&1");
  std::istringstream in(out);
  std::string line, kept;
  while (std::getline(in, line))
    if (!line.empty() && line[0] != '#')
      kept += line + "\n";
  return kept;
}

decoder::decoder() : work(CAVLD_WORK_SIZE), linear(CAVLD_LINEAR_SIZE), out(CAVLD_OUT_SIZE / 4)
{
  cavld_ctx_t *c = cavld_ctx();
  // Clearing comes first because it would wipe the buffer pointers, which are set before
  // cavld_init.
  memset(c, 0, sizeof *c);
  c->work_mem = work.data();
  c->linear_buf = linear.data();
  c->out_buf = out.data();
  cavld_init();
  cavld_get_version();
}

decoder::~decoder()
{
  // The library has one run: close it only when it is still this one's.
  if (cavld_ctx()->work_mem == work.data())
    cavld_close();
}

int decoder::decode(const bytes &pic, bytes *priv)
{
  in = pic;
  cavld_ctx_t *c = cavld_ctx();
  c->pic_start = c->read_pos = in.data();
  // pic_last is the last byte itself, not one past it, so pic must not be empty.
  c->pic_last = in.data() + in.size() - 1;
  int res = cavld_decode_slice();
  if (priv) {
    priv->clear();
    // Words are unpacked high byte first: 0x0a000000 becomes 0a 00 00 00.
    for (uint32_t *p = c->out_buf; p < c->out_pos; ++p)
      priv->insert(priv->end(), {uint8_t(*p >> 24), uint8_t(*p >> 16), uint8_t(*p >> 8), uint8_t(*p)});
  }
  return res;
}

}  // namespace cavlc_test
