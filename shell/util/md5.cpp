// MD5 as RFC 1321 gives it, and the md5 command over matching files.
#include "shell/util/md5.h"

#include <stdio.h>
#include <string.h>

#include "base/byteorder.h"

namespace {

// Computes MD5 digests of data fed in pieces and prints them for the files a pattern matches. A
// context starts in md5_init, takes its data through md5_update and ends in md5_final; md5_calc
// runs the three on one buffer. md5_update keeps a partial block in the context's buffer and hands
// full 64-byte blocks to md5_transform, which adds them into the four state words. The command
// reaches its job and name from md5_one through the context pointer.
constexpr uint32_t S[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                            5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                            4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                            6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

// floor(abs(sin(i + 1)) * 2^32)
constexpr uint32_t K[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// n must stay within 1 to 31, because a shift by 32 is undefined; the amounts in S run from 4 to
// 23.
uint32_t rotl(uint32_t x, uint32_t n) { return (x << n) | (x >> (32 - n)); }

constexpr uint32_t READ_PIECE = 256;

struct md5_state {
  vexsh_job_t *job;
  const char *cmd;
};

int md5_one(const char *path, void *ctx)
{
  md5_state &st = *static_cast<md5_state *>(ctx);
  ff_file_t *f = ff_fopen(path, "r");
  if (!f) {
    vexsh_printf(st.job, "%s: '%s' %s!\n", st.cmd, path, vexsh_strerror());
    return 0;
  }
  md5_ctx_t m;
  md5_init(&m);
  uint8_t buf[READ_PIECE];
  uint32_t n;
  while ((n = ff_fread(buf, 1, READ_PIECE, f)) > 0)
    md5_update(&m, buf, n);
  (void)ff_fclose(f);
  uint8_t digest[16];
  md5_final(&m, digest);
  // Two digits for each of 16 bytes and a terminator. Each snprintf ends its pair with a zero that
  // the next pair overwrites; the last one lands in hex[32].
  char hex[33];
  for (int i = 0; i < 16; i++)
    snprintf(hex + 2 * i, 3, "%.2x", digest[i]);
  vexsh_printf(st.job, "%s\t%s\n", hex, path);
  return 0;
}

}  // namespace

extern "C" {

void md5_transform(uint32_t state[4], const uint8_t block[64])
{
  uint32_t m[16];
  for (int i = 0; i < 16; i++)
    m[i] = get_le32(block + 4 * i);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  // Each group of 16 steps uses all 16 words once, in its own order: step 16 takes word 1, step 17
  // word 6, step 32 word 5, step 48 word 0.
  for (uint32_t i = 0; i < 64; i++) {
    uint32_t f, g;
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (d & b) | (~d & c);
      g = (5 * i + 1) % 16;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) % 16;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) % 16;
    }
    uint32_t t = d;
    d = c;
    c = b;
    b = b + rotl(a + f + K[i] + m[g], S[i]);
    a = t;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

void md5_init(md5_ctx_t *ctx)
{
  ctx->count[0] = ctx->count[1] = 0;
  ctx->state[0] = 0x67452301u;
  ctx->state[1] = 0xefcdab89u;
  ctx->state[2] = 0x98badcfeu;
  ctx->state[3] = 0x10325476u;
  memset(ctx->buffer, 0, sizeof ctx->buffer);
}

void md5_update(md5_ctx_t *ctx, const void *data, uint32_t len)
{
  const uint8_t *p = static_cast<const uint8_t *>(data);
  // Bytes waiting in the buffer, derived from the bit count: after 100 bytes the count is 800, and
  // 100 & 63 gives 36.
  uint32_t have = (ctx->count[0] >> 3) & 63u;
  uint32_t bits = len << 3;
  ctx->count[0] += bits;
  // A sum below its addend has wrapped, so one is carried. The three bits that len << 3 loses are
  // added through len >> 29.
  if (ctx->count[0] < bits)
    ctx->count[1]++;
  ctx->count[1] += len >> 29;
  uint32_t i = 0;
  // With 60 bytes waiting and 100 new ones, 4 complete the buffer, 64 are hashed straight from the
  // input and 32 stay behind.
  if (have + len >= 64) {
    i = 64 - have;
    memcpy(ctx->buffer + have, p, i);
    md5_transform(ctx->state, ctx->buffer);
    for (; i + 63 < len; i += 64)
      md5_transform(ctx->state, p + i);
    have = 0;
  }
  memcpy(ctx->buffer + have, p + i, len - i);
}

void md5_final(md5_ctx_t *ctx, uint8_t digest[16])
{
  // The length must be saved before the padding goes in, since md5_update counts the padding too.
  uint8_t bits[8];
  put_le32(bits, ctx->count[0]);
  put_le32(bits + 4, ctx->count[1]);
  static const uint8_t PAD[64] = {0x80};
  uint32_t have = (ctx->count[0] >> 3) & 63u;
  // Padding leaves 8 bytes of the last block for the length: 55 waiting bytes need 1, 56 need 64,
  // so PAD is long enough.
  uint32_t pad = have < 56 ? 56 - have : 120 - have;
  md5_update(ctx, PAD, pad);
  md5_update(ctx, bits, 8);
  for (int i = 0; i < 4; i++)
    put_le32(digest + 4 * i, ctx->state[i]);
  memset(ctx, 0, sizeof *ctx);
}

void md5_calc(const void *buf, uint32_t len, uint8_t digest[16])
{
  md5_ctx_t ctx;
  md5_init(&ctx);
  md5_update(&ctx, buf, len);
  md5_final(&ctx, digest);
}

int vexsh_cmd_md5(vexsh_job_t *job, int argc, char **argv)
{
  if (argc != 2) {
    vexsh_printf(job, "Usage: %s [file]\n", argv[0]);
    return -1;
  }
  int rc = vexsh_enter_cwd(job);
  if (rc != 0)
    return rc;
  md5_state st = {job, argv[0]};
  (void)vexsh_match_files(argv[1], md5_one, &st);
  return 0;
}

}  // extern "C"
