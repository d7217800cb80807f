// The NBD server over the host's mass-storage driver.
#include "sim/usb/host/usbh_nbd.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/byteorder.h"
#include "sim/usb/host/usbh_msc.h"

namespace {

// Handshake.
constexpr uint64_t NBDMAGIC = 0x4e42444d41474943ull;  // "NBDMAGIC"
// Sent in the server's greeting and expected again at the head of each option the client sends.
constexpr uint64_t IHAVEOPT = 0x49484156454f5054ull;  // "IHAVEOPT"
constexpr uint64_t REPLY_MAGIC = 0x3e889045565a9ull;
constexpr uint16_t FLAG_FIXED_NEWSTYLE = 1, FLAG_NO_ZEROES = 2;
constexpr uint32_t OPT_EXPORT_NAME = 1, OPT_ABORT = 2, OPT_LIST = 3, OPT_INFO = 6, OPT_GO = 7;
constexpr uint32_t REP_ACK = 1, REP_SERVER = 2, REP_INFO = 3;
// Error replies have the top bit set, which tells them from the replies above.
constexpr uint32_t REP_ERR_UNSUP = 0x80000001u, REP_ERR_INVALID = 0x80000003u, REP_ERR_UNKNOWN = 0x80000006u;
constexpr uint16_t INFO_EXPORT = 0;
// Transmission.
constexpr uint16_t TFLAG_HAS_FLAGS = 1, TFLAG_READ_ONLY = 2, TFLAG_SEND_FLUSH = 4;
constexpr uint32_t REQUEST_MAGIC = 0x25609513u, SIMPLE_REPLY_MAGIC = 0x67446698u;
constexpr uint16_t CMD_READ = 0, CMD_WRITE = 1, CMD_DISC = 2, CMD_FLUSH = 3;
constexpr uint32_t NBD_EPERM = 1, NBD_EIO = 5, NBD_EINVAL = 22, NBD_ENOSPC = 28;
// Bounds the buffer allocated for an option's data.
constexpr uint32_t MAX_OPTION = 4096;
// 32 MiB, the bound on the buffer one read or write request can ask for.
constexpr uint32_t MAX_REQUEST = 32u << 20;
constexpr uint32_t CHUNK = 64 * 1024;  // the most one SCSI command moves

int listen_fd = -1;
int default_lun;
pthread_t server;
bool running;
// Kept so that usbh_nbd_stop can remove the socket file.
char sock_path[108];

// Loops because a stream socket may return fewer bytes than asked. End of stream before n bytes
// counts as failure.
bool read_full(int fd, void *buf, size_t n)
{
  auto *p = static_cast<uint8_t *>(buf);
  while (n) {
    ssize_t r = read(fd, p, n);
    if (r <= 0) {
      if (r < 0 && errno == EINTR)
        continue;
      return false;
    }
    p += r;
    n -= size_t(r);
  }
  return true;
}

bool write_full(int fd, const void *buf, size_t n)
{
  auto *p = static_cast<const uint8_t *>(buf);
  while (n) {
    // MSG_NOSIGNAL turns a client that has gone into an error return instead of a SIGPIPE for the
    // process.
    ssize_t r = send(fd, p, n, MSG_NOSIGNAL);
    if (r <= 0) {
      if (r < 0 && errno == EINTR)
        continue;
      return false;
    }
    p += r;
    n -= size_t(r);
  }
  return true;
}

void put_be64(uint8_t *p, uint64_t v)
{
  put_be32(p, uint32_t(v >> 32));
  put_be32(p + 4, uint32_t(v));
}
uint64_t get_be64(const uint8_t *p) { return (uint64_t(get_be32(p)) << 32) | get_be32(p + 4); }

// ---- The LUN through the mass-storage driver ------------------------------------------

struct lun_info {
  int lun;
  uint32_t block;
  // A count, not the last block's address.
  uint64_t blocks;
  bool read_only;
};

// What a session moved and the virtual time its reads and writes took on
// the bus, printed when it ends.
struct session_stats {
  uint64_t read_bytes, written_bytes;
  uint64_t read_ns, write_ns;
} stats;

// Returns 0, -EIO when the device failed the command, or the negative transport error. Waits for
// the command, so it belongs on a host thread.
int scsi(int lun, const uint8_t *cdb, uint8_t len, bool in, uint8_t *data, uint32_t n, const char *what)
{
  usbh_msc_req r{};
  r.lun = uint8_t(lun);
  memcpy(r.cdb, cdb, len);
  r.cdb_len = len;
  r.in = in;
  r.data = data;
  r.length = n;
  int st = usbh_msc_sync(&r);
  // Only READ(10) and WRITE(10) count towards the session's figures; probing and flushing do not.
  if (st == 0 && (cdb[0] == 0x28 || cdb[0] == 0x2a)) {
    (cdb[0] == 0x28 ? stats.read_bytes : stats.written_bytes) += n;
    (cdb[0] == 0x28 ? stats.read_ns : stats.write_ns) += r.ended - r.started;
  }
  // The sense data describes the command just failed, so REQUEST SENSE must come next. It calls
  // the driver directly, so a failure of its own does not ask for sense again.
  if (st == 1) {
    uint8_t sense[18] = {};
    usbh_msc_req s{};
    s.lun = uint8_t(lun);
    const uint8_t rs[6] = {0x03, 0, 0, 0, sizeof sense, 0};
    memcpy(s.cdb, rs, 6);
    s.cdb_len = 6;
    s.in = true;
    s.data = sense;
    s.length = sizeof sense;
    if (usbh_msc_sync(&s) == 0)
      fprintf(stderr, "usb host: nbd: %s on LUN %d failed: sense %x/%02x/%02x\n", what, lun, sense[2] & 0xf,
              sense[12], sense[13]);
    else
      fprintf(stderr, "usb host: nbd: %s on LUN %d failed (no sense)\n", what, lun);
    return -EIO;
  }
  if (st != 0)
    fprintf(stderr, "usb host: nbd: %s on LUN %d: transport error %d\n", what, lun, st);
  return st;
}

// The LUN's size and protection; false when it is not there.
bool probe_lun(int lun, lun_info *li)
{
  li->lun = lun;
  int max = usbh_msc_max_lun_sync();
  if (max < 0 || lun > max)
    return false;
  // A unit attention after the medium changed: a few tries.
  const uint8_t tur[6] = {};
  bool ready = false;
  for (int i = 0; i < 3 && !ready; i++)
    ready = scsi(lun, tur, 6, false, nullptr, 0, "TEST UNIT READY") == 0;
  if (!ready)
    return false;
  uint8_t cap[8];
  const uint8_t rc[10] = {0x25};
  if (scsi(lun, rc, 10, true, cap, 8, "READ CAPACITY") != 0)
    return false;
  // The device reports the address of the last block: 2047 means 2048 blocks, which at 512 bytes
  // is 1 MiB.
  li->blocks = uint64_t(get_be32(cap)) + 1;
  li->block = get_be32(cap + 4);
  // transfer divides by the block size and by its chunks: zero would trap, and a block above CHUNK
  // would give zero blocks per chunk.
  if (li->block == 0 || li->block > CHUNK)
    return false;
  uint8_t inq[36] = {};
  const uint8_t iq[6] = {0x12, 0, 0, 0, sizeof inq, 0};
  li->read_only = false;
  if (scsi(lun, iq, 6, true, inq, sizeof inq, "INQUIRY") == 0 && (inq[0] & 0x1f) == 5)
    li->read_only = true;  // a CD
  uint8_t ms[4] = {};
  const uint8_t ms6[6] = {0x1a, 0, 0x3f, 0, sizeof ms, 0};
  // Byte 2 of the mode header carries the write-protect bit. A MODE SENSE that fails leaves the
  // LUN marked writable.
  if (!li->read_only && scsi(lun, ms6, 6, true, ms, sizeof ms, "MODE SENSE") == 0 && (ms[2] & 0x80))
    li->read_only = true;
  return true;
}

// The block address takes bytes 2-5 of the command and the count bytes 7-8, high byte first.
// probe_lun yields at most 2^32 blocks, so an address inside the LUN fits in 32 bits.
int rw_blocks(const lun_info &li, bool write, uint64_t lba, uint32_t count, uint8_t *buf)
{
  uint8_t cdb[10] = {uint8_t(write ? 0x2a : 0x28)};
  put_be32(cdb + 2, uint32_t(lba));
  cdb[7] = uint8_t(count >> 8);
  cdb[8] = uint8_t(count);
  return scsi(li.lun, cdb, 10, !write, buf, count * li.block, write ? "WRITE(10)" : "READ(10)");
}

// Reads or writes any byte range: whole blocks in chunks, the partial
// blocks at either end read first and written back.
uint32_t transfer(const lun_info &li, bool write, uint64_t off, uint32_t len, uint8_t *data)
{
  // Holds one chunk of whole blocks, since n_blocks * block stays within CHUNK. The caller has
  // already checked the range against the LUN's size.
  std::vector<uint8_t> tmp(CHUNK);
  uint32_t per = CHUNK / li.block;
  while (len) {
    uint64_t lba = off / li.block;
    uint32_t in_block = uint32_t(off % li.block);
    // Rounds up to the blocks touched. With 512-byte blocks, offset 1000 and length 100: lba 1,
    // in_block 488, (488 + 100 + 511) / 512 = 2 blocks.
    uint32_t n_blocks = uint32_t(((uint64_t(in_block) + len + li.block - 1) / li.block));
    if (n_blocks > per)
      n_blocks = per;
    // The bytes of the request these blocks cover. In that example 1024 - 488 = 536 is cut to the
    // 100 wanted.
    uint32_t span = n_blocks * li.block - in_block;
    if (span > len)
      span = len;
    // Both ends are tested: 488 is not a block start and 488 + 100 is not a block end, so the two
    // blocks are read, patched and written back. An aligned write skips the read.
    bool partial = in_block != 0 || (in_block + span) % li.block != 0;
    if (!write || partial) {
      if (rw_blocks(li, false, lba, n_blocks, tmp.data()) != 0)
        return NBD_EIO;
    }
    if (write) {
      memcpy(tmp.data() + in_block, data, span);
      // Chunks written before a failure stay written; the client gets one error for the whole
      // request.
      if (rw_blocks(li, true, lba, n_blocks, tmp.data()) != 0)
        return NBD_EIO;
    } else {
      memcpy(data, tmp.data() + in_block, span);
    }
    off += span;
    data += span;
    len -= span;
  }
  return 0;
}

// ---- The protocol ---------------------------------------------------------------------

bool option_reply(int fd, uint32_t opt, uint32_t type, const void *data, uint32_t len)
{
  uint8_t h[20];
  put_be64(h, REPLY_MAGIC);
  put_be32(h + 8, opt);
  put_be32(h + 12, type);
  put_be32(h + 16, len);
  // A reply without data is the header alone, so data may be null when len is 0.
  return write_full(fd, h, sizeof h) && (!len || write_full(fd, data, len));
}

bool error_reply(int fd, uint32_t opt, uint32_t type, const char *msg)
{
  // The message goes out as the reply's data, without its terminator.
  return option_reply(fd, opt, type, msg, uint32_t(strlen(msg)));
}

// The LUN an export name means: its number, or the default for "".
bool lun_of(const std::string &name, int *lun)
{
  if (name.empty()) {
    *lun = default_lun;
    return true;
  }
  char *end = nullptr;
  long v = strtol(name.c_str(), &end, 10);
  // The whole name must be a number from 0 to 15: "3" is taken, "3a" and "16" are not.
  if (!end || *end || v < 0 || v > 15)
    return false;
  *lun = int(v);
  return true;
}

uint16_t transmission_flags(const lun_info &li)
{
  // Gives 5 for a writable LUN and 7 for a read-only one.
  return uint16_t(TFLAG_HAS_FLAGS | TFLAG_SEND_FLUSH | (li.read_only ? TFLAG_READ_ONLY : 0));
}

double mb_per_s(uint64_t bytes, uint64_t ns)
{
  // For example, 10485760 bytes in 500000000 ns is 20 MB/s. Zero time gives 0 instead of a
  // division by zero.
  return ns ? double(bytes) / 1048576.0 / (double(ns) / 1e9) : 0;
}

void print_stats()
{
  if (!stats.read_bytes && !stats.written_bytes)
    return;
  fprintf(stderr, "usb host: nbd: %.1f MB read at %.1f MB/s, %.1f MB written at %.1f MB/s (bus time)\n",
          double(stats.read_bytes) / 1048576.0, mb_per_s(stats.read_bytes, stats.read_ns),
          double(stats.written_bytes) / 1048576.0, mb_per_s(stats.written_bytes, stats.write_ns));
}

// Serves requests one after another, so replies leave in the order the requests came. Returns on a
// disconnect, a socket failure, a wrong magic or an oversized write; serve's caller closes the
// socket.
void transmission(int fd, const lun_info &li)
{
  std::vector<uint8_t> buf;
  uint64_t size = li.blocks * li.block;
  for (;;) {
    uint8_t rq[28];
    if (!read_full(fd, rq, sizeof rq) || get_be32(rq) != REQUEST_MAGIC)
      return;
    // The low half of this word is the command; the high half holds command flags, which are
    // dropped.
    uint16_t type = uint16_t(get_be32(rq + 4) & 0xffff);
    uint64_t offset = get_be64(rq + 16);
    uint32_t length = get_be32(rq + 24);
    uint32_t error = 0;
    // Written as a subtraction so that offset + length cannot wrap. With size 1048576 and offset
    // 1048064, 512 bytes remain and a length of 1024 is out of range.
    bool in_range = offset <= size && length <= size - offset;
    if (type == CMD_WRITE) {
      if (length > MAX_REQUEST)
        return;  // the data cannot be skipped safely
      buf.resize(length);
      // The payload is read before the write is judged. A refused write would otherwise leave its
      // data in the stream to be taken for the next request.
      if (!read_full(fd, buf.data(), length))
        return;
      if (li.read_only)
        error = NBD_EPERM;
      else if (!in_range)
        error = NBD_ENOSPC;
      else
        error = transfer(li, true, offset, length, buf.data());
    } else if (type == CMD_READ) {
      if (length > MAX_REQUEST || !in_range)
        error = NBD_EINVAL;
      else {
        buf.resize(length);
        error = transfer(li, false, offset, length, buf.data());
      }
    } else if (type == CMD_FLUSH) {
      // SYNCHRONIZE CACHE with a zero address and count covers the whole medium.
      const uint8_t sync[10] = {0x35};
      if (scsi(li.lun, sync, 10, false, nullptr, 0, "SYNCHRONIZE CACHE") != 0)
        error = NBD_EIO;
    } else if (type == CMD_DISC) {
      // A disconnect gets no reply.
      return;
    } else {
      error = NBD_EINVAL;
    }
    uint8_t rep[16];
    put_be32(rep, SIMPLE_REPLY_MAGIC);
    put_be32(rep + 4, error);
    memcpy(rep + 8, rq + 8, 8);  // the cookie
    if (!write_full(fd, rep, sizeof rep))
      return;
    // Data follows the header only when the read succeeded; after an error the client expects
    // none.
    if (type == CMD_READ && !error && !write_full(fd, buf.data(), length))
      return;
  }
}

// Negotiates options until the client picks an export or leaves. OPT_EXPORT_NAME and OPT_GO pass
// the connection to transmission; the other options that succeed come back to the loop, apart from
// OPT_ABORT.
void serve(int fd)
{
  uint8_t hello[18];
  put_be64(hello, NBDMAGIC);
  put_be64(hello + 8, IHAVEOPT);
  hello[16] = 0;
  hello[17] = FLAG_FIXED_NEWSTYLE | FLAG_NO_ZEROES;
  uint8_t cf[4];
  if (!write_full(fd, hello, sizeof hello) || !read_full(fd, cf, 4))
    return;
  bool no_zeroes = (get_be32(cf) & FLAG_NO_ZEROES) != 0;
  for (;;) {
    uint8_t oh[16];
    if (!read_full(fd, oh, sizeof oh) || get_be64(oh) != IHAVEOPT)
      return;
    uint32_t opt = get_be32(oh + 8), len = get_be32(oh + 12);
    if (len > MAX_OPTION) {
      error_reply(fd, opt, REP_ERR_INVALID, "option too long");
      return;
    }
    std::vector<uint8_t> data(len);
    // Read in full even for an option that is then refused, so the next header starts where it
    // should.
    if (len && !read_full(fd, data.data(), len))
      return;
    if (opt == OPT_ABORT) {
      option_reply(fd, opt, REP_ACK, nullptr, 0);
      return;
    }
    if (opt == OPT_LIST) {
      int max = usbh_msc_max_lun_sync();
      // A negative result from the driver skips the loop, and the client gets an empty list.
      for (int l = 0; l <= max; l++) {
        char name[8];
        int n = snprintf(name, sizeof name, "%d", l);
        uint8_t rec[12];
        put_be32(rec, uint32_t(n));
        memcpy(rec + 4, name, size_t(n));
        if (!option_reply(fd, opt, REP_SERVER, rec, uint32_t(4 + n)))
          return;
      }
      option_reply(fd, opt, REP_ACK, nullptr, 0);
      continue;
    }
    if (opt != OPT_EXPORT_NAME && opt != OPT_GO && opt != OPT_INFO) {
      if (!error_reply(fd, opt, REP_ERR_UNSUP, "not supported"))
        return;
      continue;
    }
    std::string name;
    if (opt == OPT_EXPORT_NAME) {
      name.assign(data.begin(), data.end());
    } else {
      // The data is a 4-byte name length, the name and a 2-byte count of information requests,
      // hence at least 6 bytes. With len 7 the name can be 1 byte long; a claimed 2 is refused.
      uint32_t nl = len >= 4 ? get_be32(data.data()) : 0xffffffffu;
      if (len < 6 || nl > len - 6) {
        if (!error_reply(fd, opt, REP_ERR_INVALID, "bad option data"))
          return;
        continue;
      }
      name.assign(data.begin() + 4, data.begin() + 4 + nl);
    }
    int lun = 0;
    lun_info li{};
    if (!lun_of(name, &lun) || !probe_lun(lun, &li)) {
      if (opt == OPT_EXPORT_NAME)
        return;  // this option has no error reply: the connection ends
      if (!error_reply(fd, opt, REP_ERR_UNKNOWN, "no such LUN, or its medium is not ready"))
        return;
      continue;
    }
    uint64_t size = li.blocks * li.block;
    if (opt == OPT_EXPORT_NAME) {
      // This reply has no option header: size, flags and 124 zero bytes. It is 134 bytes long, or
      // 10 when the client set FLAG_NO_ZEROES.
      uint8_t r[10 + 124] = {};
      put_be64(r, size);
      r[8] = uint8_t(transmission_flags(li) >> 8);
      r[9] = uint8_t(transmission_flags(li));
      if (!write_full(fd, r, no_zeroes ? 10 : sizeof r))
        return;
      transmission(fd, li);
      return;
    }
    uint8_t info[12];
    info[0] = 0;
    info[1] = INFO_EXPORT;
    put_be64(info + 2, size);
    info[10] = uint8_t(transmission_flags(li) >> 8);
    info[11] = uint8_t(transmission_flags(li));
    // The export's details go first and the ACK closes the option. After OPT_INFO the client may
    // go on negotiating.
    if (!option_reply(fd, opt, REP_INFO, info, sizeof info) || !option_reply(fd, opt, REP_ACK, nullptr, 0))
      return;
    if (opt == OPT_GO) {
      transmission(fd, li);
      return;
    }
  }
}

// Serves one client at a time, so a second one waits until serve returns. The loop ends when
// accept fails for a reason other than a signal, as after usbh_nbd_stop shuts the socket.
void *server_main(void *)
{
  while (running) {
    int fd = accept(listen_fd, nullptr, nullptr);
    if (fd < 0) {
      if (errno == EINTR)
        continue;
      break;
    }
    // Cleared per connection, so print_stats reports this session alone.
    stats = session_stats{};
    serve(fd);
    close(fd);
    print_stats();
  }
  return nullptr;
}

}  // namespace

