// descrypt: DES in ECB mode over a file, with the key on the command line
// or typed at the console unseen.
#include <stdio.h>
#include <string.h>

#include "comsvc/mem/mem.h"
#include "shell/util/des.h"
#include "shell/vexsh_cmds.h"

namespace {

// The command settles the key before it touches a file. The key text becomes bytes, the bytes
// become a checked key schedule, and text and bytes are cleared once the next form exists. The
// schedule and one heap buffer then go to a loop that reads a piece, ciphers it in place and
// writes it out. Past the allocation the code runs to one common end, where buffer and schedule
// are cleared and the buffer is released.
constexpr uint32_t DES_BUF_SIZE = 128 * 1024;
// Must stay a multiple of the cipher block and no larger than the buffer: 65536 / 8 = 8192 whole
// blocks, so a full piece needs no filling up.
constexpr uint32_t DES_PIECE = 65536;
constexpr int KEY_DIGITS = 2 * DES_BLOCK;
constexpr uint8_t DES_PAD = 0x20;

// Results besides the documented key and usage codes.
constexpr int DES_NO_MEMORY = -5;
constexpr int DES_NO_INPUT = -6;
constexpr int DES_OPEN_IN = -7;
constexpr int DES_OPEN_OUT = -8;
constexpr int DES_READ = -9;
constexpr int DES_WRITE = -10;
constexpr int DES_NOT_CONSOLE = -11;

int usage(vexsh_job_t *job, const char *cmd, int rc)
{
  vexsh_printf(job, "Usage: %s [enc|dec] -key [key] [infile] [outfile]\n", cmd);
  vexsh_printf(job, "       %s [enc|dec] -key [key] [mem] [len]\n", cmd);
  return rc;
}

// Takes lower-case digits only, so the caller has to fold the case first; -1 marks anything else.
int hex_digit(char c)
{
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  return -1;
}

// The 16 digits (already of the right length) into 8 key bytes, lower-cased
// first: 0, or the code after the message.
int parse_key(vexsh_job_t *job, char *text, uint8_t key[DES_BLOCK])
{
  // The folding changes the caller's text, so an error message below shows a typed 'G' as 'g'.
  for (int i = 0; i < KEY_DIGITS; i++)
    if (text[i] >= 'A' && text[i] <= 'Z')
      text[i] = char(text[i] - 'A' + 'a');
  for (int i = 0; i < DES_BLOCK; i++) {
    // The first digit of a pair is the high half: "4f" gives 4 and 15, joined to 0x4f.
    int hi = hex_digit(text[2 * i]), lo = hex_digit(text[2 * i + 1]);
    if (hi < 0) {
      vexsh_printf(job, "invalid key ('%c')!\n", text[2 * i]);
      return -101;
    }
    if (lo < 0) {
      vexsh_printf(job, "invalid key ('%c')!\n", text[2 * i + 1]);
      return -102;
    }
    key[i] = uint8_t(hi << 4 | lo);
  }
  return 0;
}

// Runs the cipher over the input file into the output file through buf.
int process(vexsh_job_t *job, const char *in_path, const char *out_path, const des_key_schedule_t &ks,
            bool encrypt, uint8_t *buf)
{
  ff_stat_t st;
  memset(&st, 0, sizeof st);
  if (ff_fstat(in_path, &st) != 0) {
    vexsh_printf(job, "fstat '%s' error!\n", in_path);
    return DES_NO_INPUT;
  }
  ff_file_t *in = ff_fopen(in_path, "r");
  if (!in) {
    vexsh_printf(job, "cannot open '%s' for input!\n", in_path);
    return DES_OPEN_IN;
  }
  ff_file_t *out = ff_fopen(out_path, "w");
  if (!out) {
    vexsh_printf(job, "cannot open '%s' for output!\n", out_path);
    (void)ff_fclose(in);
    return DES_OPEN_OUT;
  }
  // The size taken here fixes how much is read. An empty file skips the loop and leaves an empty
  // output file.
  uint64_t left = uint64_t(st.size_hi) << 32 | st.size_lo;
  int rc = 0;
  while (left > 0) {
    uint32_t want = left < DES_PIECE ? uint32_t(left) : DES_PIECE;
    uint32_t got = ff_fread(buf, 1, want, in);
    // No more than the remaining size is asked for, so a short read is an error and not the normal
    // end of the file.
    if (got != want) {
      vexsh_printf(job, "'%s': fread error (%d)\n", in_path, int(got));
      rc = DES_READ;
      break;
    }
    left -= got;
    // The last piece of a file whose size is not a multiple of the block
    // is filled up with blanks, which decryption gives back after the data.
    uint32_t len = (got + DES_BLOCK - 1) / DES_BLOCK * DES_BLOCK;
    memset(buf + got, DES_PAD, len - got);
    // Each block is ciphered on its own and in place. A last piece of 10 bytes has been rounded up
    // to len 16, so two blocks run.
    for (uint32_t off = 0; off < len; off += DES_BLOCK)
      des_ecb_block(buf + off, buf + off, &ks, encrypt);
    uint32_t put = ff_fwrite(buf, 1, len, out);
    if (put != len) {
      vexsh_printf(job, "'%s': fwrite error (%d)\n", out_path, int(put));
      rc = DES_WRITE;
      break;
    }
  }
  (void)ff_fclose(in);
  // Closing can fail too, and that counts as a write error, shown as -1, unless an earlier error
  // is already set.
  if (ff_fclose(out) != 0 && rc == 0) {
    vexsh_printf(job, "'%s': fwrite error (%d)\n", out_path, -1);
    rc = DES_WRITE;
  }
  return rc;
}

}  // namespace

