// mkromfs: builds a ROMFS partition image from a folder tree. Every regular
// file becomes an entry named by its path below the folder ("/" between
// components), in sorted order; each file's data starts on a 2048-byte
// boundary behind the directory, gaps 0xff.
#include <stdio.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/byteorder.h"
#include "fio/romfs/romfs_format.h"

namespace fs = std::filesystem;

namespace {

struct file {
  std::string name;
  std::vector<uint8_t> data;
};

uint32_t align_up(uint64_t v)
{
  // Rounds up to the next boundary: with 2048, 2049 becomes 4096 and 2048 stays as it is.
  return uint32_t((v + ROMFS_DATA_ALIGN - 1) / ROMFS_DATA_ALIGN * ROMFS_DATA_ALIGN);
}

int fail(const std::string &msg)
{
  fprintf(stderr, "mkromfs: %s\n", msg.c_str());
  return 1;
}

}  // namespace

int main(int argc, char **argv)
{
  if (argc != 3) {
    fprintf(stderr, "usage: mkromfs FOLDER OUTPUT\n");
    return 2;
  }
  fs::path root(argv[1]);
  std::error_code ec;
  // With the error code a missing path gives false instead of an exception, and gets the same
  // message.
  if (!fs::is_directory(root, ec))
    return fail(std::string(argv[1]) + " is not a folder");
  std::vector<file> files;
  // The loop ends on an error as well as at the end of the tree; the test of ec after it tells the
  // two apart.
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // Folders are walked into but get no entry, so an empty one leaves no trace in the image.
    if (!it->is_regular_file())
      continue;
    file f;
    f.name = fs::relative(it->path(), root).generic_string();
    // A name must be shorter than its field, so that at least one NUL follows it.
    if (f.name.size() >= ROMFS_NAME_LEN)
      return fail("name too long (at most " + std::to_string(ROMFS_NAME_LEN - 1) + " bytes): " + f.name);
    std::ifstream in(it->path(), std::ios::binary);
    f.data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // A file that cannot be opened is caught here, while an empty one passes with no data.
    if (!in.good() && !in.eof())
      return fail("cannot read " + it->path().string());
    files.push_back(std::move(f));
  }
  if (ec)
    return fail("cannot list " + root.string() + ": " + ec.message());
  // The file system lists entries in no fixed order; sorting gives the same tree the same image.
  std::sort(files.begin(), files.end(), [](const file &a, const file &b) { return a.name < b.name; });

  uint32_t n = uint32_t(files.size());
  // The directory's size depends on the file count alone, so the first data offset is known before
  // any entry is written.
  uint64_t at = align_up(ROMFS_DIR_OFFSET + uint64_t(n) * ROMFS_ENTRY_SIZE);
  std::vector<uint8_t> img(at, 0xff);
  put_le32(img.data() + 0, n);            // file count
  put_le32(img.data() + 4, ROMFS_MAGIC);  // magic
  for (uint32_t i = 0; i < n; i++) {
    const file &f = files[i];
    // Computed afresh for each file, because growing img below may move its storage.
    uint8_t *e = img.data() + ROMFS_DIR_OFFSET + i * ROMFS_ENTRY_SIZE;
    std::fill(e, e + ROMFS_NAME_LEN, 0);
    std::copy(f.name.begin(), f.name.end(), e + ROMFS_ENT_NAME);  // name, NUL-padded
    put_le32(e + ROMFS_ENT_OFFSET, uint32_t(at));                 // data offset
    put_le32(e + ROMFS_ENT_SIZE, uint32_t(f.data.size()));        // size
    put_le32(e + ROMFS_ENT_MAGIC, ROMFS_ENTRY_MAGIC);             // entry magic
    // Fills the gap behind the previous file: one of 3000 bytes at 4096 ends at 7096, and 1096
    // bytes of 0xff lead to 8192.
    img.resize(at, 0xff);
    img.insert(img.end(), f.data.begin(), f.data.end());
    // An empty file does not move this on, so the next entry has the same offset.
    at = align_up(img.size());
    if (at > 0xffffffffu)
      return fail("the image would exceed 4 GB");
  }
  // The last file is padded too, which makes the image a whole number of alignment units.
  img.resize(at, 0xff);
  std::string tmp = std::string(argv[2]) + ".tmp";
  {
    // The stream lives in a block of its own so that it is closed before the rename.
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(img.data()), std::streamsize(img.size()));
    if (!out)
      return fail("cannot write " + tmp);
  }
  fs::rename(tmp, argv[2], ec);
  if (ec)
    return fail("cannot rename " + tmp + ": " + ec.message());
  return 0;
}
