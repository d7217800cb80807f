// SD block driver: sectors land byte-exact in the image, requests split at
// the 512 KB windows of their buffers, the FSInfo cache, the format check,
// statistics, and a FAT32 volume of mkfs.fat used through the FAT library
// and checked by mtools and fsck.fat.
#include <string.h>

#include "base/byteorder.h"
#include "fio/sd/sd_scm.h"
#include "platform/fat/pf.h"
#include "sd_fixture.h"

namespace sdtest {
namespace {

constexpr uint32_t WINDOW = 0x80000;

// Commands of the trace as "index:arg" words from position `from`.
std::vector<std::string> trace(int from = 0, bool data_only = true)
{
  std::vector<std::string> out;
  for (int i = from; i < sdhc_model_trace_count(); i++) {
    uint32_t idx, arg;
    sdhc_model_trace_get(i, &idx, &arg);
    if (data_only && idx != 17 && idx != 18 && idx != 24 && idx != 25)
      continue;
    out.push_back(std::to_string(idx) + ":" + std::to_string(arg));
  }
  return out;
}

using strs = std::vector<std::string>;

class Sdprf : public SdTest {
protected:
  // An SDHC card of `bytes` in slot 0, set up, with its block driver.
  void start(uint64_t bytes, const std::string &image = "", sdcard_config_t cfg = {})
  {
    model = card(SDCARD_SDHC, bytes, 0, cfg, image);
    start_host();
    ASSERT_NE(sdprf_init(0), nullptr);
    ASSERT_EQ(setup(0), 0);
    sdprf_media_changed(0);
    sdhc_model_trace_clear();
  }
  sdcard_t *model = nullptr;
};

TEST_F(Sdprf, WritesAndReadsLandByteExactInTheImage)
{
  boot([&] {
    start(64ull << 20);
    EXPECT_EQ(card_rec(0)->part_type, 0) << "a blank card";
    const std::string &img = images[0];
    std::vector<uint8_t> d = pattern(40 * 512, 1);
    memcpy(dram(DRAM_BUF), d.data(), d.size());
    uint32_t done = 0;
    ASSERT_EQ(sdprf2_pwrite(0, dram(DRAM_BUF), 1000, 40, &done), 0);
    EXPECT_EQ(done, 40u);
    EXPECT_EQ(image_bytes(img, 1000, 40), d);
    EXPECT_EQ(image_bytes(img, 999, 1), std::vector<uint8_t>(512, 0));
    EXPECT_EQ(image_bytes(img, 1040, 1), std::vector<uint8_t>(512, 0));
    EXPECT_EQ(trace(), strs({"25:1000"}));

    // Read back into an odd address outside DRAM (the host bounces it).
    std::vector<uint8_t> back(40 * 512 + 1);
    ASSERT_EQ(sdprf2_pread(0, back.data() + 1, 1000, 40, &done), 0);
    EXPECT_EQ(done, 40u);
    EXPECT_EQ(0, memcmp(back.data() + 1, d.data(), d.size()));

    // The card manager's raw writer and reader.
    std::vector<uint8_t> e = pattern(3 * 512, 2);
    ASSERT_EQ(sd_pwrite(0, e.data(), 5, 3), 0);
    EXPECT_EQ(image_bytes(img, 5, 3), e);
    std::vector<uint8_t> f(3 * 512);
    ASSERT_EQ(sd_pread(0, f.data(), 5, 3), 0);
    EXPECT_EQ(f, e);

    // The last sectors of the card read although the card reports reading past its end.
    uint32_t last = sdcard_sectors(model) - 4;
    put_image(img, last, std::vector<uint8_t>(d.begin(), d.begin() + 4 * 512));
    ASSERT_EQ(sdprf2_pread(0, dram(DRAM_BUF), last, 4, &done), 0);
    EXPECT_EQ(0, memcmp(dram(DRAM_BUF), d.data(), 4 * 512));
    ASSERT_EQ(sd_pwrite(0, dram(DRAM_BUF), last, 4), 0);
  });
}

TEST_F(Sdprf, RequestsSplitAtTheWindowsOfTheirBuffers)
{
  boot([&] {
    start(64ull << 20);
    uint32_t boundary = DRAM_BUF + WINDOW;
    std::vector<uint8_t> d = pattern(8 * 512, 3);
    put_image(images[0], 200, d);
    uint32_t done = 0;

    // 1024 bytes below a boundary: two sectors, then six.
    ASSERT_EQ(sdprf2_pread(0, dram(boundary - 1024), 200, 8, &done), 0);
    EXPECT_EQ(0, memcmp(dram(boundary - 1024), d.data(), d.size()));
    EXPECT_EQ(trace(), strs({"18:200", "18:202"}));

    // 1280 bytes below: the third sector straddles the boundary and goes alone.
    sdhc_model_trace_clear();
    memset(dram(boundary - 1280), 0, 8 * 512);
    ASSERT_EQ(sdprf2_pread(0, dram(boundary - 1280), 200, 8, &done), 0);
    EXPECT_EQ(done, 8u);
    EXPECT_EQ(0, memcmp(dram(boundary - 1280), d.data(), d.size()));
    EXPECT_EQ(trace(), strs({"18:200", "17:202", "18:203"}));

    // Writes never go as single blocks: a straddling pair goes through the
    // bounce buffer, and a last lone sector is written with the one before it.
    std::vector<uint8_t> w = pattern(5 * 512, 4);
    memcpy(dram(boundary - 1280), w.data(), w.size());
    sdhc_model_trace_clear();
    ASSERT_EQ(sdprf2_pwrite(0, dram(boundary - 1280), 300, 5, &done), 0);
    EXPECT_EQ(done, 5u);
    EXPECT_EQ(image_bytes(images[0], 300, 5), w);
    EXPECT_EQ(trace(), strs({"25:300", "25:302", "25:303"}));
    sdcard_stats_t st;
    sdcard_get_stats(model, &st);
    EXPECT_EQ(st.commands[SDCARD_APP_CMD + 23], 3u) << "ACMD23 before each write";
    EXPECT_EQ(st.blocks_written, 6u) << "sector 303 written twice";

    // The card manager's writer writes a straddling sector alone.
    sdhc_model_trace_clear();
    ASSERT_EQ(sd_pwrite(0, dram(boundary - 1280), 300, 5), 0);
    EXPECT_EQ(trace(), strs({"25:300", "24:302", "25:303"}));
    EXPECT_EQ(image_bytes(images[0], 300, 5), w);

    // The host refuses a transfer across a window outright.
    sdvex_host_t *h = sdmmc_get_host(0);
    sdmmc_cmd_t cmd = {18, 200, {}, SDMMC_RSP_R1, 1, 1000, 0};
    sdmmc_data_t data = {dram(boundary - 1024), 0, 0, 512, 8, 0, SDMMC_DATA_4BIT, 0};
    sdmmc_req_t req = {&cmd, nullptr, &data};
    h->ops.request(h, card_rec(0), &req);
    EXPECT_EQ(cmd.error, SDMMC_ERR_INVALID);
    EXPECT_EQ(prints("WARNING: sdvex_request() crosses 512KB DMA boundary!"), 1);
    data.buf = dram(boundary - 4096 - 1024);
    data.blocks = 8;
    cmd.arg = 200;
    h->ops.request(h, card_rec(0), &req);
    EXPECT_EQ(cmd.error, 0);
    EXPECT_EQ(data.error, 0);
  });
}

// A FAT32 volume made by mkfs.fat on the whole card (no partition table).
std::string fat32_image(uint32_t mb)
{
  std::string img = imgdisk::mkfs(32, mb * 1024);
  EXPECT_FALSE(img.empty());
  return img;
}

TEST_F(Sdprf, FsinfoWritesStayInTheCacheAndEveryOneOfARequestIsHandled)
{
  std::string img = fat32_image(64);
  boot([&] {
    start(64ull << 20, img);
    sdmmc_card_t *c = card_rec(0);
    EXPECT_EQ(c->part_type, 0x0b) << "sector 0 is the boot sector";
    scardmgr_slot_t *slot = scardmgr_get_slot(SCARDMGR_SLOT_SD);
    uint8_t boot_sector[512];
    ASSERT_EQ(slot->ops.read_boot_sector(boot_sector), 0);
    EXPECT_EQ(image_bytes(img, 0, 1), std::vector<uint8_t>(boot_sector, boot_sector + 512));
    EXPECT_EQ(slot->ops.free_clusters(), -1) << "cache off";
    EXPECT_EQ(slot->ops.locked_write(boot_sector, 0, 1), -1) << "cache off";
    ASSERT_EQ(slot->ops.fsi_cache_set(1), 0);
    EXPECT_EQ(slot->ops.fsi_cache_state(), 1);

    std::vector<uint8_t> on_card = image_bytes(img, 1, 1);
    std::vector<uint8_t> fsi = on_card;
    uint32_t done = 0;
    for (int i = 0; i < SDPRF_FSI_WRITE_THROUGH; i++) {
      fsi[0x1e8] = uint8_t(i);
      ASSERT_EQ(sdprf2_pwrite(0, fsi.data(), 1, 1, &done), 0);
      ASSERT_EQ(done, 1u);
    }
    EXPECT_EQ(image_bytes(img, 1, 1), on_card) << "30000 writes only in the cache";
    EXPECT_EQ(slot->ops.free_clusters(),
              int(fsi[0x1e8] | on_card[0x1e9] << 8 | on_card[0x1ea] << 16 | on_card[0x1eb] << 24));
    // A read of the FSInfo sector and the one after it: cache, then card.
    std::vector<uint8_t> two(1024);
    ASSERT_EQ(sdprf2_pread(0, two.data(), 1, 2, &done), 0);
    EXPECT_EQ(done, 2u);
    EXPECT_EQ(0, memcmp(two.data(), fsi.data(), 512));
    EXPECT_EQ(image_bytes(img, 2, 1), std::vector<uint8_t>(two.begin() + 512, two.end()));

    // The 30001st goes through at once.
    fsi[0x1e8] = 0x5a;
    ASSERT_EQ(sdprf2_pwrite(0, fsi.data(), 1, 1, &done), 0);
    EXPECT_EQ(image_bytes(img, 1, 1), fsi);

    // A three-sector write from the FSInfo sector: one cached, two on the card.
    std::vector<uint8_t> w = pattern(3 * 512, 9);
    memcpy(w.data(), fsi.data(), 512);
    w[0x1e8] = 0x77;
    ASSERT_EQ(sdprf2_pwrite(0, w.data(), 1, 3, &done), 0);
    EXPECT_EQ(done, 3u);
    EXPECT_EQ(image_bytes(img, 2, 2), std::vector<uint8_t>(w.begin() + 512, w.end()));
    EXPECT_EQ(image_bytes(img, 1, 1)[0x1e8], 0x5a) << "still cached";
    // Switching the cache off writes the dirty sector to the card.
    ASSERT_EQ(slot->ops.fsi_cache_set(0), 0);
    EXPECT_EQ(image_bytes(img, 1, 1)[0x1e8], 0x77);
  });
  unlink(img.c_str());
}

// A write-back of the cached FSInfo sector that the card refuses leaves it
// dirty, so that closing the cache writes it after all.
TEST_F(Sdprf, FsinfoWriteBackThatFailsIsWrittenWhenTheCacheCloses)
{
  std::string img = fat32_image(64);
  boot([&] {
    start(64ull << 20, img);
    scardmgr_slot_t *slot = scardmgr_get_slot(SCARDMGR_SLOT_SD);
    ASSERT_EQ(slot->ops.fsi_cache_set(1), 0);
    std::vector<uint8_t> fsi = image_bytes(img, 1, 1);
    uint8_t old = fsi[0x1e8];
    fsi[0x1e8] = uint8_t(old + 1);
    uint32_t done = 0;
    ASSERT_EQ(sdprf2_pwrite(0, fsi.data(), 1, 1, &done), 0);
    ASSERT_EQ(sdcard_fail_sector(model, 1, 1, SDCARD_FAULT_CRC, 1000), 0);
    ASSERT_EQ(slot->ops.fsi_flush(0), 0);
    EXPECT_NE(slot->ops.locked_write(sdprf_get(0)->fsi, 1, 1), 0);
    sdcard_clear_faults(model);
    EXPECT_EQ(image_bytes(img, 1, 1)[0x1e8], old);
    ASSERT_EQ(slot->ops.fsi_cache_set(0), 0);
    EXPECT_EQ(image_bytes(img, 1, 1), fsi);
  });
  unlink(img.c_str());
}

// A write-protected card takes no write, not even into the FSInfo cache,
// which would report it done and lose it.
TEST_F(Sdprf, WriteProtectedCardRefusesEveryWriteIncludingTheCachedFsinfo)
{
  std::string img = fat32_image(64);
  boot([&] {
    sdcard_config_t cfg = {};
    cfg.write_protect = 1;
    start(64ull << 20, img, cfg);
    ASSERT_EQ(card_rec(0)->write_protected, 1);
    scardmgr_slot_t *slot = scardmgr_get_slot(SCARDMGR_SLOT_SD);
    ASSERT_EQ(slot->ops.fsi_cache_set(1), 0);
    std::vector<uint8_t> on_card = image_bytes(img, 1, 3);
    std::vector<uint8_t> w = pattern(3 * 512, 4);
    uint32_t done = 7;
    for (uint32_t n : {1u, 3u}) {
      EXPECT_EQ(sdprf2_pwrite(0, w.data(), 1, n, &done), -1) << n;
      EXPECT_EQ(done, 0u);
    }
    EXPECT_EQ(prints("sdprf2_pwrite() failed"), 2);
    std::vector<uint8_t> r(512);
    ASSERT_EQ(sdprf2_pread(0, r.data(), 1, 1, &done), 0);
    EXPECT_EQ(r, std::vector<uint8_t>(on_card.begin(), on_card.begin() + 512));
    EXPECT_EQ(image_bytes(img, 1, 3), on_card);
  });
  unlink(img.c_str());
}

TEST_F(Sdprf, FormatCheckFindsTheBootSectorBehindAPartitionTable)
{
  boot([&] {
    start(32ull << 20);
    // A master boot record with a FAT16 LBA partition at sector 63.
    std::vector<uint8_t> mbr(512, 0);
    mbr[0x1c2] = 0x0e;
    mbr[0x1c6] = 63;
    mbr[510] = 0x55, mbr[511] = 0xaa;
    std::vector<uint8_t> bs = pattern(512, 5);
    bs[510] = 0x55, bs[511] = 0xaa;
    put_image(images[0], 0, mbr);
    put_image(images[0], 63, bs);
    ASSERT_EQ(sdprf_check_format(0), 0);
    EXPECT_EQ(card_rec(0)->part_type, 0x0e);
    EXPECT_EQ(0, memcmp(sdprf_get(0)->boot, bs.data(), 512));
    // No signature: no partition.
    put_image(images[0], 0, std::vector<uint8_t>(512, 0));
    sdprf_check_format(0);
    EXPECT_EQ(card_rec(0)->part_type, 0);
  });
}

TEST_F(Sdprf, StatisticsCountBytesAndRequestSizes)
{
  boot([&] {
    start(64ull << 20);
    scardmgr_slot_t *slot = scardmgr_get_slot(SCARDMGR_SLOT_SD);
    uint64_t rb, wb;
    uint32_t rms, wms, rh[16], wh[16];
    EXPECT_EQ(slot->ops.get_iostat(&rb, &wb, &rms, &wms, rh, wh), -1);
    slot->ops.iostat_enable(1);
    uint32_t done;
    ASSERT_EQ(sdprf2_pread(0, dram(DRAM_BUF), 0, 16, &done), 0);
    ASSERT_EQ(sdprf2_pread(0, dram(DRAM_BUF), 0, 1, &done), 0);
    ASSERT_EQ(sdprf2_pwrite(0, dram(DRAM_BUF), 100, 3, &done), 0);
    ASSERT_EQ(slot->ops.get_iostat(&rb, &wb, &rms, &wms, rh, wh), 0);
    EXPECT_EQ(rb, 17u * 512);
    EXPECT_EQ(wb, 3u * 512);
    EXPECT_EQ(rh[4], 1u);
    EXPECT_EQ(rh[0], 1u);
    EXPECT_EQ(wh[2], 1u);
  });
}

TEST_F(Sdprf, Fat32VolumeOfMkfsFatIsUsedThroughTheLibrary)
{
  std::string img = fat32_image(8 * 1024);  // 8 GB, sparse
  std::vector<uint8_t> content = pattern(300000, 11);
  boot([&] {
    model = card(SDCARD_SDHC, 0, 0, {}, img);
    start_host();
    pf_drv_tbl_t *tbl = sdprf_init(0);
    ASSERT_NE(tbl, nullptr);
    ASSERT_EQ(setup(0), 0);
    sdprf_media_changed(0);
    EXPECT_EQ(card_rec(0)->part_type, 0x0b);
    pdm_disk_info_t info;
    ASSERT_EQ(sdprf_get_info(0, nullptr, &info), 0);
    EXPECT_EQ(info.total_sectors, 8u * 1024 * 2048);
    EXPECT_EQ(info.heads, 255);
    EXPECT_EQ(info.sectors_per_track, 63);
    EXPECT_EQ(info.media_attr, PDM_MEDIA_REMOVABLE);

    pfl_set_os_glue(nullptr);
    ASSERT_EQ(pfl_init_prfile2(0, nullptr), 0);
    pf_drv_tbl_t *list[] = {tbl, nullptr};
    ASSERT_EQ(pfl_attach(list), 0);
    ASSERT_EQ(pfl_mount('a'), 0) << pfl_errnum();
    EXPECT_EQ(sdprf_get(0)->mounted & 1, 1);
    pf_file_t *f = pfl_fopen("a:\\CLIP0001.MOV", "w");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(pfl_fwrite(content.data(), 1, uint32_t(content.size()), f), content.size());
    EXPECT_EQ(pfl_fclose(f), 0);
    EXPECT_EQ(pfl_unmount('a', 0), 0);
    EXPECT_EQ(sdprf_get(0)->mounted & 1, 0);
  });
  std::string out;
  EXPECT_EQ(imgdisk::sh("mtype -i " + img + " ::/CLIP0001.MOV > " + img + ".out"), 0);
  {
    std::vector<uint8_t> back(content.size());
    int fd = open((img + ".out").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(read(fd, back.data(), back.size()), ssize_t(back.size()));
    close(fd);
    EXPECT_EQ(back, content);
  }
  EXPECT_EQ(imgdisk::fsck(img, &out), 0) << out;
  unlink((img + ".out").c_str());
  unlink(img.c_str());
}


TEST_F(Sdprf, FormatWritesAVolumeThatToolsAccept)
{
  struct Case {
    uint64_t bytes;
    const char *opts;
    int type;
  } cases[] = {{64ull << 20, "", 0x06},
               {3ull << 20, "fat12", 0x01},
               {300ull << 20, "", 0x06},
               {300ull << 20, "fat32", 0x0b}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.bytes >> 20) + " MB '" + c.opts + "'");
    boot([&] {
      start(c.bytes);
      ASSERT_EQ(sd1prf2_format_drive(c.opts), 0);
      EXPECT_EQ(card_rec(0)->part_type, c.type);
    });
    // The partition as fsck.fat and mtools see it.
    std::vector<uint8_t> mbr = image_bytes(images.back(), 0, 1);
    uint32_t lba = get_le32(&mbr[0x1c6]);
    std::string vol = imgdisk::tmp_name("part.img");
    ASSERT_EQ(imgdisk::sh("dd if=" + images.back() + " of=" + vol + " bs=512 skip=" + std::to_string(lba) +
                          " conv=sparse status=none"),
              0);
    std::string out;
    EXPECT_EQ(imgdisk::sh("fsck.fat -n " + vol, &out), 0) << out;
    EXPECT_EQ(imgdisk::sh("echo hello > " + vol + ".txt && mcopy -i " + vol + " " + vol +
                              ".txt ::/HELLO.TXT && mdir -i " + vol + " ::/",
                          &out),
              0);
    EXPECT_NE(out.find("HELLO"), std::string::npos) << out;
    EXPECT_EQ(imgdisk::sh("fsck.fat -n " + vol, &out), 0) << out;
    unlink(vol.c_str());
    unlink((vol + ".txt").c_str());
    for (sdcard_t *m : cards)
      sdcard_close(m);
    cards.clear();
  }
}

}  // namespace
}  // namespace sdtest