extern "C" int vexsh_cmd_descrypt(vexsh_job_t *job, int argc, char **argv)
{
  if (argc != 4 && argc != 6)
    return usage(job, argv[0], -1);
  const char *dir = argv[1];
  bool encrypt = strcmp(dir, "enc") == 0 || strcmp(dir, "encrypt") == 0;
  if (!encrypt && strcmp(dir, "dec") != 0 && strcmp(dir, "decrypt") != 0)
    return usage(job, argv[0], -2);
  char text[64];
  if (argc == 6) {
    if (strcmp(argv[2], "-key") != 0)
      return usage(job, argv[0], -3);
    if (strlen(argv[3]) != size_t(KEY_DIGITS)) {
      vexsh_printf(job, "key size error!\n");
      return -4;
    }
    snprintf(text, sizeof text, "%s", argv[3]);
  } else {
    vexsh_printf(job, "enter key: ");
    (void)vexsh_flush(job);
    int n = vexsh_gets(job, text, int(sizeof text), 1, '*');
    // Tested before the length check, so that input from elsewhere gets its own message and code.
    if (n == -2) {
      vexsh_printf(job, "%s: the key is typed at the console only!\n", argv[0]);
      return DES_NOT_CONSOLE;
    }
    vexsh_printf(job, "\n");
    if (n != KEY_DIGITS) {
      memset(text, 0, sizeof text);
      vexsh_printf(job, "key size error!\n");
      return -100;
    }
  }
  uint8_t key[DES_BLOCK];
  des_key_schedule_t ks;
  int rc = parse_key(job, text, key);
  memset(text, 0, sizeof text);
  if (rc == 0) {
    rc = des_set_key_checked(key, &ks);
    if (rc == DES_ERR_PARITY)
      vexsh_printf(job, "key parity error!\n");
    else if (rc == DES_ERR_WEAK)
      vexsh_printf(job, "illegal weak key!\n");
    else if (rc != 0)
      vexsh_printf(job, "key error (%d)!\n", rc);
    // Moves the key check's codes into a range of their own: a result of -1 would be returned as
    // -201.
    rc = rc ? rc - 200 : 0;
  }
  memset(key, 0, sizeof key);
  if (rc != 0)
    return rc;
  // Both forms end in the two paths, so counting from the end serves 4 and 6 arguments alike.
  const char *in_path = argv[argc - 2], *out_path = argv[argc - 1];
  uint32_t a, b;
  // Only a pair of numbers counts as the memory form; one number beside a name is still taken as
  // two file names.
  if (str_to_u32(in_path, &a) == 0 && str_to_u32(out_path, &b) == 0) {
    vexsh_printf(job, "memory-only mode not yet supported!\n");
    memset(&ks, 0, sizeof ks);
    return -1;
  }
  void *buf, *raw;
  if (get_align_buf(&buf, &raw, DES_BUF_SIZE, 32, 1) != 0) {
    vexsh_printf(job, "out of memory!\n");
    memset(&ks, 0, sizeof ks);
    return DES_NO_MEMORY;
  }
  rc = vexsh_enter_cwd(job);
  if (rc == 0)
    rc = process(job, in_path, out_path, ks, encrypt, static_cast<uint8_t *>(buf));
  // Also reached when the directory could not be entered. The buffer held file data, so it is
  // cleared before it goes back to the heap.
  memset(buf, 0, DES_BUF_SIZE);
  memset(&ks, 0, sizeof ks);
  (void)rel_align_buf(raw, 1);
  return rc;
}