// Returns 0, or -1 with a message on stderr. A server already running is stopped first.
int usbh_nbd_start(const char *path, int lun)
{
  if (running)
    usbh_nbd_stop();
  sockaddr_un sa{};
  // The >= leaves room for the terminator, which the strcpy below relies on.
  if (strlen(path) >= sizeof sa.sun_path) {
    fprintf(stderr, "usb host: nbd: socket path too long: %s\n", path);
    return -1;
  }
  listen_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd < 0) {
    perror("usb host: nbd: socket");
    return -1;
  }
  sa.sun_family = AF_UNIX;
  strcpy(sa.sun_path, path);
  // A socket file left from an earlier run would make bind fail with the address in use.
  unlink(path);
  if (bind(listen_fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 || listen(listen_fd, 1) != 0) {
    fprintf(stderr, "usb host: nbd: cannot listen on %s: %s\n", path, strerror(errno));
    close(listen_fd);
    listen_fd = -1;
    return -1;
  }
  snprintf(sock_path, sizeof sock_path, "%s", path);
  default_lun = lun;
  // Set before the thread starts, because server_main tests it first; cleared again if the thread
  // cannot be created.
  running = true;
  // A host thread with its own small stack; signals stay with the main
  // thread.
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256 * 1024);
  sigset_t all, old;
  sigfillset(&all);
  // A new thread inherits the creator's signal mask, so signals are blocked just around the
  // creation and the old mask is then restored.
  pthread_sigmask(SIG_BLOCK, &all, &old);
  int rc = pthread_create(&server, &attr, server_main, nullptr);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    fprintf(stderr, "usb host: nbd: cannot start the server thread\n");
    running = false;
    close(listen_fd);
    listen_fd = -1;
    return -1;
  }
  return 0;
}

void usbh_nbd_stop(void)
{
  if (!running)
    return;
  // Cleared before the socket is shut, so a server thread that leaves serve or accept finds the
  // loop's condition false.
  running = false;
  // On Linux this wakes a thread blocked in accept, which close alone does not do.
  shutdown(listen_fd, SHUT_RDWR);
  close(listen_fd);
  listen_fd = -1;
  pthread_detach(server);  // a client being served keeps its thread until it goes
  unlink(sock_path);
}
